// Taking a dump: which kind is taken with which classes, the dump user exit, the walk of the dump-function
// table, and for a system dump the parts of every other task of the region, one process after another. The
// dumping task posts each task itself and waits a bounded time for its part, so a hung process delays a
// system dump but never stops it (and with it every task that waits for it).
#include "inf/du/infdu.h"

#include "inf/du/src/infdu_int.h"

#include "base/procwords.h"
#include "kon/co/conco.h"
#include "inf/tr/inftr.h"
#include "inf/tr/inftr_control.h"
#include "inf/tr/inftr_master.h"
#include "platform/dce/dce.h"
#include "reg/re/regre.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_event.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

const void *infdu::UserDataAddress = nullptr;

namespace {

// The writes of a task's part of another task's system dump go through this thread's copy of the dumping
// task's descriptor (the event responder writes it while the task's own thread may be in a dump of its own).
thread_local InfDU_DumpD *partDescriptor = nullptr;

void pause(uint32_t microseconds) {
    timespec t = {time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000};
    nanosleep(&t, nullptr);
}

// How long the dumping task waits for one task's part (seconds): a process that does not answer within it is
// passed by.
uint32_t partWait() {
    const char *v = std::getenv("KOVA_DUMP_PART_WAIT");
    const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 && n <= 3600 ? uint32_t(n) : 30u;
}

bool onResponderThread(const TCA *tca) {
    return tca != nullptr && tca->ERTThreadId == uint32_t(syscall(SYS_gettid));
}

struct Decision {
    bool Enabled = false;
    uint32_t Mask = 0;
    bool System = false;
};

Decision decide(uint32_t kind, uint32_t mask, const InfDU_DumpD *d) {
    const uint16_t options = infdu::body()->DumpOptions;
    const bool sysDump = (options & INFDU_OPT_SYSDUMP) != 0;
    switch (kind) {
    case 1:
    case 2:
    case 3: {
        const TCA *tca = TasTA_MyTCA();
        const auto *tran = static_cast<const RegTR_IEntry *>(tca->Task.TranDef.get());
        if (tran == nullptr || tran->TransDump == 0 || d->NoAbendDump != 0) return {};
        char code[6] = {};
        SupER_AbToStr(code, tca->Perm.AbendInfo.LatestAbend);
        if (std::strcmp(code, "AKCS") == 0 || std::strcmp(code, "AKCT") == 0) return {};
        if ((std::strcmp(code, "ASRA") == 0 && (options & INFDU_OPT_PCDUMP) != 0 && sysDump) ||
            (std::strcmp(code, "ASRB") == 0 && (options & INFDU_OPT_ABDUMP) != 0 && sysDump))
            return {true, infdu::MASK_SYSTEM, true};
        return {true, infdu::MASK_ABEND, false};
    }
    case 4:
    case 5:
        if (!sysDump) return {};
        if (kind == 5) SupER_Log(SUPER_CONSOLE, kova::msg::QMV052006I, 5220);
        return {true, infdu::MASK_SYSTEM, true};
    case 6:
        return {true, infdu::MASK_SYSTEM, true};
    case 0: {
        uint32_t m = mask;
        if ((m & 0x0780u) != 0) m |= 0x2000u;
        if ((m & infdu::CLASS_TASK) != 0) m |= 0x4000u;
        return {true, m, false};
    }
    default:
        return {};
    }
}

// The system-dump state; the caller holds the control area's mutex. A second system dump waits for the
// running one (the mutex given up meanwhile). A dump that ends with another queued hands the running state
// on (no dumping area, the state still in progress), so that tasks waiting for system dumps wait on.
void startSysDump(InfDU_DumpControl *c, InfDU_DumpBody *b, InfDU_DumpD *d) {
    ++c->CollectingTasks;
    while (c->SystemDumpActive != 0 && b->DumpingArea) {
        SupPR_MutexUnlockFP(&c->Mutex);
        pause(5000);
        SupPR_MutexLockFP(&c->Mutex);
    }
    c->SystemDumpActive = 1;
    b->DumpingArea = d;
}

void endSysDump(InfDU_DumpControl *c, InfDU_DumpBody *b) {
    if (c->CollectingTasks > 0) --c->CollectingTasks;
    b->DumpingArea = nullptr;
    if (c->CollectingTasks == 0) c->SystemDumpActive = 0;
}

// The n-th task control area of the region's chain other than own, posted event 1 under the chain mutex;
// null once the chain has no n-th. *posted is set when the post reached it.
TCA *postNth(uint32_t n, const TCA *own, bool dirty, bool *posted) {
    RCA *rca = ConCO_RCAptr;
    *posted = false;
    SupPR_MutexLockFP(&rca->TaskMutex);
    TCA *t = static_cast<TCA *>(rca->TCAChain.get());
    for (uint32_t i = 0; t != nullptr; t = t->ChainNext) {
        if (t == own) continue;
        if (i++ == n) break;
    }
    if (t != nullptr) {
        InfDU_DumpBody *b = infdu::body();
        b->PostedTCA = t;
        b->PartDone = 0;
        if (dirty) t->Task.DumpLock = 1;
        *posted =
            t->TCAReady != 0 && SupPR_PostEventByTCA(t, uint32_t(t->ProcessType), SUPPR_EVENT_DUMP, 0) == 0;
    }
    SupPR_MutexUnlockFP(&rca->TaskMutex);
    return t;
}

// The other tasks' parts, each posted in turn and waited for a bounded time; then the file's last record.
void doTranDumps(InfDU_DumpD *d, bool dirty) {
    InfDU_DumpBody *b = infdu::body();
    TCA *own = TasTA_TheTCA;
    b->DumpingTCA = own;
    b->TranDumpsEnded = 0;
    // While the region halts (the dirty dump) a process gets a sixth of the wait, at least a second.
    const uint32_t limitMs = (dirty ? (partWait() + 5) / 6 : partWait()) * 1000;
    for (uint32_t n = 0;; ++n) {
        bool posted = false;
        TCA *t = postNth(n, own, dirty, &posted);
        if (t == nullptr) break;
        if (!posted) continue;
        uint32_t waited = 0;
        while (__atomic_load_n(&b->PartDone, __ATOMIC_ACQUIRE) == 0 && waited < limitMs) {
            pause(1000);
            ++waited;
        }
        if (b->PartDone == 0)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV052030W, 5225, d->FileName, int(t->ProcessId),
                      unsigned(limitMs / 1000));
    }
    b->PostedTCA = nullptr;
    if (InfDU_OpenDumpFile(d) == 0) {
        InfDU_Write(INFDU_REC_TASK_END, nullptr, 0);
        InfDU_CloseDumpFile(d);
    }
    b->TranDumpsEnded = 1;
}

