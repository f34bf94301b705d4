// The IIOP task area: set up when an IIOP request's task starts, and the abend replies that answer a request
// the task still owes, at its abend (before the backout) or when it closes down or its server died. The
// listener is a program outside the region: its start data, session handle and records are checked before
// they are used, and a listener that cannot be answered never ends the region.
#include "com/cb/comcb.h"

#include "base/procwords.h"
#include "com/dl/comdl.h"
#include "com/su/comsu.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "kon/ts/conts_input.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t COMPONENT = 115;
constexpr uint16_t FLAGS_LAST = COMSU_XP_TURN | COMSU_XP_LAST;
// The start data: byte 1 the IIOP marker, the attributes from byte 2.
constexpr uint32_t ATTRIBUTES_AT = 2;
constexpr uint8_t IIOP_MARKER = 0x40;
constexpr int32_t START_IIOP = 10;

static_assert(sizeof(TCA_Task::ComCB_Task) == sizeof(ComCB_TaskArea) &&
                  offsetof(TCA_Task, ComCB_Task) % alignof(ComCB_TaskArea) == 0,
              "the task's IIOP area holds the task area");

ComCB_TaskArea &areaOf(TCA *tca) {
    return *reinterpret_cast<ComCB_TaskArea *>(tca->Task.ComCB_Task);
}

bool marked(const ComCB_TaskArea &a) {
    return std::memcmp(a.EyeCatcher, "QMVB5TCA", 8) == 0;
}

[[noreturn]] void attributesLost(const char *function, int32_t line, const char *diagnosis) {
    SupER_HaltWithMessage(function, line, kova::msg::QMV115020E, 1, "UB520", 0, diagnosis, nullptr);
    for (;;)
        SupER_Halt(SUPER_HALT_REGION);
}

// A reply's message type for a request's: a Request is answered by a Reply, a LocateRequest by a
// LocateReply; a reply already prepared keeps its own.
uint8_t replyType(uint8_t request) {
    return request == 0 ? 1 : request == 3 ? 4 : request;
}

// The abend reply of code in the buffer that holds the request or the prepared reply: 44 bytes, the
// session's last buffer. 0 or the send's code (the buffer is the caller's again then).
uint32_t sendAbendReply(const ComCB_TaskArea &a, void *buffer, uint32_t code) {
    auto *h = static_cast<ComCB_IIOPHeader *>(buffer);
    const uint8_t type = h->MsgType;
    std::memset(static_cast<void *>(h), 0, COMCB_HEADER);
    ComSU_MirrorAbendText(h->AbendCode, sizeof h->AbendCode, code);
    h->AbendFlag = 1;
    h->MsgType = replyType(type);
    return ComSU_XPSend(a.XPHandle, FLAGS_LAST, buffer, COMCB_HEADER);
}

// The buffer the task holds, when it is still a live transport buffer of a full header: a dead server's
// buffers may have gone with its clean-up.
void *heldReply(const ComCB_TaskArea &a) {
    void *buffer = a.ReplyBuf.get();
    return buffer != nullptr && ComSU_XPIsBuffer(buffer, COMCB_HEADER) != 0 ? buffer : nullptr;
}

bool listenerAlive(const ComCB_TaskArea &a) {
    return SupOS_CheckProcess(int32_t(a.XPHandle.ListenerPid)) == 0;
}

} // namespace

