// The RPC listener process: registers the region's five interfaces on three protocol sequences, publishes
// their endpoints under the region's name, joins the start-up barrier and serves calls until event 8 stops
// it; and the main region process's stop of it at shutdown.
#include "com/rl/comrl.h"
#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_section.h"
#include "com/rl/comrl_tsrpc.h"
#include "com/rl/src/comrl_managers.h"
#include "com/su/comsu.h"

#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "sup/pr/suppr_event.h"
#include "sup/pr/suppr_names.h"
#include "sup/pr/suppr_rpcbind.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_event.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace {

enum : uint32_t {
    RPC_LISTENER_ID = 6,
    EVENT_STOP = 8,
};

struct InterfaceRow {
    const char *Name;
    rpc_if_handle_t IfSpec;
    rpc_mgr_epv_t Epv;
};

// ts has no managers: every call of it is answered with a fault.
void *tsManagers[38] = {};
const ComRL_v1_1_epv_t comrlManagers = {ComRL_ScheduleTransaction, ComRL_KillTasks, ComRL_GetPrincipalId,
                                        ComRL_RunTransaction};
const kovaRpcC_v1_0_epv_t converseManagers = {ComRL_KOVARpcConverse};
const comrl_kovacp_v1_0_epv_t queryManagers = {comrl_kovacp_Query};

InterfaceRow ComRL_InterfaceTable[5];
uint32_t ComRL_InterfaceCount = 0;
uuid_t ComRL_ObjectUuid;

void fillInterfaceTable() {
    ComRL_InterfaceCount = 0;
    const InterfaceRow rows[] = {
        {"ts", ts_v1_0_s_ifspec, tsManagers},
        {"comrl", ComRL_v1_1_s_ifspec, const_cast<ComRL_v1_1_epv_t *>(&comrlManagers)},
        {"wexaSched", wexaSched_v1_0_s_ifspec, nullptr},
        {"kovaRpcC", kovaRpcC_v1_0_s_ifspec, const_cast<kovaRpcC_v1_0_epv_t *>(&converseManagers)},
        {"comrl_kovacp", comrl_kovacp_v1_0_s_ifspec, const_cast<comrl_kovacp_v1_0_epv_t *>(&queryManagers)},
    };
    for (const InterfaceRow &row : rows)
        ComRL_InterfaceTable[ComRL_InterfaceCount++] = row;
}

// A runtime failure: the pair of console messages, then the thread error.
[[noreturn]] void runtimeFailure(uint32_t msn, uint32_t textMsn, unsigned32 status) {
    unsigned char text[dce_c_error_string_len] = {};
    int st = 0;
    rpc_error_inq_text(status, text, &st);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV041001E, msn);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV041002E, textMsn, reinterpret_cast<const char *>(text));
    TasTA_CauseThreadError();
}

void removeEndpoints() {
    rpc_binding_vector_p_t vector = nullptr;
    unsigned32 st = 0;
    rpc_server_inq_bindings(&vector, &st);
    if (st != rpc_s_ok) return;
    uuid_vector_t objects{1, {&ComRL_ObjectUuid}};
    for (uint32_t i = 0; i < ComRL_InterfaceCount; ++i)
        rpc_ep_unregister(ComRL_InterfaceTable[i].IfSpec, vector, &objects, &st);
    rpc_binding_vector_free(&vector, &st);
}

bool isNil(const uuid_t &u) {
    static const uuid_t nil{};
    return std::memcmp(&u, &nil, sizeof u) == 0;
}

// The object UUID of an earlier run of this region's listener whose comrl registration the map still
// holds; else a new random one.
void chooseObjectUuid(const char *cdsName) {
    rpc_binding_handle_t binding = nullptr;
    uuid_t object{};
    if (SupPR_BindingFromAnnotation(nullptr, ComRL_v1_1_s_ifspec, nullptr, cdsName, &binding, &object, 1,
                                    nullptr) == 0) {
        unsigned32 st = 0;
        rpc_binding_free(&binding, &st);
        if (!isNil(object)) {
            ComRL_ObjectUuid = object;
            return;
        }
    }
    uint8_t bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) TasTA_CauseThreadError();
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80); // the variant of RFC 4122
    std::memcpy(&ComRL_ObjectUuid, bytes, sizeof bytes);
}

// One element of the local map under this region's listener name.
struct MapEntry {
    rpc_if_handle_t ifSpec;
    rpc_binding_handle_t binding;
    uuid_t object;
    std::string where; // the string binding
    bool ipc;
};

