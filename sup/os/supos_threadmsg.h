// Thread messages between the processes of a region: a thread that runs a message loop owns a mailbox, an
// abstract Unix datagram socket named from the region and its kernel thread id, and any thread of any process
// of the region posts {message, wparam, lparam} to it without blocking. Abstract sockets carry no file
// permissions, so the receiver checks every datagram's sender: only its own user (or root) gets through.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Results; each stores the system error number through the error argument when one is given.
enum : uint32_t {
    SUPOS_THREADMSG_FAILED = 0x1D20000Eu, // a system call failed
    SUPOS_THREADMSG_NO_QUEUE =
        0x1D200040u,                    // the thread has no mailbox: not yet, no longer, or no such thread
    SUPOS_THREADMSG_FULL = 0x1D200041u, // the mailbox stayed full: messages wait in it unread
    SUPOS_THREADMSG_NO_REGION = 0x1D200042u, // this process has no region name (SupPR_InitNames)
};

// One message as the receiver gets it. On the wire it is 20 bytes: the three fields in this order,
// little-endian, without padding.
struct SupOS_ThreadMessage {
    uint32_t Message;
    uint64_t WParam;
    uint64_t LParam;
};

// Gives the calling thread its mailbox, "\0kova.tmq.<region>.<thread id>", unless it has one. The mailbox is
// closed when the thread ends (or by SupOS_ThreadMsgDestroy), so a reused thread id never finds a stale one.
// Returns 0, SUPOS_THREADMSG_NO_REGION or SUPOS_THREADMSG_FAILED (also when another socket holds the name).
uint32_t SupOS_ThreadMsgCreate(int32_t *error);
// Posts a message to thread `thread`'s mailbox in this region without waiting for it to be read. A full
// mailbox is retried for a few milliseconds. Returns 0, SUPOS_THREADMSG_NO_QUEUE, SUPOS_THREADMSG_FULL,
// SUPOS_THREADMSG_NO_REGION or SUPOS_THREADMSG_FAILED. Any thread may post; none needs a mailbox of its own.
uint32_t SupOS_ThreadMsgPost(uint32_t thread, uint32_t message, uint64_t wparam, uint64_t lparam,
                             int32_t *error);
// Waits for the next message of the calling thread's mailbox (not a cancellation point) and stores it.
// Datagrams of another user, or that are not messages, are dropped unseen (the first drop of a mailbox is
// said on the service log). Returns 0, SUPOS_THREADMSG_NO_QUEUE (the thread has no mailbox) or
// SUPOS_THREADMSG_FAILED.
uint32_t SupOS_ThreadMsgGet(SupOS_ThreadMessage *message, int32_t *error);
// Closes the calling thread's mailbox, if it has one; posts to it then find no queue.
void SupOS_ThreadMsgDestroy(void);
// Removes every mailbox of this process's region: for the main process that claims a region whose last
// processes died, before any thread of the region has a mailbox.
void SupOS_ThreadMsgRemoveAll(void);
