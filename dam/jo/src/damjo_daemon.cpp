// The log daemon: the process that owns the master log, writes a NEW_JRNL or CLOSED_JRNL record for each
// server log registered or given up, keeps the list of server logs in use, forces the master log after each
// batch of requests and takes checkpoints; the requests other processes post to it; the log manager's
// short-on-space function.
#include "dam/jo/src/damjo_rl.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_idpool.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <unistd.h>

namespace {

// NotifyLog acts on checkpoint and stop through flags in the region area; only an add or a delete
// becomes a DamJO_LogName request on the chain.
enum : uint32_t { kCmdCheckpoint = 0, kCmdAdd = 1, kCmdDelete = 2, kCmdStop = 3 };
// The waits are timed because a daemon that dies wakes nobody: a waiting caller tests
// daemonReady() again after at most this long.
constexpr int32_t kWaitSeconds = 1;
constexpr uint32_t kStatShortOfSpace = 2;
// The one result besides QMV_OK of both list functions: AddIdToList returns it for an id already
// in the list, DelIdFromList for an id that is not there.
constexpr uint32_t kIdListed = 0x0C200002u;

bool daemonReady() {
    const ConCO_RCA *c = ConCO_Control();
    return c != nullptr && c->LogDaemonUp != 0;
}

// One request of a detached chain, written with LogMutex released.
void processRequest(DamJO_RCA *a, DamJO_LogName *request) {
    // Set only when the id is listed, so it may be dereferenced only after inUse has been tested.
    RegionPtr<DamJO_LogName> *link = nullptr;
    const bool inUse = DamJO_IsIdListed(request->AppSrvId, &link) != 0;
    const bool remove = request->Deletable != 0;
    if (remove) {
        if (!inUse || (*link)->Deletable)
            SUPER_HALT_REGION_U5701("(LogInUse && !((*LNBlockPP)->Deletable))", KOVA_COMP_JO, 0x300,
                                    "Cannot delete log %d as it is not in-use", int(request->AppSrvId));
        (*link)->Deletable = 1;
    } else if (inUse) {
        if (!(*link)->Deletable)
            SUPER_HALT_REGION_U5701("(!LogInUse)", KOVA_COMP_JO, 0x301, "Cannot add log %d - already in-use!",
                                    int(request->AppSrvId));
        (*link)->Deletable = 0;
    }
    // The record starts with the four bytes of the server id, followed by the current unique-id
    // pool; what the two copies do not reach stays zero.
    uint8_t record[DAMJO_JRNL_RECORD_SIZE] = {};
    std::memcpy(record, &request->AppSrvId, 4);
    UniqIdPool pool = {};
    TasLU_GetApplIdPool(&pool);
    std::memcpy(record + 4, &pool, sizeof pool);
    const void *buffers[1] = {record};
    const uint32_t lengths[1] = {sizeof record};
    DamJO_TCA *own = damjo::ownTca();
    DamJO_LSN at = {0, 0};
    const uint32_t rc =
        DamJO_WriteLog(own->LogHandle, 1, buffers, lengths,
                       remove ? DAMJO_REC_CLOSED_JRNL : DAMJO_REC_NEW_JRNL, 0, DAMJO_LOG_BUFFER, &at);
    if (rc != 0)
        damjo::fail(kova::msg::QMV024051E, 0x302, "U2451", own->LogName, damjo::status(rc),
                    "Unexpected ret code received when writing to log file %s", own->LogName);
    // The list changes only after the record has been written. For a new id the request block
    // itself becomes the list entry and must not be freed; for a delete, or an add of an id
    // already listed, the block is only a message and is released here.
    SupPR_MutexLockFP(&a->LogMutex);
    if (remove) {
        if (DamJO_DelIdFromList(request->AppSrvId) != QMV_OK)
            SUPER_HALT_REGION_U5701("(Deleted)", KOVA_COMP_JO, 0x303, "Cannot delete log %d",
                                    int(request->AppSrvId));
    }
    if (remove || inUse) {
        SupPR_MutexUnlockFP(&a->LogMutex);
        damjo::release(request);
        SupPR_MutexLockFP(&a->LogMutex);
    } else {
        request->Next = a->LogNameList.get();
        a->LogNameList = request;
        ++a->LogNameListCount;
    }
    SupPR_MutexUnlockFP(&a->LogMutex);
}

// One force up to the last LSN covers every record of the batch, so the cost is one force per
// batch and not one per request.
void forceMaster() {
    DamJO_TCA *own = damjo::ownTca();
    const uint32_t rc = DamJO_LogCheckLSN(own->LogHandle, DAMJO_LSN_LAST);
    if (rc != 0)
        damjo::fail(kova::msg::QMV024057E, 0x304, "U2457", damjo::status(rc), nullptr,
                    "Unable to force buffered log records to DASD.");
}

// Call it with LogMutex held. Waiters of different kinds share ReplyCondition, so each must test
// its own condition again after waking.
void wakeRequesters(DamJO_RCA *a) {
    SupPR_DoCondWakeup(&a->ReplyCondition, 1, 1);
}

// Runs in a fixed order: wait for the hand-over of the master log, open it, take a checkpoint,
// announce the daemon as up, serve batches until a stop, take the last checkpoint and close.
// LogDaemonUp is set only after the open because NotifyLog turns callers away until then.
void run() {
    DamJO_RCA *a = damjo::rca();
    DamJO_Handover *h = damjo::handover();
    if (ConCO_RCAptr->Perm.RegionRecord.get() == nullptr)
        SUPER_HALT_REGION_U5701("(RegionRecord != NULL)", KOVA_COMP_JO, 0x305,
                                "Failed to obtain record of Master Log definitions");
    DamJO_TCA *own = damjo::ownTca();
    INFTR_EVENT(KOVA_COMP_JO, 0x83, 0, nullptr);
    SupPR_MutexLockFP(&a->LogMutex);
    a->DaemonWaiting = 1;
    wakeRequesters(a); // a hand-over that waits already
    // A stop ends this wait too; the start-up below still runs, and the service loop is then
    // skipped.
    while (h->MasterReleased == 0 && a->StopRequested == 0)
        SupPR_CondTimedWait(&a->ReplyCondition, &a->LogMutex, kWaitSeconds);
    SupPR_MutexUnlockFP(&a->LogMutex);

    const std::string name = damjo::masterLogName();
    std::snprintf(own->LogName, sizeof own->LogName, "%s", name.c_str());
    INFTR_EVENT(KOVA_COMP_JO, 0x81, 0, nullptr);
    DamJO_LogHandle master = damjo::openLog(own->LogName, kova::msg::QMV024050E, 0x306, "U2450",
                                            "Unable to open the master log file %s");
    // processRequest and forceMaster take the handle from this field, so it must be set before the
    // first batch.
    own->LogHandle = master;
    // From here on a failure of this run must not read as the clean end of the previous one.
    DamJO_Checkpoint(0);

    ConCO_RCA *c = ConCO_Control();
    c->LogDaemonUp = 1;
    SupPR_MutexLockFP(&c->RecoveryMutex);
    c->RecoveryReady = 1;
    SupPR_DoCondWakeup(&c->RecoveryCond, 1, 1);
    SupPR_MutexUnlockFP(&c->RecoveryMutex);
    ConCO_Synchronize();

    SupPR_MutexLockFP(&a->LogMutex);
    while (a->StopRequested == 0) {
        // The test and the wait are under the same mutex, so a request posted before the daemon
        // gets here is seen and not slept through. After a plain timeout the inner loop finds
        // nothing to do.
        if (!a->RequestChain && a->CheckpointRequested == 0)
            SupPR_CondTimedWait(&a->DaemonCondition, &a->LogMutex, kWaitSeconds);
        while (a->RequestChain || a->CheckpointRequested != 0) {
            // The whole chain is detached at once. Requests posted while the mutex is released
            // start a new chain, which the next turn of the inner loop takes as a batch of its
            // own.
            DamJO_LogName *chain = a->RequestChain;
            a->RequestChain = nullptr;
            const uint32_t batch = ++h->BatchesTaken;
            SupPR_MutexUnlockFP(&a->LogMutex);
            while (chain != nullptr) {
                // Read first, because processRequest either frees the request or overwrites its
                // Next when linking it into LogNameList.
                DamJO_LogName *next = chain->Next;
                processRequest(a, chain);
                chain = next;
            }
            forceMaster();
            SupPR_MutexLockFP(&a->LogMutex);
            // Published only after the force has succeeded: an add that sees this number may rely
            // on its record being on disk.
            h->BatchesForced = batch;
            if (a->CheckpointRequested != 0) {
                // Cleared before the checkpoint is taken, so a request arriving while it runs
                // brings another one; requests made earlier are all answered by this one.
                a->CheckpointRequested = 0;
                SupPR_MutexUnlockFP(&a->LogMutex);
                DamJO_Checkpoint(0);
                SupPR_MutexLockFP(&a->LogMutex);
            }
        }
        wakeRequesters(a);
    }
    // A server log still in use at the end belongs to a server that died with work its recovery has not
    // finished: the next start must replay it, not empty it as after a clean end.
    if (ConCO_RCAptr->Perm.RegionState != CONCO_STATE_IMMEDIATE_SHUTDOWN)
        DamJO_Checkpoint(a->LogNameListCount == 0 ? 1 : 0);
    const uint32_t closed = DamJO_LogClose(master);
    if (closed != 0) damjo::warn(kova::msg::QMV024020W, 0x307, own->LogName, damjo::status(closed));
    own->LogHandle = nullptr;
    // Set after the last checkpoint and the close, so a stop that returns because of it finds the
    // master log closed.
    h->Stopped = 1;
    wakeRequesters(a);
    SupPR_MutexUnlockFP(&a->LogMutex);
}

} // namespace

