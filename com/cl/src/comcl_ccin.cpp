// CCIN, the connection install transaction: the back end of a partner's install conversation receives one
// install message, proves the partner (a challenge with this side's nonce and proof, the partner's proof over
// both nonces back within seconds), has the region connected to the kova_tcp connection defined for it, and
// answers with the reply of the install exchange; or an uninstall (a lost connection among them) sets a
// defined kova_tcp connection waiting for its partner again. A region no definition expects, or a client
// (over TCP/IP or the RPC listener), is installed under an entry of its own once it proved the key of the
// sysid its name gives, and removed again.
#include "com/cl/comcl.h"

#include "base/functoken.h"
#include "com/cl/src/comcl_client.h"
#include "com/cl/src/comcl_msg.h"
#include "com/cl/src/comcl_partner.h"
#include "com/dl/comdl.h"
#include "com/fs/comfs.h"
#include "com/ip/comip_conv.h"
#include "com/ip/comip_session.h"
#include "com/su/comsu.h"
#include "kon/co/conco.h"
#include "platform/wexa/wexa.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <openssl/crypto.h>
#include <string>
#include <vector>

namespace {

using namespace comcl;

constexpr uint32_t COMPONENT = 42;
constexpr uint32_t BUFFER = 4096;
enum : uint32_t {
    RC_MALFORMED = COMCL_EPARM,
    RC_RESERVED = 0x15200009u,
    RC_REFUSED = 0x15200004u,
    RC_KIND = 0x15200007u,
    RC_CONNECTED = 0x15200014u,
    RC_WRONG_PARTNER = 0x1520001Bu,
    DEALLOCATE_FLUSH = 6,
};
uint32_t raise(const char *abend, const char *text) {
    SupER_FormatDiag("%s", text);
    SupER_StoreAbend(SupER_StrToAb(abend, 0x800000u));
    SupER_StoreSymptom("ComCL_CCINBackEnd", "", __LINE__, kova::msg::QMV042050E, 1, SUPER_SOURCE_ASSERT,
                       QMV_ABEND, SupER_StrToAb(abend, 0x800000u), SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, kova::msg::QMV042050E, 1, abend);
    return QMV_ABEND;
}

// The partner of connection sysId proves the connection's key: this side's challenge (its nonce and its
// proof over both) sent, the partner's proof over both received and checked. False (o set) when not.
bool proven(const Link &link, const char *sysId, const ComCL_InstallFields &request, const char *dotted,
            int32_t port, Outcome &o) {
    uint8_t key[COMCL_KEY_SIZE], nonce[COMCL_NONCE_SIZE], proof[COMCL_PROOF_SIZE];
    bool ok = request.HasNonce && ComCL_PartnerKey(sysId, key) == 0;
    if (ok) ok = ComCL_MakeNonce(nonce) == 0;
    if (ok) {
        uint8_t challenge[HEADER + 2 * 5 + COMCL_NONCE_SIZE + COMCL_PROOF_SIZE] = {};
        put32(challenge, HEADER);
        challenge[AT_KIND] = KIND_REGION;
        challenge[AT_TYPE] = TYPE_CHALLENGE;
        uint32_t length = HEADER;
        ComCL_InstallProof(key, false, request.Nonce, nonce, proof);
        ComCL_AppendInstallParm(challenge, sizeof challenge, &length, PARM_NONCE, nonce, COMCL_NONCE_SIZE);
        ComCL_AppendInstallParm(challenge, sizeof challenge, &length, PARM_PROOF, proof, COMCL_PROOF_SIZE);
        ok = link.send(length, challenge) == 0;
    }
    if (ok) {
        uint8_t answer[256];
        uint32_t got = 0, wd = 0, wc = 0;
        ComCL_InstallFields f;
        ok = link.receive(answer, sizeof answer, &got, &wd, &wc) == 0 && wd == COMIP_WD_DATA_COMPLETE &&
             wc == COMIP_WC_SEND && got >= HEADER && get32(answer) == HEADER &&
             answer[AT_TYPE] == TYPE_PROOF && ComCL_ReadInstallParms(answer, got, &f) == 0 && f.HasProof;
        if (ok) {
            ComCL_InstallProof(key, true, request.Nonce, nonce, proof);
            ok = ComCL_ProofsMatch(f.Proof, proof);
        }
    }
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) {
        if (ComCL_MayTell(kova::msg::QMV042065E))
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV042065E, 1, sysId, dotted, port);
        o.set(2, 4, RC_REFUSED);
    }
    return ok;
}

