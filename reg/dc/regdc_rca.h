// The definition store's records in region memory: entries and their headers, the buckets and class
// databases, the run control in the region control area, use controls, and the store's sections of the task
// control area. Layout only, for the control areas and the readers of the records; the operations are in
// regdc.h.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "platform/toolkit/ombrix.h"
#include "sto/re/store_rca.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

// ---- classes ----
enum : int32_t {
    REGDC_CLASS_CO = 0,
    REGDC_CLASS_FI = 1,
    REGDC_CLASS_PR = 2,
    REGDC_CLASS_RE = 3,
    REGDC_CLASS_TS = 4,
    REGDC_CLASS_TE = 5,
    REGDC_CLASS_TR = 6,
    REGDC_CLASS_TD = 7,
    REGDC_CLASS_XA = 8,
    REGDC_CLASS_US = 9,
    REGDC_CLASS_MO = 10,
    REGDC_CLASS_JO = 11,
    REGDC_CLASS_LI = 12,
    REGDC_CLASS_GA = 13,
    REGDC_CLASS_OD = 14,
    REGDC_CLASS_SS = 17,
    REGDC_CLASS_GS = 18,
    REGDC_CLASS_SC = 19,
    REGDC_CLASS_COUNT = 15, // run-time classes 0 to 14
    REGDC_CLASS_MAX = 20,   // every class number, stanza-only ones included
};

#define REGDC_KEY_MAX 64     // the longest key of any class
#define REGDC_KEY_COMPARE 12 // keys of one class compare over at most this many bytes
#define REGDC_USE_SIGNATURE "QMV34USE"
#define REGDC_RCA_SIGNATURE "QMV34RCA"

// ---- entries and class databases (region pool) ----
struct RegDC_HashEntry;

// The store's header at the start of every entry. The attribute tables address an entry's fields by offset
// from its start, so the header is exactly 160 bytes and the key starts at byte 160.
struct RegDC_Private_t {
    char Signature[8];   // the class's entry signature, the block's storage tag
    RegionPtr<char> Key; // the key at byte 160 of this entry
    SupPR_Mutex Mutex;   // entry lock, crucial
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV3403M");
    drav_Thread HoldingThread; // kernel thread id of the holder for update, 0 when none
    SupPR_Cond Cond;           // the wait controls' condition
    uint16_t RecordUseCount;   // task-level uses
    uint16_t StanzaLength;     // stanza length in the file last read or amended
    RegionPtr<RegDC_HashEntry> HashEntry;
    RegionPtr<RegDC_Private_t> Next; // the bucket's chain, ascending keys
    RegionAddr Copy;                 // the private copy of a commit-mode hold, or null
};
KOVA_LAYOUT_SIZE(RegDC_Private_t, 160);
KOVA_LAYOUT_AT(RegDC_Private_t, Key, 8);
KOVA_LAYOUT_AT(RegDC_Private_t, Mutex, 12);
KOVA_LAYOUT_AT(RegDC_Private_t, HoldingThread, 72);
KOVA_LAYOUT_AT(RegDC_Private_t, Cond, 76);
KOVA_LAYOUT_AT(RegDC_Private_t, RecordUseCount, 144);
KOVA_LAYOUT_AT(RegDC_Private_t, HashEntry, 148);
KOVA_LAYOUT_AT(RegDC_Private_t, Copy, 156);
#define REGDC_PRIVATE_SIZE 160 // the entry header; the key follows at this offset
#define REGDC_KEY_OFFSET REGDC_PRIVATE_SIZE

// The fields every grouped class's entry starts with: the store's header, the normalised key (KeyLength bytes
// with its terminator), then the attributes each such class's table opens with (REGDC_COMMON_ROWS).
#define REGDC_ENTRY_HEAD(KeyLength)                                                                          \
    RegDC_Private_t Header;                                                                                  \
    char Key[KeyLength];                                                                                     \
    char GroupName[9];                                                                                       \
    uint32_t ActivateOnStartup;                                                                              \
    char ResourceDescription[31];                                                                            \
    uint16_t AmendCounter;                                                                                   \
    uint32_t Permanent

// Statistics items of a bucket, by index.
enum : uint32_t {
    REGDC_STAT_INSERT = 0,
    REGDC_STAT_GETRUN = 1,
    REGDC_STAT_GETPTR = 2,
    REGDC_STAT_DELTA = 3,
    REGDC_STAT_DELTAUSE = 4,
    REGDC_STAT_USE = 5,
    REGDC_STAT_UNUSED = 6,
    REGDC_STAT_EXCLUSIVE = 7,
    REGDC_STAT_DELETE = 8,
    REGDC_STAT_BROWSESTART = 9,
    REGDC_STAT_BROWSENEXT = 10,
    REGDC_STAT_ENTRIES = 11,
    REGDC_STAT_PEAK = 12,
    REGDC_STAT_ITEMS = 13,
};

// A bucket. Its mutex guards every other field, the chain and the chain links of its entries, except that
// a pin is dropped and a count is counted by an atomic step without it.
struct RegDC_HashEntry {
    SupPR_Mutex Mutex; // crucial
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV3401M");
    uint16_t HashUseCount; // pins: inserts and deletes wait until 0; changed by atomic steps
    uint16_t PinWaiters;   // REGDC_PINWAITERS_* flags, one atomic word with HashUseCount
    SupPR_Cond FreeCond;   // inserts and deletes waiting for HashUseCount 0
    RegionPtr<RegDC_Private_t> Chain;
    StoRE_StatsItem Stats[REGDC_STAT_ITEMS]; // Keep is 1 for the two levels
};
KOVA_LAYOUT_SIZE(RegDC_HashEntry, 344);
// PinWaiters: an insert or delete may wait on FreeCond (a drop to 0 wakes it); a delete is changing the
// chain. While either is set, a lookup pins the bucket under its mutex instead of without it.
enum : uint16_t { REGDC_PINWAITERS_QUEUED = 1, REGDC_PINWAITERS_CLOSED = 2 };
KOVA_LAYOUT_AT(RegDC_HashEntry, FreeCond, 64);
KOVA_LAYOUT_AT(RegDC_HashEntry, Chain, 132);

