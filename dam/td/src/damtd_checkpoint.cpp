// Transient data's part of the recovery log's checkpoints: the pointers of every intrapartition queue, and
// their return to the queue definitions when the region starts again.
#include "dam/td/src/damtd_int.h"

#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>
#include <memory>

namespace {

using namespace damtd;

constexpr char CHECKPOINT_TAG[8] = {'Q', 'M', 'V', '2', '2', 'C', 'H', 'K'};
constexpr uint32_t HEADER = 12, ENTRY = 20, TRAILER = 20;
constexpr uint32_t NO_STORAGE = 0x0B200000u;
constexpr uint32_t FINAL = 1;

// One queue in the block: the name (NUL-terminated, 4 characters at most), its recovery code and pointers,
// little-endian as the machine keeps them.
struct CheckpointEntry {
    char Name[6];
    uint16_t RecoveryCode;
    uint32_t ReadPointer, WritePointer, ReadPointerSaved;
};
static_assert(sizeof(CheckpointEntry) == ENTRY);

uint16_t recoveryCode(uint32_t recoveryType) {
    return recoveryType == RECOVERY_LOGICAL ? 1 : recoveryType == RECOVERY_PHYSICAL ? 2 : 4;
}

// Fills the block's entries from the definitions: as many as fit its room.
uint16_t collect(uint8_t *block, uint32_t room) {
    const uint32_t started = RegTD_StartBrowseRun();
    if (started != QMV_OK)
        SUPER_HALT_REGION_U5701("started == QMV_OK", COMPONENT, 2470,
                                "Unexpected RetCode %d from RegTD_StartBrowseRun", int(started));
    auto copy = std::make_unique<RegTD_IEntry>();
    uint16_t count = 0;
    for (;;) {
        char key[REGDC_KEY_MAX + 1] = {};
        if (RegTD_NextBrowseRun(key, copy.get()) != QMV_OK) break;
        const DamTD_Private *p = DamTD_PrivateOf(copy.get());
        if (p->DestType != DAMTD_DESTTYPE_INTRA) continue;
        // The count can lag behind the installed queues while region start recounts them.
        if (count == room) continue;
        CheckpointEntry e = {};
        std::memcpy(e.Name, key, strnlen(key, 4));
        e.RecoveryCode = recoveryCode(copy->RecoveryType);
        e.ReadPointer = p->Intra.ReadPointer;
        e.WritePointer = p->Intra.WritePointer;
        e.ReadPointerSaved = p->Intra.ReadPointerSaved;
        std::memcpy(block + HEADER + ENTRY * count, &e, ENTRY);
        ++count;
    }
    const uint32_t ended = RegTD_EndBrowseRun();
    if (ended != QMV_OK)
        SUPER_HALT_REGION_U5701("ended == QMV_OK", COMPONENT, 2471,
                                "Unexpected RetCode %d from RegTD_EndBrowseRun", int(ended));
    return count;
}

void freeKept(DamTD_RCA *a) {
    if (a->CheckpointData) StoRE_RegionDeallocate(a->CheckpointData.get(), 1);
    a->CheckpointData = nullptr;
    a->CheckpointSize = 0;
}

uint32_t build(DamTD_RCA *a, void **data, uint32_t *size, uint32_t type, int32_t *freeIt) {
    a->CheckpointTaken = 1;
    const uint32_t length = HEADER + ENTRY * a->IPQueueCount + TRAILER;
    *data = nullptr;
    *size = 0;
    *freeIt = 0;
    uint32_t taken = QMV_OK;
    StoTA_Block block(length, COMPONENT, &taken, nullptr, 1);
    if (!block) return NO_STORAGE;
    auto *bytes = static_cast<uint8_t *>(block.get());
    std::memcpy(bytes, CHECKPOINT_TAG, sizeof CHECKPOINT_TAG);
    const uint16_t count = a->IPQueueCount != 0 ? collect(bytes, a->IPQueueCount + 1) : 0;
    std::memcpy(bytes + 8, &count, sizeof count);
    if (type == FINAL) {
        freeKept(a);
    } else {
        void *kept = nullptr;
        if (StoRE_RegionAllocate(length, nullptr, COMPONENT, &kept) != QMV_OK) return NO_STORAGE;
        std::memcpy(kept, bytes, length);
        a->CheckpointData = kept;
        a->CheckpointSize = length;
    }
    *data = block.release(); // the caller frees it
    *size = length;
    *freeIt = 1;
    return QMV_OK;
}

void restoreEntry(const CheckpointEntry &c, uint32_t type) {
    char name[5] = {};
    std::memcpy(name, c.Name, strnlen(c.Name, 4));
    void *pinned = nullptr;
    const uint32_t rc = RegTD_GetPtrRun(name, &pinned, REGDC_DELTAMODE_QUICK);
    if (rc == REGTD_WENTRY_NOTFOUND) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022054W, 2472, name);
        return;
    }
    if (rc != QMV_OK) return;
    auto *e = static_cast<RegTD_IEntry *>(pinned);
    DamTD_Private *p = DamTD_PrivateOf(e);
    const DamTD_RCA *a = area();
    // A definition that is no longer intrapartition keeps its own part: the pointers would overlay it.
    if (p->DestType != DAMTD_DESTTYPE_INTRA) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022055W, 2473, name);
    } else if (e->RecoveryType == RECOVERY_NONE && a->AllLogical == 0 && type != FINAL) {
        // After a periodic checkpoint a non-recoverable queue starts empty.
        if (c.RecoveryCode == 4)
            p->Intra.ReadPointer = p->Intra.WritePointer = 0;
        else
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV022055W, 2474, name);
    } else if (c.RecoveryCode != recoveryCode(e->RecoveryType)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022055W, 2475, name);
    } else {
        p->Intra.ReadPointer = c.ReadPointer;
        p->Intra.WritePointer = c.WritePointer;
        p->Intra.ReadPointerSaved = c.ReadPointerSaved;
        if (isLogical(e)) {
            p->Intra.ShadowReadPointer = c.ReadPointer;
            p->Intra.ShadowWritePointer = c.WritePointer;
        }
    }
    RegTD_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
}

} // namespace

