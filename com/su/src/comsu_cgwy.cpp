// The peer-to-peer executive's gateways kept in step with the region's definitions: at region start CGWY
// configures every valid gateway with all transactions, and run-time installs and discards of gateway and
// transaction definitions change the executive's LU and TPN entries. Outcomes are messages only.
#include "com/su/comsu.h"

#include "base/functoken.h"
#include "com/rl/comrl.h"
#include "inf/tr/inftr.h"
#include "kon/ts/conts.h"
#include "platform/wexa/wexa.h"
#include "reg/ga/regga.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_rpcbind.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t COMPONENT = 30;
constexpr uint32_t EVENT_BATCH = 8;
constexpr int32_t BATCH_NAMES = 29; // transaction ids in a batch (each may bring its service TPN)
constexpr int32_t SLOTS = 31;
constexpr size_t NAME_ROOM = 257; // a gateway full name or listener address: none is ever cut
enum : uint32_t {
    ST_RETRY = 0x7601A019u,
    ST_SOME_FAILED = 0x7601A037u,
    ST_REFUSED = 0x7601A043u,
    ST_UNREACHABLE = 0x7601A053u,
    ST_NOT_FOUND = 0x7601A054u,
    ST_NO_ENTRY = 0x7601A058u,
    ST_DONE_ALREADY = 0x7601A059u,
    RPC_NOT_FOUND_1 = 0x16C9A02Cu,
    RPC_NOT_FOUND_2 = 0x16C9A053u,
};

// The names handed to the executive: up to 31 slots of a name of up to 5 bytes.
struct TpnList {
    char Profile[16] = {};
    uint32_t Count = 0;
    char Names[SLOTS][6] = {};
    const char *Pointers[SLOTS] = {};
    const char *const *pointers() {
        for (int i = 0; i < SLOTS; ++i)
            Pointers[i] = Names[i];
        return Pointers;
    }
};

// The gateway's name in the executive: the directory name itself when it is one, else under the cell.
void fullName(const RegGA_IEntry *gd, char *name) {
    if (gd->GatewayCDSName[0] == '/')
        std::snprintf(name, NAME_ROOM, "%s", gd->GatewayCDSName);
    else
        std::snprintf(name, NAME_ROOM, "%s%s/%s", gd->DCECell, "kova/wexa/gateway", gd->GatewayCDSName);
}

// The one message of the statuses every call shares; false when status is not one of them.
bool sharedStatus(uint32_t status, const char *key, const char *full, uint32_t msnUnreachable,
                  uint32_t msnRefused, uint32_t msnNotFound) {
    switch (status) {
    case ST_UNREACHABLE:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030071E, msnUnreachable, key, full);
        return true;
    case ST_REFUSED:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030072E, msnRefused, key, full);
        return true;
    case ST_NOT_FOUND:
    case RPC_NOT_FOUND_1:
    case RPC_NOT_FOUND_2:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030073E, msnNotFound, key, full);
        return true;
    default:
        return false;
    }
}

void traceBatch(const TpnList &list) {
    if (!INFTR_WANTED(COMPONENT, INFTR_CLASS_EVENT)) return;
    uint8_t record[208] = {};
    std::memcpy(record, list.Profile, 16);
    std::memcpy(record + 16, &list.Count, 4);
    std::memcpy(record + 20, list.Names, sizeof list.Names);
    InfTR_TraceEvent(COMPONENT, EVENT_BATCH, sizeof record, record);
}

// Adds id to the list, with its service TPN when it has one.
void addName(TpnList &list, const char *id) {
    std::snprintf(list.Names[list.Count], 6, "%.4s", id);
    ++list.Count;
    list.Count += uint32_t(ComSU_AddHexTPN(id, list.Names[list.Count]));
}

// The region's RPC listener as the executive reaches it: its string binding from the endpoint map when it
// is registered there and fits, else its directory name.
void listenerAddress(char *address) {
    char name[256];
    ComRL_CDSNameOfRL(name);
    std::snprintf(address, NAME_ROOM, "%s", name);
    char binding[NAME_ROOM] = {};
    if (SupPR_BindingStringFromAnnotation(nullptr, nullptr, nullptr, name, binding, sizeof binding) == 0 &&
        binding[0] != '\0')
        std::snprintf(address, NAME_ROOM, "%s", binding);
}

void startGDBrowse() {
    if (const uint32_t rc = RegGA_StartBrowseRun())
        SUPER_ABEND_TASK("(RegGARC == QMV_OK)", COMPONENT, 3130,
                         "Problem browsing Gateway database; reason code <%#x>", unsigned(rc));
}

