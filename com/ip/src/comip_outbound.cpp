// Outbound connections: the receive thread an application server's open request started connects to the
// partner (retrying a refusal after 1, 2, 4, 8 and 16 seconds), exchanges the install messages with its CCIN
// (request with a nonce, the partner's challenge proven, this side's proof, the reply), records the
// connection, answers the server and updates the connection definition. And the clean-up of a
// lost connection: its queued messages dropped, its sessions closed, its definition marked lost, CCIN told.
#include "comip_listener.h"

#include "com/cl/comcl.h"
#include "com/ip/comip_attach.h"
#include "com/ip/comip_session.h"
#include "com/su/comsu.h"
#include "kon/co/conco.h"
#include "kon/ts/conts.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "sto/ma/stoma.h"
#include "sup/er/super.h"
#include "sup/os/supos_descriptor.h"
#include "msg/msgids.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace comip {

namespace {

constexpr uint32_t START_DATA_LENGTH = COMIP_START_DATA_LENGTH;
constexpr uint8_t CCIN_EBCDIC_FIELD = 10; // where "CCIN" sits in the attach

void pause(int32_t seconds) {
    const drav_Time t{seconds, 0};
    drav_ThreadSleep(&t);
}

// The FMH-5 of CCIN (sync level as given) at out: 14 bytes.
void putCCINAttach(uint8_t *out, uint8_t sync) {
    const uint8_t head[CCIN_EBCDIC_FIELD] = {0x0E, 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, sync, 0x04};
    std::memcpy(out, head, sizeof head);
    if (ComSU_ConvertA2EInit() != 0 || ComSU_ConvertA2E("CCIN", reinterpret_cast<char *>(out + 10), 4) != 0)
        SUPER_ABEND_TASK("CCIN converts to EBCDIC", COMPONENT_IP, 2, "ASCII/EBCDIC failure on CCIN");
}

// Connects s (made again after each refusal) to the partner: 0 or COMDL_ALLOCATE_FAILED.
uint32_t connectPartner(const ReceiveStart &start, int32_t *s) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = start.RemoteAddr;
    to.sin_port = uint16_t(start.RemotePort);
    int error = 0;
    for (int32_t delay = 1;; delay *= 2) {
        if (connect(*s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) return 0;
        error = errno;
        if (error != ECONNREFUSED || delay > 16) break;
        SupOS_Descriptor(std::exchange(*s, 0)).close();
        pause(delay);
        if (socketOpen(start.LocalAddr, 0, s) != 0) return COMDL_ALLOCATE_FAILED;
    }
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &start.RemoteAddr, dotted, sizeof dotted);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV044014E, 1, int32_t(ntohs(uint16_t(start.RemotePort))), dotted,
              error);
    return COMDL_ALLOCATE_FAILED;
}

// Sends length bytes of message on s: 0, or COMDL_PROVIDER_FAILED after QMV044013E.
uint32_t sendInstall(int32_t s, const uint8_t *message, uint32_t length) {
    eventWords(EVENT_SESSION, L.Pid, uint32_t(s), 0);
    eventBytes(EVENT_SENT, message, length, true);
    for (uint32_t sent = 0; sent < length;) {
        const ssize_t n = send(s, message + sent, length - sent, MSG_NOSIGNAL);
        if (n <= 0 && errno == EINTR) continue;
        if (n <= 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV044013E, 1, errno);
            return COMDL_PROVIDER_FAILED;
        }
        sent += uint32_t(n);
    }
    return 0;
}

// The partner's next message of the exchange, waited for at most limit seconds: its buffer when it is one
// GDS record of session 0, else none.
ComSU_XPBuffer receiveInstall(int32_t s, int32_t limit, uint32_t *total) {
    uint8_t header[COMIP_HEADER_LENGTH];
    ComSU_XPBuffer reply;
    bool ok = true, discarded = false;
    const int32_t error = readMsg(s, &reply, total, &ok, &discarded, header, limit);
    if (!ok) SupER_Log(SUPER_CONSOLE, kova::msg::QMV044013E, 2, error);
    const uint8_t *r = reply.data();
    if (r == nullptr) return reply;
    eventWords(EVENT_SESSION, L.Pid, uint32_t(s), ComIP_Get16(r + 6));
    eventBytes(EVENT_RECEIVED, r, *total, true);
    if (*total < 16 + 12 || ComIP_Get16(r + 6) != 0 || ComIP_Get16(r + 14) != COMIP_GDS_APPLICATION ||
        ComIP_Get16(r + 12) != *total - 12)
        reply.reset();
    return reply;
}

