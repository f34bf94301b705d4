// Region message queues: first-in-first-out queues of fixed-size messages in a record of region memory that
// the caller supplies, shared by the threads of every region process. Writers append a copy of a message,
// readers wait on the queue's condition until one is there and take the oldest; message cells come from a
// quickcell pool that belongs to the queue alone and is only touched under the queue's mutex.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct StoRE_QCPool;

enum : uint32_t {
    SUPPR_QUEUE_INVALID = 0x1C200004u, // a null argument, a message size or cell count that cannot make a
                                       // queue, or a record that is not a live queue
};

// A message cell, a quickcell of the queue's pool: the two links, then MsgSize bytes of message. While the
// cell is free the pool uses its first word.
struct SupPR_QueueCell {
    RegionPtr<SupPR_QueueCell> Prev; // the next older cell, 0 at the head
    RegionPtr<SupPR_QueueCell> Next; // the next newer cell, 0 at the tail
};
KOVA_LAYOUT_SIZE(SupPR_QueueCell, 8);

inline char *SupPR_QueueMessage(SupPR_QueueCell *cell) {
    return reinterpret_cast<char *>(cell + 1);
}

struct SupPR_Queue {
    SupPR_Mutex Mutex; // noncrucial guards every other field and the pool
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV5603M");
    SupPR_Cond Cond;                 // readers waiting for a message
    uint32_t OpenCount;              // users: 1 after create, +1 per open, -1 per destroy
    uint32_t MsgSize;                // bytes of every message
    RegionPtr<StoRE_QCPool> Pool;    // message cells, tag "QMV56QUE"
    RegionPtr<SupPR_QueueCell> Tail; // newest cell, 0 when empty
    RegionPtr<SupPR_QueueCell> Head; // oldest cell, 0 when empty
};
KOVA_LAYOUT_SIZE(SupPR_Queue, 148);
KOVA_LAYOUT_AT(SupPR_Queue, Cond, 60);
KOVA_LAYOUT_AT(SupPR_Queue, OpenCount, 128);
KOVA_LAYOUT_AT(SupPR_Queue, MsgSize, 132);
KOVA_LAYOUT_AT(SupPR_Queue, Pool, 136);
KOVA_LAYOUT_AT(SupPR_Queue, Tail, 140);
KOVA_LAYOUT_AT(SupPR_Queue, Head, 144);

// Makes queue (148 bytes of region memory, zeroed or left by a last destroy: its mutex must not be in use) an
// empty queue of messages of size bytes with one user, its pool holding count cells at first and growing by
// count. Returns 0; SUPPR_QUEUE_INVALID (null queue, count 0, a size too large for a cell); or the pool
// creation's code (STORE_EQCSTORAGE when the region pool has no room). On failure the record is left zeroed.
KOVA_EXPORT uint32_t SupPR_QueueCreate(SupPR_Queue *queue, uint32_t size, uint32_t count);
// Adds a user to a live queue. Returns 0 or SUPPR_QUEUE_INVALID.
KOVA_EXPORT uint32_t SupPR_QueueOpen(SupPR_Queue *queue);
// Appends a copy of MsgSize bytes at message and wakes the longest waiting reader. Returns 0;
// SUPPR_QUEUE_INVALID; or the quickcell take's code when no cell can be had (STORE_EQCSTORAGE: no region
// storage to grow the pool), the queue then unchanged. The queue has no other limit.
KOVA_EXPORT uint32_t SupPR_QueueWrite(SupPR_Queue *queue, const void *message);
// Takes the oldest message into buffer (MsgSize bytes), waiting without limit while the queue is empty. The
// calling process needs a nonzero application-server id and a running event responder, as every condition
// wait does. Returns 0, SUPPR_QUEUE_INVALID, or a failure code of the wait (the queue's mutex released). No
// region storage for the waiter element abends the task (A561); the queue's mutex is released before the
// abend leaves, as it is for a cancel.
KOVA_EXPORT uint32_t SupPR_QueueRead(SupPR_Queue *queue, void *buffer);
// Takes one user away; the last frees the pool with every message still queued, ends the mutex and the
// condition and zeroes the record. Readers still waiting then halt the region (U5701). Returns 0 or
// SUPPR_QUEUE_INVALID.
KOVA_EXPORT uint32_t SupPR_QueueDestroy(SupPR_Queue *queue);
