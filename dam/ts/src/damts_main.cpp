// Main-storage queues: each item a slot of the queue's chunks of small items or a task-shared block of its
// own, chained in item order from the anchor in the queue's private part, so that every process sees them,
// and found by number through the queue's index. Appends go through the anchor's Prev; READQ NEXT continues
// after the queue's one read cursor, which all readers share.
#include "dam/ts/src/damts_int.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sto/re/store_taskshcache.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace damts;

constexpr const char *ITEM_TAG = "QMV23MIS";

uint32_t blockSize(uint16_t length) {
    return DAMTS_MAIN_ITEM_HEADER + length + 1u;
}

constexpr const char *INDEX_TAG = "QMV23MIX";
constexpr uint32_t INDEX_HEADER = 8;
constexpr uint16_t INDEX_FIRST_SLOTS = 64;

RegionPtr<DamTS_MainItem> *slots(DamTS_Private *p) {
    return reinterpret_cast<RegionPtr<DamTS_MainItem> *>(static_cast<uint8_t *>(p->ItemIndex.get()) +
                                                         INDEX_HEADER);
}

// The index's word of item itemNo, or null when the index has no room for it.
RegionPtr<DamTS_MainItem> *slotOf(DamTS_Private *p, uint16_t itemNo) {
    return p->ItemIndex && itemNo >= 1 && itemNo <= p->IndexSlots ? &slots(p)[itemNo - 1] : nullptr;
}

// Gives the index room for item itemNo: doubled when full, up to the most items a queue has. False when the
// pool has no room (the index as it was).
bool indexRoomFor(DamTS_Private *p, uint16_t itemNo) {
    if (itemNo <= p->IndexSlots) return true;
    uint32_t want = p->IndexSlots == 0 ? INDEX_FIRST_SLOTS : uint32_t(p->IndexSlots) * 2;
    if (want > DAMTS_MAX_ITEMS) want = DAMTS_MAX_ITEMS;
    if (want < itemNo) want = itemNo;
    const uint32_t size = INDEX_HEADER + want * uint32_t(sizeof(RegionPtr<DamTS_MainItem>));
    void *block = p->ItemIndex.get();
    const uint32_t rc = block == nullptr ? StoRE_TaskSharedAllocate(size, INDEX_TAG, &block, 0, COMPONENT)
                                         : StoRE_TaskShReallocate(&block, size);
    if (rc != QMV_OK) return false;
    p->ItemIndex = block;
    p->IndexSlots = uint16_t(want);
    return true;
}

// Item itemNo through the index; a queue whose index lacks it (the self-check renumbered its chain) is
// walked from its first item.
DamTS_MainItem *itemAt(DamTS_Private *p, uint16_t itemNo) {
    RegionPtr<DamTS_MainItem> *slot = slotOf(p, itemNo);
    DamTS_MainItem *item = slot != nullptr ? slot->get() : nullptr;
    if (item == nullptr || item->ItemNumber != itemNo) {
        item = p->MainItems.Next;
        for (uint16_t i = 1; i < itemNo; ++i)
            item = item->Next;
        if (slot != nullptr) *slot = item;
    }
    if (item->ItemNumber != itemNo)
        SUPER_ABEND_TASK("item->ItemNumber == itemNo", COMPONENT, 2350,
                         "Inconsistancy detected in Main Queue database data");
    return item;
}

// Copies the item out: in SET mode (*buffer null) hands back its data's address, else copies at most
// bufferLength bytes.
void copyOut(DamTS_MainItem *item, void **buffer, uint16_t bufferLength, uint32_t *recordLength) {
    if (*buffer == nullptr)
        *buffer = itemData(item);
    else
        std::memcpy(*buffer, itemData(item), item->Length < bufferLength ? item->Length : bufferLength);
    *recordLength = item->Length;
}

uint32_t storageFailure(uint32_t msn) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV023092E, msn);
    SupER_StoreAbend(SupER_StrToAb("A23S", 0));
    return QMV_ABEND;
}

constexpr const char *CHUNK_TAG = "QMV23MIC";
// An item whose slot is larger keeps a block of its own. A queue's chunks double from the first size to the
// largest, so that a queue of a few items holds little more than they need.
constexpr uint32_t CHUNK_SLOT_MOST = 256;
constexpr uint32_t CHUNK_FIRST = 512;
constexpr uint32_t CHUNK_LARGEST = 4096;

uint32_t slotSize(uint16_t length) {
    return (blockSize(length) + 3u) & ~3u;
}