// The partner's challenge (reply, total bytes) proves the connection's key over both nonces: the proof of
// this side sent back then. 0, or COMCL_EPROOF / COMCL_ENOKEY / the send's failure.
uint32_t answerChallenge(int32_t s, const RegCO_IEntry *cd, const uint8_t *nonce, const uint8_t *reply,
                         uint32_t total) {
    const uint8_t *m = reply + 16;
    ComCL_InstallFields f;
    if (ComIP_Get32(m) != 12 || m[5] != 5 || ComCL_ReadInstallParms(m, total - 16, &f) != 0 || !f.HasNonce ||
        !f.HasProof)
        return COMCL_EPROOF;
    char sysId[5] = "";
    std::memcpy(sysId, cd->Key, 4);
    uint8_t key[COMCL_KEY_SIZE], proof[COMCL_PROOF_SIZE];
    if (ComCL_PartnerKey(sysId, key) != 0) return COMCL_ENOKEY;
    ComCL_InstallProof(key, false, nonce, f.Nonce, proof);
    const bool partnerProven = ComCL_ProofsMatch(f.Proof, proof);
    ComCL_InstallProof(key, true, nonce, f.Nonce, proof);
    OPENSSL_cleanse(key, sizeof key);
    if (!partnerProven) return COMCL_EPROOF;
    uint8_t out[16 + 12 + 5 + COMCL_PROOF_SIZE] = {};
    uint32_t body = 12;
    out[16 + 3] = 12;
    out[16 + 4] = 2;
    out[16 + 5] = 6;
    ComCL_AppendInstallParm(out + 16, sizeof out - 16, &body, 21, proof, COMCL_PROOF_SIZE);
    ComIP_PutHeader(out, 16 + body, 0, COMIP_CTL_DATA, COMIP_RH0_BEGIN_CHAIN | COMIP_RH0_END_CHAIN,
                    COMIP_RH2_CHANGE_DIRECTION);
    ComIP_Put16(out + 12, uint16_t(body + 4));
    ComIP_Put16(out + 14, COMIP_GDS_APPLICATION);
    return sendInstall(s, out, 16 + body);
}

// The install exchange on s: 0 with the partner's name, or the failure.
uint32_t install(int32_t s, const ReceiveStart &start, RegCO_IEntry *cd, char *name) {
    uint8_t request[128] = {};
    putCCINAttach(request + 12, COMIP_SYNC_CONFIRM);
    uint32_t body = sizeof request - 30;
    if (const uint32_t rc =
            ComCL_BuildSysInstallMsg(request + 30, name, uint16_t(start.LocalPort), cd, &body))
        return rc;
    uint8_t nonce[COMCL_NONCE_SIZE];
    if (ComCL_MakeNonce(nonce) != 0 ||
        ComCL_AppendInstallParm(request + 30, sizeof request - 30, &body, 20, nonce, sizeof nonce) != 0)
        return COMDL_PROVIDER_FAILED;
    ComIP_PutHeader(request, 30 + body, 0, COMIP_CTL_DATA, 0x0B,
                    COMIP_RH2_BEGIN_BRACKET | COMIP_RH2_CHANGE_DIRECTION);
    ComIP_Put16(request + 26, uint16_t(body + 4));
    ComIP_Put16(request + 28, COMIP_GDS_APPLICATION);
    if (const uint32_t rc = sendInstall(s, request, 30 + body)) return rc;
    // A partner that never answers fails the install instead of holding the definition acquiring for ever.
    const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
    const int32_t limit = region != nullptr && region->XPRecvTimeout > 0 ? region->XPRecvTimeout : 60;
    uint32_t total = 0;
    ComSU_XPBuffer answer = receiveInstall(s, limit, &total);
    uint32_t rc = answer ? 0 : uint32_t(COMDL_PROVIDER_FAILED);
    // The partner proves itself first: a reply that installs without its challenge proves nothing.
    bool challenged = false;
    if (rc == 0 && (answer.data()[11] & COMIP_RH2_CHANGE_DIRECTION) != 0 &&
        (answer.data()[11] & COMIP_RH2_COND_END_BRACKET) == 0) {
        challenged = true;
        rc = answerChallenge(s, cd, nonce, answer.data(), total);
        answer.reset();
        if (rc == 0) answer = receiveInstall(s, limit, &total);
        if (rc == 0 && !answer) rc = COMDL_PROVIDER_FAILED;
    }
    const uint8_t *reply = answer.data();
    if (rc == 0 && (reply[11] & COMIP_RH2_COND_END_BRACKET) == 0) rc = COMDL_PROVIDER_FAILED;
    if (rc == 0 && !challenged && reply[16 + 5] == 2 && reply[16 + 7] == 0) rc = COMCL_EPROOF;
    if (rc == 0) {
        char partnerNet[9], localNet[9];
        ComIP_GetNetName(start.RemoteAddr, uint16_t(start.RemotePort), partnerNet);
        ComIP_GetNetName(start.LocalAddr, uint16_t(start.LocalPort), localNet);
        rc = ComCL_ProcessSysInstallReply(reply + 16, total - 16, cd, partnerNet, localNet, name);
        if (rc == 0) rc = ComSU_XDAdd(L.Pid, cd->Key, s, 1, 0);
    }
    if (rc == COMCL_EPROOF) { // a missing key was said where it was read
        char dotted[INET_ADDRSTRLEN] = "", sysId[5] = "";
        inet_ntop(AF_INET, &start.RemoteAddr, dotted, sizeof dotted);
        std::memcpy(sysId, cd->Key, 4);
        if (ComCL_MayTell(kova::msg::QMV044027E))
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV044027E, 1, sysId, dotted,
                      int32_t(ntohs(uint16_t(start.RemotePort))));
    }
    return rc;
}

} // namespace