rpc_if_handle_t tableInterface(const rpc_if_id_t &id) {
    for (uint32_t i = 0; i < ComRL_InterfaceCount; ++i) {
        rpc_if_id_t row{};
        unsigned32 st = 0;
        rpc_if_inq_id(ComRL_InterfaceTable[i].IfSpec, &row, &st);
        if (std::memcmp(&row.uuid, &id.uuid, sizeof id.uuid) == 0 && row.vers_major == id.vers_major &&
            row.vers_minor == id.vers_minor)
            return ComRL_InterfaceTable[i].IfSpec;
    }
    return nullptr;
}

// Removes the local map's elements of this region's earlier listeners that nothing answers at any more (a
// killed run leaves them, first in the map). A listener always has an "ncacn_kova_ipc" endpoint: once none
// of those answers, the TCP elements are dead too, whoever holds their ports now. True when an earlier
// listener still listens.
bool removeDeadEntries(const char *cdsName) {
    rpc_binding_handle_t local = nullptr;
    unsigned32 st = 0;
    rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncacn_ip_tcp:")),
                                    &local, &st);
    if (st != rpc_s_ok) return false;
    rpc_ep_inq_handle_t context = nullptr;
    rpc_mgmt_ep_elt_inq_begin(local, rpc_c_ep_all_elts, nullptr, 0, nullptr, &context, &st);
    rpc_binding_free(&local, &st);
    if (context == nullptr) return false;
    const size_t nameLength = std::strlen(cdsName);
    std::vector<MapEntry> entries;
    for (;;) {
        rpc_if_id_t id{};
        rpc_binding_handle_t binding = nullptr;
        uuid_t object{};
        unsigned_char_p_t annotation = nullptr;
        rpc_mgmt_ep_elt_inq_next(context, &id, &binding, &object, &annotation, &st);
        if (st != rpc_s_ok) break;
        const char *text = reinterpret_cast<const char *>(annotation);
        const rpc_if_handle_t ifSpec = tableInterface(id);
        unsigned_char_p_t where = nullptr;
        unsigned32 ignored = 0;
        if (ifSpec != nullptr && text != nullptr && std::strncmp(text, cdsName, nameLength) == 0 &&
            (text[nameLength] == ' ' || text[nameLength] == '\0'))
            rpc_binding_to_string_binding(binding, &where, &ignored);
        if (where != nullptr) {
            const std::string whereText = reinterpret_cast<const char *>(where);
            entries.push_back(
                {ifSpec, binding, object, whereText, whereText.rfind("ncacn_kova_ipc:", 0) == 0});
            rpc_string_free(&where, &ignored);
        } else {
            rpc_binding_free(&binding, &ignored);
        }
        if (annotation != nullptr) rpc_string_free(&annotation, &ignored);
    }
    rpc_mgmt_ep_elt_inq_done(&context, &st);

    // Each endpoint is asked once: rejected (nothing listens there), listening, or not known.
    enum Answer { rejected, listening, unknown };
    std::map<std::string, Answer> answers;
    bool anyIpcAlive = false, anyListening = false;
    for (MapEntry &e : entries) {
        auto found = answers.find(e.where);
        if (found == answers.end()) {
            unsigned32 probe = 0;
            rpc_mgmt_set_com_timeout(e.binding, 2, &st);
            const bool yes = rpc_mgmt_is_server_listening(e.binding, &probe) != 0;
            found = answers
                        .emplace(e.where, yes                               ? listening
                                          : probe == rpc_s_connect_rejected ? rejected
                                                                            : unknown)
                        .first;
        }
        anyListening = anyListening || found->second == listening;
        anyIpcAlive = anyIpcAlive || (e.ipc && found->second != rejected);
    }
    for (MapEntry &e : entries) {
        if (!anyIpcAlive || answers[e.where] == rejected) {
            rpc_binding_vector_t vector{1, {e.binding}};
            uuid_vector_t objects{1, {&e.object}};
            rpc_ep_unregister(e.ifSpec, &vector, &objects, &st);
        }
        rpc_binding_free(&e.binding, &st);
    }
    // A TCP port's answer is its present holder's, which after a crash may be any other server: it speaks
    // for an earlier listener only while that listener's local endpoint may still live.
    return anyIpcAlive && anyListening;
}

} // namespace

KOVA_EXPORT void ComRL_CDSNameOfRL(char name[256]) {
    std::snprintf(name, 256, "/.:/%s", SupPR_GetNames(SUPPR_NAME_TS_NAME));
}

KOVA_EXPORT uint32_t ComRL_LookUpBinding(rpc_if_handle_t ifSpec, const char *name,
                                         rpc_binding_handle_t *binding) {
    return SupPR_BindingFromAnnotation(nullptr, ifSpec, nullptr, name, binding, nullptr, 1, nullptr) == 0 ? 1
                                                                                                          : 0;
}

