// The XP transport's records in region memory: the region-wide anchor (reached through the communications
// section's XData word), one listener anchor per process that acted as a listener, the sessions (ICBs, cells
// of a quickcell pool) with their two 9-entry queues, the handle that names a session, and the entries of the
// XD directory of TCP/IP connections. Layout only: com/su keeps and changes them under the mutexes named
// here.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sto/re/store.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

// A node of the key-ordered tree, the first member of every block kept in one.
struct ComSU_TreeNode_t {
    uint32_t Side; // 0 root, 1 left child of its parent, 2 right child
    RegionPtr<ComSU_TreeNode_t> Parent;
    RegionPtr<ComSU_TreeNode_t> Left;
    RegionPtr<ComSU_TreeNode_t> Right;
    RegionPtr<const void> Key;
};
KOVA_LAYOUT_SIZE(ComSU_TreeNode_t, 20);

struct ComSU_XPICB_t;
struct ComSU_XDEntry_t;
struct ComSU_XDPingBlock_t;

// One slot of a session queue: the sender's flags, the length and the buffer.
struct ComSU_XPQueueEntry_t {
    uint16_t Flags;
    uint16_t Reserved_2;
    uint32_t Length;
    RegionAddr Buffer;
};
KOVA_LAYOUT_SIZE(ComSU_XPQueueEntry_t, 12);

#define COMSU_XP_QUEUE_SLOTS 9

// A listener anchor "QMV30XLD": one per process that acted as a listener, never freed while the region runs.
struct ComSU_XPListenerAnchor_t {
    char Tag[8];
    uint32_t Pid;
    SupPR_Mutex WaitAnyMutex; // crucial: the wait-any chain
    SUPPR_MUTEX_SIGNATURE(WaitAnyMutex, "QMV3008M");
    SupPR_Cond WaitAnyCond; // kept in the record; the listener's threads sleep on WaitAnyPosts
    RegionPtr<ComSU_XPICB_t> ChainHead;
    RegionPtr<ComSU_XPICB_t> ChainTail;
    SupPR_Mutex TreeMutex; // crucial: the session tree and Serial
    SUPPR_MUTEX_SIGNATURE(TreeMutex, "QMV3009M");
    RegionPtr<ComSU_TreeNode_t> Root;
    uint32_t Kind;   // 1: a TCP/IP listener, whose partners' receives are limited
    uint32_t Serial; // the last serial number given out
    RegionPtr<ComSU_XPListenerAnchor_t> Next;
    uint32_t Kept; // sessions of this anchor kept open after their conversation ended (atomic)
    // The listener's threads sleep on WaitAnyPosts, which a notice for a sleeper changes (atomic both).
    uint32_t WaitAnyPosts;
    uint32_t WaitAnySleepers;
};
KOVA_LAYOUT_SIZE(ComSU_XPListenerAnchor_t, 236);
KOVA_LAYOUT_AT(ComSU_XPListenerAnchor_t, WaitAnyCond, 72);
KOVA_LAYOUT_AT(ComSU_XPListenerAnchor_t, ChainHead, 140);
KOVA_LAYOUT_AT(ComSU_XPListenerAnchor_t, TreeMutex, 148);
KOVA_LAYOUT_AT(ComSU_XPListenerAnchor_t, Root, 208);
KOVA_LAYOUT_AT(ComSU_XPListenerAnchor_t, Next, 220);

// The 16-byte key of a session; its first 12 bytes name the conversation, the serial makes it unique.
struct ComSU_XPKey_t {
    uint32_t ListenerPid;
    int32_t ConnectionId;
    uint32_t SessionId;
    uint32_t Serial; // 0 while the cell is free or closed
};
KOVA_LAYOUT_SIZE(ComSU_XPKey_t, 16);

// One direction of a session: what one side sends and the other receives.
struct ComSU_XPQueue_t {
    ComSU_XPQueueEntry_t Entries[COMSU_XP_QUEUE_SLOTS];
    uint16_t Put;  // the next free slot
    uint16_t Take; // the next slot to deliver; both go back to 0 when the queue is drained
    uint32_t Waiters;
    uint32_t SendLock;
    uint32_t RecvLock;
};
KOVA_LAYOUT_SIZE(ComSU_XPQueue_t, 124);

