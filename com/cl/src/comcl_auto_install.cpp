// Client terminal install from a model: the terminal shell's soft install (the CHAT program's choice of the
// model and terminal id, generated names for a client that brings none) makes the entry, which then becomes
// the client's.
#include "com/cl/comcl.h"

#include "com/cl/src/comcl_client.h"
#include "reg/dc/regdc.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "ter/sh/tersh.h"
#include "ter/sh/tersh_install.h"
#include "msg/msgids.h"

#include <cstring>

using namespace comcl;

KOVA_EXPORT uint32_t ComCL_AutoTermInstall(const ComCL_Client *Client, const char *DeviceType,
                                           const char *NetName, const char *Description, char *TermId,
                                           char *ModelId) {
    TermId[0] = ModelId[0] = '\0';
    char program[9];
    if (!chatProgram(program)) return QMV_ABEND;
    TerSH_TerminalDetails d{};
    d.Length = sizeof d;
    // The shell tells device types apart by their first 14 characters.
    SupOS_CopyText(d.DeviceType, sizeof d.DeviceType, DeviceType);
    SupOS_CopyText(d.NetName, sizeof d.NetName, NetName);
    d.Flags = TERSH_DETAILS_ANY_SCREEN;
    if (TerSH_SoftInstall(&d.TranId, program, d.Flags, ModelId) != QMV_OK) return QMV_ABEND;
    char id[5];
    SupOS_CopyText(id, sizeof id, d.TermId);
    void *pinned = nullptr;
    if (RegTE_GetPtrRun(id, &pinned, REGDC_DELTAMODE_CANCEL) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042114E, 5, id);
        uninstallExit(id);
        RegTE_DeleteRun(id);
        return COMCL_EUNAVAILABLE;
    }
    auto *e = static_cast<RegTE_IEntry *>(pinned);
    e->InstallKind = 1;
    e->IsSession = 1; // an entry of a client's: it goes with its client
    e->IsClientTerminal = 1;
    e->AcqState = TERSH_STATE_INSTALLED;
    std::memset(e->SignedOnUser, 0, sizeof e->SignedOnUser);
    SupOS_CopyText(e->RemoteSysId, sizeof e->RemoteSysId, Client->SysId);
    SupOS_CopyText(e->RemoteName, sizeof e->RemoteName, id);
    SupOS_CopyText(e->RemoteNetName, sizeof e->RemoteNetName, Client->LUName);
    ComCL_SetPasswordFlags(e, Client->VerifyLevel);
    std::memset(e->ClientDescription, 0, sizeof e->ClientDescription);
    std::memcpy(e->ClientDescription, Description, strnlen(Description, sizeof e->ClientDescription));
    if (RegTE_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042114E, 6, id);
        uninstallExit(id);
        RegTE_DeleteRun(id);
        return COMCL_EUNAVAILABLE;
    }
    SupOS_CopyText(TermId, 5, id);
    return 0;
}