KOVA_EXPORT void DamJO_LogDaemon(void) {
    try {
        run();
    } catch (abi::__forced_unwind &) {
        // A thread cancellation must be thrown on: the C++ runtime ends the process if a handler
        // swallows it.
        throw; // the thread's cancel: it ends quietly
    } catch (...) {
        damjo::fail(kova::msg::QMV024097E, 0x308, "U2497", "C++ exception", nullptr, "Caught Exception: %s",
                    "C++ exception");
    }
}

// A checkpoint request returns at once. A stop waits until the daemon has finished, an add until
// its record is forced, and a delete until the id has left the list; each of these waits also ends
// when the daemon is no longer up.
KOVA_EXPORT void DamJO_NotifyLog(uint32_t appSrvId, uint32_t command) {
    DamJO_RCA *a = damjo::rca();
    if (a == nullptr || !daemonReady()) {
        damjo::warn(kova::msg::QMV024115W, 0x310);
        return;
    }
    DamJO_Handover *h = damjo::handover();
    if (command == kCmdCheckpoint) {
        SupPR_MutexLockFP(&a->LogMutex);
        a->CheckpointRequested = 1;
        SupPR_DoCondWakeup(&a->DaemonCondition, 0, 1);
        SupPR_MutexUnlockFP(&a->LogMutex);
        return;
    }
    if (command == kCmdStop) {
        SupPR_MutexLockFP(&a->LogMutex);
        a->StopRequested = 1;
        SupPR_DoCondWakeup(&a->DaemonCondition, 0, 1);
        // A daemon that died cannot answer.
        while (h->Stopped == 0 && daemonReady())
            SupPR_CondTimedWait(&a->ReplyCondition, &a->LogMutex, kWaitSeconds);
        SupPR_MutexUnlockFP(&a->LogMutex);
        return;
    }
    auto *request = static_cast<DamJO_LogName *>(damjo::allocate(sizeof(DamJO_LogName), "QMV24NAM"));
    if (request == nullptr)
        damjo::fail(kova::msg::QMV024063E, 0x311, "U2463", "", nullptr,
                    "Unable to allocate storage for the DamJO_LogName buffer");
    request->AppSrvId = appSrvId;
    request->Deletable = command == kCmdDelete ? 1 : 0;
    // An add carries the caller's own log name, which matters because this block can become the
    // list entry; otherwise the name is derived from the id.
    if (command == kCmdAdd)
        std::snprintf(request->LogName, sizeof request->LogName, "%s", damjo::ownTca()->LogName);
    else
        std::snprintf(request->LogName, sizeof request->LogName, "%s",
                      damjo::serverLogName(appSrvId).c_str());
    SupPR_MutexLockFP(&a->LogMutex);
    // Read under the same lock that chains the request. With before = 4, batch 4 may still be in
    // work without this request; forcing it gives 4 - 4 = 0 and the wait goes on, while batch 5
    // gives 1 and ends it. The signed difference also holds when the counter wraps from 0xFFFFFFFF
    // to 0.
    const uint32_t before = h->BatchesTaken;
    DamJO_LogName *last = a->RequestChain;
    if (last == nullptr) {
        a->RequestChain = request;
    } else {
        // Appended at the tail so that requests are processed in the order posted.
        while (last->Next)
            last = last->Next;
        last->Next = request;
    }
    SupPR_DoCondWakeup(&a->DaemonCondition, 0, 1);
    if (command == kCmdAdd) {
        // Done once the batch that took the request is forced: a later batch number than the one before it.
        while (int32_t(h->BatchesForced - before) <= 0 && daemonReady())
            SupPR_CondTimedWait(&a->ReplyCondition, &a->LogMutex, kWaitSeconds);
    } else {
        while (DamJO_IsIdListed(appSrvId, nullptr) && daemonReady()) {
            // The daemon needs LogMutex to take the chain and to unlink the entry, so it must be
            // free during the sleep.
            SupPR_MutexUnlockFP(&a->LogMutex);
            sleep(1);
            SupPR_MutexLockFP(&a->LogMutex);
        }
    }
    SupPR_MutexUnlockFP(&a->LogMutex);
}

