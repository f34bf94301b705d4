// The region's side of the peer-to-peer executive's proof: the partners of its wexa_tcp connections by LU
// name, each proven with the key its connection shares with it (the install exchange's key and proof).
// The table is process-local: the accepting process learns every connection at its start, an allocating
// task the connection it allocates over.
#include "com/su/comsu.h"

#include "com/cl/comcl.h"
#include "msg/msgids.h"
#include "sup/er/super.h"
#include "platform/wexa/wexa_net.h"
#include "reg/co/regco.h"
#include "sup/pr/suppr_names.h"
#include "tas/lu/taslu_forced.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

struct Partners {
    std::mutex Lock;
    std::map<std::string, std::string> SysIds; // partner LU (its network's name before a full stop) -> sysid
};

Partners &partners() {
    static Partners *p = new Partners; // lives past static destruction: proofs may run at process end
    return *p;
}

// A unit of work ended by force in one region otherwise than the other decided, on the console: the
// operator must bring the two regions' data back together.
void reportMixed(bool coordinator, const char *lu, const uint8_t *uow, uint32_t length, int forced,
                 int decided) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string id;
    for (uint32_t i = 0; i < length; ++i) {
        id += kDigits[uow[i] >> 4];
        id += kDigits[uow[i] & 15];
    }
    const char *forcedText = forced != 0 ? "commit" : "backout",
               *decidedText = decided != 0 ? "commit" : "backout";
    SupER_Log(SUPER_CONSOLE, coordinator ? kova::msg::QMV030112W : kova::msg::QMV030113W,
              coordinator ? 0x1C2 : 0x1C6, id.c_str(), lu, forcedText, decidedText);
}

std::string nameOf(const RegCO_IEntry &e) {
    const std::string lu(e.RemoteLUName, strnlen(e.RemoteLUName, sizeof e.RemoteLUName));
    const size_t network = strnlen(e.RemoteNetworkName, sizeof e.RemoteNetworkName);
    return network == 0 ? lu : std::string(e.RemoteNetworkName, network) + "." + lu;
}

// A partner's LU as it names itself: with its network when its connection names one.
uint32_t keyOf(const char *lu, uint8_t *key) {
    std::string sysId;
    {
        Partners &p = partners();
        std::lock_guard<std::mutex> hold(p.Lock);
        auto it = p.SysIds.find(lu);
        if (it == p.SysIds.end()) {
            char network[COMSU_FQLUNAME_MAX + 1], name[COMSU_FQLUNAME_MAX + 1];
            ComSU_SplitFQLUName(lu, network, name);
            it = p.SysIds.find(name);
        }
        if (it == p.SysIds.end()) return COMCL_ENOKEY;
        sysId = it->second;
    }
    return ComCL_PartnerKey(sysId.c_str(), key);
}

const WexaProver kProver{keyOf, ComCL_MakeNonce, ComCL_InstallProof, ComCL_ProofsMatch};

} // namespace

KOVA_EXPORT const WexaProver *ComSU_WexaProver(void) {
    return &kProver;
}

KOVA_EXPORT void ComSU_WexaLearnPartner(const RegCO_IEntry *Entry) {
    if (Entry->ConnectionType != COMSU_CDTYPE_WEXATCP || Entry->RemoteLUName[0] == '\0') return;
    Partners &p = partners();
    std::lock_guard<std::mutex> hold(p.Lock);
    const std::string sysId(Entry->Key, strnlen(Entry->Key, sizeof Entry->Key));
    p.SysIds[nameOf(*Entry)] = sysId;
    // The allocating side names its partner by the connection's LU name alone.
    p.SysIds.emplace(
        std::string(Entry->RemoteLUName, strnlen(Entry->RemoteLUName, sizeof Entry->RemoteLUName)), sysId);
}

KOVA_EXPORT void ComSU_WexaLearnPartners(void) {
    WexaNet_KeepOutcomes(SupPR_GetNames(SUPPR_NAME_REGION_DIR));
    WexaNet_SetHeuristicReport(reportMixed);
    if (RegCO_StartBrowseRun() != QMV_OK) return;
    char key[8];
    RegCO_IEntry e;
    while (RegCO_NextBrowseRun(key, &e) == QMV_OK)
        ComSU_WexaLearnPartner(&e);
    RegCO_EndBrowseRun();
}

namespace {

// A partner the process has not allocated to yet, made known by its connection's LU name (with or without
// its network).
void reachPartner(const char *lu) {
    if (RegCO_StartBrowseRun() != QMV_OK) return;
    char key[8];
    RegCO_IEntry e;
    bool found = false;
    while (!found && RegCO_NextBrowseRun(key, &e) == QMV_OK)
        found = e.ConnectionType == COMSU_CDTYPE_WEXATCP && e.RemoteLUName[0] != '\0' &&
                (nameOf(e) == lu ||
                 std::string(e.RemoteLUName, strnlen(e.RemoteLUName, sizeof e.RemoteLUName)) == lu);
    RegCO_EndBrowseRun();
    if (found) ComSU_AddWexaAlias(&e);
}

} // namespace

KOVA_EXPORT void ComSU_WexaReachPartners(void) {
    WexaNet_KeepOutcomes(SupPR_GetNames(SUPPR_NAME_REGION_DIR));
    WexaNet_SetPartnerLookup(reachPartner);
    WexaNet_SetHeuristicReport(reportMixed);
    WexaNet_SetForcedEnd(TasLU_EndInDoubtByForce);
}

KOVA_EXPORT void ComSU_WexaOutcomes(const char *RegionDir, ComSU_WexaOutcomeFn Each, void *Context) {
    WexaNet_ListOutcomes(RegionDir, Each, Context);
}