// Record 3256: the FROM area, read under exception protection (a wrong LENGTH must not abend the task
// mid-dump); what could not be read is noted by INFDU_EDAMAGED.
uint32_t writeUserData(InfDU_DumpD *d) {
    if (d->UserDataLength == 0 || infdu::UserDataAddress == nullptr) return 0;
    volatile uint32_t rc = 0;
    TCA *tca = TasTA_MyTCA();
    tca->Task.DumpInProgress = 1;
    // clang-format off
    TRY
        rc = InfDU_Write(INFDU_REC_USER_DATA, infdu::UserDataAddress, d->UserDataLength);
    CATCH(pthread_cancel_e)
        tca->Task.DumpInProgress = 0;
        RERAISE;
    CATCH_ALL
        rc = INFDU_EDAMAGED;
    ENDTRY
    // clang-format on
    tca->Task.DumpInProgress = 0;
    return rc;
}

// The process's trace ring beside the dump, while trace records go to the ring (an empty ring is only
// reported, which a normal shutdown's dump should not do).
void ringDump(const InfDU_DumpD *d) {
    if (InfTR_TracePtr == nullptr || InfTR_TracePtr->TraceFlagBuffer != 1) return;
    char name[40];
    std::snprintf(name, sizeof name, "%s%d", d->FileName, int(d->DumpNumber));
    InfTR_DumpRingBuffer(0, name);
}

} // namespace