// A session "QMV30XPI". Queue A carries what the opener sends, queue B what the other side sends.
struct ComSU_XPICB_t {
    ComSU_TreeNode_t Node; // while the cell is free its first word links the pool's free list
    char Tag[8];
    uint32_t OpenerPid;
    SupPR_Mutex Mutex; // crucial: every field below
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV3006M");
    SupPR_Cond CondA;   // readers of queue A
    SupPR_Cond CondB;   // readers of queue B
    uint16_t TurnState; // 32 open, 16 once a send asked for the partner's turn
    uint16_t Ended;     // 1 while kept open after a conversation's last buffer, for the next one
    ComSU_XPKey_t Key;
    uint32_t ClosePending;
    uint32_t AdoptingServer; // the process id of a server that took the session over, 0 while none
    ComSU_XPQueue_t A;
    ComSU_XPQueue_t B;
    uint32_t OnChain;
    RegionPtr<ComSU_XPICB_t> ChainNext;
    RegionPtr<ComSU_XPListenerAnchor_t> Anchor;
    // Our own words in the reserved tail: senders that wait for the wait-any taker, and the word they sleep
    // on, which the taker steps once it takes the session off the chain.
    uint32_t ChainWaiters;
    uint32_t ChainTurn;
    uint32_t Reserved_524;
};
KOVA_LAYOUT_SIZE(ComSU_XPICB_t, 528);
KOVA_LAYOUT_AT(ComSU_XPICB_t, Tag, 20);
KOVA_LAYOUT_AT(ComSU_XPICB_t, Mutex, 32);
KOVA_LAYOUT_AT(ComSU_XPICB_t, CondA, 92);
KOVA_LAYOUT_AT(ComSU_XPICB_t, CondB, 160);
KOVA_LAYOUT_AT(ComSU_XPICB_t, TurnState, 228);
KOVA_LAYOUT_AT(ComSU_XPICB_t, Key, 232);
KOVA_LAYOUT_AT(ComSU_XPICB_t, ClosePending, 248);
KOVA_LAYOUT_AT(ComSU_XPICB_t, A, 256);
KOVA_LAYOUT_AT(ComSU_XPICB_t, A.Put, 364);
KOVA_LAYOUT_AT(ComSU_XPICB_t, A.Waiters, 368);
KOVA_LAYOUT_AT(ComSU_XPICB_t, B, 380);
KOVA_LAYOUT_AT(ComSU_XPICB_t, B.RecvLock, 500);
KOVA_LAYOUT_AT(ComSU_XPICB_t, OnChain, 504);
KOVA_LAYOUT_AT(ComSU_XPICB_t, Anchor, 512);

// The handle of a session, passed by value: valid while Serial equals the ICB's.
struct ComSU_XPHandle_t {
    RegionPtr<ComSU_XPICB_t> ICB;
    uint32_t Serial;
    uint32_t ListenerPid;
};
KOVA_LAYOUT_SIZE(ComSU_XPHandle_t, 12);

// An entry of the directory of TCP/IP connections "QMV30XDE" (a transport buffer).
struct ComSU_XDEntry_t {
    char Tag[8]; // eight blanks once deleted
    uint32_t ListenerPid;
    int32_t ConnectionId;
    char SysId[5];
    uint8_t Silent; // a receive's notice that the partner does not answer is out, until one answers again
    uint8_t Reserved_22[2];
    uint32_t ListenerRecorded;
    uint32_t ClientInstall;
    RegionPtr<ComSU_XDPingBlock_t> PingBlock;
    RegionPtr<ComSU_XDEntry_t> Next;
};
KOVA_LAYOUT_SIZE(ComSU_XDEntry_t, 40);
KOVA_LAYOUT_AT(ComSU_XDEntry_t, ListenerRecorded, 24);
KOVA_LAYOUT_AT(ComSU_XDEntry_t, Next, 36);

// A pending client ping of one connection "QMV30XDP", hung on its directory entry; its mutex is taken
// inside the directory's.
struct ComSU_XDPingBlock_t {
    char Tag[8];
    SupPR_Mutex Mutex; // noncrucial
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV30XDM");
    SupPR_Cond Cond;
    uint32_t Answered;
    uint32_t Alive;
    uint32_t Released; // 1 once the directory entry went
    int32_t Waiters;
};
KOVA_LAYOUT_SIZE(ComSU_XDPingBlock_t, 152);
KOVA_LAYOUT_AT(ComSU_XDPingBlock_t, Cond, 68);
KOVA_LAYOUT_AT(ComSU_XDPingBlock_t, Answered, 136);
KOVA_LAYOUT_AT(ComSU_XDPingBlock_t, Waiters, 148);

// The region-wide transport anchor "QMV30XGD".
struct ComSU_XData_t {
    char Tag[8];
    SupPR_Mutex AnchorMutex; // crucial: the chain of listener anchors
    SUPPR_MUTEX_SIGNATURE(AnchorMutex, "QMV3003M");
    RegionPtr<ComSU_XPListenerAnchor_t> Anchors;
    SupPR_Mutex XDMutex; // crucial: the directory and its entries' fields
    SUPPR_MUTEX_SIGNATURE(XDMutex, "QMV3004M");
    RegionPtr<ComSU_XDEntry_t> XDHead;
    RegionPtr<StoRE_QCPool> ICBPool;
};
KOVA_LAYOUT_SIZE(ComSU_XData_t, 140);
KOVA_LAYOUT_AT(ComSU_XData_t, Anchors, 68);
KOVA_LAYOUT_AT(ComSU_XData_t, XDHead, 132);

// The head our transport keeps in front of every transport buffer, so that the buffers a process held when it
// died can be found and freed: the block's storage tag, by which they are found among the region pool's
// blocks, and the holder's process id (0 while a session or the region holds it). Callers see only the bytes
// after it.
struct ComSU_XPBufHead_t {
    char Tag[8];    // COMSU_XPBUF_TAG, written by region storage
    uint32_t Magic; // COMSU_XPBUF_MAGIC while the buffer lives
    uint32_t Holder;
};
KOVA_LAYOUT_SIZE(ComSU_XPBufHead_t, 16);
#define COMSU_XPBUF_MAGIC 0x58504246u
#define COMSU_XPBUF_TAG "QMV30XPB"
