// The connection definition of an incoming conversation: found by its partner's LU name (through the
// net-name cache, a derived sysid, or a browse), by an installing region's address, port and listener, or by
// an installing client's address; the use taken on it is the caller's.
#include "com/su/comsu.h"

#include "com/cl/comcl.h"
#include "kon/co/conco.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/ga/regga.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

enum : uint32_t {
    COMPONENT = 30,
    NETNAME_CONNECTION = 99,
};

const char *localSysId() {
    return ConCO_RCAptr->Perm.RegionRecord->LocalSysId;
}

// Without a task control area this gives an empty string, never null, so the result can go
// straight into std::strcmp and the messages.
const char *myTranId() {
    const TCA *tca = TasTA_MyTCA();
    return tca != nullptr ? tca->Task.TranId : "";
}

// Copies at most four characters and zero-fills up to the fifth byte, so out needs room for 5 and
// is always terminated, even if key is four characters with no terminator: "AB" becomes A, B and
// three zero bytes.
void copySysId(char *out, const char *key) {
    const size_t n = strnlen(key, 4);
    std::memcpy(out, key, n);
    std::memset(out + n, 0, 5 - n);
}

// A browse that can't be started abends the task, so code after this call can count on an open
// browse and has to end it with RegCO_EndBrowseRun.
void startBrowse() {
    if (const uint32_t rc = RegCO_StartBrowseRun())
        SUPER_ABEND_TASK("(RegXXRC == QMV_OK)", COMPONENT, 508,
                         "Problem browsing COM database; reason code <%#x>", unsigned(rc));
}

// The first entry match accepts, by browse; its key into sysId (else sysId stays empty).
template <typename Match> void findFirst(char *sysId, Match match) {
    // Emptied before the browse, because an empty sysId is the only sign a caller gets that
    // nothing matched.
    sysId[0] = '\0';
    startBrowse();
    char key[8];
    RegCO_IEntry e;
    while (RegCO_NextBrowseRun(key, &e) == 0)
        if (match(e)) {
            copySysId(sysId, key);
            break;
        }
    // Reached both after a match and when the entries run out, so the browse is closed on either
    // path.
    RegCO_EndBrowseRun();
}

} // namespace

// The message follows the type the caller wanted, not the type the entry has. Mask is compared
// whole, so a mask with several type bits set gets the third message, just as a single other type
// does.
KOVA_EXPORT void ComSU_LogWrongCDType(uint32_t Mask, const char *Partner, const char *SysId) {
    const uint32_t id = Mask == COMSU_CDTYPE_LOCALSNA  ? kova::msg::QMV030035E
                        : Mask == COMSU_CDTYPE_KOVATCP ? kova::msg::QMV030037E
                                                       : kova::msg::QMV030036E;
    const uint32_t msn = Mask == COMSU_CDTYPE_LOCALSNA ? 501 : Mask == COMSU_CDTYPE_KOVATCP ? 502 : 503;
    SupER_Log(SUPER_CONSOLE, id, msn, Partner, SysId);
}

// A quick try before any browse: the sysid comes from the net-name cache or, failing that, is
// derived from the name. Either is only a guess, so the entry must prove itself. Returns 1 with
// SysId and Copy filled, or 0 with both left as they were.
KOVA_EXPORT int32_t ComSU_GuessClientCDEntry(uint32_t Mask, const char *LUName, char *SysId,
                                             RegCO_IEntry *Copy) {
    char id[8] = {};
    if (LUName[0] == '\0') return 0;
    if (TerSH_TermIdFromNetName(id, LUName, char(NETNAME_CONNECTION)) != QMV_OK)
        ComCL_DeriveSysIdFromApplId(LUName, id);
    void *pinned = nullptr;
    if (RegCO_GetPtrRun(id, &pinned, REGDC_DELTAMODE_CANCEL) != QMV_OK) return 0;
    const auto *e = static_cast<const RegCO_IEntry *>(pinned);
    // The sysid may belong to some other connection, so the LU name must be equal and the type
    // within Mask. SNAConnectName is not looked at here; a partner known by that name is left to
    // the browse in ComSU_FindCD.
    const bool match = std::strcmp(e->RemoteLUName, LUName) == 0 && (e->ConnectionType & Mask) != 0;
    // The entry is read in place through the pointer, so whatever the caller needs is copied out
    // before the RegCO_DeltaRun below, which runs for a mismatch as well.
    if (match) {
        copySysId(SysId, id);
        std::memcpy(static_cast<void *>(Copy), e, sizeof *Copy);
    }
    RegCO_DeltaRun(id, nullptr, REGDC_DELTAMODE_QUICK);
    return match ? 1 : 0;
}

