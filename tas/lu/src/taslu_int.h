// What the sources of units of work share: the calling process's sections of its task control area, the
// Tid of a toolkit transaction of this process, abend helpers, a guard for toolkit mutexes and the outer
// shape of entry points that the toolkit may call on threads of its own.
#pragma once

#include "base/procwords.h"
#include "dam/jo/damjo.h"
#include "kon/co/conco_rca.h"
#include "platform/dce/dce.h"
#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace taslu {

// The task control area is reached many times in each syncpoint: the set one is read here, and only its
// absence goes to the call that supplies the placeholder.
inline TCA *tca() {
    TCA *t = TasTA_TheTCA;
    return t != nullptr ? t : TasTA_MyTCA();
}
inline TasLU_TCAPerm &perm() {
    return tca()->Perm.TCA_PermTasLU;
}
inline TasLU_TCATask &task() {
    return tca()->Task.TCA_TasLU;
}

// TasLU_TheControl inline: the syncpoint and the next unit of work's creation ask for it several times.
inline TasLU_Control *theControl() {
    return ConCO_RCAptr != nullptr ? static_cast<TasLU_Control *>(ConCO_RCAptr->TasLU_Anchor.get()) : nullptr;
}

// Whether each unit of work of this process begins and ends the file backend's own work through the
// switch (SSTStart, SSTCommit, SSTAbort): the structured file server's transactions under server-side
// transactions, or the Qolm kind, whose tasks work on a connection no XA branch owns where the region has
// no XA definition for it.
bool switchEndsWork();

// The Tid of toolkit transaction tranTid in this process.
inline Tid myTid(uint32_t tranTid) {
    return Tid{uint32_t(tca()->AppSrvId), tranTid};
}

// The task's current unit of work has its tid and nothing begun: the toolkit's transaction, and with it the
// structure, comes with its first recoverable work on the task's thread. A begun current unit of work always
// has its structure in CurrentTransaction (read under LUWMutex from other threads).
inline bool nothingBegun(const TasLU_TCATask &tk) {
    return tk.CurrentTidValid != 0 && !tk.CurrentTransaction;
}

// Both words of a Tid compared at once: each syncpoint compares Tids a dozen times.
static_assert(sizeof(Tid) == 8);
inline bool sameTid(const Tid &a, const Tid &b) {
    uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return &a == &b || x == y;
}
// The bucket's search of TasLU_FindTransaction, under the bucket mutex.
TasLU_Transaction *findInBucket(const Tid &tid);
// TasLU_FindTransaction: each syncpoint looks up its unit of work several times, and its two cached answers
// are given inline. The task's own current unit of work is found without a lock through its cached pointer;
// so is the one this process made last (a structure that left the table no longer bears its Tid).
inline TasLU_Transaction *findTransaction(const Tid &tid, TasLU_TCATask &tk) {
    if (tk.CurrentTidValid && sameTid(tk.CurrentTid, tid) && tk.CurrentTransaction) {
        TasLU_Transaction *cached = tk.CurrentTransaction;
        return sameTid(cached->Tid, tid) ? cached : nullptr;
    }
    if (tid.TranTid != TASLU_NULL_TRAN_TID) {
        using Slot = std::atomic_ref<RegionPtr<TasLU_Transaction>>;
        TasLU_Transaction *made = Slot(tk.MadeTransaction).load(std::memory_order_acquire);
        if (made != nullptr && sameTid(made->Tid, tid)) return made;
    }
    return findInBucket(tid);
}
inline TasLU_Transaction *findTransaction(const Tid &tid) {
    return findTransaction(tid, task());
}

// A link of a structure's registration list. A registration is linked only once it is filled in (release),
// so a walk that reads the links with acquire sees whole registrations even without the structure's mutex.
inline TasLU_Registration *loadLink(RegionPtr<TasLU_Registration> &link) {
    return std::atomic_ref<RegionPtr<TasLU_Registration>>(link).load(std::memory_order_acquire);
}
inline void storeLink(RegionPtr<TasLU_Registration> &link, TasLU_Registration *r) {
    std::atomic_ref<RegionPtr<TasLU_Registration>>(link).store(r, std::memory_order_release);
}

// Abend codes that units of work store or raise carry this flag; assertion codes do not.
constexpr uint32_t kAbendFlag = 0x00800000u;
// Stores a flagged abend code for the task (the caller returns QMV_ABEND).
void storeAbend(const char *code);
// Sets A167Pending under AbortMutex and stores A167.
void markA167(void);

// The fatal-error chain with the failure's own message of component 16: the flagged abend stored, the
// symptom record with the diagnostic, the message with the abend code as insert, then the halt that mode
// names (SUPER_HALT_TASK and SUPER_HALT_REGION do not come back).
#define TASLU_FATAL(message, msn, abend, mode, returnCode, destination, ...)                                 \
    SupER_FatalWithMessage(__func__, __LINE__, (message), (msn), (abend), taslu::kAbendFlag, (mode),         \
                           (returnCode), (destination), __VA_ARGS__)

