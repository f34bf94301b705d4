// A region that no definition expects installs itself once it proved the key of the sysid its applid gives
// (keys/SYSID.key, as for a defined connection): CCIN inserts a connection entry for it with the defaults of
// the region's own entry, named from its applid (or generated when the name is taken), the exit KJWCCINX
// decides, and the conversation is assigned to it. A new entry never survives a failed install. Its removal
// (an uninstall request or the loss of its connection) tells the exit and deletes it.
#include "com/cl/comcl.h"

#include "com/cl/src/comcl_client.h"
#include "com/cl/src/comcl_partner.h"
#include "com/dl/comdl.h"
#include "com/ip/comip_session.h"
#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
#include "kon/co/conco.h"
#include "platform/toolkit/ombrix.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_event.h"
#include "msg/msgids.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace comcl;

enum : uint32_t {
    RC_EXIT_NAME_TAKEN = 0x15200005u, // the exit's new name is taken
    RC_NO_NAME = 0x15200008u,         // no free generated name
    RC_NOT_ASSIGNED = 0x15200015u,    // the conversation could not be assigned to the new entry
    RC_NAME_MISMATCH = 0x15200016u,   // an uninstall named another partner
    DELETE_IN_USE = 0x22C0000Cu,
    DEALLOCATE_ABEND = 7,
    DELETE_TRIES = 13,
    RETRY_SECONDS = 5,
};

bool nameTaken(uint32_t rc) {
    return rc == REGCO_WNOT_UNIQUE || rc == REGCO_WTERMINAL_ID;
}

// Inserts e under key, or (taken) under key's first character and three generated ones: 0 with key, or the
// failing insert's code (RC_NO_NAME when the generator came round).
uint32_t insertNamed(char *key, RegCO_IEntry &e) {
    uint32_t rc = RegCO_InsertRun(key, &e);
    if (!nameTaken(rc)) return rc;
    char first[5] = {key[0], 0, 0, 0, 0};
    ComCL_GenerateName("", first); // marks where the search began; not itself tried
    char name[5] = {key[0], 0, 0, 0, 0};
    while (nameTaken(rc)) {
        if (ComCL_GenerateName(first, name) == COMCL_ENAMES_ROUND) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV042040E, 1, e.RemoteLUName);
            return RC_NO_NAME;
        }
        rc = RegCO_InsertRun(name, &e);
    }
    if (rc == 0) std::memcpy(key, name, 5);
    return rc;
}

void retryPause() {
    const drav_Time pause{RETRY_SECONDS, 0};
    drav_ThreadSleep(&pause);
}

// Force-purges every other task whose back end is attached from partner key: their uses hold its delete.
// The chain is walked under TaskMutex alone; the posts come after it, each taking its target's TCAMutex.
void purgeUsers(const char *key) {
    std::vector<uint32_t> tasks;
    const TCA *mine = TasTA_MyTCA();
    TCA *cursor = nullptr;
    while (TCA *t = TasTA_NextTCA(&cursor)) {
        const ComSU_BET &b = t->Task.TCA_ComSUBET;
        if (t != mine && t->TaskNumber > 0 && b.BackEnd == 1 && std::strncmp(b.SysId, key, 5) == 0)
            tasks.push_back(uint32_t(t->TaskNumber));
    }
    for (const uint32_t task : tasks)
        forcePurge(task, PURGE_FOR_CONNECTION);
}

void setState(RegCO_IEntry *e, uint32_t state) {
    SupPR_MutexHold hold(&e->ConnectionMutex);
    e->ConnectionState = state;
    if (state == 4 && e->AcquireWaiters > 0) SupPR_DoCondWakeup(&e->ConnectionCond, 1, 0);
}

// The pinned entry released and removed: false (o's abend pending) when the store refuses.
bool discard(void *pinned, const char *key, Outcome &o) {
    if (RegCO_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK) != QMV_OK) {
        o.pend("A42K", "RegCO_DeltaIEntry failed for CD entry <%s>", key);
        return false;
    }
    if (RegCO_DeleteRun(key) != QMV_OK) {
        o.pend("A42K", "RegCO_DeleteRun failed for CD entry <%s>", key);
        return false;
    }
    return true;
}

} // namespace