// A transaction's one or two names offered to (add) or withdrawn from every valid gateway.
void eachGatewayWithTPN(const RegTR_IEntry *td, bool add) {
    if (td->TPNSNAProfile[0] == '\0') return;
    TpnList list;
    std::snprintf(list.Profile, sizeof list.Profile, "%s", td->TPNSNAProfile);
    addName(list, td->Key);
    startGDBrowse();
    char key[8] = {};
    RegGA_IEntry gd;
    bool any = false;
    while (RegGA_NextBrowseRun(key, &gd) == QMV_OK) {
        if (!any)
            SupER_Log(SUPER_CONSOLE, add ? kova::msg::QMV030065I : kova::msg::QMV030068I, 3110, td->Key);
        any = true;
        if (ComSU_ValidateGD(key, &gd, 1) != QMV_OK) continue;
        if (add)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV030066I, 3111, key, td->Key);
        else
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV030069I, 3111, td->Key, key);
        char full[NAME_ROOM];
        fullName(&gd, full);
        traceBatch(list);
        if (add)
            ComSU_AddTPNsToGwy(&gd, full, list.Profile, list.Count, list.pointers());
        else
            ComSU_DeleteTPNsFromGwy(&gd, full, list.Count, list.pointers());
    }
    RegGA_EndBrowseRun();
    if (any) SupER_Log(SUPER_CONSOLE, add ? kova::msg::QMV030067I : kova::msg::QMV030070I, 3112, td->Key);
}

} // namespace

KOVA_EXPORT int32_t ComSU_AddHexTPN(const char *TranId, char *Slot) {
    static const char *const services[][2] = {
        {"CSM1", "\\01"}, {"CSM2", "\\02"}, {"CSM3", "\\03"}, {"CSM5", "\\05"}};
    for (const auto &s : services)
        if (std::strncmp(TranId, s[0], 5) == 0) {
            std::snprintf(Slot, 6, "%s", s[1]);
            return 1;
        }
    return 0;
}

KOVA_EXPORT const char *ComSU_PrintTPN(const char *Name) {
    static const char *const shown[] = {"0x01", "0x02", "0x03", "0x05"};
    static const char *const escaped[] = {"\\01", "\\02", "\\03", "\\05"};
    static const char raw[] = {0x01, 0x02, 0x03, 0x05};
    for (int i = 0; i < 4; ++i)
        if ((Name[0] == raw[i] && Name[1] == '\0') || std::strcmp(Name, escaped[i]) == 0) return shown[i];
    return Name;
}

KOVA_EXPORT void ComSU_GetFailedTPNs(const char *const *Names, uint32_t Count, uint32_t Mask, char *Text,
                                     uint32_t Size) {
    if (Size == 0) return;
    Text[0] = '\0';
    for (uint32_t i = 0; i < Count; ++i, Mask >>= 1) {
        if ((Mask & 1u) == 0) continue;
        const size_t used = std::strlen(Text);
        const char *name = ComSU_PrintTPN(Names[i]);
        if (Size < used + std::strlen(Names[i]) + 5) {
            std::snprintf(Text + used, Size - used, " ...");
            return;
        }
        std::snprintf(Text + used, Size - used, "%s%s", used == 0 ? "" : " ", name);
    }
}

KOVA_EXPORT void ComSU_AddTPNsToGwy(const RegGA_IEntry *Entry, const char *FullName, const char *Profile,
                                    uint32_t Count, const char *const *Names) {
    uint32_t mask = 0;
    const uint32_t status =
        wexa_GwyCreateTpnEntries(FullName, Entry->GatewayLUName, Profile, int32_t(Count), Names, &mask);
    if ((status == 0 && mask == 0) || status == ST_DONE_ALREADY) return;
    if (sharedStatus(status, Entry->Key, FullName, 3114, 3115, 3116)) return;
    char failed[200];
    ComSU_GetFailedTPNs(Names, Count, mask != 0 ? mask : 0x7FFFFFFFu, failed, sizeof failed);
    if (status == 0 || status == ST_SOME_FAILED || status == ST_NO_ENTRY)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030075E, 3113, failed, Profile, Entry->Key, FullName);
    else
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030076E, 3117, failed, Profile, Entry->Key, FullName,
                  SupER_OmbrixStatusToString(status), unsigned(status));
}

KOVA_EXPORT void ComSU_DeleteTPNsFromGwy(const RegGA_IEntry *Entry, const char *FullName, uint32_t Count,
                                         const char *const *Names) {
    uint32_t mask = 0;
    const uint32_t status =
        wexa_GwyDeleteTpnEntries(FullName, Entry->GatewayLUName, int32_t(Count), Names, &mask);
    if ((status == 0 && mask == 0) || status == ST_NO_ENTRY || status == ST_DONE_ALREADY) return;
    if (sharedStatus(status, Entry->Key, FullName, 3125, 3126, 3127)) return;
    if (status == 0 || status == ST_SOME_FAILED) {
        char failed[200];
        ComSU_GetFailedTPNs(Names, Count, mask, failed, sizeof failed);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030079E, 3124, failed, Entry->Key, FullName);
        return;
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV030080E, 3128, Entry->Key, FullName,
              SupER_OmbrixStatusToString(status), unsigned(status));
}

