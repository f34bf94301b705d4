// Client terminal install by net name: a terminal the region defines is taken over by a client, unless
// another system, another client that still answers, or a task on it holds it.
#include "com/cl/comcl.h"

#include "com/cl/src/comcl_client.h"
#include "com/su/comsu_bet.h"
#include "kon/co/conco_rca.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/ta/tasta.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh.h"
#include "ter/sh/tersh_control.h"
#include "ter/sh/tersh_rca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace comcl;

constexpr uint32_t MODE_NO_NETNAME_CACHE = 4; // net names are found by browsing every terminal

// The terminal id whose NetName is netName into id (5 bytes): true when there is one.
bool terminalOfNetName(const char *netName, char *id) {
    id[0] = '\0';
    if ((ConCO_RCAptr->TerSH_RCA.Mode & MODE_NO_NETNAME_CACHE) == 0)
        return TerSH_TermIdFromNetName(id, netName, 'T') == QMV_OK && id[0] != '\0';
    const uint32_t rc = RegTE_StartBrowseRun();
    if (rc != QMV_OK) {
        SUPER_ABEND_TASK("(RegTE_StartBrowseRun == QMV_OK)", CLIENT_COMPONENT, 10,
                         "Unexpected return code %d from RegTE_StartBrowseRun()", int(rc));
        return false;
    }
    char key[REGDC_KEY_MAX + 1];
    RegTE_IEntry e;
    while (id[0] == '\0' && RegTE_NextBrowseRun(key, &e) == QMV_OK)
        if (std::strncmp(e.NetName, netName, 8) == 0) SupOS_CopyText(id, 5, key);
    RegTE_EndBrowseRun();
    return id[0] != '\0';
}

bool heldByClient(const RegTE_IEntry &e) {
    return e.AcqState == TERSH_STATE_INSTALLED ||
           (e.AcqState == TERSH_STATE_OUT_OF_SERVICE && attachedTask(e) != 0);
}

} // namespace

KOVA_EXPORT bool ComCL_TaskClient(ComCL_Client *Client) {
    std::memset(Client, 0, sizeof *Client);
    const TCA *tca = TasTA_MyTCA();
    if (tca == nullptr) return false;
    const ComSU_BET &b = tca->Task.TCA_ComSUBET;
    const auto *use = static_cast<const RegDC_UseControl_t *>(b.UsePtr.get());
    const auto *cd = use != nullptr ? reinterpret_cast<const RegCO_IEntry *>(use->IEntry.get()) : nullptr;
    if (b.BackEnd == 0 || b.Kind != 5 || cd == nullptr || cd->ClientConnection == 0) return false;
    SupOS_CopyText(Client->SysId, sizeof Client->SysId, b.SysId);
    SupOS_CopyText(Client->LUName, sizeof Client->LUName, cd->RemoteLUName);
    Client->VerifyLevel = cd->ClientSecurity;
    return true;
}

KOVA_EXPORT uint32_t ComCL_HardTermInstall(const ComCL_Client *Client, const char *NetName,
                                           const char *Description, const char *DeviceType, char *TermId) {
    TermId[0] = '\0';
    char id[5];
    RegTE_IEntry copy;
    if (!terminalOfNetName(NetName, id) || RegTE_GetRun(id, &copy) != QMV_OK) {
        if (DeviceType[0] == '\0') SupER_Log(SUPER_CSMT, kova::msg::QMV042110E, 1, NetName);
        return COMCL_ENOTERMINAL;
    }
    // Entries that no definition of this region made are not a client's to take.
    if (copy.IsSession != 0 || copy.InstallKind != 0 || copy.AutoInstalled != 0 ||
        copy.RoutedSurrogate != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042111E, 1, id, NetName);
        return COMCL_EINUSE;
    }
    if (copy.RemoteSysId[0] != '\0' && std::strncmp(copy.RemoteSysId, Client->SysId, 4) != 0) {
        if (copy.RemoteSysIdSet != 1) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV042112E, 1, id, NetName, Client->SysId, Client->LUName);
            return COMCL_ENOTERMINAL;
        }
        if (TerSH_PingTerminal(&copy, 0) != 0) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV042115E, 1, id, NetName);
            return COMCL_EINUSE;
        }
    }
    if (copy.OutService == REGTE_OUTSERVICE_YES) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042113E, 1, id, NetName);
        return COMCL_EUNAVAILABLE;
    }
    void *pinned = nullptr;
    if (RegTE_GetPtrRun(id, &pinned, REGDC_DELTAMODE_CANCEL) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042114E, 3, id);
        return COMCL_ENOTERMINAL;
    }
    auto *e = static_cast<RegTE_IEntry *>(pinned);
    if (heldByClient(*e)) {
        RegTE_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
        RegTE_IEntry again;
        if (RegTE_GetRun(id, &again) != QMV_OK || TerSH_PingTerminal(&again, 0) != 0) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV042115E, 2, id, NetName);
            return COMCL_EINUSE;
        }
        if (const uint32_t task = attachedTask(again); task != 0) {
            TasTA_Purge(task);
            return QMV_ABEND;
        }
        if (RegTE_GetPtrRun(id, &pinned, REGDC_DELTAMODE_CANCEL) != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV042114E, 4, id);
            return QMV_ABEND;
        }
        e = static_cast<RegTE_IEntry *>(pinned);
    }
    e->LocaleData = nullptr;
    std::memset(e->SignedOnUser, 0, sizeof e->SignedOnUser);
    e->AcqState = TERSH_STATE_INSTALLED;
    std::memcpy(e->SavedRemoteName, e->RemoteName, sizeof e->SavedRemoteName);
    SupOS_CopyText(e->RemoteName, sizeof e->RemoteName, id);
    if (e->RemoteSysId[0] == '\0') {
        SupOS_CopyText(e->RemoteSysId, sizeof e->RemoteSysId, Client->SysId);
        e->RemoteSysIdSet = 1;
    }
    e->IsClientTerminal = 1;
    SupOS_CopyText(e->RemoteNetName, sizeof e->RemoteNetName, Client->LUName);
    ComCL_SetPasswordFlags(e, Client->VerifyLevel);
    std::memset(e->ClientDescription, 0, sizeof e->ClientDescription);
    std::memcpy(e->ClientDescription, Description, strnlen(Description, sizeof e->ClientDescription));
    const uint32_t released = RegTE_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
    SUPER_ASSERT(released == QMV_OK, CLIENT_COMPONENT, 11, "A57A", SUPER_HALT_TASK,
                 "Unexpected returncode from RegTE_DeltaIEntry");
    SupOS_CopyText(TermId, 5, id);
    return 0;
}