InfDU_DumpD *infdu::writeDescriptor() {
    return partDescriptor != nullptr ? partDescriptor : InfDU_TaskDumpD()->DumpD.get();
}

KOVA_EXPORT uint32_t InfDU_CheckForLock(uint32_t classMask) {
    for (const InfDU_DumpFunc &row : InfDU_DumpFuncTable)
        if ((row.ClassMask & classMask) != 0 && (row.Flags & INFDU_FLAG_LOCK) != 0) return 1;
    return 0;
}

KOVA_EXPORT uint32_t InfDU_Create(int32_t kind, int32_t classMask) {
    InfDU_DumpControl *c = infdu::control();
    if (c == nullptr) return 0; // not a region with dumps (a process of a test)
    if (c->Initialised != 1) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV052021E, 5221);
        std::abort();
    }
    TCA *tca = TasTA_TheTCA;
    if (tca == nullptr || tca->TCAReady == 0) return 0;
    InfDU_DumpD *d = InfDU_TaskDumpD();
    InfDU_DumpBody *b = infdu::body();
    {
        char code[5] = {};
        InfDU_NameDump(uint32_t(kind), 0, code);
        if (!infdu::callUserExit(uint32_t(kind), code)) return 0;
    }
    std::memcpy(d->Eyecatcher, "QMV52TCA", 8);
    d->InDumpRoutine = 0;
    d->Reserved_32[0] = d->Reserved_32[1] = 0;
    const Decision what = decide(uint32_t(kind), uint32_t(classMask), d);
    if (!what.Enabled) return 0;
    const bool lock = what.System || InfDU_CheckForLock(what.Mask) != 0;

    SupPR_MutexLockFP(&c->Mutex);
    bool marked = false;
    if (lock) {
        startSysDump(c, b, d);
        marked = infdu::markThread();
        InfTR_SuspendTrace();
    }
    d->DumpD = d;
    ++b->DumpsTakenItem.Value;
    int32_t wrapped = 0;
    c->DumpNumber = uint16_t(c->DumpNumber + 1);
    if (c->DumpNumber >= 10000) {
        c->DumpNumber = 1;
        wrapped = 1;
    }
    d->DumpNumber = c->DumpNumber;
    SupPR_MutexUnlockFP(&c->Mutex);

    InfDU_GetDir();
    char code[5];
    InfDU_NameDump(uint32_t(kind), d->DumpNumber, code);
    // A system dump writes through a copy in region storage, which the other tasks' processes follow.
    InfDU_DumpD *w = d;
    InfDU_DumpD *shared = what.System ? infdu::regionCopy(d) : nullptr;
    if (shared != nullptr) {
        w = shared;
        d->DumpD = shared;
        b->DumpingArea = shared;
    }
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord;
    if (what.System || (def != nullptr && def->TransDumpTrace == 0)) ringDump(d);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV052004I, 5222, d->FileName);

    uint32_t rc = 0;
    if (InfDU_OpenDump(w) != 0) {
        rc = InfDU_CloseDump(0, wrapped);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV052018E, 5223, " ");
    } else if (InfDU_WriteHeader(w, uint32_t(kind), what.Mask) != 0) {
        rc = InfDU_CloseDump(1, wrapped);
    } else {
        InfDU_DumpTaskFuncs(w, int32_t(what.Mask), 0);
        if (what.System) InfDU_DumpTaskFuncs(w, int32_t(infdu::MASK_SECOND), 0);
        if (!what.System || kind == 5) {
            writeUserData(d);
            InfDU_Write(INFDU_REC_TASK_END, nullptr, 0);
        }
        infdu::writeEnvironment();
        uint32_t closeFile = 1;
        if (what.System && kind != 5 && shared != nullptr) {
            InfDU_CloseDumpFile(w);
            doTranDumps(w, false);
            closeFile = 0;
        }
        rc = InfDU_CloseDump(closeFile, wrapped);
    }

    SupPR_MutexLockFP(&c->Mutex);
    if (lock) endSysDump(c, b);
    SupPR_MutexUnlockFP(&c->Mutex);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV052007I, 5224, d->FileName);
    if (marked) infdu::unmarkThread();
    infdu::saveDumpNumber();
    InfDU_WaitForSysDump();
    if (lock) InfTR_ResumeTrace();
    d->DumpD = d;
    infdu::freeRegionCopy(shared);
    d->UserDataLength = 0;
    infdu::UserDataAddress = nullptr;
    return rc;
}