void comcl::replyNames(const RegCO_IEntry *entry, bool nameIsSysId, char *codePage, char *name) {
    ComCL_CheckCodePage(codePage, SupOS_LangInfo(), entry);
    std::snprintf(codePage, 81, "%s", entry->RemoteCodePageTR);
    if (nameIsSysId)
        std::snprintf(name, 9, "%s", entry->RemoteLUName);
    else
        ComSU_GetLocalLUName(entry, name);
}

void comcl::signOnNeeds(const RegCO_IEntry *entry, Outcome &o) {
    const bool trusted = entry->RemoteSysSecurity == SECURITY_TRUSTED;
    const bool verify = entry->RemoteSysSecurity == SECURITY_VERIFY;
    o.UserIdRequired = (trusted && entry->ConnectionType != COMSU_CDTYPE_RPCCLIENT) || verify ? 1 : 0;
    o.PasswordRequired = verify && entry->ClientSecurity != 1 ? 1 : 0;
}

void *comcl::pinEntry(const char *key, Outcome &o) {
    void *pinned = nullptr;
    if (RegCO_GetPtrRun(key, &pinned, REGDC_DELTAMODE_CANCEL) == QMV_OK) return pinned;
    o.set(2, 5, QMV_ABEND);
    o.pend("A42K", "RegCO_GetPtrRun failed for CD entry <%s>", key);
    return nullptr;
}

bool comcl::inDirectory(const char *sysId) {
    int32_t listener = 0;
    uint32_t connection = 0, recorded = 0;
    char id[5] = "";
    std::snprintf(id, sizeof id, "%s", sysId);
    return ComSU_XDQry(&listener, id, &connection, &recorded) == 0;
}

void comcl::newPartnerSysId(const char *lu, char *sysId) {
    ComCL_DeriveSysIdFromApplId(lu, sysId);
}