// The connection install on a conversation whose connection is known already (sysId is its entry), or of a
// region a kova_tcp definition waits for.
uint32_t install(const Link &link, uint8_t kind, char *sysId, char *name, bool nameIsSysId, char *codePage,
                 uint16_t port, const ComCL_InstallFields &request, Outcome &o) {
    const char *localSysId = ConCO_RCAptr->Perm.RegionRecord->LocalSysId;
    const bool client = kind == 1 || kind == 3;
    if (std::strcmp(sysId, localSysId) != 0) {
        RegCO_IEntry e;
        if (RegCO_GetRun(sysId, &e) != QMV_OK) {
            o.set(2, 5, RC_REFUSED);
            return o.Result;
        }
        if (client) {
            // A client asks on its connection: one installed already, or a region's connection.
            if (e.ClientConnection == 0) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV042058E, 1, e.RemoteLUName, e.Key);
                o.set(2, 4, RC_KIND);
            } else if (e.ConnectionType == COMSU_CDTYPE_KOVATCP ||
                       e.ConnectionType == COMSU_CDTYPE_RPCCLIENT) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV042036E, 1, e.RemoteLUName, e.Key);
                o.set(2, 1, RC_CONNECTED);
            } else {
                replyNames(&e, nameIsSysId, codePage, name);
                signOnNeeds(&e, o);
                return 0;
            }
            return o.Result;
        }
        if (e.ClientConnection == 1) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV042059E, 1, e.RemoteLUName, e.Key);
            o.set(2, 4, RC_KIND);
            return o.Result;
        }
        if (e.ConnectionType == COMSU_CDTYPE_KOVATCP) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV042036E, 1, e.RemoteLUName, e.Key);
            o.set(2, 1, RC_CONNECTED);
            return o.Result;
        }
        replyNames(&e, nameIsSysId, codePage, name);
        return 0;
    }
    // A new partner: a region connecting over TCP/IP that a kova_tcp definition expects.
    const ComDL_Requestor_t &r = ComDL_MyArea()->Requestor;
    const bool rpc = link.Protocol == COMDL_PROTOCOL_RPC;
    if (rpc && !client) {
        // Only clients reach the region through the RPC listener.
        o.set(2, 4, RC_KIND);
        return o.Result;
    }
    char found[8] = "";
    if (!rpc && ComIP_QueryRequestor() == 0 && !client)
        ComSU_FindKOVATCPServerCD(r.IPv4, ntohs(port), r.ListenerName, found);
    if (found[0] == '\0') {
        // A region no definition expects, or a client, names itself and proves the key of the sysid its
        // name gives.
        if (name[0] == '\0' || (client && nameIsSysId)) {
            o.set(2, 4, RC_REFUSED);
            return o.Result;
        }
        if (rpc) {
            // A client of that name from that address is installed already; its uninstall frees the name.
            uint8_t identity[16];
            char other[8] = "";
            ComSU_FindDCERPCClientCD(r.IPv4, name, identity, other);
            if (other[0] != '\0') {
                SupER_Log(SUPER_CSMT, kova::msg::QMV042036E, 1, name, other);
                o.set(2, 1, RC_CONNECTED);
                return o.Result;
            }
        }
        char key[5], dotted[INET_ADDRSTRLEN] = "";
        newPartnerSysId(name, key);
        inet_ntop(AF_INET, &r.IPv4, dotted, sizeof dotted);
        if (!proven(link, key, request, dotted, int32_t(ntohs(r.Port)), o)) return o.Result;
        return installNewPartner(link, sysId, name, name, nameIsSysId, codePage, port, request.Option, client,
                                 o);
    }
    void *pinned = pinEntry(found, o);
    if (pinned == nullptr) return QMV_ABEND;
    auto *e = static_cast<RegCO_IEntry *>(pinned);
    uint32_t result = 0;
    SupPR_MutexLockFP(&e->ConnectionMutex);
    const uint32_t state = e->ConnectionState;
    SupPR_MutexUnlockFP(&e->ConnectionMutex);
    if (state != 2) {
        // The partner holds its connection: a second peer claiming it gets no entry beside it, as a
        // region's installed connection takes no second install.
        SupER_Log(SUPER_CSMT, kova::msg::QMV042036E, 1, e->RemoteLUName, e->Key);
        o.set(2, 1, RC_CONNECTED);
        result = o.Result;
    } else {
        char partner[9] = "";
        if (name[0] != '\0')
            std::snprintf(partner, sizeof partner, "%s", name);
        else
            ComIP_GetNetName(r.IPv4, r.Port, partner);
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &r.IPv4, dotted, sizeof dotted);
        const int32_t from = int32_t(ntohs(r.Port));
        if (std::strcmp(partner, e->RemoteLUName) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV042063E, 1, e->RemoteLUName, e->Key, partner);
            o.set(2, 4, RC_WRONG_PARTNER);
            result = o.Result;
        } else if (!proven(link, e->Key, request, dotted, from, o)) {
            result = o.Result;
        } else {
            std::snprintf(sysId, 5, "%s", e->Key);
            replyNames(e, nameIsSysId, codePage, name);
            if (link.assign(e->Key, 0, e->ClientConnection) != 0) {
                o.set(2, 4, 0x15200015u);
                result = o.Result;
            } else {
                SupPR_MutexLockFP(&e->ConnectionMutex);
                e->ConnectionState = 4;
                if (e->AcquireWaiters > 0) SupPR_DoCondWakeup(&e->ConnectionCond, 1, 0);
                SupPR_MutexUnlockFP(&e->ConnectionMutex);
                if (ComCL_MayTell(kova::msg::QMV042064I))
                    SupER_Log(SUPER_CONSOLE, kova::msg::QMV042064I, 1, e->Key, e->RemoteLUName, dotted, from);
            }
        }
    }
    if (RegCO_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK) != QMV_OK) {
        o.set(2, 5, QMV_ABEND);
        o.pend("A42K", "RegCO_DeltaIEntry failed for CD entry <%s>", found);
        return QMV_ABEND;
    }
    return result;
}

