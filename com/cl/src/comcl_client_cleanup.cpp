// A client that has gone: the ping of its connection, and the clean-up of one that no longer answers (its
// terminals given back through CTIN, its connection entry removed); and out of service of a client's
// terminal, which drops the client's connection or is left to the client.
#include "com/cl/comcl.h"

#include "com/cl/src/comcl_client.h"
#include "com/cl/src/comcl_partner.h"
#include "com/ip/comip.h"
#include "com/dl/comdl.h"
#include "com/ip/comip_conv.h"
#include "com/rl/comrl.h"
#include "com/rs/comrs.h"
#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/te/regte.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/ta/tasta.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace comcl;

constexpr int DELETE_RETRIES = 12;
constexpr unsigned DELETE_PAUSE = 5; // seconds
// The connection store's answer for an entry a task still uses.
constexpr uint32_t CD_IN_USE = RegDC_Restamp(69, REGDC_WENTRY_IN_USE);

int32_t ping(const RegCO_IEntry &e, const char *sysId) {
    switch (e.ConnectionType) {
    case COMSU_CDTYPE_KOVATCP:
        return ComIP_PingClient(sysId);
    case COMSU_CDTYPE_RPCCLIENT:
        return ComRL_PingClientWithId(e.ClientUUID);
    default:
        return 1;
    }
}

// The client terminals connection sysId's client holds.
std::vector<std::string> terminalsOf(const char *sysId, bool *browsed) {
    std::vector<std::string> ids;
    *browsed = RegTE_StartBrowseRun() == QMV_OK;
    if (!*browsed) return ids;
    char key[REGDC_KEY_MAX + 1];
    RegTE_IEntry e;
    while (RegTE_NextBrowseRun(key, &e) == QMV_OK)
        if (e.IsClientTerminal != 0 && e.AcqState == TERSH_STATE_INSTALLED &&
            std::strncmp(e.RemoteSysId, sysId, 4) == 0)
            ids.emplace_back(key);
    RegTE_EndBrowseRun();
    return ids;
}

} // namespace

KOVA_EXPORT uint32_t ComCL_GiveBackClientTerminals(const char *sysId, const char *luName, bool *browsed) {
    const std::vector<std::string> ids = terminalsOf(sysId, browsed);
    for (const std::string &id : ids) {
        char ctin[] = "CTIN";
        char lu[9], term[5];
        SupOS_CopyText(lu, sizeof lu, luName);
        SupOS_CopyText(term, sizeof term, id.c_str());
        char *args[] = {ctin, lu, term, nullptr};
        ComCL_CTIN(3, args);
    }
    return uint32_t(ids.size());
}

void comcl::tellClientGone(const char *sysId, const char *luName, uint32_t terminals) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV042150I, 1, sysId, luName, int32_t(terminals));
}

bool comcl::claimRemoval(RegCO_IEntry *e) {
    // Not by its state: the store's delete ends the entry's mutex and condition by the state they go with.
    SupPR_MutexHold state(&e->ConnectionMutex);
    if (e->RemovalClaimed != 0) return false;
    e->RemovalClaimed = 1;
    return true;
}

bool comcl::keepConnections() {
    return std::getenv("KOVA_KEEPONDELETINGCONNECTION") != nullptr;
}

KOVA_EXPORT int32_t ComCL_PingClient(const char *sysId) {
    RegCO_IEntry e;
    if (RegCO_GetRun(sysId, &e) != QMV_OK) return 0;
    return ping(e, sysId);
}

KOVA_EXPORT int32_t ComCL_CleanClient(const char *sysId, const RegCO_IEntry *Copy) {
    bool browsed = false;
    const uint32_t given = ComCL_GiveBackClientTerminals(sysId, Copy->RemoteLUName, &browsed);
    if (!browsed) return 0;
    void *pinned = nullptr;
    if (RegCO_GetPtrRun(sysId, &pinned, REGDC_DELTAMODE_CANCEL) != QMV_OK) return 1;
    if (!claimRemoval(static_cast<RegCO_IEntry *>(pinned))) {
        RegCO_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
        return 1;
    }
    tellClientGone(sysId, Copy->RemoteLUName, given);
    // The exit learns of the removal; a back end running this is not one of the partner's while it runs.
    TCA *me = TasTA_MyTCA();
    const int32_t active = me != nullptr ? me->Task.TCA_ComSUBET.BackEnd : 0;
    if (me != nullptr) me->Task.TCA_ComSUBET.BackEnd = 0;
    char told[5];
    SupOS_CopyText(told, sizeof told, sysId);
    ComCL_CallKJWCCINX(3, told, static_cast<RegCO_IEntry *>(pinned), "");
    if (me != nullptr) me->Task.TCA_ComSUBET.BackEnd = active;
    RegCO_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
    uint32_t rc = RegCO_DeleteRun(sysId);
    for (int retry = 0; rc == CD_IN_USE && retry < DELETE_RETRIES; ++retry) {
        sleep(DELETE_PAUSE);
        rc = RegCO_DeleteRun(sysId);
    }
    return rc == CD_IN_USE ? 0 : 1;
}

