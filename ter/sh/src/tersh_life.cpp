// The terminal shell's life with the region: every client terminal's set-up at region start, the end of
// every client at shutdown (one worker thread each), and the return of client terminals from their
// recovery records after a restart (one ping thread each). A worker and its waiter share one word: whichever
// of them finishes with the request second frees it, so a cancelled or late worker never writes freed
// storage.
#include "ter/sh/src/tersh_life.h"

#include "dam/ts/damts.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "kon/ti/conti.h"
#include "platform/dce/dce.h"
#include "platform/toolkit/ombrix.h"
#include "reg/dc/regdc_hold.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"
#include "ter/sh/src/tersh_cache.h"
#include "ter/sh/src/tersh_autoinstall.h"
#include "ter/sh/src/tersh_msgs.h"
#include "ter/sh/src/tersh_shell.h"
#include "ter/sh/tersh_control.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace tersh;

namespace {

constexpr uint32_t COMPONENT = 11;
constexpr uint32_t END_OF_BROWSE = 0x26400004u;
constexpr uint32_t IDLE_ROUNDS = 100;

// ---- the shared word of a worker and its waiter ----
enum : uint32_t { RUNNING = 0, WORKER_DONE = 1, WAITER_DONE = 2 };

// The side that finishes second frees the block.
template <class T> void finish(T *block, uint32_t side) {
    if (__atomic_exchange_n(&block->Ends, side, __ATOMIC_ACQ_REL) != RUNNING) std::free(block);
}

struct KillRequest {
    KillRequest *Next;
    char TermId[5];
    int16_t KillArgument;
    uint32_t Ends; // RUNNING until the worker or the waiter is done with the request
    uint32_t Done; // 1 once the worker's call ended
    drav_Thread Thread;
};

struct RecoveryItem {
    RecoveryItem *Next;
    char QueueName[9];
    RegTE_IEntry Image;
    uint32_t State; // 0 ping pending, 1 answered, 2 not answered
    uint32_t Ends;
    drav_Thread Thread;
};
enum : uint32_t { PING_PENDING = 0, PING_ANSWERED = 1, PING_SILENT = 2 };

// Recovery items of the restart running in this process (CAIN's task only).
RecoveryItem *recoveryList = nullptr;

timings &timing() {
    static timings t{{0, 50000}, {0, 100000}, {3, 0}};
    return t;
}

void termIdOf(const char *queueName, char (&termId)[5]) {
    std::memset(termId, 0, sizeof termId);
    for (size_t i = 0; i < 4 && queueName[4 + i] != '\0' && queueName[4 + i] != ' '; ++i)
        termId[i] = queueName[4 + i];
}

// ---- shutdown ----
void killShell(void *p) {
    auto *request = static_cast<KillRequest *>(p);
    const bool attached = ConCO_Attach() == 0;
    TRY TerSH_ControlRequest r{-1, 1, -1, request->KillArgument};
    TerSH_Control(request->TermId, &r, 0);
    CATCH(pthread_cancel_e)
    RERAISE;
    CATCH_ALL
    FINALLY
    __atomic_store_n(&request->Done, 1u, __ATOMIC_RELEASE);
    if (attached) ConCO_Detach();
    finish(request, WORKER_DONE);
    ENDTRY
}

bool endsClient(const RegTE_IEntry &e) {
    return e.AcqState == TERSH_STATE_INSTALLED && e.IsClientTerminal == 0 && e.IsSession == 0;
}

// ---- restart recovery ----
void doRecovery(void *p) {
    auto *item = static_cast<RecoveryItem *>(p);
    const bool attached = ConCO_Attach() == 0;
    TRY const uint32_t state = TerSH_PingTerminal(&item->Image, 1) != 0 ? PING_ANSWERED : PING_SILENT;
    uint32_t pending = PING_PENDING;
    __atomic_compare_exchange_n(&item->State, &pending, state, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    CATCH(pthread_cancel_e)
    RERAISE;
    CATCH_ALL
    FINALLY
    if (attached) ConCO_Detach();
    finish(item, WORKER_DONE);
    ENDTRY
}

// A restart's bare entry for a terminal whose record the file system lost: its id stays taken.
void reserve(const char *termId) {
    auto bare = std::make_unique<RegTE_IEntry>();
    std::memset(static_cast<void *>(bare.get()), 0, sizeof *bare);
    bare->AcqState = TERSH_STATE_INSTALLED;
    bare->CanStartATIs = REGTE_CANSTARTATIS_YES;
    bare->AutoInstalled = 1;
    // The class takes a display with a net name and a usable size only.
    std::memcpy(bare->NetName, termId, strnlen(termId, 4));
    bare->NumLines = 24;
    bare->NumColumns = 80;
    bare->OutService = REGTE_OUTSERVICE_NO;
    const uint32_t rc = RegTE_InsertRun(termId, bare.get());
    if (rc != REGTE_WNOT_UNIQUE && rc != REGTE_WNETNAME_IN_USE) return;
    uint32_t pin = 0;
    RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, termId, PIN_IN_PLACE, &pin);
    if (!hold) return;
    auto *e = hold.entry<RegTE_IEntry>();
    if (e->AutoInstalled == 0) {
        e->AcqState = TERSH_STATE_INSTALLED;
        e->CanStartATIs = REGTE_CANSTARTATIS_YES;
    }
}

// An answering client's terminal back: QMV_OK or the failing code.
uint32_t bringBack(const char *termId, RegTE_IEntry &image) {
    if (image.AutoInstalled != 0) {
        clearStaleWords(image);
        std::memset(static_cast<void *>(&image.Header), 0, sizeof image.Header);
        image.AcqState = TERSH_STATE_INSTALLED;
        return RegTE_InsertRun(termId, &image);
    }
    uint32_t rc = 0;
    RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, termId, PIN_IN_PLACE, &rc);
    if (!hold) return rc != QMV_OK ? rc : uint32_t(REGTE_WENTRY_NOTFOUND);
    auto *e = hold.entry<RegTE_IEntry>();
    e->AcqState = TERSH_STATE_INSTALLED;
    std::memcpy(e->SignedOnUser, image.SignedOnUser, 8);
    e->SignedOnUser[8] = '\0';
    std::memcpy(e->TerminalDetails, image.TerminalDetails, sizeof e->TerminalDetails);
    return hold.end();
}