// One class's hash table: this header and its buckets in one region block, never freed.
struct RegDC_ClassDB {
    char Signature[8]; // the class-database tag
    uint32_t TableEntries;
    uint32_t RecordLength;      // every entry's size, header included
    RegDC_HashEntry Buckets[1]; // TableEntries of them
};
KOVA_LAYOUT_AT(RegDC_ClassDB, Buckets, 16);
#define REGDC_CLASSDB_SIZE(n) (16u + 344u * uint32_t(n))

struct RegDC_UseControl_t;

// The run control in the region control area; zero until RegDC_Initialise.
struct RegDC_RCARunControl {
    char Signature[8];                                   // "QMV34RCA"
    RegionPtr<RegDC_ClassDB> ClassDB[REGDC_CLASS_COUNT]; // null while a class has none
    SupPR_Mutex Mutex;                                   // crucial for the classes that need it
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV3402M");
    RegionPtr<StoRE_QCPool> UseControlPool; // "QMV34UES"
};
KOVA_LAYOUT_SIZE(RegDC_RCARunControl, 132);
KOVA_LAYOUT_AT(RegDC_RCARunControl, Mutex, 68);
KOVA_LAYOUT_AT(RegDC_RCARunControl, UseControlPool, 128);

// ---- use controls ----
enum : int32_t {
    REGDC_USETYPE_RECORD = 0, // a use of one entry
    REGDC_USETYPE_HASH = 1,   // the pin of an insert in progress on one bucket
    REGDC_USETYPE_HOLD = 2,   // a pointer hold, so that a task that ends without its delta is undone
    REGDC_USETYPE_PINNED = 3, // a use whose exclusive run waits for the entry lock on a pin of its bucket
    REGDC_USETYPE_KEPT = 4,   // a kept hold (RegDC_HoldKept): the entry lock alone, in the task's own cell
};

// One cell of the use-control pool, on the task's list (newest first).
struct RegDC_UseControl_t {
    char Signature[8]; // "QMV34USE" while in use
    RegionPtr<RegDC_UseControl_t> Prev;
    RegionPtr<RegDC_UseControl_t> Next;
    int32_t Type;       // REGDC_USETYPE_*
    uint32_t HashIndex; // a bucket use: its bucket
    int32_t Class;
    char Key[REGDC_KEY_MAX + 1];
    uint8_t Locked;   // 1 while RegDC_LockUsedIEntry holds the entry (its use is out of the count)
    uint8_t Own;      // 1: the task's own cell in TCA_Task (a hold's), never given to the pool
    uint8_t Unlisted; // 1: an own cell's claim kept on no list (a quick use or a quick hold)
    RegionPtr<RegDC_Private_t> IEntry; // a record use or hold: the entry; a bucket use: null
};
KOVA_LAYOUT_SIZE(RegDC_UseControl_t, 100);
KOVA_LAYOUT_AT(RegDC_UseControl_t, Type, 16);
KOVA_LAYOUT_AT(RegDC_UseControl_t, Key, 28);
KOVA_LAYOUT_AT(RegDC_UseControl_t, IEntry, 96);

// A browse position, one per class, in the task's part of the task control area.
struct RegDC_BrowseCursor_t {
    int32_t Active;
    int32_t Started;
    char LastKey[REGDC_KEY_MAX + 1];
    uint8_t Reserved_73[3];
    uint32_t BucketIndex;
};
KOVA_LAYOUT_SIZE(RegDC_BrowseCursor_t, 80);

// The store's section of TCA_Task: cleared with it at every task end.
struct RegDC_TCATask {
    RegionPtr<RegDC_UseControl_t> UseList;
    RegDC_BrowseCursor_t Cursors[REGDC_CLASS_COUNT];
};
KOVA_LAYOUT_SIZE(RegDC_TCATask, 1204);

// An inactive cursor is all zero (a browse's start and end zero it whole), so the task's end clears only the
// active ones.
inline void RegDC_ClearCursors(RegDC_TCATask &task) {
    for (RegDC_BrowseCursor_t &cursor : task.Cursors)
        if (cursor.Active != 0) cursor = RegDC_BrowseCursor_t{};
}

// Callback slots of a process's copy, in order.
enum : uint32_t {
    REGDC_CB_PROCESSINSERT = 0,
    REGDC_CB_POSTINSERT = 1,
    REGDC_CB_VALIDDELETE = 2,
    REGDC_CB_PROCESSDELETE = 3,
    REGDC_CB_PROCESSDELTA = 4,
    REGDC_CB_INTROSPECT = 5,
    REGDC_CB_IENTRYINTROSPECT = 6,
    REGDC_CB_DUMPCALLBACK = 7,
    REGDC_CB_COUNT = 8,
};

// The store's section of TCAPerm. ClassCallbacks hold function tokens (base/functoken.h), 0 for an
// empty slot: an address would differ between processes and not fit the 32-bit word.
struct RegDC_TCAPerm {
    drav_Mutex UseListMutex; // guards the use lists this process touches
    uint32_t ClassCallbacks[REGDC_CLASS_COUNT][REGDC_CB_COUNT];
};
KOVA_LAYOUT_SIZE(RegDC_TCAPerm, 504);
