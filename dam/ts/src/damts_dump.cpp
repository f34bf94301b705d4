// Temporary storage in a dump: the region area and the checkpoint buffers (scope 0), the task's share of the
// task control area and its buffers (scope 1), and each queue's private block with its main items. Blocks are
// reached through their links while the links lie in the pools, else found by their tags; after a fault the
// scope is written once more finding blocks by tag only.
#include "dam/ts/src/damts_int.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "sto/ma/stoma.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

using namespace damts;

enum : uint16_t {
    REC_REGION_START = 0x9F9,
    REC_REGION_END = 0x9FA,
    REC_TASK_START = 0x9FB,
    REC_TASK_END = 0x9FC,
    REC_AREA = 0x9FD,
    REC_CKPT_START = 0x9FE,
    REC_CKPT_BUFFER = 0x9FF,
    REC_TASK_DATA = 0xA00,
    REC_RECORD_BUFFER = 0xA01,
    REC_SET_BUFFER = 0xA02,
    REC_PRIVATE = 0xA03,
    REC_LUW_NEXT = 0xA04,
    REC_MAIN_ITEM = 0xA05,
    REC_ITEM_CHUNK = 0xA06,
};
constexpr uint32_t CKPT_BUFFER_SIZE = 16 + 50 * 64;

bool shared(const void *p, uint32_t length) {
    return StoRE_InRegionStorage(p, length) != 0;
}

bool own(const void *p, uint32_t length) {
    PoolHandle *h = TasTA_MyTCA()->Perm.StoTA.GetmainPoolHandle.get();
    return h != nullptr && StoMA_ChkAddr(p, length, h) != 0;
}

// Every region or task-shared block of tag, each as one record of length bytes.
uint32_t sharedByTag(const char *tag, uint16_t id, uint32_t length) {
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    uint32_t rc = 0;
    while (void *b = StoRE_DoEnumSearch(tag, &cursor))
        if ((rc = InfDU_Write(id, b, length)) != 0) break;
    return rc;
}

// The main items found by their tags: those of blocks of their own, and the chunks of small ones.
uint32_t itemsByTag() {
    if (const uint32_t rc = sharedByTag("QMV23MIS", REC_MAIN_ITEM, DAMTS_MAIN_ITEM_HEADER); rc != 0)
        return rc;
    return sharedByTag("QMV23MIC", REC_ITEM_CHUNK, sizeof(DamTS_ItemChunk));
}

uint32_t ownByTag(const char *tag, uint16_t id, const uint32_t *size) {
    StoTA_EnumCursor cursor{};
    uint32_t rc = 0;
    while (void *b = StoTA_DoEnumSearch(tag, &cursor))
        if ((rc = InfDU_Write(id, b, size != nullptr ? *size : 8)) != 0) break;
    return rc;
}

uint32_t regionPart(bool safe) {
    uint32_t rc = InfDU_Write(REC_REGION_START, nullptr, 0);
    if (rc != 0 || ConCO_RCAptr == nullptr) return rc;
    DamTS_RCA *a = area();
    if (safe || a == nullptr || !shared(a, sizeof *a)) {
        sharedByTag("QMV23RCA", REC_AREA, sizeof(DamTS_RCA));
        InfDU_Write(REC_CKPT_START, nullptr, 0);
        sharedByTag("QMV23BUF", REC_CKPT_BUFFER, CKPT_BUFFER_SIZE);
    } else {
        if ((rc = InfDU_Write(REC_AREA, a, sizeof *a)) != 0) return rc;
        if ((rc = InfDU_Write(REC_CKPT_START, nullptr, 0)) != 0) return rc;
        // A buffer begins with its tag and the next one's address.
        for (auto *b = static_cast<uint8_t *>(a->CkptBufFirst.get()); b != nullptr;) {
            if (!shared(b, CKPT_BUFFER_SIZE)) {
                sharedByTag("QMV23BUF", REC_CKPT_BUFFER, CKPT_BUFFER_SIZE);
                break;
            }
            if (InfDU_Write(REC_CKPT_BUFFER, b, CKPT_BUFFER_SIZE) != 0) break;
            b = static_cast<uint8_t *>(reinterpret_cast<RegionAddr *>(b + 8)->get());
        }
    }
    return InfDU_Write(REC_REGION_END, nullptr, 0);
}