// One walk of the list: the settled items are acted on, unlinked and handed back. Whether any was.
bool settle() {
    bool progress = false;
    for (RecoveryItem **at = &recoveryList; *at != nullptr;) {
        RecoveryItem *item = *at;
        const uint32_t state = __atomic_load_n(&item->State, __ATOMIC_ACQUIRE);
        if (state == PING_PENDING) {
            at = &item->Next;
            continue;
        }
        char termId[5];
        termIdOf(item->QueueName, termId);
        if (state == PING_ANSWERED) {
            if (bringBack(termId, item->Image) == QMV_OK) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV011045I, 1201, termId);
                TerSH_Message(item->Image.TerminalDetails, kova::msg::QMV011043I, 0);
                ConTI_TerminalReady(termId);
            } else {
                SupER_Log(SUPER_CSMT, kova::msg::QMV011019E, 1202, termId);
            }
        } else {
            SupER_Log(SUPER_CSMT, kova::msg::QMV011046W, 1203, termId);
            DamTS_LocalDelete(item->QueueName, 0);
        }
        *at = item->Next;
        finish(item, WAITER_DONE);
        progress = true;
    }
    return progress;
}

} // namespace

tersh::timings &tersh::lifeTimings() {
    return timing();
}

KOVA_EXPORT void TerSH_Init(void) {
    // The control areas' sizes are pinned where they are laid out; what is left is the terminals' set-up.
    TerSH_SetUpRegion();
}

KOVA_EXPORT void TerSH_SetUpRegion(void) {
    if (const uint32_t rc = RegTE_StartBrowseRun(); rc != QMV_OK)
        SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 1204, "RegTE_StartBrowseRun failed %d, RegReturnCode",
                         int(rc));
    auto e = std::make_unique<RegTE_IEntry>();
    char key[5] = {};
    uint32_t rc;
    while ((rc = RegTE_NextBrowseRun(key, e.get())) == QMV_OK) {
        if (e->NetName[0] == '\0') continue;
        void *live = nullptr;
        const char *failure = nullptr;
        if (RegTE_GetPtrRun(key, &live, 0) != QMV_OK || live == nullptr)
            failure = "Could not obtain locked RegTE record. TermId[%s]";
        // A terminal its install already set up keeps its areas: a second set-up would lose them.
        else if (!static_cast<RegTE_IEntry *>(live)->TIOA && TerSH_ExternInit(key, live) != QMV_OK)
            failure = "Failed external initialisation. TermId[%s]";
        if (live != nullptr && RegTE_DeltaRun(key, nullptr, REGDC_DELTAMODE_COMMIT) != QMV_OK &&
            failure == nullptr)
            failure = "Could not delta RegTE record. TermId[%s]";
        if (failure != nullptr) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV011013E, 1205, key);
            SupER_FatalWithMessage(__func__, __LINE__, kova::msg::QMV011013E, 1205, "U1101", 0,
                                   SUPER_HALT_REGION, rc, SUPER_CONSOLE, failure, key);
        }
    }
    if (rc != END_OF_BROWSE && rc != REGTE_WEND_BROWSE)
        SUPER_ABEND_TASK("rc == end of browse", COMPONENT, 1206, "RegTE_NextBrowseRun returned %d", int(rc));
    if (const uint32_t end = RegTE_EndBrowseRun(); end != QMV_OK)
        SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 1207, "RegTE_EndBrowseRun returned %d", int(end));
}