bool definitionValid(const RegCO_IEntry *cd) {
    if (cd == nullptr) return false;
    const StoRE_RCA &s = ConCO_RCAptr->StoRE;
    if (StoMA_ChkAddr(cd, sizeof *cd, s.RegionPool.PoolHandle.get()) == 0 &&
        StoMA_ChkAddr(cd, sizeof *cd, s.TaskShPool.PoolHandle.get()) == 0)
        return false;
    char key[5];
    std::memcpy(key, cd->Key, sizeof key);
    key[4] = '\0';
    void *pinned = nullptr;
    if (RegCO_GetPtrRun(key, &pinned, REGDC_DELTAMODE_CANCEL) != 0) return false;
    RegCO_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
    return pinned == cd;
}

int32_t outbound(ReceiveStart &start, bool *up) {
    *up = false;
    ComIP_ControlMsg *ctl = start.Control;
    const ComSU_XPHandle_t requester = start.Session;
    wakeUp(&L.ControlHandOff);
    RegCO_IEntry *cd = ctl->Definition.get();
    const bool valid = definitionValid(cd);
    char sysId[5] = "", name[9] = "";
    if (valid) std::memcpy(sysId, cd->Key, 4);
    std::memcpy(name, ctl->ApplId, 8);
    int32_t s = 0;
    uint32_t rc = valid && socketOpen(start.LocalAddr, 0, &s) == 0 ? 0u : uint32_t(COMDL_PROVIDER_FAILED);
    if (rc == 0) rc = connectPartner(start, &s);
    if (rc == 0) rc = install(s, start, cd, name);

    ctl->Result = rc;
    if (rc == 0) {
        ctl->ConnectionId = uint32_t(s);
        std::memset(ctl->ApplId, 0, sizeof ctl->ApplId);
        std::memcpy(ctl->ApplId, name, 8);
    }
    ctl->Definition = nullptr;
    ComSU_XPBuffer answer(ctl);
    if (answer.send(requester, COMSU_XP_LAST, COMIP_CONTROL_LENGTH) != 0) {
        answer.reset();
        ComSU_XPClose(requester);
        if (rc == 0) ComSU_XDDel(int32_t(L.Pid), uint32_t(s));
        if (rc == 0) rc = COMDL_PROVIDER_FAILED;
    }
    void *pinned = nullptr;
    if (valid) {
        if (RegCO_GetPtrRun(sysId, &pinned, REGDC_DELTAMODE_CANCEL) != 0)
            SUPER_ABEND_TASK("RegCO_GetPtrRun(sysId, &pinned, REGDC_DELTAMODE_CANCEL) == 0", COMPONENT_IP, 3,
                             "Unexpected return code %d from RegCO_GetPtrRun", -1);
        auto *entry = static_cast<RegCO_IEntry *>(pinned);
        {
            SupPR_MutexHold state(&entry->ConnectionMutex);
            if (entry->ConnectionState != COMIP_CONN_ACQUIRING) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV044016E, 1, sysId);
            } else if (rc == 0) {
                std::memcpy(entry->PartnerName, name, sizeof entry->PartnerName); // before the state shows it
                entry->ConnectionState = COMIP_CONN_ACQUIRED;
            } else {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV044016E, 2, sysId);
                entry->ConnectionState = COMIP_CONN_RELEASED;
            }
            entry->AcquireWaiters = 0;
            SupPR_DoCondWakeup(&entry->ConnectionCond, 1, 0);
        }
        RegCO_DeltaIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK);
    }
    *up = rc == 0;
    return s;
}