// Tells whether the conversation arrived at the LU name of the gateway the entry names. An entry
// without a gateway name, or with one whose definition can't be read, counts as no match.
KOVA_EXPORT int32_t ComSU_CheckGatewayName(const char *ArrivalLU, const RegCO_IEntry *Entry) {
    if (Entry->GatewayName[0] == '\0') return 0;
    RegGA_IEntry gd;
    if (RegGA_GetRun(Entry->GatewayName, &gd) != 0) return 0;
    return std::strcmp(gd.GatewayLUName, ArrivalLU) == 0 ? 1 : 0;
}

// Takes a use on the connection and then checks type and fitness. If the use or the type check
// fails, *Use is null on return. A refusal by ComSU_CheckISCRequest returns 0 with the use still
// in *Use, so the result alone does not tell whether a use is held.
KOVA_EXPORT int32_t ComSU_GetCD(uint32_t Mask, const char *SysId, const char *Partner,
                                RegDC_UseControl_t **Use) {
    *Use = nullptr;
    if (RegCO_UseRun(SysId, Use) != QMV_OK) {
        *Use = nullptr;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030027E, 506, myTranId(), SysId);
        return 0;
    }
    // The entry as the use holds it: no second look-up of the key.
    RegCO_IEntry e;
    const bool got = RegDC_CopyUsedRun(*Use, &e) == QMV_OK;
    // The region's own sysid is exempt from the type check, because ComSU_FindCD passes it for
    // CCIN whatever Mask asks for.
    if (!got || (std::strcmp(SysId, localSysId()) != 0 && (e.ConnectionType & Mask) == 0)) {
        // The wrong-type message is logged only if the entry could be copied; otherwise its type
        // is not known.
        if (got) ComSU_LogWrongCDType(Mask, Partner, SysId);
        RegCO_EndUseRun(*Use);
        *Use = nullptr;
        return 0;
    }
    return ComSU_CheckISCRequest(&e, myTranId());
}