KOVA_EXPORT uint32_t InfDU_CreateDirtyDump(int32_t kind, int32_t classMask) {
    InfDU_DumpControl *c = infdu::control();
    if (c == nullptr || c->Initialised != 1) {
        SupER_ServiceLogSafe("KOVA is unable to provide a dump due to insufficient system capacity\n");
        return QMV_CONDITION;
    }
    TCA *tca = TasTA_TheTCA;
    if (tca == nullptr || tca->TCAReady == 0) return QMV_CONDITION;
    InfDU_DumpBody *b = infdu::body();
    InfDU_DumpD *d = InfDU_TaskDumpD();
    std::memcpy(d->Eyecatcher, "QMV52TCA", 8);
    d->InDumpRoutine = 0;
    d->Reserved_32[0] = d->Reserved_32[1] = 0;
    d->DumpD = d;
    // The region halts: the lock is only tried, and the dump goes on without it.
    auto tryLock = [&](int line) {
        for (int i = 0; i < 6; ++i) {
            if (SupPR_MutexTryLockFP(&c->Mutex) != 0) return true;
            pause(250000);
        }
        SupER_ServiceLogSafe("Dump without lock (%s %d)\n", __FILE__, line);
        return false;
    };
    bool locked = tryLock(__LINE__);
    ++c->CollectingTasks;
    c->SystemDumpActive = 1;
    b->DumpingArea = d;
    const bool marked = infdu::markThread();
    ++b->DumpsTakenItem.Value;
    c->DumpNumber = uint16_t(c->DumpNumber + 1 >= 10000 ? 1 : c->DumpNumber + 1);
    d->DumpNumber = c->DumpNumber;
    if (locked) SupPR_MutexUnlockFP(&c->Mutex);

    InfDU_GetDir();
    char code[5];
    InfDU_NameDump(uint32_t(kind), d->DumpNumber, code);
    InfDU_DumpD *shared = infdu::regionCopy(d);
    InfDU_DumpD *w = shared != nullptr ? shared : d;
    d->DumpD = w;
    b->DumpingArea = w;
    SupER_ServiceLogSafe("Dump to %s started\n", d->FileName);
    ringDump(d);
    if (InfDU_OpenDump(w) != 0) {
        SupER_ServiceLogSafe("Cannot access region dump directory or sub-directory\n");
    } else if (InfDU_WriteHeader(w, uint32_t(kind), uint32_t(classMask)) != 0) {
        SupER_ServiceLogSafe("Unable to write data to the dump file\n");
        InfDU_CloseDump(1, 0);
    } else {
        InfDU_DumpTaskFuncs(w, classMask, 0);
        InfDU_DumpTaskFuncs(w, int32_t(infdu::MASK_SECOND), 0);
        infdu::writeEnvironment();
        InfDU_CloseDumpFile(w);
        if (shared != nullptr) doTranDumps(w, true);
        SupER_ServiceLogSafe("Dump to %s completed\n", d->FileName);
    }
    d->DumpD = d;
    locked = tryLock(__LINE__);
    if (c->CollectingTasks > 0) --c->CollectingTasks;
    if (c->CollectingTasks == 0) {
        c->SystemDumpActive = 0;
        b->DumpingArea = nullptr;
    }
    if (locked) SupPR_MutexUnlockFP(&c->Mutex);
    if (marked) infdu::unmarkThread();
    infdu::freeRegionCopy(shared);
    return 0;
}