KOVA_EXPORT int32_t ComCL_CheckClient(const char *sysId) {
    RegCO_IEntry e;
    if (RegCO_GetRun(sysId, &e) != QMV_OK) return 0;
    const int32_t answers = ping(e, sysId);
    // Only what a client install made goes with its client; a connection the region defines stays.
    if (answers == 0 && e.ClientConnection != 0 && !keepConnections() && !inDirectory(sysId))
        ComCL_CleanClient(sysId, &e);
    return answers;
}

namespace {

// The client connection known under the net name applId into sysId (5 bytes): false when none is.
bool clientOf(const char *applId, char *sysId) {
    if ((TerSH_AutoinstallMode() & TERSH_AIMODE_NO_NETNAME_CHECK) != 0) return false;
    return applId != nullptr && applId[0] != '\0' && TerSH_TermIdFromNetName(sysId, applId, 'C') == QMV_OK;
}

} // namespace

KOVA_EXPORT int32_t ComCL_CheckApplId(const char *applId) {
    char sysId[5] = "";
    return clientOf(applId, sysId) ? ComCL_CheckClient(sysId) : 0;
}

void comcl::cleanGoneApplId(const char *applId) {
    char sysId[5] = "";
    if (!clientOf(applId, sysId)) return;
    // One the TCP/IP layer still holds is not pinged here: its ping could hold the install half a minute.
    if (!inDirectory(sysId)) ComCL_CheckClient(sysId);
}

namespace {

// Asks the client of cd, through its remote scheduler, to run "EXIT" at termId: the client ends the terminal.
// Nothing is reported: a client that cannot be told keeps a terminal the region already put out of service.
void tellClientToExit(RegCO_IEntry *cd, const char *termId) {
    int32_t listener = 0;
    char sysId[5] = {};
    std::memcpy(sysId, cd->Key, strnlen(cd->Key, 4));
    uint32_t connection = 0, recorded = 0;
    if (ComSU_XDQry(&listener, sysId, &connection, &recorded) != QMV_OK) return;
    ComDL_Attributes_t a{};
    ComSU_SetSecurity(&a, cd);
    a.SyncLevel = 2;
    std::memcpy(a.PartnerName, sysId, std::strlen(sysId));
    std::memcpy(a.TransId, "CRSR", 4);
    ComDL_Handle_t handle = 0;
    const uint32_t created = ComDL_CreateHandle(&handle);
    SUPER_ASSERT(created == QMV_OK, comcl::CLIENT_COMPONENT, 61, "A57A", SUPER_HALT_TASK,
                 "ComDL_CreateHandle has failed with code %#x", created);
    uint32_t sub = 0;
    uint8_t request[COMRS_REQUEST_LENGTH + COMRS_ATTACH_LENGTH] = {};
    uint16_t length = 0;
    if (ComDL_Allocate(cd, handle, &a, 0, 0, nullptr, &sub) == QMV_OK &&
        ComRS_Xform1("EXIT", termId, cd->RemoteLUName, 0, 1, COMRS_MSG_SCHEDULE, request, &length) ==
            QMV_OK &&
        ComDL_SendData(handle, request, length, 2, &sub) == QMV_OK) {
        void *reply = nullptr;
        uint32_t replyLength = 0, flags = 0;
        ComSU_GetFMHMessage(handle, &reply, &replyLength, &flags);
        if (reply != nullptr) StoTA_Deallocate(reply);
    }
    ComSU_CloseConv(handle);
}

} // namespace

KOVA_EXPORT uint32_t ComCL_OOSTerminal(const RegTE_IEntry *before) {
    void *pinned = nullptr;
    if (RegCO_GetPtrRun(before->RemoteSysId, &pinned, REGDC_DELTAMODE_CANCEL) != QMV_OK) return 0;
    auto *cd = static_cast<RegCO_IEntry *>(pinned);
    const char *oos = std::getenv("KOVA_CLIENT_OOS");
    if (oos != nullptr && std::strcmp(oos, "DROP") == 0) {
        if (cd->ConnectionType == COMSU_CDTYPE_KOVATCP && cd->ConnectionState == 4 && ComIP_Release(cd) != 0)
            cd->InService = REGCO_INSERVICE_NO;
    } else if (cd->InService == REGCO_INSERVICE_YES) {
        tellClientToExit(cd, before->Key);
    }
    RegCO_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
    return 0;
}