// Tries the guess first, then a browse of the definitions, then the CCIN fallback, and hands the
// winner to ComSU_GetCD. SysId needs 5 bytes and is empty on return if no connection was found or
// it was refused; one message for the failure is chosen from what the browse came across.
KOVA_EXPORT void ComSU_FindCD(uint32_t Mask, const char *PartnerLU, const char *ArrivalLU,
                              RegDC_UseControl_t **Use, char *SysId) {
    std::memset(SysId, 0, 5);
    *Use = nullptr;
    char network[COMSU_FQLUNAME_MAX + 1] = "", lu[COMSU_FQLUNAME_MAX + 1] = "";
    char taken[8] = "", wrongType[8] = "", otherGateway[8] = "";
    if (PartnerLU[0] != '\0') {
        ComSU_SplitFQLUName(PartnerLU, network, lu);
        RegCO_IEntry guessed;
        // The guess gets the LU name without its network part. Only a result of 1 fills taken, and
        // the browse is then skipped.
        if (ComSU_GuessClientCDEntry(Mask, lu, taken, &guessed) != 1) {
            taken[0] = '\0';
            startBrowse();
            char key[8];
            RegCO_IEntry e;
            while (RegCO_NextBrowseRun(key, &e) == 0) {
                if (std::strcmp(lu, e.RemoteLUName) != 0 && std::strcmp(lu, e.SNAConnectName) != 0) continue;
                // Networks rule an entry out only when both sides name one. Partner NETA.LU1 fits
                // an LU1 entry with no network but not one in NETB, while plain LU1 fits either.
                if (network[0] != '\0' && e.RemoteNetworkName[0] != '\0' &&
                    std::strcmp(network, e.RemoteNetworkName) != 0)
                    continue;
                // An entry that fits by name but not by type or gateway is only remembered, and
                // the browse goes on for a better one. With several such entries, the last one
                // seen is the one named in the message.
                if ((e.ConnectionType & Mask) == 0) {
                    copySysId(wrongType, key);
                } else if (e.ConnectionType == COMSU_CDTYPE_WEXAGATEWAY &&
                           ComSU_CheckGatewayName(ArrivalLU, &e) != 1) {
                    copySysId(otherGateway, key);
                } else {
                    // The first entry that passes every test wins, so the order of the browse
                    // decides between duplicates.
                    copySysId(taken, key);
                    break;
                }
            }
            RegCO_EndBrowseRun();
        }
    }
    if (taken[0] == '\0') {
        // CCIN may come from a partner that has no definition yet, so it runs against the region's
        // own sysid. This is tested before the near misses, which are then not logged.
        if (std::strcmp(myTranId(), "CCIN") == 0) {
            copySysId(taken, localSysId());
            if (taken[0] == '\0') SupER_Log(SUPER_CONSOLE, kova::msg::QMV030025E, 504, "CCIN");
        } else if (otherGateway[0] != '\0') {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV030099E, 507, PartnerLU, otherGateway, ArrivalLU);
        } else if (wrongType[0] != '\0') {
            ComSU_LogWrongCDType(Mask, PartnerLU, wrongType);
        } else {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV030030E, 505, PartnerLU, lu, network);
        }
    }
    if (taken[0] == '\0') return;
    copySysId(SysId, taken);
    // Even an entry found by the guess or the browse is checked again here, on the copy taken
    // under the use, since it may have changed in between.
    if (ComSU_GetCD(Mask, SysId, PartnerLU, Use) == 0) SysId[0] = '\0';
}

KOVA_EXPORT void ComSU_FindKOVATCPServerCD(uint32_t Address, uint16_t Port, const char *Listener,
                                           char *SysId) {
    // All of address, port and listener name must agree, and an entry with either install flag set
    // is passed over. Address and Port are compared as they stand, so they must be in the byte
    // order the entries use.
    findFirst(SysId, [&](const RegCO_IEntry &e) {
        return e.ConnectionType == COMSU_CDTYPE_KOVATCP && e.PartnerIPAddress == Address &&
               e.RemoteTCPPort == Port && e.ClientInstall == 0 && e.CCINInstalled == 0 &&
               std::strcmp(e.ListenerName, Listener) == 0;
    });
}

// Finds an installed client by its address, and by LU name if one is given; a null or empty LUName
// accepts any client at that address. UUID must have room for 16 bytes.
KOVA_EXPORT void ComSU_FindDCERPCClientCD(uint32_t Address, const char *LUName, uint8_t *UUID, char *SysId) {
    std::memset(UUID, 0, 16);
    const RegCO_IEntry *hit = nullptr;
    RegCO_IEntry kept;
    findFirst(SysId, [&](const RegCO_IEntry &e) {
        const bool match =
            e.ConnectionType == COMSU_CDTYPE_RPCCLIENT && e.PartnerIPAddress == Address &&
            e.ClientInstall == 1 && e.CCINInstalled == 1 &&
            (LUName == nullptr || LUName[0] == '\0' || std::strcmp(e.RemoteLUName, LUName) == 0);
        if (match) {
            // The browsed entry lives inside findFirst and is gone once that returns, so it is
            // copied to kept, which outlives the browse, and hit points there.
            std::memcpy(static_cast<void *>(&kept), &e, sizeof kept);
            hit = &kept;
        }
        return match;
    });
    if (hit != nullptr) std::memcpy(UUID, hit->ClientUUID, 16);
}
