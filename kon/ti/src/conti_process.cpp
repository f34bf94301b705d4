// The interval-control process and its heartbeat: region start-up and shutdown of interval control, the
// loop that sleeps until the next expiry and starts every due element, the start of one element, and the
// removal of a start that cannot run.
#include "kon/ti/src/conti_area.h"
#include "msg/msgids.h"

#include "com/rs/comrs.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "reg/co/regco.h"
#include "reg/re/regre.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "ter/sh/tersh.h"

#include <cstring>
#include <ctime>

namespace {

enum : uint32_t {
    TERSH_TERMINAL_BUSY = 0x5A00011u,
};

} // namespace

// Both size checks come before the control area is touched, because a region or task area of
// another size means its fields would be read at wrong offsets. A region mismatch halts the
// region, a task mismatch abends the task, and a caller without a task area skips the second
// check.
KOVA_EXPORT void ConTI_Startup(void) {
    if (ConCO_RCAptr->Perm.SizeofRCA != sizeof(RCA))
        SUPER_HALT_REGION_U5701("(ConCO_RCAptr->RCA_Perm.SizeofRCA == sizeof(*ConCO_RCAptr))", KOVA_COMP_IC,
                                7, "Mismatched RCA sizes");
    if (TasTA_TheTCA != nullptr && TasTA_TheTCA->SizeOfTCA != sizeof(TCA))
        SUPER_ABEND_TASK("(TASTA_MYTCA->SizeOfTCA == sizeof(*(TASTA_MYTCA)))", KOVA_COMP_IC, 8,
                         "Mismatched TCA sizes");
    ConTI_ControlArea *a = ConTI_Area();
    // Clearing must come before the mutexes and conditions are set up, since it would wipe them.
    // It also leaves StopFlag and NextStartTime at 0, which the heartbeat reads as "keep running"
    // and "nothing to start".
    std::memset(static_cast<void *>(a), 0, sizeof *a);
    std::tm noon{};
    noon.tm_year = 70;
    noon.tm_mday = 1;
    noon.tm_hour = 12;
    noon.tm_isdst = 0;
    // mktime reads the fields as local time, so taking off the 43200 seconds of noon leaves what
    // must be added to local time to get UTC. One hour east of UTC it returns 39600 and the offset
    // is -3600; five hours west it returns 61200 and the offset is 18000.
    a->TimeZoneOffset = int32_t(std::mktime(&noon) - 43200);
    SupPR_MutexInit(&a->ICQMutex, SUPPR_MUTEXTYPE_CRUCIAL, ConTI_ControlArea::ICQMutexSignature);
    SupPR_CondInit(&a->HBCond);
    SupPR_MutexInit(&a->WaitQMutex, SUPPR_MUTEXTYPE_CRUCIAL, ConTI_ControlArea::WaitQMutexSignature);
    SupPR_CondInit(&a->PostScanCond);
    for (ConTI_LockBucket &b : a->LockHashTable)
        SupPR_MutexInit(&b.Mutex, SUPPR_MUTEXTYPE_CRUCIAL, ConTI_LockBucket::MutexSignature);
    ConTI_ForgetTaskBlock();
}

KOVA_EXPORT void ConTI_Shutdown(void) {
    // The flag is set before the wakeup takes ICQMutex. The heartbeat tests it holding that mutex,
    // so it either sees the flag or is already waiting when the wakeup comes; the other order
    // could leave it asleep.
    ConTI_Area()->StopFlag = 1;
    ConTI_HBWakeup(1);
}

// The caller holds ICQMutex. A timeout is as normal an end as a wakeup, and the caller isn't told
// which it was, so it must test its conditions again. Callers pass 0 when they have no expiry time
// to wait for.
void ConTI_HBWait(int32_t seconds) {
    ConTI_ControlArea *a = ConTI_Area();
    const uint32_t rc = SupPR_CondTimedWait(&a->HBCond, &a->ICQMutex, seconds);
    if (rc != 0 && rc != SUPPR_COND_TIMEDOUT) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV007032E, 1);
        SUPER_FAIL("(rc == 0)", KOVA_COMP_IC, 6, "U0710", SUPER_HALT_REGION, "Unable to do a timed wait");
    }
}

// Pass 0 when ICQMutex is already held, as ConTI_TerminalFree does; any other value takes the
// mutex here and calls back with 0.
KOVA_EXPORT void ConTI_HBWakeup(int32_t takeLock) {
    ConTI_ControlArea *a = ConTI_Area();
    if (takeLock != 0) {
        SupPR_MutexLockFP(&a->ICQMutex);
        ConTI_HBWakeup(0);
        SupPR_MutexUnlockFP(&a->ICQMutex);
        return;
    }
    if (a->HBCond.Chain.First) SupPR_DoCondWakeup(&a->HBCond, 0, 0);
}