// A slot of bytes in the queue's newest chunk, a new chunk made when that has no room. Only the chunk's
// header comes cleared: the slot gets its tag and its last word zeroed (the item's spare byte and the pad
// to the next slot), and linking the item writes the rest of it.
uint32_t chunkSlot(DamTS_Private *p, uint32_t bytes, void **slot) {
    DamTS_ItemChunk *c = p->Chunks.get();
    if (c == nullptr || c->Size - c->Used < bytes) {
        const uint32_t size = c == nullptr ? CHUNK_FIRST : std::min(c->Size * 2, CHUNK_LARGEST);
        void *block = nullptr;
        if (const uint32_t rc =
                StoRE_TaskSharedAllocateHead(size, CHUNK_TAG, &block, COMPONENT, sizeof(DamTS_ItemChunk));
            rc != QMV_OK)
            return rc;
        auto *made = static_cast<DamTS_ItemChunk *>(block);
        made->Next = c;
        made->Size = size;
        made->Used = sizeof *made;
        p->Chunks = made;
        c = made;
    }
    uint8_t *at = reinterpret_cast<uint8_t *>(c) + c->Used;
    c->Used += bytes;
    std::memcpy(at, DAMTS_CHUNK_ITEM_TAG, 8);
    std::memset(at + bytes - 4, 0, 4); // a slot ends at most 4 bytes behind its item's data
    *slot = at;
    return QMV_OK;
}

// Room for item itemNo: in the index, and a slot of the queue's chunks for a small item (one allocation for
// many), else its block from the thread's cache, since a server writes items of a few sizes often. No wait:
// the no-space wait is temporary storage's own, with the transaction's time-out.
uint32_t itemRoom(DamTS_Private *p, uint16_t itemNo, uint16_t length, void **block) {
    if (!indexRoomFor(p, itemNo)) return DAMTS_NO_SPACE;
    uint32_t rc = STORE_ENOSTORAGE;
    // A pool without room for a chunk may still have it for the item alone.
    if (slotSize(length) <= CHUNK_SLOT_MOST) rc = chunkSlot(p, slotSize(length), block);
    if (rc == STORE_ENOSTORAGE)
        rc = StoRE_TaskSharedAllocateBatched(blockSize(length), ITEM_TAG, block, COMPONENT);
    if (rc == STORE_ENOSTORAGE) return DAMTS_NO_SPACE;
    if (rc == QMV_ABEND) return QMV_ABEND;
    if (rc != QMV_OK) return storageFailure(2352);
    return 0;
}

// Links block as item itemNo at the chain's end.
void linkItem(DamTS_Private *p, void *block, uint16_t itemNo, const void *From, uint16_t Length) {
    auto *item = static_cast<DamTS_MainItem *>(block);
    item->ItemNumber = itemNo;
    std::memcpy(itemData(item), From, Length);
    item->Length = Length;
    DamTS_MainItem *last = p->MainItems.Prev;
    item->Next = &p->MainItems;
    item->Prev = last;
    last->Next = item;
    p->MainItems.Prev = item;
    slots(p)[itemNo - 1] = item;
}

void outOfStep() {
    SUPER_ABEND_TASK("*ItemNo == p->RecoverableFields.RealItemCount", COMPONENT, 2351,
                     "Main Queue Item Number out of step with database");
}

} // namespace