namespace {

// The directory's entry of socket, when it has one: its definition marked lost (its LU name into lu, 9
// bytes, and its kind flag into *kind). The definition is marked while the directory still names the
// connection: a release waits for the entry to go and settles the state after it, so this mark cannot land
// on the released state. Only an acquired connection is lost: a release in progress has moved its state on
// already.
bool markLost(int32_t socket, char *lu, uint32_t *kind) {
    int32_t pid = int32_t(L.Pid);
    uint32_t conn = uint32_t(socket), recorded = 0;
    char sysId[5] = "";
    if (ComSU_XDQry(&pid, sysId, &conn, &recorded) != 0) return false;
    void *pinned = nullptr;
    if (RegCO_GetPtrRun(sysId, &pinned, REGDC_DELTAMODE_CANCEL) == 0) {
        auto *entry = static_cast<RegCO_IEntry *>(pinned);
        *kind = entry->KindFlag;
        {
            SupPR_MutexHold state(&entry->ConnectionMutex);
            uint32_t acquired = COMIP_CONN_ACQUIRED;
            __atomic_compare_exchange_n(&entry->ConnectionState, &acquired, uint32_t(COMIP_CONN_GOING), false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        }
        std::memcpy(lu, entry->RemoteLUName, 8);
        RegCO_DeltaIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK);
    }
    return true;
}

} // namespace

void connFail(int32_t socket) {
    shutdown(socket, SHUT_RDWR);
    eventWords(EVENT_SHUTDOWN, L.Pid, uint32_t(socket));
    trace(0x32);
    drav_MutexLock(&L.SendMutex);
    for (;;) {
        SendEntry *owner = nullptr;
        for (SendEntry &e : L.Send)
            if (e.Socket == socket) owner = &e;
        if (owner == nullptr) break;
        owner->Failed = 1;
        for (SendMsg *m = owner->Pending; m != nullptr;) {
            SendMsg *next = m->Next;
            for (uint32_t i = m->Count; i-- > 0;)
                ComSU_XPRlsBuf(m->Slot[i].Buffer);
            std::free(m);
            m = next;
        }
        owner->Pending = nullptr;
        drav_MutexUnlock(&L.SendMutex);
        pause(2);
        drav_MutexLock(&L.SendMutex);
    }
    char lu[9] = "";
    uint32_t kind = 0;
    bool found = markLost(socket, lu, &kind);
    // Only then are the sessions closed: a task that learns of the loss from its session finds the
    // definition going, and its next allocate waits for the clean-up instead of taking the dead entry.
    ComSU_XPCloseAllSessions(L.Pid, socket);
    // An install that recorded the connection meanwhile (its session still open when it asked) is found
    // now: its partner is lost as well, and CCIN hears of it.
    if (!found) found = markLost(socket, lu, &kind);
    // The directory no longer names the dead connection once its sessions are gone: an allocate meanwhile
    // finds it not open, and its clean-up by CCIN cannot race the deletion.
    if (found) ComSU_XDDel(int32_t(L.Pid), uint32_t(socket));
    drav_MutexUnlock(&L.SendMutex);
    if (!found) return;

    const uint32_t k = uint32_t(strnlen(lu, 8));
    bool told = false;
    ComSU_XPHandle_t session{};
    if (ComSU_XPOpen(L.Pid, socket, 0, 0, &session) == 0) {
        ComSU_XPBuffer notice;
        if (notice.get(47 + k) == 0) {
            uint8_t *n = notice.data();
            std::memset(n, 0, 47 + k);
            ComIP_PutHeader(n, 47 + k, 0, COMIP_CTL_RELEASE, 0x0B,
                            COMIP_RH2_BEGIN_BRACKET | COMIP_RH2_COND_END_BRACKET);
            putCCINAttach(n + 12, COMIP_SYNC_NONE);
            ComIP_Put16(n + 26, uint16_t(k + 21));
            ComIP_Put16(n + 28, COMIP_GDS_APPLICATION);
            ComIP_Put32(n + 30, 12);
            n[34] = kind != 0 ? 1 : 2;
            n[35] = 3;
            ComIP_Put16(n + 40, 1);
            ComIP_Put32(n + 42, k + 5);
            n[46] = 1;
            if (k > 0) ComSU_ConvertA2E(lu, reinterpret_cast<char *>(n + 47), k);
        }
        if (!notice || notice.send(session, COMSU_XP_LAST, 47 + k) != 0) {
            ComSU_XPClose(session);
        } else {
            ComSU_XPBuffer data;
            if (data.get(START_DATA_LENGTH) == 0) {
                fillStartData(data.data(), socket, 0, session, nullptr);
                told = ConTS_ScheduleWork("CCIN", "", "", 1, 0, data.data<void>(), nullptr, 0, nullptr,
                                          nullptr, nullptr) == 0;
                if (told) data.release(); // the work item's
            }
            // Nothing will read the notice: its session goes with it.
            if (!told) ComSU_XPClose(session);
        }
    }
    if (!told && lu[0] != '\0') SupER_Log(SUPER_CONSOLE, kova::msg::QMV044007E, 1, lu);
}

} // namespace comip