KOVA_EXPORT void ComRL_StopListener(uint32_t, uint32_t) {
    ComRL_RegionSection_t *section = ComRL_Section();
    // Synchronous calls get about a tenth of a second to end, except in an immediate shutdown.
    if (ConCO_RCAptr->Perm.RegionState != 3)
        for (int waited = 0; __atomic_load_n(&section->SyncCalls, __ATOMIC_RELAXED) != 0 && waited <= 100000;
             waited += 10000)
            usleep(10000);
    removeEndpoints();
    unsigned32 st = 0;
    rpc_mgmt_stop_server_listening(nullptr, &st);
    if (st != rpc_s_ok && st != rpc_s_not_listening) runtimeFailure(24, 25, st);
}

KOVA_EXPORT void ComRL_StartListener(void) {
    if (ComSU_ConvertA2EInit() != QMV_OK) TasTA_CauseThreadError();
    fillInterfaceTable();
    char cdsName[256];
    ComRL_CDSNameOfRL(cdsName);
    unsigned32 st = 0;

    chooseObjectUuid(cdsName); // before the dead entries go: a later run keeps the earlier one's object
    bool listening = removeDeadEntries(cdsName);
    rpc_binding_handle_t other = nullptr;
    if (!listening && ComRL_LookUpBinding(ts_v1_0_s_ifspec, cdsName, &other) != 0) {
        rpc_mgmt_set_com_timeout(other, 3, &st);
        listening = rpc_mgmt_is_server_listening(other, &st) != 0;
        rpc_binding_free(&other, &st);
    }
    if (listening) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV041007E, 26);
        TasTA_CauseThreadError();
    }

    for (const char *protseq : {"ncacn_kova_ipc", "ncacn_ip_tcp", "ncadg_ip_udp"}) {
        rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(protseq)), 0, &st);
        if (st != rpc_s_ok) runtimeFailure(2, 15, st);
    }
    // Callers of other users prove themselves over TCP with the keys registered in the region's directory.
    std::string keys = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    keys += "/rpckeys";
    ncl_server_trust_keys(keys.c_str(), &st);
    if (st != rpc_s_ok) runtimeFailure(2, 15, st);
    for (uint32_t i = 0; i < ComRL_InterfaceCount; ++i) {
        rpc_server_register_if(ComRL_InterfaceTable[i].IfSpec, nullptr, ComRL_InterfaceTable[i].Epv, &st);
        if (st != rpc_s_ok) runtimeFailure(3, 16, st);
    }
    const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
    char annotation[512];
    std::snprintf(annotation, sizeof annotation, "%s %s", cdsName, region->ResourceDescription);
    rpc_binding_vector_p_t vector = nullptr;
    rpc_server_inq_bindings(&vector, &st);
    uuid_vector_t objects{1, {&ComRL_ObjectUuid}};
    for (uint32_t i = 0; i < ComRL_InterfaceCount && st == rpc_s_ok; ++i)
        rpc_ep_register(ComRL_InterfaceTable[i].IfSpec, vector, &objects,
                        reinterpret_cast<unsigned_char_p_t>(annotation), &st);
    unsigned32 freeSt = 0;
    if (vector != nullptr) rpc_binding_vector_free(&vector, &freeSt);
    if (st != rpc_s_ok) runtimeFailure(5, 17, st);
    ComRL_StartExecutive();

    ConCO_Synchronize();

    const uint32_t max =
        ComRL_MaxCalls(region->RPCListenerThreads, region->MaxServer, getenv("COMRL_RPCMULTIPLE"));
    ComRL_InitSection(ComRL_Section(), max);
    rpc_server_listen(max, &st);
    ComRL_StopExecutive();
    if (st != rpc_s_ok) runtimeFailure(8, 20, st);
    removeEndpoints();
}

KOVA_EXPORT void ComRL_TerminateListener(void) {
    const TCA *listener = TasTA_FindLiveProcess(RPC_LISTENER_ID);
    if (listener == nullptr) return;
    const int32_t pid = listener->ProcessId;
    SupPR_PostEvent(RPC_LISTENER_ID, SUPPR_PROCESSTYPE_RPCL, EVENT_STOP, 0);
    // Up to 30 seconds for the process to end. Its task control area leaves the chain first: a main process
    // that went on from there could end before the listener, which would then report a main process gone
    // without ending the region.
    for (int i = 0; i < 300 && SupOS_CheckProcess(pid) == 0; ++i)
        usleep(100000);
}