uint32_t comcl::installNewPartner(const Link &link, char *sysId, const char *partnerName, char *name,
                                  bool nameIsSysId, char *codePage, uint16_t port, bool option, bool client,
                                  Outcome &o) {
    char lu[9];
    std::snprintf(lu, sizeof lu, "%s", partnerName); // name is the reply's and may be the same buffer
    const char *localSysId = ConCO_RCAptr->Perm.RegionRecord->LocalSysId;
    RegCO_IEntry tmpl;
    if (RegCO_GetRun(localSysId, &tmpl) != QMV_OK) {
        o.set(2, 5, QMV_ABEND);
        o.pend("A42K", "RegCO_GetRun failed for CD entry <%s>", localSysId);
        return QMV_ABEND;
    }
    RegCO_IEntry e;
    std::memset(static_cast<void *>(&e), 0, sizeof e);
    ComCL_GetDefaultCDAttributes(&tmpl, &e);
    std::snprintf(e.RemoteCodePageTR, sizeof e.RemoteCodePageTR, "%s",
                  codePage[0] != '\0' ? codePage : SupOS_LangInfo());
    e.RemoteTCPPort = ntohs(port);
    const ComDL_Requestor_t &r = ComDL_MyArea()->Requestor;
    // A client over the RPC listener is known by its token: its entry carries it as the client's identity.
    const bool rpc = link.Protocol == COMDL_PROTOCOL_RPC;
    e.ConnectionType = rpc ? COMSU_CDTYPE_RPCCLIENT : COMSU_CDTYPE_KOVATCP;
    if (rpc) std::memcpy(e.ClientUUID, r.UUID, sizeof e.ClientUUID);
    std::snprintf(e.RemoteLUName, sizeof e.RemoteLUName, "%s", lu);
    std::snprintf(e.ListenerName, sizeof e.ListenerName, "%s", r.ListenerName);
    std::snprintf(e.RemoteTCPAddress, sizeof e.RemoteTCPAddress, "%.255s", r.AddressText);
    e.PartnerIPAddress = r.IPv4;
    e.CCINInstalled = 1;
    e.ClientConnection = e.ClientInstall = client ? 1 : 0;
    e.OptionRequested = option ? 1 : 0;
    e.InService = REGCO_INSERVICE_NO;
    e.ConnectionValue = 1;
    e.ConnectionState = 0;
    char key[5];
    newPartnerSysId(lu, key);
    uint32_t rc = insertNamed(key, e);
    if (rc == RC_NO_NAME) {
        o.set(2, 5, rc);
        return rc;
    }
    if (rc != 0) {
        o.set(2, 5, QMV_ABEND);
        o.pend("A42K", "RegCO_InsertRun failed for CD entry <%s> with RemoteLUName <%s>", key, lu);
        return QMV_ABEND;
    }
    std::memcpy(sysId, key, 5);
    void *pinned = pinEntry(key, o);
    if (pinned == nullptr) return QMV_ABEND;
    auto *p = static_cast<RegCO_IEntry *>(pinned);
    setState(p, 3);
    // A request without a code page (a client's has none) keeps the local code set.
    if (codePage[0] != '\0') std::snprintf(p->RemoteCodePageTR, sizeof p->RemoteCodePageTR, "%s", codePage);
    // The exit decides; its answer is in the pinned entry (and sysId when it renames it).
    char named[5];
    std::memcpy(named, key, 5);
    rc = ComCL_CallKJWCCINX(1, named, p, tmpl.RemoteCodePageTR);
    if (rc == COMCL_EXIT_LOCAL_CODEPAGE) {
        o.set(1, 7, 0);
        rc = 0;
    } else if (rc != 0) {
        o.set(2, rc == COMCL_EEXIT_REFUSED ? 4 : 5, rc);
        if (!discard(pinned, key, o)) return QMV_ABEND;
        return rc;
    }
    // Renamed by the exit: a copy under the new name takes its place.
    if (named[0] != '\0' && std::strcmp(named, key) != 0) {
        RegCO_IEntry copy = e;
        std::memcpy(copy.RemoteLUName, p->RemoteLUName, sizeof copy.RemoteLUName);
        copy.RemoteSysSecurity = p->RemoteSysSecurity;
        copy.ClientSecurity = p->ClientSecurity;
        std::memcpy(copy.LinkUserId, p->LinkUserId, sizeof copy.LinkUserId);
        std::memcpy(copy.RemoteCodePageTR, p->RemoteCodePageTR, sizeof copy.RemoteCodePageTR);
        copy.ConnectionValue = p->ConnectionValue;
        // The insert takes a bucket of the class, which is not to be waited for under an entry of the class:
        // a look-up of this entry, waiting for its lock on that bucket's pin, would wait for the insert.
        if (RegCO_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK) != QMV_OK) {
            o.set(2, 5, QMV_ABEND);
            o.pend("A42K", "RegCO_DeltaIEntry failed for CD entry <%s>", key);
            return QMV_ABEND;
        }
        rc = RegCO_InsertRun(named, &copy);
        if (rc == 0 && RegCO_DeleteRun(key) != QMV_OK) {
            o.set(2, 5, QMV_ABEND);
            o.pend("A42K", "RegCO_DeleteRun failed for CD entry <%s>", key);
            return QMV_ABEND;
        }
        if (rc == 0) std::memcpy(key, named, 5);
        if ((pinned = pinEntry(key, o)) == nullptr) return QMV_ABEND;
        p = static_cast<RegCO_IEntry *>(pinned);
        if (rc == 0) {
            std::memcpy(sysId, key, 5);
            setState(p, 3);
        } else if (rc == REGCO_WNOT_UNIQUE) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV042038E, 1, named);
            o.set(2, 4, RC_EXIT_NAME_TAKEN);
            rc = RC_EXIT_NAME_TAKEN;
        } else if (rc == REGCO_WTERMINAL_ID || rc == REGCO_WNETNAME_IN_USE) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV042057E, 1, named);
            o.set(2, 4, RC_EXIT_NAME_TAKEN);
            rc = RC_EXIT_NAME_TAKEN;
        } else {
            o.set(2, 5, rc);
        }
    }
    if (rc == 0) {
        rc = ComSU_ValidateCD(key, p, 1);
        if (rc != 0) o.set(2, 4, rc);
    }
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &r.IPv4, dotted, sizeof dotted);
    if (rc == 0) {
        replyNames(p, nameIsSysId, codePage, name);
        if (client) signOnNeeds(p, o);
        p->InService = REGCO_INSERVICE_YES;
        if (link.assign(key, 0, p->ClientConnection) != 0) {
            o.set(2, 4, RC_NOT_ASSIGNED);
            rc = RC_NOT_ASSIGNED;
        } else {
            setState(p, 4);
            // Lost as it was connected: the notice of its loss may have come before the entry was connected,
            // and found nothing to remove. It goes as a lost connection's does. (An RPC client's connection
            // is the RPC listener's, not in the directory.)
            const bool lost = link.Protocol == COMDL_PROTOCOL_TCPIP && !inDirectory(key);
            if (!lost && ComCL_MayTell(kova::msg::QMV042064I))
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV042064I, 1, key, p->RemoteLUName, dotted,
                          int32_t(ntohs(r.Port)));
            if (RegCO_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK) != QMV_OK) {
                o.set(2, 5, QMV_ABEND);
                o.pend("A42K", "RegCO_DeltaIEntry failed for CD entry <%s>", key);
                return QMV_ABEND;
            }
            if (!lost) return 0;
            uninstallInstalled(0, link, key, "");
            o.set(2, 4, RC_NOT_ASSIGNED);
            return RC_NOT_ASSIGNED;
        }
    }
    // Accepted by the exit and failed after: the exit undoes its part, and the entry goes.
    char undo[5];
    std::memcpy(undo, key, 5);
    ComCL_CallKJWCCINX(3, undo, p, "");
    if (!discard(pinned, key, o)) return QMV_ABEND;
    return rc;
}