// Gives back through link the address of the pointer that leads to the entry, either the list head
// or the Next of the entry before. In a list 7, 3, 5 a search for 3 yields the Next of 7, so a
// caller can unlink 3 without a second walk. When the id is absent, link is left untouched.
KOVA_EXPORT int32_t DamJO_IsIdListed(uint32_t id, RegionPtr<DamJO_LogName> **link) {
    for (RegionPtr<DamJO_LogName> *at = &damjo::rca()->LogNameList; *at; at = &(*at)->Next)
        if ((*at)->AppSrvId == id) {
            if (link != nullptr) *link = at;
            return 1;
        }
    return 0;
}

// Changes only the list: it writes no record to the master log and takes no lock itself.
KOVA_EXPORT uint32_t DamJO_AddIdToList(uint32_t id) {
    DamJO_RCA *a = damjo::rca();
    if (DamJO_IsIdListed(id, nullptr)) return kIdListed;
    auto *e = static_cast<DamJO_LogName *>(damjo::allocate(sizeof(DamJO_LogName), "QMV24NAM"));
    if (e == nullptr)
        damjo::fail(kova::msg::QMV024063E, 0x312, "U2463", "", nullptr,
                    "Unable to allocate storage for the DamJO_LogName buffer");
    e->AppSrvId = id;
    std::snprintf(e->LogName, sizeof e->LogName, "%s", damjo::serverLogName(id).c_str());
    e->Next = a->LogNameList.get();
    a->LogNameList = e;
    ++a->LogNameListCount;
    return QMV_OK;
}