// The syncpoint user exit with the syncpoint's type, when the exit is usable; its result changes nothing.
enum : uint32_t { TASLU_SYNCEXIT_COMMITTED = 0, TASLU_SYNCEXIT_BACKEDOUT = 1, TASLU_SYNCEXIT_ABENDED = 2 };
void callSyncpointExit(uint32_t type);

// The thread the region takes for the process's first thread: the toolkit numbers it 1.
bool onFirstThread(void);
// The task's own thread, or the process's event responder.
bool onTaskOrResponder(void);

class DravLock {
  public:
    explicit DravLock(drav_Mutex *m) : m_(m) { drav_MutexLock(m_); }
    ~DravLock() { drav_MutexUnlock(m_); }
    DravLock(const DravLock &) = delete;
    DravLock &operator=(const DravLock &) = delete;

  private:
    drav_Mutex *m_;
};

// Waits on cond under its mutex (held by the caller) until done() holds: a spurious wake-up waits again.
template <typename Pred> void waitUntil(drav_Cond *cond, drav_Mutex *mutex, Pred done) {
    while (!done())
        drav_CondWait(cond, mutex);
}

// The missing-structure road of an upcall or callback: waits for an abort under way on another thread; on
// the process's first thread abends the task with A167, elsewhere stores A167 and purges the task.
void missingStructure(const char *diagnosticFormat);

// Runs body for an entry point the toolkit may call on any thread (name for the texts): directly on the
// task's thread or the event responder, else with signals turned into exceptions and under exception
// protection (the thread-cancel exception of a forced purge ends the thread quietly; any other halts the
// region with U1651). Every upcall of the task's own syncpoint comes on the task's thread: that test is
// inline.
void runGuardedElsewhere(const char *name, void (*body)(void *), void *arg);
inline void runGuarded(const char *name, void (*body)(void *), void *arg) {
    if (drav_ThreadSelf() == tca()->TaskThread) {
        body(arg);
        return;
    }
    runGuardedElsewhere(name, body, arg);
}

// Makes t the current unit of work of the calling process's task: its tid, structure, user and transaction
// ids and task number (a recovery server's task follows the units of work it hands back).
void takeAsCurrent(TasLU_Transaction *t);

// The abort hand-shake's words back to their start values, for the process's next unit of work.
void clearAbortWords(TCA *me);
// TasLU_CreateTransaction, telling whether the structure was made now (active already) or found.
uint32_t createTransaction(const ::Tid *tid, TasLU_Transaction **transaction, bool *made);
// Ends the structure the task's syncpoint retired, when it is still in its bucket (outside the bucket mutex).
void endRetiredTransaction();
// With the bucket mutex of processTCA's structures held: ends its retired structure if it is still in hte,
// and clears the task's word.
void endRetiredLocked(TasLU_HTE *hte, TCA *processTCA);
// A registration block for a unit of work of tid (the one parked beside its bucket, else a new one), or null
// when the pool has no room; the caller sets every field.
TasLU_Registration *newRegistration(const ::Tid &tid);
// Releases a registration of a unit of work of tid: parked beside its bucket when the slot is empty, else
// freed.
void endRegistration(const ::Tid &tid, TasLU_Registration *r);
// Its first half: parks the registration when the slot is empty; false when the caller must free it.
bool parkRegistration(const ::Tid &tid, TasLU_Registration *r);

// The buffers of a PREPARED record (slot 0 for the log's prefix, 1 the header, 2 the toolkit's data padded to
// a multiple of 4, 3.. the YES entries), built at the first YES vote.
struct LogDataBuffers {
    const void **BufferList = nullptr;
    uint32_t *BufferSize = nullptr;
    uint16_t BuffListLen = 0;
    uint32_t TranLogRecordLen = 0;
    uint8_t *LogDataBuffer = nullptr;
    void *PaddedData = nullptr; // the toolkit's data copied with its padding, when its length needs it
};
// Builds the buffers for the structure's RegistrationCount entries (A163 when storage fails).
void initialiseLogDataBuffers(const TasLU_Transaction *t, struct tran_logRecord *record, LogDataBuffers *b);
// Frees the buffers and the YES entries, and releases the toolkit's log record.
void freeLogDataBuffers(LogDataBuffers *b, struct tran_logRecord *record);

// Whether a recovery server owes the unit of work something once its process is gone, and so whether a
// checkpoint keeps it: not finished, something logged, and not one whose commit record already stood for
// its end.
bool owedToRecovery(const TasLU_Transaction &t);
// The state the replay of a unit of work's records gives it: prepared or decided as it was, else active.
uint32_t replayedState(uint32_t state);
// Finds or makes the structure of tid in the form a checkpoint image gives it (state and the two handles,
// nothing of the process that made it); the region halts (U1611, msn) when it cannot be made.
TasLU_Transaction *restoreTransaction(const ::Tid &tid, uint32_t state, const DamJO_RecordHandle &kovaLsn,
                                      const DamJO_RecordHandle &tranLsn, uint32_t msn);

// The prologue of every upcall: the recovery-service id must be the process's (A57A).
void checkService(uint32_t service);
// The aborted-state record of a prepared unit of work (the caller holds its mutex).
void writeStateRecord(TasLU_Transaction *t, uint16_t type, uint32_t writeMode, uint32_t chainMode);

} // namespace taslu