KOVA_EXPORT void TerSH_Shutdown(int32_t immediate) {
    if (ConCO_RCAptr == nullptr || ConCO_RCAptr->Perm.StartupComplete == 0) return;
    if (RegTE_StartBrowseRun() != QMV_OK) return;
    KillRequest *list = nullptr;
    auto e = std::make_unique<RegTE_IEntry>();
    char key[5] = {};
    while (RegTE_NextBrowseRun(key, e.get()) == QMV_OK) {
        if (!endsClient(*e)) continue;
        if (immediate == 1 && ConTI_ATIsProtected(key) != 0) continue;
        if (e->RecoverTerminal != 0) {
            char queue[9];
            DamTS_LocalDelete(recoveryQueue(key, queue), 0);
        }
        auto *request = static_cast<KillRequest *>(std::calloc(1, sizeof(KillRequest)));
        if (request == nullptr) continue;
        std::memcpy(request->TermId, key, sizeof request->TermId);
        request->KillArgument = 1;
        request->Next = list;
        list = request;
        if (drav_ThreadCreate(killShell, request, 0, 0, &request->Thread) == DRAV_OK)
            drav_ThreadSleep(&timing().KillPause);
        else
            killShell(request);
    }
    RegTE_EndBrowseRun();
    for (uint32_t idle = 0; list != nullptr && idle < IDLE_ROUNDS;) {
        bool progress = false;
        for (KillRequest **at = &list; *at != nullptr;) {
            KillRequest *request = *at;
            if (__atomic_load_n(&request->Done, __ATOMIC_ACQUIRE) == 0) {
                at = &request->Next;
                continue;
            }
            *at = request->Next;
            finish(request, WAITER_DONE);
            progress = true;
        }
        idle = progress ? 0 : idle + 1;
        if (list != nullptr) drav_ThreadSleep(&timing().Round);
    }
    while (list != nullptr) {
        KillRequest *request = list;
        list = request->Next;
        const drav_Thread thread = request->Thread;
        // The worker frees a request it has not finished with; a cancel of an ended thread finds none.
        const bool workerDone = __atomic_load_n(&request->Ends, __ATOMIC_ACQUIRE) == WORKER_DONE;
        finish(request, WAITER_DONE);
        if (!workerDone && thread != 0) drav_ThreadCancel(thread);
    }
    uint32_t counter = __atomic_load_n(&section().NetNameCounter, __ATOMIC_RELAXED);
    ConCO_RestWrite(11, &counter, sizeof counter);
}

KOVA_EXPORT void TerSH_Recover(const char *queueName) {
    if (queueName == nullptr) return;
    char termId[5];
    termIdOf(queueName, termId);
    SupER_Log(SUPER_CSMT, kova::msg::QMV011044I, 1208, termId);
    auto *item = static_cast<RecoveryItem *>(std::calloc(1, sizeof(RecoveryItem)));
    if (item == nullptr) return;
    std::memcpy(item->QueueName, queueName, strnlen(queueName, 8));
    uint16_t length = 0, items = 0;
    const uint32_t rc =
        DamTS_LocalRead(item->QueueName, 1, sizeof item->Image, 0, &item->Image, &length, &items);
    if (rc == QMV_OK && length == sizeof item->Image) {
        item->Next = recoveryList;
        recoveryList = item;
        if (drav_ThreadCreate(doRecovery, item, 0, 0, &item->Thread) == DRAV_OK)
            drav_ThreadSleep(&timing().RecoveryPause);
        else
            doRecovery(item);
        return;
    }
    if (rc == DAMTS_IO_ERROR) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011047W, 1209, termId);
        reserve(termId);
    } else {
        // A record of another length is no terminal entry of this system.
        SupER_Log(SUPER_CSMT, kova::msg::QMV011019E, 1210, termId);
    }
    std::free(item);
}

KOVA_EXPORT void TerSH_FinishRecovery(void) {
    for (uint32_t idle = 0; recoveryList != nullptr;) {
        const bool progress = settle();
        if (recoveryList == nullptr) break;
        idle = progress ? 0 : idle + 1;
        if (idle >= IDLE_ROUNDS) {
            // Whoever has not answered by now is dropped; its thread is stopped.
            for (RecoveryItem *item = recoveryList; item != nullptr; item = item->Next) {
                uint32_t pending = PING_PENDING;
                if (__atomic_compare_exchange_n(&item->State, &pending, PING_SILENT, false, __ATOMIC_ACQ_REL,
                                                __ATOMIC_ACQUIRE) &&
                    item->Thread != 0)
                    drav_ThreadCancel(item->Thread);
            }
            continue;
        }
        drav_ThreadSleep(&timing().Round);
    }
}