KOVA_EXPORT uint32_t DamTD_Checkpoint(void **data, uint32_t *length, uint32_t type, int32_t *freeIt) {
    DamTD_RCA *a = area();
    const SupPR_MutexHold hold(&a->CountMutex);
    uint32_t rc = QMV_OK;
    if (type == FINAL || (type == 0 && a->CheckpointTaken == 0)) {
        rc = build(a, data, length, type, freeIt);
    } else {
        // Later periodic checkpoints of the run hand back the first one's data.
        *data = a->CheckpointData.get();
        *length = a->CheckpointSize;
        *freeIt = 0;
    }
    return rc;
}

KOVA_EXPORT void DamTD_RestoreCheckpoint(const void *data, uint32_t length, uint32_t type) {
    DamTD_RCA *a = area();
    // No checkpoint at all (a region that failed before its first one): nothing says the queues' pointers
    // are current, so they are rebuilt from the queue files as after a periodic checkpoint.
    if (data == nullptr || length == 0) {
        a->RestartFlag = 1;
        return;
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint16_t count = 0;
    if (length >= HEADER) std::memcpy(&count, bytes + 8, sizeof count);
    if (length < HEADER || std::memcmp(bytes, CHECKPOINT_TAG, sizeof CHECKPOINT_TAG) != 0 ||
        length > HEADER + ENTRY * count + TRAILER || length < HEADER + ENTRY * count)
        SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV022065E, 2476, "U2265", 0,
                              "Transient data's checkpoint data is not valid", nullptr);
    for (uint16_t i = 0; i < count; ++i) {
        CheckpointEntry c;
        std::memcpy(&c, bytes + HEADER + ENTRY * i, ENTRY);
        restoreEntry(c, type);
    }
    a->RestartFlag = type == 0 ? 1 : 0;
}