KOVA_EXPORT void InfDU_DumpEventHandler(uint32_t, uint32_t) {
    InfDU_DumpBody *b = infdu::body();
    TCA *tca = TasTA_TheTCA;
    if (b == nullptr || tca == nullptr) return;
    InfDU_DumpD *area = b->DumpingArea;
    if (area != nullptr && b->PostedTCA.get() == tca) {
        ringDump(area);
        // The part goes through a copy of the dumping task's descriptor: its descriptor word is the
        // process's.
        InfDU_DumpD part;
        std::memcpy(static_cast<void *>(&part), area, sizeof part);
        part.DumpD = nullptr;
        part.Fd = -1;
        part.InDumpRoutine = 0;
        if (InfDU_OpenDumpFile(&part) != 0 || part.Fd < 0) {
            part.CurrDir = area->CurrDir;
            InfDU_OpenDump(&part);
        }
        if (part.FileOpen == 1 && part.Fd >= 0) {
            partDescriptor = &part;
            const uint32_t dumpLock = tca->Task.DumpLock;
            tca->Task.DumpLock = 1;
            InfDU_DumpTaskFuncs(&part, int32_t(infdu::MASK_OTHER_TASK), 0);
            tca->Task.DumpLock = dumpLock;
            partDescriptor = nullptr;
            InfDU_CloseDumpFile(&part);
            // A new file of the dump made here is where the dump goes on.
            if (b->PostedTCA.get() == tca && part.FileSeq != area->FileSeq) {
                area->FileSeq = part.FileSeq;
                area->CurrDir = part.CurrDir;
            }
        }
    }
    InfDU_NextTranDump();
    tca->Task.DumpLock = 0;
}

KOVA_EXPORT void InfDU_NextTranDump(void) {
    InfDU_DumpBody *b = infdu::body();
    if (b != nullptr && TasTA_TheTCA != nullptr && b->PostedTCA.get() == TasTA_TheTCA)
        __atomic_store_n(&b->PartDone, 1u, __ATOMIC_RELEASE);
}

KOVA_EXPORT void InfDU_TaskWait(void) {
    TCA *tca = TasTA_TheTCA;
    InfDU_DumpControl *c = infdu::control();
    if (tca == nullptr || c == nullptr || onResponderThread(tca) || infdu::threadMarked()) return;
    const bool marked = infdu::markThread();
    InfDU_DumpBody *b = infdu::body();
    // A dump queued behind the one that ended takes the running state over within a few milliseconds; one
    // that never does (its process ended while it waited) must not hold every task here.
    constexpr int HANDED_ON_POLLS = 200; // 2 s
    int handedOn = 0;
    SupPR_MutexLockFP(&c->Mutex);
    while (c->SystemDumpActive != 0) {
        handedOn = b != nullptr && !b->DumpingArea ? handedOn + 1 : 0;
        if (handedOn >= HANDED_ON_POLLS) {
            c->SystemDumpActive = 0;
            if (c->CollectingTasks > 0) --c->CollectingTasks;
            break;
        }
        SupPR_MutexUnlockFP(&c->Mutex);
        pause(10000);
        SupPR_MutexLockFP(&c->Mutex);
    }
    SupPR_MutexUnlockFP(&c->Mutex);
    if (marked) infdu::unmarkThread();
}

KOVA_EXPORT void InfDU_WaitForSysDump(void) {
    if (ConCO_RCAptr == nullptr) return;
    const bool attach = !ConCO_RegionMemoryAttached();
    if (attach && ConCO_Attach() != 0) return;
    InfDU_DumpControl *c = infdu::control();
    if (c != nullptr && c->Initialised == 1 && c->SystemDumpActive != 0) InfDU_TaskWait();
    if (attach) ConCO_Detach();
}
