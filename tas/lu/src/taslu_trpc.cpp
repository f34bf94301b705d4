// Transactional RPC set-up of an application server: the toolkit is told the protocol sequences, the
// server gets a new endpoint on the region's own protocol sequence and keeps its string binding (a recovery
// server takes over the endpoint its predecessor's restart record names), then transactional RPC is
// configured and initialised. No name service is used.
#include "platform/netcall/netcall.h"
#include "platform/toolkit/ombrix_tran.h"
#include "sto/ta/stota.h"
#include "tas/lu/src/taslu_int.h"

#include <cstdlib>
#include <cstring>

namespace {

using namespace taslu;

[[noreturn]] void halt(const char *condition, const char *abend, uint32_t msn, const char *format,
                       const char *insert1, const char *insert2 = "") {
    SupER_AssertFail(condition, "TasLU_InitTRPC", __LINE__, __FILE__, KOVA_COMP_LU, msn, abend, kAbendFlag,
                     SUPER_HALT_REGION, 99, SUPER_CONSOLE, KOVA_SERVICE_LEVEL, format, insert1, insert2);
    __builtin_unreachable();
}

const char *rpcText(unsigned32 status) {
    thread_local unsigned char text[dce_c_error_string_len];
    int st = 0;
    rpc_error_inq_text(status, text, &st);
    return reinterpret_cast<const char *>(text);
}

// A copy of text in task-private storage (the binding lives as long as the process).
char *keep(const char *text) {
    void *copy = nullptr;
    const uint32_t length = uint32_t(std::strlen(text) + 1);
    if (StoTA_TaskPrivateAllocate(nullptr, length, 0, 0, &copy, 0, KOVA_COMP_LU) != QMV_OK || copy == nullptr)
        halt("copy != nullptr", "U1639", 0x9D, "Could not allocate memory to save endpoint \"%s\"%s", text);
    std::memcpy(copy, text, length);
    return static_cast<char *>(copy);
}

rpc_binding_vector_p_t inquireBindings() {
    rpc_binding_vector_p_t v = nullptr;
    unsigned32 status = 0;
    rpc_server_inq_bindings(&v, &status);
    if (status == rpc_s_no_bindings) return nullptr;
    if (status != 0)
        halt("status == 0", "A162", 0x9D, "rpc_server_inq_bindings failed with \"%s\"%s", rpcText(status));
    return v;
}

void initForAS(const char *protseq) {
    rpc_binding_vector_p_t old = inquireBindings();
    unsigned32 status = 0;
    rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(protseq)), 0, &status);
    if (status != 0)
        halt("status == 0", "U1639", 0x9D, "Could not use protocol sequence \"%s\" because %s", protseq,
             rpcText(status));
    rpc_binding_vector_p_t now = inquireBindings();
    if (now == nullptr || (old != nullptr && now->count <= old->count))
        halt("!(now == nullptr || (old != nullptr && now->count <= old->count))", "U1639", 0x9D,
             "Could not create any new endpoints%s", "");
    // The bindings beyond the old count are the new ones.
    const uint32_t first = old != nullptr ? old->count : 0;
    unsigned_char_p_t text = nullptr;
    rpc_binding_to_string_binding(now->binding_h[first], &text, &status);
    if (status != 0)
        halt("status == 0", "U1639", 0x9D, "rpc_binding_to_string_binding failed with \"%s\"%s",
             rpcText(status));
    perm().TrpcBinding = keep(reinterpret_cast<const char *>(text));
    rpc_string_free(&text, nullptr);
    if (old != nullptr) rpc_binding_vector_free(&old, nullptr);
    rpc_binding_vector_free(&now, nullptr);
}

void initForRS() {
    void *data = nullptr;
    uint32_t size = 0, type = 0, module = 0;
    if (DamJO_ReadPreservedRecord(&data, &size, &type, &module) != 0 || type != TASLU_RECTYPE_TRAN ||
        module != KOVA_COMP_LU)
        halt("the preserved record is this module's transaction record", "U1633", 0x85,
             "Could not read preserved log record%s", "");
    uint32_t length = 0;
    if (size >= 4) std::memcpy(&length, data, 4);
    // The text ends with its zero inside the record, or there is none.
    const char *rest = static_cast<const char *>(data) + 4 + length;
    const bool ended = uint64_t(size) >= 5 + uint64_t(length) && std::memchr(rest, 0, size - 4 - length);
    const char *binding = ended ? rest : "";
    // A recovery server's own restart records carry the bare endpoint it took over: a second recovery of
    // the same log takes it as it is.
    if (binding[0] != '\0' && std::strpbrk(binding, ":[]@") == nullptr) {
        perm().TrpcBinding = keep(binding);
        return;
    }
    unsigned_char_p_t endpoint = nullptr;
    unsigned32 status = 0;
    rpc_string_binding_parse(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(binding)), nullptr,
                             nullptr, nullptr, &endpoint, nullptr, &status);
    if (status != 0 || endpoint == nullptr || endpoint[0] == 0)
        halt("status == 0 && endpoint != nullptr && endpoint[0] != 0", "U1639", 0x9D,
             "Could not parse string binding \"%s\"%s", binding);
    perm().TrpcBinding = keep(reinterpret_cast<const char *>(endpoint));
    rpc_string_free(&endpoint, nullptr);
}

} // namespace

void TasLU_InitTRPC(uint32_t isRecoveryServer) {
    static const char *const kProtseqs[3] = {"ncacn_kova_ipc", "ncacn_ip_tcp", "ncadg_ip_udp"};
    auto *vector = static_cast<trpc_protseqVector_t *>(
        std::calloc(1, sizeof(trpc_protseqVector_t) + 3 * sizeof(unsigned char *)));
    vector->count = 3;
    for (int i = 0; i < 3; ++i)
        vector->protseq[i] = reinterpret_cast<unsigned char *>(const_cast<char *>(kProtseqs[i]));
    if (const tran_status_t status = trpc_UseProtseqVector(vector); status != 0)
        halt("status == 0", "U1639", 0x9D, "trpc_UseProtseqVector failed with \"%s\"%s",
             SupER_OmbrixStatusToString(status));
    if (tca()->ProcessType != SUPPR_PROCESSTYPE_APPSERV)
        SUPER_HALT_REGION_U5701("(ProcessType == APPSERV)", KOVA_COMP_LU, 0x9E,
                                "Process type %d not expected.", int(tca()->ProcessType));
    if (isRecoveryServer == 0 || std::getenv("KOVA_START_ON_DIFF_PORT") != nullptr)
        initForAS(kProtseqs[0]);
    else
        initForRS();
    std::free(vector);
    if (const tran_status_t status = trpc_SetEnvironment(0, 1, "", 0, 0); status != 0)
        SupER_AssertFail("(Status == 0)", __func__, __LINE__, __FILE__, KOVA_COMP_LU, 0x9F, "A16Z",
                         kAbendFlag, SUPER_HALT_TASK, status, SUPER_CONSOLE, KOVA_SERVICE_LEVEL,
                         "Failed to trpc_SetEnvironment [%s]", SupER_OmbrixStatusToString(status));
    if (const tran_status_t status = trpc_Init(); status != 0)
        SupER_AssertFail("(Status == 0)", __func__, __LINE__, __FILE__, KOVA_COMP_LU, 0xA0, "A16Z",
                         kAbendFlag, SUPER_HALT_TASK, status, SUPER_CONSOLE, KOVA_SERVICE_LEVEL,
                         "trpc_Init failed because %s.", SupER_OmbrixStatusToString(status));
}
