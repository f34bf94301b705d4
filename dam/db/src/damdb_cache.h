// The free-list moves of the statement cache that its lookups and the release of an ASFBlock share: the
// four unlink cases with their own assertion texts, and the append at the tail.
#pragma once

#include "damdb_proc.h"

namespace damdb {

// The cache an ASFBlock's StatementCache names (the owning server's).
DamDB_StatementCache *cacheOf(DamFS_Handle *h);

enum Unlink {
    UNLINK_OUT,    // a read-for-update slot leaves the list: tail, head, middle (prev first)
    UNLINK_MOVE,   // a hit moves to the tail: head, middle (next first)
    UNLINK_BROWSE, // a browse slot leaves the list: tail, head, middle (prev first)
    UNLINK_CLOSE,  // a released slot goes to the head: tail, middle (next first)
};
// Takes slot s out of the free list (its links become -1); broken links abend the task A57A.
void unlink(DamDB_StatementCache *c, int32_t s, Unlink how);
// Appends slot s at the tail (most recently used).
void append(DamDB_StatementCache *c, int32_t s);
// Puts slot s at the head (the next one taken), from wherever it is, in the list or out of it.
void putFirst(DamDB_StatementCache *c, int32_t s);
// Under the mutex, in the owning process: the slots a close elsewhere emptied go to the head.
void takeClosed(DamDB_StatementCache *c);
// Marks slot s emptied by a close in another process (under the mutex).
void markClosed(DamDB_StatementCache *c, int32_t s);

// The slot of an executor's request of kind k: a close's recorded slot (-1: a browse never begun or a
// statement whose PREPARE failed, nothing to close), else the cached one, else a newly assigned one
// (*prepare). -1 with *rc QMV_ABEND (A82C) when no slot is free; a close of a read state that is lost abends
// the task (A57A).
int32_t executorSlot(DamFS_Handle *h, int32_t k, int32_t request, bool *prepare, uint32_t *rc);

// Cursor s + 1 was closed by the call that opened it (a one-row open), so its CLOSE sends nothing. The slots
// and their cursors are this process's; the mark goes with the next open or close of the slot.
void noteClosedAtOpen(int32_t s);
// Was slot s's cursor closed at its open? The mark is taken.
bool takeClosedAtOpen(int32_t s);
// The CLOSE of kind k's cursor: answered here when its open closed it, else the executor's.
uint32_t closeCursor(DamFS_Handle *h, int32_t k);

// The rows a server cursor fetches at a time: a range read looks at one row and the one after it, a browse
// takes 100 (a cursor's snapshot is fixed at OPEN).
constexpr uint32_t RANGE_PREFETCH = 2, BROWSE_PREFETCH = 100;
inline uint32_t prefetchOf(int32_t request) {
    return request == int32_t(DAMDB_REQUEST_BROWSE) ? BROWSE_PREFETCH : RANGE_PREFETCH;
}

// A slot whose PREPARE failed holds no statement: its owner forgets it (StatementSlot or browse slot -1)
// and it goes to the head of the free list, so the statement's next use prepares again.
void forgetSlot(DamFS_Handle *h, int32_t k, int32_t s);

// A cache's list is written only by its own process's task thread; a close in another process empties the
// slots (owner, kind, browse handle) under the mutex and marks them in ClosedSlots. The owner's look-ups and
// releases of a slot change the list without the mutex while nothing is marked (OwnList), and every other
// change of a cache holds the mutex by scope (SupPR_MutexHold lock(&c->CacheMutex)), the owner's taking the
// marked slots first.
class OwnList {
  public:
    explicit OwnList(DamDB_StatementCache *c);
    OwnList(const OwnList &) = delete;
    OwnList &operator=(const OwnList &) = delete;

  private:
    // The mutex when marks waited; a member, so an abend in the constructor's body gives it back too.
    struct Held {
        SupPR_Mutex *mutex = nullptr;
        ~Held() {
            if (mutex != nullptr) SupPR_MutexUnlockFP(mutex);
        }
    } held_;
};

} // namespace damdb