// ICQMutex is held for the whole loop except during a wait or the start of an element, so queue
// fields read before either of those must be read again afterwards.
KOVA_EXPORT void ConTI_StartTransactions(void) {
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    while (a->StopFlag == 0 && ConCO_RCAptr->Perm.RegionState == CONCO_STATE_STARTING)
        ConTI_HBWait(0);
    bool again = true;
    while (a->StopFlag == 0) {
        while (a->StopFlag == 0 && a->NextStartICE && again) {
            // The due test looks at the next element alone. With NextStartTime 1000 and the clock
            // at 990 the inner loop ends, and the code below sleeps for 10 seconds.
            if (a->NextStartTime > ConTI_Now()) {
                again = false;
                break;
            }
            ConTI_ICE *ice = a->NextStartICE;
            ConTI_ICE *chosen = nullptr;
            bool keepPosition = false;
            // An element for a terminal starts only if no other is found for that terminal.
            // Otherwise it is dropped when it has the same transaction and neither carries data,
            // or else passed over still expirable, so that ConTI_TerminalFree can come back to it.
            if (ice->Terminal[0] != '\0' && ice->Type != CONTI_ICETYPE_CRSR) {
                ConTI_ICE *other = ConTI_FindMatchTerm(ice->Terminal);
                if (other == nullptr) {
                    chosen = ice;
                } else if (std::strncmp(other->Transid, ice->Transid, 4) == 0 && other->DataFlags == 0 &&
                           ice->DataFlags == 0) {
                    // It repeats a request under way on that terminal.
                    ConTI_MarkICEForDelete(ice);
                    keepPosition = true;
                }
            } else {
                chosen = ice;
            }
            // Marked while ICQMutex is still held: ConTI_TerminalFree picks only expirable
            // elements and so can't choose this one a second time.
            if (chosen != nullptr) chosen->Status = CONTI_ICESTATUS_EXPIRED;
            if (!keepPosition) ConTI_AdvanceNextStart(ice);
            if (chosen == nullptr) continue;
            // A POST element starts no transaction: its waiter is expired and the element deleted
            // without letting the mutex go.
            if (chosen->Type == CONTI_ICETYPE_POST) {
                ConTI_ExpireWait(chosen->WaitBlock.get(), 0);
                ConTI_DeleteICE(chosen);
                continue;
            }
            // The start works on a copy because ICQMutex is released around it, and the queued
            // element may change or go meanwhile. The mutex can't be kept, as
            // ConTI_NotifyAsyncFail takes it when the start fails.
            ConTI_ICE copy;
            std::memcpy(static_cast<void *>(&copy), chosen, sizeof copy);
            SupPR_MutexUnlockFP(&a->ICQMutex);
            ConTI_RunAsyncTran(&copy);
            SupPR_MutexLockFP(&a->ICQMutex);
        }
        if (a->StopFlag != 0) break;
        if (a->NextStartTime != 0) {
            const int64_t now = ConTI_Now();
            if (a->NextStartTime > now) ConTI_HBWait(int32_t(a->NextStartTime - now));
            again = true;
        } else {
            ConTI_HBWait(0);
            again = true;
        }
    }
    SupPR_MutexUnlockFP(&a->ICQMutex);
}

namespace {

// A terminal that does not take automatic starts from here: the definition sets it out of service.
bool outOfService(const RegTE_IEntry &terminal) {
    return terminal.OutService == REGTE_OUTSERVICE_YES;
}

bool namesConnection(const char *name) {
    RegCO_IEntry connection;
    return RegCO_GetRun(name, &connection) == QMV_OK;
}

} // namespace