uint32_t comcl::uninstallInstalled(uint32_t handle, const Link &link, const char *key, const char *name) {
    void *pinned = nullptr;
    if (RegCO_GetPtrRun(key, &pinned, REGDC_DELTAMODE_CANCEL) != QMV_OK) return 0;
    auto *e = static_cast<RegCO_IEntry *>(pinned);
    if (!claimRemoval(e)) {
        RegCO_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
        if (handle != 0) {
            uint32_t sub = 0;
            ComDL_Deallocate(handle, DEALLOCATE_ABEND, &sub);
            ComDL_DestroyHandle(handle);
        }
        return 0;
    }
    uint32_t result = 0;
    if (name[0] != '\0' && std::strcmp(name, e->RemoteLUName) != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042042E, 1, name, key);
        result = RC_NAME_MISMATCH;
    }
    const uint32_t client = e->ClientConnection;
    char partner[9];
    std::snprintf(partner, sizeof partner, "%s", e->RemoteLUName);
    if (client == 1) {
        // A client's terminals go first; no pin is held across their give-back.
        RegCO_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
        bool browsed = false;
        const uint32_t given = ComCL_GiveBackClientTerminals(key, name[0] != '\0' ? name : partner, &browsed);
        SUPER_ASSERT(browsed, CLIENT_COMPONENT, 30, "A57A", SUPER_HALT_TASK, "Browse of RegTE failed");
        // A lost connection is no uninstall: the operator hears of the client that went.
        if (handle == 0) tellClientGone(key, partner, given);
        if (RegCO_GetPtrRun(key, &pinned, REGDC_DELTAMODE_CANCEL) != QMV_OK) return 0;
        e = static_cast<RegCO_IEntry *>(pinned);
    }
    char told[5];
    std::snprintf(told, sizeof told, "%s", key);
    ComCL_CallKJWCCINX(3, told, e, "");
    RegCO_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
    // This task's own use of the connection must not hold its delete.
    ComSU_BET &b = TasTA_MyTCA()->Task.TCA_ComSUBET;
    if (auto *use = static_cast<RegDC_UseControl_t *>(b.UsePtr.get()); handle != 0 && use != nullptr) {
        RegCO_EndUseRun(use);
        b.UsePtr = nullptr;
    }
    uint32_t rc = RegCO_DeleteRun(key);
    for (uint32_t tries = 1; rc == DELETE_IN_USE && tries < DELETE_TRIES; ++tries) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042043I, 1, key, partner);
        retryPause();
        rc = RegCO_DeleteRun(key);
    }
    if (rc != 0) purgeUsers(key);
    if (rc == DELETE_IN_USE) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042043I, 2, key, partner);
        const bool endless = keepConnections();
        for (uint32_t tries = 1; rc == DELETE_IN_USE && (endless || tries < DELETE_TRIES); ++tries) {
            retryPause();
            rc = RegCO_DeleteRun(key);
        }
    }
    if (rc != 0) SupER_Log(SUPER_CSMT, kova::msg::QMV042044E, 1, key, partner);
    if (handle != 0) {
        link.assign(key, 1, client);
        uint32_t sub = 0;
        ComDL_Deallocate(handle, DEALLOCATE_ABEND, &sub);
        ComDL_DestroyHandle(handle);
    }
    return result;
}