uint32_t buffer(const RegionAddr &b, uint32_t size, const char *tag, uint16_t id) {
    if (!b) return 0;
    if (own(b.get(), size)) return InfDU_Write(id, b.get(), size);
    return ownByTag(tag, id, &size);
}

uint32_t taskPart(bool safe) {
    uint32_t rc = InfDU_Write(REC_TASK_START, nullptr, 0);
    if (rc != 0) return rc;
    DamTS_TSQMgtData *t = DamTS_TaskData();
    if (safe) {
        ownByTag("QMV23SET", REC_RECORD_BUFFER, nullptr);
        ownByTag("QMV23RST", REC_SET_BUFFER, nullptr);
    } else {
        if ((rc = InfDU_Write(REC_TASK_DATA, t, sizeof *t)) != 0) return rc;
        if ((rc = buffer(t->RecordBuffer, t->RecordBufferSize, "QMV23SET", REC_RECORD_BUFFER)) != 0)
            return rc;
        if ((rc = buffer(t->SetBuffer, t->SetBufferSize, "QMV23RST", REC_SET_BUFFER)) != 0) return rc;
    }
    return InfDU_Write(REC_TASK_END, nullptr, 0);
}

uint32_t walk(int32_t scope) {
    return scope == 0 ? regionPart(false) : taskPart(false);
}
uint32_t walkSafe(int32_t scope) {
    return scope == 0 ? regionPart(true) : taskPart(true);
}

thread_local const RegTS_IEntry *dumpedEntry = nullptr; // the entry the guarded walk dumps

uint32_t entryWalk(int32_t safe) {
    DamTS_Private *p = privateOf(dumpedEntry);
    if (safe || !shared(p, sizeof *p)) {
        sharedByTag("QMV23PRV", REC_PRIVATE, sizeof(DamTS_Private));
        if (safe) return itemsByTag();
        return 0;
    }
    uint32_t rc = InfDU_Write(REC_PRIVATE, p, sizeof *p);
    if (rc != 0) return rc;
    if (auto *use = static_cast<RegDC_UseControl_t *>(p->LUWNext.get());
        use != nullptr && shared(use, sizeof *use)) {
        const DamTS_Private *next = privateOf(entryOf(use));
        struct {
            uint32_t Tid[2];
            char Key[10];
            uint8_t Pad[2];
        } record = {};
        if (next != nullptr && shared(next, sizeof *next)) {
            record.Tid[0] = next->LUWTid[0];
            record.Tid[1] = next->LUWTid[1];
        }
        std::memcpy(record.Key, use->Key, sizeof record.Key);
        InfDU_Write(REC_LUW_NEXT, &record, sizeof record);
    }
    for (DamTS_MainItem *item = p->MainItems.Next; item != &p->MainItems; item = item->Next) {
        if (!shared(item, DAMTS_MAIN_ITEM_HEADER) || !shared(item, DAMTS_MAIN_ITEM_HEADER + item->Length + 1))
            return itemsByTag();
        if (InfDU_Write(REC_MAIN_ITEM, item, DAMTS_MAIN_ITEM_HEADER + item->Length + 1) != 0) break;
    }
    return 0;
}

} // namespace

KOVA_EXPORT uint32_t DamTS_Dump(int32_t scope) {
    if (scope != 0 && scope != 1) return SUPER_DUMP_EXCEPTION;
    const uint32_t rc = SupER_GuardedDump(walk, scope);
    if (rc != SUPER_DUMP_EXCEPTION) return rc;
    return SupER_GuardedDump(walkSafe, scope);
}

KOVA_EXPORT uint32_t DamTS_DumpRegData(const char *, void *IEntry) {
    dumpedEntry = static_cast<const RegTS_IEntry *>(IEntry);
    if (privateOf(dumpedEntry) == nullptr) return 0;
    const uint32_t rc = SupER_GuardedDump(entryWalk, 0);
    if (rc != SUPER_DUMP_EXCEPTION) return rc;
    return SupER_GuardedDump(entryWalk, 1);
}