KOVA_EXPORT uint32_t DamJO_DelIdFromList(uint32_t id) {
    DamJO_RCA *a = damjo::rca();
    RegionPtr<DamJO_LogName> *link = nullptr;
    if (!DamJO_IsIdListed(id, &link)) return kIdListed;
    // The entry is saved before its link is overwritten, since afterwards nothing in the list
    // leads to the block to be released.
    DamJO_LogName *e = *link;
    *link = e->Next.get();
    --a->LogNameListCount;
    damjo::release(e);
    return QMV_OK;
}

// Accepts reason 1 only. Without a region area the warning is still given, but nothing is counted.
KOVA_EXPORT void DamJO_Callback(uint32_t reason) {
    if (reason != 1)
        damjo::fail(kova::msg::QMV024016E, 0x313, "U2416", "LOG_CALLBACK_CMD_UNKNOWN", nullptr,
                    "Log Service has requested the action %s", "LOG_CALLBACK_CMD_UNKNOWN");
    damjo::warn(kova::msg::QMV024116W, 0x314);
    DamJO_RCA *a = damjo::rca();
    if (a == nullptr) return;
    // The statistics have their own mutex, so counting here does not wait for the daemon's work
    // under LogMutex.
    SupPR_MutexLockFP(&a->RsnMutex);
    ++a->Statistics[kStatShortOfSpace].Value;
    SupPR_MutexUnlockFP(&a->RsnMutex);
}