KOVA_EXPORT void ComSU_ConfigWexaGwyTPNs(const RegGA_IEntry *Entry, const char *FullName) {
    if (const uint32_t rc = RegTR_StartBrowseRun())
        SUPER_ABEND_TASK("(RegTRRC == QMV_OK)", COMPONENT, 3131,
                         "Problem browsing TRANSACTION database; reason code <%#x>", unsigned(rc));
    TpnList batch;
    char key[8] = {};
    RegTR_IEntry td;
    auto send = [&] {
        if (batch.Count == 0) return;
        traceBatch(batch);
        ComSU_AddTPNsToGwy(Entry, FullName, batch.Profile, batch.Count, batch.pointers());
    };
    int32_t ids = 0;
    while (RegTR_NextBrowseRun(key, &td) == QMV_OK) {
        if (td.TPNSNAProfile[0] == '\0') continue;
        if (std::strncmp(td.TPNSNAProfile, batch.Profile, sizeof td.TPNSNAProfile) != 0 ||
            ids >= BATCH_NAMES) {
            send();
            batch = TpnList{};
            std::snprintf(batch.Profile, sizeof batch.Profile, "%s", td.TPNSNAProfile);
            ids = 0;
        }
        addName(batch, td.Key);
        ++ids;
    }
    RegTR_EndBrowseRun();
    send();
}

KOVA_EXPORT void ComSU_ConfigWexaGwy(RegGA_IEntry *Entry) {
    char full[NAME_ROOM];
    fullName(Entry, full);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV030062I, 3103, Entry->Key);
    uint32_t status = wexa_GwyDeleteLuEntry(full, Entry->GatewayLUName);
    if (status == 0 || status == ST_NO_ENTRY) {
        char address[NAME_ROOM];
        listenerAddress(address);
        status = wexa_GwyCreateLuEntry(full, Entry->GatewayLUName, address);
        if (status == ST_RETRY) status = wexa_GwyCreateLuEntry(full, Entry->GatewayLUName, address);
    }
    if (status == 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030063I, 3104, Entry->Key);
        ComSU_ConfigWexaGwyTPNs(Entry, full);
    } else if (!sharedStatus(status, Entry->Key, full, 3105, 3106, 3107)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030074E, 3108, Entry->Key, full,
                  SupER_OmbrixStatusToString(status), unsigned(status));
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV030064I, 3109, Entry->Key);
}

KOVA_EXPORT void ComSU_UnConfigWexaGwy(RegGA_IEntry *Entry) {
    char full[NAME_ROOM];
    fullName(Entry, full);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV030077I, 3118, Entry->Key);
    const uint32_t status = wexa_GwyDeleteLuEntry(full, Entry->GatewayLUName);
    if (status != 0 && status != ST_NO_ENTRY && !sharedStatus(status, Entry->Key, full, 3119, 3120, 3121))
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030074E, 3122, Entry->Key, full,
                  SupER_OmbrixStatusToString(status), unsigned(status));
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV030078I, 3123, Entry->Key);
}

KOVA_EXPORT void ComSU_ConfigWexaGwyAddTPN(const RegTR_IEntry *Entry) {
    eachGatewayWithTPN(Entry, true);
}

KOVA_EXPORT void ComSU_ConfigWexaGwyDelTPN(const RegTR_IEntry *Entry) {
    eachGatewayWithTPN(Entry, false);
}

KOVA_EXPORT void ComSU_ConfigAllWexaGwys(void) {
    startGDBrowse();
    char key[8] = {};
    RegGA_IEntry gd;
    bool any = false;
    while (RegGA_NextBrowseRun(key, &gd) == QMV_OK) {
        if (!any) SupER_Log(SUPER_CONSOLE, kova::msg::QMV030060I, 3101);
        any = true;
        if (ComSU_ValidateGD(key, &gd, 1) == QMV_OK) ComSU_ConfigWexaGwy(&gd);
    }
    RegGA_EndBrowseRun();
    if (any) SupER_Log(SUPER_CONSOLE, kova::msg::QMV030061I, 3102);
}

KOVA_EXPORT int32_t ComSU_CGWY(int32_t, char **) {
    ComSU_ConfigAllWexaGwys();
    return 0;
}
KOVA_FUNCTOKEN_FIXED(cgwy, TASTA_BUILTIN_TOKEN(18), ComSU_CGWY);

KOVA_EXPORT void ComSU_InitCGWY(void) {
    if (ConTS_ScheduleTran("", "", "CGWY", "CGWY", "", "", "", nullptr, 0, 0) == 0) return; // 0: for ever
    if (RegGA_StartBrowseRun() != QMV_OK) return;
    char key[8] = {};
    RegGA_IEntry gd;
    if (RegGA_NextBrowseRun(key, &gd) == QMV_OK) SupER_Log(SUPER_CONSOLE, kova::msg::QMV030081E, 701);
    RegGA_EndBrowseRun();
}