// The uninstall of a partner: a connection of the region's own definitions stays, a kova_tcp one waiting for
// its partner again. The loss of a connection comes as the uninstall of a partner the directory no longer
// names (its entry went with the connection): its kova_tcp definition is found by the LU name the notice
// carries. A connection CCIN installed goes with its partner (uninstallInstalled).
uint32_t uninstall(uint32_t handle, const Link &link, const char *sysId, const char *name) {
    char key[8] = "";
    if (std::strcmp(sysId, ConCO_RCAptr->Perm.RegionRecord->LocalSysId) != 0) {
        std::snprintf(key, sizeof key, "%s", sysId);
    } else if (name[0] != '\0' && RegCO_StartBrowseRun() == QMV_OK) {
        char k[8];
        RegCO_IEntry e;
        // An entry CCIN installed whose connection was lost as it was connected was not marked lost: it is
        // still connected, but the directory no longer names its connection.
        std::vector<std::string> connected;
        while (key[0] == '\0' && RegCO_NextBrowseRun(k, &e) == QMV_OK) {
            if (e.ConnectionType != COMSU_CDTYPE_KOVATCP || std::strcmp(e.RemoteLUName, name) != 0) continue;
            if (e.ConnectionState == 5)
                std::snprintf(key, sizeof key, "%s", k);
            else if (e.ConnectionState == 4 && e.CCINInstalled != 0)
                connected.emplace_back(k);
        }
        RegCO_EndBrowseRun();
        for (const std::string &c : connected)
            if (key[0] == '\0' && !inDirectory(c.c_str())) std::snprintf(key, sizeof key, "%s", c.c_str());
    }
    void *pinned = nullptr;
    if (key[0] == '\0' || RegCO_GetPtrRun(key, &pinned, REGDC_DELTAMODE_CANCEL) != QMV_OK) return 0;
    auto *e = static_cast<RegCO_IEntry *>(pinned);
    if (e->CCINInstalled == 0) {
        if (e->ConnectionType == COMSU_CDTYPE_KOVATCP) {
            SupPR_MutexLockFP(&e->ConnectionMutex);
            e->ConnectionState = 2;
            std::memset(e->PartnerName, 0, sizeof e->PartnerName);
            // Allocates that came while the lost connection was cleaned up open a new one now.
            if (e->AcquireWaiters > 0) SupPR_DoCondWakeup(&e->ConnectionCond, 1, 0);
            e->AcquireWaiters = 0;
            SupPR_MutexUnlockFP(&e->ConnectionMutex);
        }
    } else {
        RegCO_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
        // A lost connection has no conversation left to end.
        const bool lost = std::strcmp(sysId, key) != 0;
        return uninstallInstalled(lost ? 0 : handle, link, key, name);
    }
    RegCO_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
    return 0;
}

} // namespace