namespace damts {

uint32_t MainAppend(RegTS_IEntry *e, const void *From, uint16_t Length, uint16_t *ItemNo) {
    DamTS_Private *p = privateOf(e);
    *ItemNo = uint16_t(p->MainItems.Prev->ItemNumber + 1);
    if (*ItemNo != p->RecoverableFields.RealItemCount) outOfStep();
    void *block = nullptr;
    if (const uint32_t rc = itemRoom(p, *ItemNo, Length, &block); rc != 0) return rc;
    linkItem(p, block, *ItemNo, From, Length);
    return 0;
}

uint32_t MainUpdate(RegTS_IEntry *e, uint16_t ItemNo, const void *From, uint16_t Length) {
    DamTS_Private *p = privateOf(e);
    DamTS_MainItem *item = itemAt(p, ItemNo);
    if (Length > item->Length) {
        // An item of a chunk grows into a block of its own, so that rewrites never take more of the chunks.
        void *block = inChunk(item) ? nullptr : item;
        const uint32_t rc = block == nullptr
                                ? StoRE_TaskSharedAllocate(blockSize(Length), ITEM_TAG, &block, 0, COMPONENT)
                                : StoRE_TaskShReallocate(&block, blockSize(Length));
        if (rc == STORE_ENOSTORAGE) return DAMTS_NO_SPACE;
        if (rc != QMV_OK) return storageFailure(2353);
        auto *moved = static_cast<DamTS_MainItem *>(block);
        if (inChunk(item)) {
            moved->Next = item->Next;
            moved->Prev = item->Prev;
            moved->ItemNumber = item->ItemNumber;
        }
        if (moved != item) {
            ItemChange change(p);
            moved->Prev->Next = moved;
            moved->Next->Prev = moved;
            if (p->ReadCursor.get() == item) p->ReadCursor = moved;
            if (RegionPtr<DamTS_MainItem> *slot = slotOf(p, ItemNo)) *slot = moved;
            item = moved;
        }
    }
    ItemChange change(p);
    std::memcpy(itemData(item), From, Length);
    item->Length = Length;
    return 0;
}

uint32_t MainReadItem(RegTS_IEntry *e, uint16_t ItemNo, void **BufferP, uint16_t BufferLength,
                      uint32_t *RecordLength) {
    DamTS_Private *p = privateOf(e);
    DamTS_MainItem *item = itemAt(p, ItemNo);
    copyOut(item, BufferP, BufferLength, RecordLength);
    p->ReadCursor = item;
    return 0;
}

uint32_t MainReadNext(RegTS_IEntry *e, void **BufferP, uint16_t BufferLength, uint32_t *RecordLength) {
    DamTS_Private *p = privateOf(e);
    DamTS_MainItem *candidate = p->ReadCursor ? p->ReadCursor->Next.get() : p->MainItems.Next.get();
    if (candidate == &p->MainItems) return DAMTS_INVALID_ITEM;
    p->ReadCursor = candidate;
    copyOut(candidate, BufferP, BufferLength, RecordLength);
    return 0;
}

bool freeItems(DamTS_Private *p) {
    DamTS_MainItem *anchor = &p->MainItems;
    bool freed = true;
    for (DamTS_MainItem *item = anchor->Prev; item != anchor;) {
        DamTS_MainItem *prev = item->Prev;
        if (!inChunk(item) && StoRE_TaskSHFree(item) != QMV_OK) freed = false;
        item = prev;
    }
    anchor->Next = anchor;
    anchor->Prev = anchor;
    p->ReadCursor = nullptr;
    for (DamTS_ItemChunk *c = p->Chunks.get(); c != nullptr;) {
        DamTS_ItemChunk *next = c->Next.get();
        if (StoRE_TaskSHFree(c) != QMV_OK) freed = false;
        c = next;
    }
    p->Chunks = nullptr;
    if (p->ItemIndex && StoRE_TaskSHFree(p->ItemIndex.get()) != QMV_OK) freed = false;
    p->ItemIndex = nullptr;
    p->IndexSlots = 0;
    return freed;
}

void reindex(DamTS_Private *p) {
    uint16_t number = 0;
    for (DamTS_MainItem *item = p->MainItems.Next; item != &p->MainItems && number < DAMTS_MAX_ITEMS;
         item = item->Next)
        if (RegionPtr<DamTS_MainItem> *slot = slotOf(p, ++number)) *slot = item;
}

uint32_t MainDelete(RegTS_IEntry *e) {
    if (!freeItems(privateOf(e)))
        SUPER_ABEND_TASK("freeItems(privateOf(e))", COMPONENT, 2354, "Unable to free Main TSQ storage");
    return 0;
}

uint32_t AppendLocked(RegTS_IEntry *e, const void *From, uint16_t Length, uint16_t *ItemPtr) {
    DamTS_Private *p = privateOf(e);
    if (p->RecoverableFields.RealItemCount >= DAMTS_MAX_ITEMS) return DAMTS_INVALID_ITEM;
    const auto itemNo = uint16_t(p->RecoverableFields.RealItemCount + 1);
    if (uint16_t(p->MainItems.Prev->ItemNumber + 1) != itemNo) outOfStep();
    *ItemPtr = itemNo; // a write refused for space still tells the number it would have had
    // The room first, since its storage calls may wait; the change after it is all stores.
    void *block = nullptr;
    if (const uint32_t rc = itemRoom(p, itemNo, Length, &block); rc != 0) return rc;
    ItemChange change(p);
    p->RecoverableFields.RealItemCount = itemNo;
    linkItem(p, block, itemNo, From, Length);
    return 0;
}

uint32_t RewriteLocked(RegTS_IEntry *e, const void *From, uint16_t Length, uint16_t *ItemPtr) {
    const uint16_t itemNo = *ItemPtr;
    if (itemNo == 0 || itemNo > privateOf(e)->RecoverableFields.RealItemCount) return DAMTS_INVALID_ITEM;
    return MainUpdate(e, itemNo, From, Length);
}

uint32_t ReadLocked(RegTS_IEntry *e, uint16_t ItemNo, void **BufferP, uint16_t BufferSize,
                    uint16_t *ReadLength) {
    const bool set = *BufferP == nullptr;
    uint32_t length = 0;
    void *data = set ? nullptr : *BufferP;
    uint32_t rc;
    if (ItemNo > privateOf(e)->RecoverableFields.RealItemCount)
        rc = DAMTS_INVALID_ITEM;
    else if (ItemNo == 0)
        rc = MainReadNext(e, &data, BufferSize, &length);
    else
        rc = MainReadItem(e, ItemNo, &data, BufferSize, &length);
    if (rc != 0) return rc;
    *ReadLength = uint16_t(length);
    if (set) {
        DamTS_TSQMgtData *t = DamTS_TaskData();
        rc = GrowSetBuffer(&t->SetBuffer, length, 1, &t->SetBufferSize, nullptr);
        if (rc == 0) {
            uint8_t *to = static_cast<uint8_t *>(t->SetBuffer.get()) + DAMTS_BUFFER_DATA;
            std::memcpy(to, data, length);
            *BufferP = to;
        }
    } else if (length > BufferSize) {
        rc = DAMTS_LENGTH_ERROR;
    }
    return rc;
}

uint32_t CountedWrite(uint32_t rc) {
    if (rc == QMV_ABEND || rc == DAMTS_INVALID_ITEM) return rc;
    count(DAMTS_STAT_MAIN_WRITES);
    if (rc == DAMTS_NO_SPACE) count(DAMTS_STAT_NOSPACE);
    return rc;
}

uint32_t CountedRewrite(uint32_t rc) {
    if (rc == QMV_ABEND) return rc;
    count(DAMTS_STAT_MAIN_WRITES);
    if (rc == DAMTS_NO_SPACE) count(DAMTS_STAT_NOSPACE);
    return rc;
}

uint32_t CountedRead(uint32_t rc) {
    if (rc == QMV_ABEND) return rc;
    count(DAMTS_STAT_MAIN_READS);
    return rc;
}

uint32_t WriteMain(RegDC_UseControl_t **Use, const void *From, uint16_t Length, uint16_t *ItemPtr) {
    RegTS_IEntry *e = nullptr;
    uint32_t rc = GetPrivateData(Use, 1, (*Use)->Key, &e);
    if (rc != QMV_OK) return rc;
    rc = AppendLocked(e, From, Length, ItemPtr);
    UnlockPrivate(*Use);
    return CountedWrite(rc);
}

uint32_t RewriteMain(RegDC_UseControl_t **Use, const void *From, uint16_t Length, uint16_t *ItemPtr) {
    RegTS_IEntry *e = nullptr;
    uint32_t rc = GetPrivateData(Use, 0, (*Use)->Key, &e);
    if (rc != QMV_OK) return rc;
    rc = RewriteLocked(e, From, Length, ItemPtr);
    UnlockPrivate(*Use);
    return CountedRewrite(rc);
}

uint32_t ReadMain(RegDC_UseControl_t **Use, uint16_t ItemNo, void **BufferP, uint16_t BufferSize,
                  uint16_t *ReadLength) {
    RegTS_IEntry *e = nullptr;
    uint32_t rc = GetPrivateData(Use, 0, (*Use)->Key, &e);
    if (rc != QMV_OK) return rc;
    rc = ReadLocked(e, ItemNo, BufferP, BufferSize, ReadLength);
    UnlockPrivate(*Use);
    return CountedRead(rc);
}

uint32_t DeleteMain(RegDC_UseControl_t **Use) {
    char key[REGDC_KEY_MAX + 1] = {};
    RegTS_IEntry *e = nullptr;
    const uint32_t rc = GetDeleteAccess(Use, key, &e);
    if (rc != QMV_OK) return rc;
    const bool dynamic = e->DynamicEntry != REGTS_STATUS_TEMPLATE;
    freePrivate(e, true);
    RegTS_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
    count(DAMTS_STAT_MAIN_DELETES);
    countDeleted();
    if (dynamic) RegTS_DeleteRun(key);
    return 0;
}

} // namespace damts
