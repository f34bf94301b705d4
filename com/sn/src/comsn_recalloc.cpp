// Received-allocate mode of the SNA listener: for each TPN registration a RECEIVE_ALLOCATE kept
// outstanding through the APPC library's asynchronous entry, each with an eventfd of its own; the register
// thread waits on up to 64 of them, turns a completed one into an attach block on the schedule queue and
// issues it again.
#include "com/sn/comsn.h"
#include "com/sn/comsn_appc.h"
#include "com/sn/comsn_listn.h"
#include "com/sn/comsn_setup.h"
#include "com/sn/src/comsn_int.h"

#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

enum : uint32_t {
    MAX_REQUESTS = 64,
};

// One TPN's received allocation.
struct Record {
    char Name[64]; // "*" for the wildcard
    int Event;
    intptr_t Request;
    uint8_t Verb[COMSN_RCV_ALLOC_VCB_SIZE];
};

struct Table {
    Record *Records[MAX_REQUESTS];
    uint32_t Size;
    SupOS_SNAMsgLog_t *Throttle;
};

bool wildcard(const Record *r) {
    return std::strcmp(r->Name, "*") == 0;
}

// A RECEIVE_ALLOCATE for the record's TPN issued: true when it is outstanding.
bool issue(Record *r) {
    uint8_t name[64] = {}; // the wildcard's: zeros, whatever its last completion took
    if (!wildcard(r)) std::memcpy(name, r->Verb + APPC_AT_RA_TP_NAME, sizeof name);
    std::memset(r->Verb, 0, sizeof r->Verb);
    appc_set_u16(r->Verb, APPC_AT_OPCODE, APPC_OP_RECEIVE_ALLOCATE);
    r->Verb[APPC_AT_BYTE3] = 1;
    std::memcpy(r->Verb + APPC_AT_RA_TP_NAME, name, sizeof name);
    uint64_t drained = 0;
    while (read(r->Event, &drained, sizeof drained) == sizeof drained) {
    }
    const ComSN_APPCEntries &appc = ComSN_Entries();
    r->Request = appc.AsyncEx != nullptr ? appc.AsyncEx(&r->Event, r->Verb) : 0;
    if (r->Request == 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058471E, 283, r->Name, errno);
        return false;
    }
    return true;
}

bool add(Table *t, Record *r) {
    if (t->Size >= MAX_REQUESTS) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058473E, 281, r->Name, int(MAX_REQUESTS));
        return false;
    }
    t->Records[t->Size++] = r;
    return true;
}

// A record given up: the wildcard's place taken by each eligible transaction.
void drop(Record *r) {
    if (wildcard(r)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058470I, 286);
        SupOS_SNARegisterTPN(nullptr, 1);
    } else {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058485E, 287, r->Name);
    }
    if (r->Event >= 0) close(r->Event);
    delete r;
}

// Registrations taken from the TPN queue, up to count, each made a record with its request outstanding.
void newTransactions(Table *t, uint32_t count) {
    SupOS_SNATPNQueue_t *queue = &SupOS_SNARegion()->TPNQueue;
    while (count > 0) {
        SupOS_SNARegTPN_t *reg = nullptr;
        SupOS_SNATPNQueueGet(queue, &reg);
        if (reg == nullptr) return;
        auto *r = new Record{};
        r->Event = -1;
        bool ok = true;
        if (reg->Name[0] == '\0') {
            std::snprintf(r->Name, sizeof r->Name, "*");
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV058466I, 288, SupOS_SNALocalLUAlias());
            if (std::getenv("KOVA_SNA_WILDCARDTPN") == nullptr) ok = false;
        } else {
            std::snprintf(r->Name, sizeof r->Name, "%.8s", reg->Name);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV058472I, 290, r->Name);
            std::memset(r->Verb + APPC_AT_RA_TP_NAME, 0x40, 64);
            uint16_t written = 0;
            if (SupOS_ExtdIConv(SupOS_SNAProcessArea()->ToEBCDIC, r->Name, uint16_t(std::strlen(r->Name)),
                                reinterpret_cast<char *>(r->Verb + APPC_AT_RA_TP_NAME), 64, &written) != 0) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV058127E, 289, "Xelm-850", "Xelm-037");
                ok = false;
            }
            --count;
        }
        SupOS_SNARegTPNDestroy(reg);
        if (ok) {
            r->Event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            ok = r->Event >= 0 && issue(r) && add(t, r);
        }
        if (!ok) drop(r);
    }
}