// Must be called without ICQMutex. It returns no result: a start that cannot run is logged and
// handed to ConTI_NotifyAsyncFail, which removes the queued element.
void ConTI_RunAsyncTran(const ConTI_ICE *copy) {
    auto *ice = const_cast<ConTI_ICE *>(copy);
    const auto fail = [&] { ConTI_NotifyAsyncFail(ice, copy->Terminal, copy->Transid); };
    // Without a terminal, or for a trigger whose terminal field names a connection, there is no
    // terminal definition to check, so the start goes straight to TerSH_StartReqid.
    if (copy->Terminal[0] == '\0' ||
        (copy->Type == CONTI_ICETYPE_TRIGGER && namesConnection(copy->Terminal))) {
        if (TerSH_StartReqid(copy->UserId, copy->Terminal, copy->Transid, copy->ReqId, copy->DestSys, "",
                             "") != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV007011E, 10, copy->Transid);
            fail();
        }
        return;
    }
    if (copy->Type == CONTI_ICETYPE_CRSR) {
        ComRS_RunCRSR(copy->DestSys, 1);
        return;
    }
    RegTE_IEntry terminal{};
    const bool isTerminal = RegTE_GetRun(copy->Terminal, &terminal) == QMV_OK;
    if (!isTerminal) {
        // A connection without a terminal definition takes automatic starts.
        terminal = RegTE_IEntry{};
        terminal.CanStartATIs = REGTE_CANSTARTATIS_YES;
        if (!namesConnection(copy->Terminal)) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV007010E, 11, copy->Terminal, copy->Transid);
            fail();
            return;
        }
    }
    const char *local = ConCO_RCAptr->Perm.RegionRecord->LocalSysId;
    // A terminal is foreign when its definition names a system other than this one; an empty
    // RemoteSysId means it is local.
    const bool foreign = terminal.RemoteSysId[0] != '\0' && std::strncmp(terminal.RemoteSysId, local, 4) != 0;
    char remote[5] = {};
    if (copy->DestSys[0] != '\0') {
        std::memcpy(remote, copy->DestSys, 4);
        if (!isTerminal) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV007010E, 14, copy->Terminal, copy->Transid);
            fail();
            return;
        }
        // A destination system must agree with the terminal's definition. A foreign terminal must
        // belong to that same system: destination SYSB with a terminal of SYSC is refused. A local
        // one must not be out of service.
        if (foreign ? std::strncmp(terminal.RemoteSysId, copy->DestSys, 4) != 0 : outOfService(terminal)) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV007057E, 15, copy->Transid, copy->Terminal, copy->DestSys,
                      terminal.RemoteSysId);
            fail();
            return;
        }
    } else if (foreign) {
        ConTI_AddAID(terminal.RemoteSysId, CONTI_AIDTYPE_SCHEDULE, copy->Terminal, copy->Transid, nullptr,
                     nullptr);
        std::memcpy(remote, terminal.RemoteSysId, 4);
    }
    if (terminal.CanStartATIs == REGTE_CANSTARTATIS_NO) return; // it waits until the terminal takes them
    if (terminal.CanStartATIs != REGTE_CANSTARTATIS_YES)
        SUPER_FAIL("(RegTE_Data.CanStartATIs == REGTE_CANSTARTATIS_NO)", KOVA_COMP_IC, 16, "A57A",
                   SUPER_HALT_TASK, "RegTE_Data.CanStartATIs unexpected value %d",
                   int(terminal.CanStartATIs));
    if (remote[0] != '\0') {
        ComRS_RunCRSR(remote, 1);
        return;
    }
    const uint32_t rc =
        TerSH_StartReqid(copy->UserId, copy->Terminal, copy->Transid, copy->ReqId, copy->DestSys, "", "");
    if (rc == 0) return;
    // A busy terminal is only warned about; the failure path is not taken, so the element is not
    // marked for deletion here.
    if (rc == TERSH_TERMINAL_BUSY) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV007009W, 12, copy->Transid, copy->Terminal);
        return;
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV007012E, 13, copy->Transid, copy->Terminal);
    fail();
}

// Takes ICQMutex itself. The element passed may be the heartbeat's copy, so it is only read for
// the message; the one to delete is looked up in the queue by terminal and transaction. Empty
// names count as absent.
KOVA_EXPORT void ConTI_NotifyAsyncFail(void *element, const char *termId, const char *tranId) {
    ConTI_ControlArea *a = ConTI_Area();
    const char *term = termId != nullptr && termId[0] != '\0' ? termId : nullptr;
    const char *tran = tranId != nullptr && tranId[0] != '\0' ? tranId : nullptr;
    SupPR_MutexLockFP(&a->ICQMutex);
    ConTI_ICE *ice = ConTI_FindMatchICE(term, tran, 0);
    const bool passed = element != nullptr;
    if (ice == nullptr && !passed) {
        SupPR_MutexUnlockFP(&a->ICQMutex);
        return;
    }
    const auto *about = passed ? static_cast<const ConTI_ICE *>(element) : ice;
    if (about->Type != CONTI_ICETYPE_TRIGGER && about->StartKind == CONTI_STARTKIND_INTERNAL)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV007051W, 20, about->Transid);
    if (ice != nullptr) ConTI_MarkICEForDelete(ice);
    if (term != nullptr) ConTI_TerminalFree(term);
    SupPR_MutexUnlockFP(&a->ICQMutex);
}

// The caller holds ICQMutex. Only elements ahead of NextStartICE are searched, being those the
// heartbeat has gone past; the first one due for this terminal becomes the next start again. If
// one due at 100 was passed over and the next start is 500, then at 300 the next start goes back
// to 100 and the heartbeat runs it at once.
void ConTI_TerminalFree(const char *termId) {
    ConTI_ControlArea *a = ConTI_Area();
    const int64_t now = ConTI_Now();
    for (ConTI_ICE *e = a->ICQHead; e != nullptr && e != a->NextStartICE.get(); e = e->Next) {
        if (std::strncmp(e->Terminal, termId, 4) == 0 && e->Status == CONTI_ICESTATUS_EXPIRABLE &&
            e->ExpiryTime <= now) {
            a->NextStartICE = e;
            a->NextStartTime = e->ExpiryTime;
            ConTI_HBWakeup(0);
            return;
        }
    }
}