KOVA_EXPORT void ComCB_TaskInit(void *DataBuf) {
    INFTR_ENTRY(COMPONENT, "(DataBuf=%x)", RegionWord(DataBuf));
    const auto *block = static_cast<const ConTS_InputBlock_t *>(DataBuf);
    // The start data is the listener's: too short for its attributes, it is no IIOP request.
    if (block == nullptr || block->DataLength < ATTRIBUTES_AT + sizeof(ComCB_RequestAttributes) ||
        block->Data[1] != IIOP_MARKER)
        SUPER_ABEND_TASK("ComCB_TaskInit called for non-IIOP request", COMPONENT, 2, "");
    TCA *tca = TasTA_MyTCA();
    ComCB_TaskArea &a = areaOf(tca);
    if (marked(a)) attributesLost(__func__, __LINE__, "IIOP attributes still in use by application server");
    ComCB_RequestAttributes r;
    std::memcpy(&r, block->Data + ATTRIBUTES_AT, sizeof r);
    std::memset(static_cast<void *>(&a), 0, sizeof a);
    std::memcpy(a.EyeCatcher, "QMVB5TCA", 8);
    a.XPHandle = r.XPHandle;
    std::memcpy(a.RequestKey, r.RequestKey, sizeof a.RequestKey);
    a.ClientPort = r.ClientPort;
    a.ReplyOwed = 1;
    a.SessionClosed = 0;
    // Where the request came in: the listener's endpoint, of no conversation protocol (kind 0).
    if (ComDL_THA *dl = ComDL_MyArea()) {
        ComDL_Requestor_t &q = dl->Requestor;
        std::memset(static_cast<void *>(&q), 0, sizeof q);
        std::memcpy(q.ListenerName, r.ListenerName, sizeof q.ListenerName - 1);
        q.IPv4 = r.ListenerAddress;
        q.Port = r.ListenerPort;
        in_addr address{};
        address.s_addr = r.ListenerAddress;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address, text, sizeof text);
        std::snprintf(q.AddressText, sizeof q.AddressText, "%s", text);
    }
    // The request's user, when it names one other than the region's default user.
    const char *fallback = ConCO_RCAptr->Perm.RegionRecord->DefaultUserId;
    const size_t length = strnlen(r.UserId, sizeof r.UserId - 1);
    const bool own = length != 0 && strncmp(r.UserId, fallback, sizeof r.UserId - 1) != 0;
    std::memset(tca->Task.UserId, 0, sizeof tca->Task.UserId);
    std::memcpy(tca->Task.UserId, own ? r.UserId : fallback,
                own ? length : strnlen(fallback, sizeof tca->Task.UserId - 1));
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void ComCB_TaskTerminated(TCA *tca) {
    INFTR_ENTRY(COMPONENT, "Server Id %d", tca != nullptr ? tca->AppSrvId : -1);
    if (tca == nullptr || tca->Task.StartKind != START_IIOP) INFTR_RETURN_VOID();
    ComCB_TaskArea &a = areaOf(tca);
    if (!marked(a)) {
        if (tca == TasTA_MyTCA())
            attributesLost(__func__, __LINE__, "IIOP attributes already freed by application server");
        INFTR_RETURN_VOID();
    }
    if (a.SessionClosed == 1) INFTR_RETURN_VOID();
    void *buffer = a.ReplyOwed == 1 ? heldReply(a) : nullptr;
    a.SessionClosed = 1;
    a.ReplyBuf = nullptr;
    a.ReplyOwed = 0;
    if (buffer == nullptr || sendAbendReply(a, buffer, SupER_StrToAb("A147", 0)) != QMV_OK) {
        ComSU_XPRlsBuf(buffer);
        ComSU_XPClose(a.XPHandle);
    }
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void ComCB_TaskSendAbend(uint32_t AbendCode) {
    INFTR_ENTRY(COMPONENT, "(%ld)", long(AbendCode));
    ComCB_TaskArea &a = areaOf(TasTA_MyTCA());
    if (!marked(a))
        attributesLost(__func__, __LINE__, "IIOP attributes not initialised by application server");
    if (a.RequestReceived == 0 && a.ReplyOwed == 1) {
        // The task abended before its mirror read the request: it is read now to be answered.
        a.ReplyOwed = 0;
        a.RequestReceived = 1;
        void *record = nullptr;
        uint32_t length = 0;
        const uint32_t rc = ComSU_XPTakeSession(a.XPHandle) != 0
                                ? ComSU_XPRecv(a.XPHandle, 0, &record, &length)
                                : uint32_t(COMSU_XP_EINVALID);
        if (rc == COMSU_XP_LASTBUF) a.SessionClosed = 1;
        const bool mine = record != nullptr && ComSU_XPIsBuffer(record, 0) != 0;
        if ((rc != QMV_OK && rc != COMSU_XP_LASTBUF) || !mine || length < COMCB_HEADER ||
            ComSU_XPIsBuffer(record, COMCB_HEADER) == 0) {
            if (mine) ComSU_XPRlsBuf(record);
            ComSU_XPClose(a.XPHandle);
            a.SessionClosed = 1;
        } else {
            a.ReplyBuf = record;
            a.ReplyOwed = 1;
        }
    }
    if (a.ReplyOwed == 0) INFTR_RETURN_VOID();
    void *buffer = heldReply(a);
    a.ReplyBuf = nullptr;
    a.ReplyOwed = 0;
    if (a.SessionClosed == 1 || buffer == nullptr) {
        ComSU_XPRlsBuf(buffer);
        INFTR_RETURN_VOID();
    }
    a.SessionClosed = 1;
    const uint32_t rc = sendAbendReply(a, buffer, AbendCode);
    if (rc != QMV_OK) {
        ComSU_XPRlsBuf(buffer);
        ComSU_XPClose(a.XPHandle);
        // A listener that went away is not answered; one that cannot be answered ends this server after
        // the task, never the region.
        if (listenerAlive(a)) {
            SupER_FormatDiag("%s", "XP send response failure in TCP IIOP Listener mirror");
            SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV115027E, 1,
                               SUPER_SOURCE_ASSERT, rc, SupER_StrToAb("AB57", 0), SUPER_DIAG_FORMATTED);
            SupER_FlushSymptom();
            SupER_Log(SUPER_CSMT, kova::msg::QMV115027E, 1);
            TasTA_MyTCA()->EndServerAfterTask = 1;
        }
    }
    INFTR_EXIT_VOID();
}