// The completed allocation scheduled: its attach block on the schedule queue, or its TP ended.
void schedule(Record *r) {
    ComSN_AttachData_t attach{};
    ComSN_AttachFromReceived(r->Verb, &attach);
    ComSN_SchedElem_t *e = ComSN_QueueElementCreate(&attach, "", 0, nullptr);
    if (e != nullptr) {
        ComSN_AddToQueue(ComSN_ScheduleQueue(), e);
        return;
    }
    uint8_t ended[APPC_LEN_TP_ENDED] = {};
    appc_set_u16(ended, APPC_AT_OPCODE, APPC_OP_TP_ENDED);
    std::memcpy(ended + APPC_AT_TP_ID, r->Verb + APPC_AT_RA_TP_ID, 8);
    SupOS_SNAAPPCCallDLL(ended);
}

// What a completed RECEIVE_ALLOCATE says: true to issue it again, false to drop the record. A failure is
// put to the throttle (which logs it and pauses) once per wait: when the node goes away every record fails
// at once, and each is issued again after that one pause.
bool completed(Table *t, Record *r, bool *paused) {
    const uint16_t primary = appc_primary(r->Verb);
    const uint32_t secondary = appc_secondary(r->Verb);
    if (primary == 0) {
        if (SupOS_SNAMsgLog(t->Throttle, secondary) == 1)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV058467I, 296, secondary);
        schedule(r);
        return true;
    }
    if (primary == 0x0100 && secondary == 0x06050000u) return false;
    if (primary == 0x11F0) return false;
    if (primary == 0x2100) return true;
    if (*paused) return true;
    *paused = true;
    if (SupOS_SNAMsgLog(t->Throttle, secondary != 0 ? secondary : primary) != 1) return true;
    const char *verb = SupOS_SNAVerbString(APPC_OP_RECEIVE_ALLOCATE);
    if (primary == APPC_NODE_ABSENT)
        ComSN_LogNodeAbsent(secondary == APPC_BAD_LOCAL_ALIAS ? 303 : 304, verb, primary, secondary);
    else
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058450E, 305, unsigned(primary), unsigned(secondary), verb);
    return true;
}

// The register loop: returns when the wait fails.
void registerLoop(SupOS_SNAMsgLog_t *throttle) {
    Table t{};
    t.Throttle = throttle;
    for (;;) {
        newTransactions(&t, MAX_REQUESTS - t.Size);
        if (t.Size == 0) {
            sleep(1); // nothing to wait for: new registrations are looked for again
            continue;
        }
        pollfd fds[MAX_REQUESTS];
        for (uint32_t i = 0; i < t.Size; ++i)
            fds[i] = {t.Records[i]->Event, POLLIN, 0};
        // A transaction installed meanwhile is taken at the next pass: the wait is short.
        const int ready = poll(fds, t.Size, 1000);
        if (ready < 0 && errno != EINTR) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV058482E, 294, "poll", errno);
            return;
        }
        // The completed ones are taken out first and handled after, each issued again at the table's end.
        Record *done[MAX_REQUESTS];
        uint32_t count = 0, kept = 0;
        for (uint32_t i = 0; i < t.Size; ++i) {
            if (ready > 0 && (fds[i].revents & POLLIN) != 0)
                done[count++] = t.Records[i];
            else
                t.Records[kept++] = t.Records[i];
        }
        t.Size = kept;
        bool paused = false;
        for (uint32_t i = 0; i < count; ++i)
            if (!(completed(&t, done[i], &paused) && issue(done[i]) && add(&t, done[i]))) drop(done[i]);
    }
}

} // namespace

KOVA_EXPORT void SupOS_SNAUseRecAllocate(const ComSN_Config_t *) {
    SupOS_SNATPNQueue_t *queue = &SupOS_SNARegion()->TPNQueue;
    SupOS_SNATPNQueueInit(queue);
    if (const uint32_t rc = SupOS_SNARegisterTPN(nullptr, 0); rc != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058475E, 260, unsigned(rc));
        ComSN_WakeUp(rc);
    } else {
        ComSN_WakeUp(ComSN_WTPoolCreate(&SupOS_SNAProcessArea()->WorkerPool));
        SupOS_SNAMsgLog_t throttle;
        SupOS_SNAMsgLogInitMulti(&throttle);
        registerLoop(&throttle);
    }
    SupOS_SNATPNQueueTerm(queue);
}