KOVA_EXPORT uint32_t ComCL_CCINBackEnd(char *SysId, uint32_t Conversation) {
    const Link link = linkOf(Conversation);
    if (!link.known()) {
        KOVA_NOT_BUILT("ComCL_CCINBackEnd: installs over providers other than TCP/IP and RPC");
        return raise("A42G", "CCIN over a provider not built");
    }
    static uint8_t buffer[BUFFER]; // a process runs one task at a time
    uint32_t got = 0, wd = 0, wc = 0;
    const uint32_t provider = link.receive(buffer, BUFFER, &got, &wd, &wc);
    uint32_t sub = provider, primary = 0;
    if (provider != 0) primary = ComDL_IntProtToDL(Conversation, &sub);
    char text[256];
    if (primary != 0 && primary != COMDL_DEALLOCATED) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV042039E, 1, primary, provider);
        std::snprintf(text, sizeof text, "SYSID: %s - Initial receive failed %x/%x", SysId, primary,
                      provider);
        return raise("A42G", text);
    }
    if (wd != COMIP_WD_DATA_COMPLETE && wd != COMIP_WD_OTHER_COMPLETE) {
        std::snprintf(text, sizeof text, "SYSID: %s - Unexpected data received, WhatDataGot=%x", SysId, wd);
        return raise("A42I", text);
    }
    Outcome o;
    if (got < HEADER) {
        o.set(4, 6, RC_MALFORMED);
        o.pend("A42I", "SYSID: %s - Not enough data received, ReceivedLen=%d", SysId, int(got));
    } else if (get32(buffer) != HEADER) {
        o.set(4, 6, RC_MALFORMED);
        o.pend("A42I", "SYSID: %s - Unexpected fixed header len, %d", SysId, int(get32(buffer)));
    } else if (wc != COMIP_WC_SEND && wc != COMIP_WC_DEALLOCATED && primary != COMDL_DEALLOCATED) {
        std::snprintf(text, sizeof text,
                      "SYSID: %s - Unexpected state indicators, PriCode=%x, WhatCtrlGot=%x", SysId, primary,
                      wc);
        return raise("A42I", text);
    } else if (buffer[AT_RESERVED] != 0) {
        o.set(4, 6, RC_RESERVED);
    }
    const uint8_t type = got >= HEADER ? buffer[AT_TYPE] : uint8_t(TYPE_INSTALL);
    ComCL_InstallFields f;
    std::memset(&f, 0, sizeof f);
    f.NameIsSysId = true;
    if (o.Result == 0 && ComSU_ConvertA2EInit() != 0) {
        o.set(2, 5, COMCL_ECONVERTER);
        o.pend("A42J", "No US ASCII-EBCDIC iconv conversion template");
    }
    if (o.Result == 0) {
        const uint32_t rc = ComCL_ReadInstallParms(buffer, got, &f);
        if (rc == COMCL_EPARM) {
            o.set(4, 6, RC_MALFORMED);
            o.pend("A42I", "SYSID: %s - Parameter len, %d, points beyond buffer", SysId, int(f.BadLength));
        } else if (rc != 0) {
            o.set(2, 5, rc);
            o.pend("A42J", "EBCDIC-ASCII conversion failed");
        }
    }
    char *name = f.Name, *codePage = f.CodePage;
    const bool nameIsSysId = f.NameIsSysId, option = f.Option;
    // A client that installed under this name before and comes back on a new connection: the old one goes
    // now when the TCP/IP layer no longer holds it (no ping holds the install). On its own connection it is
    // known to be there.
    if (o.Result == 0 && type == TYPE_INSTALL && !nameIsSysId && name[0] != '\0' &&
        clientKind(buffer[AT_KIND]) && std::strcmp(SysId, ConCO_RCAptr->Perm.RegionRecord->LocalSysId) == 0)
        cleanGoneApplId(name);
    if (o.Result == 0) {
        if (type == TYPE_INSTALL) {
            o.Result = install(link, buffer[AT_KIND], SysId, name, nameIsSysId, codePage, f.Port, f, o);
        } else {
            o.Result = uninstall(Conversation, link, SysId, name);
        }
    }
    if (type == TYPE_INSTALL) {
        buffer[AT_TYPE] = TYPE_REPLY;
        buffer[AT_CLASS] = o.Class;
        buffer[AT_CODE] = uint8_t(o.Code >> 8);
        buffer[AT_CODE + 1] = uint8_t(o.Code);
        uint32_t at = HEADER, records = 0, rc = 0;
        if (o.Result == 0) {
            const uint32_t n = putText(buffer + at, nameIsSysId ? PARM_SYSID : PARM_APPLID, name, 8, &rc);
            if (rc != 0) {
                o.set(2, 5, rc);
                o.pend("A42J", "ASCII-EBCDIC conversion failed");
            } else {
                at += n, ++records;
            }
            char shortCode[8] = "";
            uint32_t ignored = 0;
            at +=
                putText(buffer + at, PARM_CODEPAGE,
                        ComFS_CodePageToShortCode(codePage, shortCode) ? shortCode : codePage, 10, &ignored);
            ++records;
            if (clientKind(buffer[AT_KIND])) {
                put32(buffer + at, 9);
                buffer[at + 4] = PARM_SECURITY;
                buffer[at + 5] = o.UserIdRequired;
                buffer[at + 6] = o.PasswordRequired;
                buffer[at + 7] = buffer[at + 8] = 0;
                at += 9, ++records;
            }
            if (option) {
                put32(buffer + at, 6);
                buffer[at + 4] = PARM_OPTION;
                buffer[at + 5] = 0x80;
                at += 6, ++records;
            }
        }
        buffer[AT_COUNT] = uint8_t(records >> 8);
        buffer[AT_COUNT + 1] = uint8_t(records);
        const uint32_t sent = link.send(at, buffer);
        if (sent != 0) {
            uint32_t s = sent;
            const uint32_t p = ComDL_IntProtToDL(Conversation, &s);
            SupER_Log(SUPER_CSMT, kova::msg::QMV042039E, 2, p, sent);
            std::snprintf(text, sizeof text, "SYSID: %s - Final send failed %x/%x", SysId, p, sent);
            return raise("A42G", text);
        }
        uint32_t dsub = 0;
        ComDL_Deallocate(Conversation, DEALLOCATE_FLUSH, &dsub);
    }
    if (o.Abend[0] != '\0') return raise(o.Abend, o.Text);
    const uint32_t r = o.Result;
    if (r == 0 || (r >= 0x15200004u && r <= 0x15200007u) || r == RC_RESERVED || r == RC_CONNECTED)
        return QMV_OK;
    if (r == QMV_ABEND) return QMV_ABEND;
    SupER_StoreAbend(SupER_StrToAb(type == TYPE_INSTALL ? "A42E" : "A42F", 0x800000u));
    return QMV_ABEND;
}

KOVA_EXPORT int32_t ComCL_CCIN(int32_t, char **) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    const ComSU_BET &b = task.TCA_ComSUBET;
    if (b.BackEnd == 0 || b.Kind != 4 || task.EIBPtr.get() == nullptr)
        return int32_t(raise("A42H", "CCIN was not called as a backend transaction"));
    char sysId[8] = "";
    std::memcpy(sysId, b.SysId, 5);
    uint32_t handle = 0;
    ComSU_EIBToAPPC(task.EIBPtr->EIBTRMID, &handle);
    return int32_t(ComCL_CCINBackEnd(sysId, handle));
}

KOVA_FUNCTOKEN_FIXED(ccin, TASTA_BUILTIN_TOKEN(16), ComCL_CCIN);
