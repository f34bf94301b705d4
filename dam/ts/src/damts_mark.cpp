// A unit of work's mark in the recoverable queue file, for one that spans systems: written inside the unit
// of work with its queues, so the backend commits it with them. A restart that replays the unit decided as
// committed and not finished finds the mark when the backend had committed it: the queues were settled then
// and let go, another unit of work may have changed or deleted them since, and the rebuild from the file
// shows them as they are. Without the mark the backend had not committed, the queues were held to the end,
// and the replay builds them again from the unit's record. A mark goes in a later such unit of work of the
// same process once its own unit has ended: that later unit's logged vote is forced after the end record.
// The next start after a crash drops every mark the last run left that none of its replays found, once
// each replay has been taken on: the unit of such a mark ended, its end record on disk, and no later start
// replays it. A mark a replay found stays until a later start, since that unit's end may not be on disk yet.
#include "dam/ts/src/damts_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <vector>

namespace {

using namespace damts;

constexpr uint32_t kMarkLength = DAMTS_KEYSIZE + 8;
// The first byte of a mark's key: no queue name begins with it, so the rebuild passes over it.
constexpr uint8_t kMarkByte = 0xFF;

void markKey(const Tid &tid, uint8_t (&record)[kMarkLength]) {
    std::memset(record, 0, sizeof record);
    record[0] = kMarkByte;
    std::memcpy(record + 1, &tid.ProcessId, 4);
    std::memcpy(record + 5, &tid.TranTid, 4);
    std::memcpy(record + DAMTS_KEYSIZE, &tid.ProcessId, 4);
    std::memcpy(record + DAMTS_KEYSIZE + 4, &tid.TranTid, 4);
}

// The marks this process wrote whose units may not have ended yet.
std::vector<Tid> &owed() {
    static std::vector<Tid> marks;
    return marks;
}

// The marks the rebuild reads, until it keeps them in the region area.
std::vector<Tid> &found() {
    static std::vector<Tid> marks;
    return marks;
}

bool recoverableChain(const DamTS_TSQMgtData *t) {
    for (auto *use = static_cast<RegDC_UseControl_t *>(t->LUWChain.get()); use != nullptr;) {
        const RegTS_IEntry *e = entryOf(use);
        const DamTS_Private *p = privateOf(e);
        if (e->RecoverFlag != 0 && p->StorageType == DAMTS_STORAGE_AUX) return true;
        use = static_cast<RegDC_UseControl_t *>(p->LUWNext.get());
    }
    return false;
}

} // namespace

namespace damts {

uint32_t WriteUnitMark(DamTS_TSQMgtData *t) {
    Tid tid = TasTA_MyTCA()->Task.TCA_TasLU.CurrentTid;
    if (!t->LUWChain || !recoverableChain(t) || !TasLU_SpansSystems(&tid)) return QMV_OK;
    if (CheckFileOpen(1) != QMV_OK) return QMV_ABEND;
    DamFS_Handle *h = nullptr;
    if (TaskHandle(1, &h) != 0) return QMV_ABEND;
    INFTR_ENTRY(COMPONENT, "()");
    uint8_t record[kMarkLength];
    std::vector<Tid> &marks = owed();
    // An ended unit's end record is in the log before this unit's vote, which is forced.
    for (auto at = marks.begin(); at != marks.end();) {
        if (TasLU_FindTransaction(&*at) != nullptr) {
            ++at;
            continue;
        }
        markKey(*at, record);
        sw()->DeleteByKey(h, DAMTS_KEYSIZE, record); // gone with a backout of its unit already
        at = marks.erase(at);
    }
    markKey(tid, record);
    uint32_t rc = sw()->WriteByKey(h, kMarkLength, record, 0, 0);
    if (rc == DAMFS_EDUPREC) rc = 0;
    if (rc == 0) marks.push_back(tid);
    INFTR_RETURN_RC(rc == 0 ? QMV_OK : QMV_ABEND);
}

bool IsUnitMark(const uint8_t *record, uint32_t length) {
    return length >= kMarkLength && record[0] == kMarkByte && record[9] == 0 && record[10] == 0;
}

void NoteUnitMark(const uint8_t *record) {
    Tid tid{};
    std::memcpy(&tid.ProcessId, record + 1, 4);
    std::memcpy(&tid.TranTid, record + 5, 4);
    found().push_back(tid);
}

void KeepUnitMarks() {
    std::vector<Tid> &marks = found();
    DamTS_RCA *a = area();
    if (a == nullptr || marks.empty()) return;
    void *block = nullptr;
    // Without room the replays build every queue again, as before the marks.
    if (StoRE_RegionAllocate(uint32_t(marks.size() * 12), nullptr, COMPONENT, &block) == QMV_OK) {
        auto *words = static_cast<uint32_t *>(block);
        for (size_t i = 0; i < marks.size(); ++i) {
            words[3 * i] = marks[i].ProcessId;
            words[3 * i + 1] = marks[i].TranTid;
            words[3 * i + 2] = 0; // set once a replay finds it
        }
        a->UnitMarks = block;
        __atomic_store_n(&a->UnitMarkCount, uint32_t(marks.size()), __ATOMIC_RELEASE);
    }
    marks.clear();
    marks.shrink_to_fit();
}

bool UnitMarkFound(const Tid &tid) {
    const DamTS_RCA *a = area();
    if (a == nullptr) return false;
    const uint32_t count = __atomic_load_n(&a->UnitMarkCount, __ATOMIC_ACQUIRE);
    auto *words = static_cast<uint32_t *>(a->UnitMarks.get());
    for (uint32_t i = 0; i < count; ++i)
        if (words[3 * i] == tid.ProcessId && words[3 * i + 1] == tid.TranTid) {
            __atomic_store_n(&words[3 * i + 2], 1u, __ATOMIC_RELEASE);
            return true;
        }
    return false;
}

uint32_t DropUnusedUnitMarks() {
    const DamTS_RCA *a = area();
    const uint32_t count = a != nullptr ? __atomic_load_n(&a->UnitMarkCount, __ATOMIC_ACQUIRE) : 0;
    if (count == 0) return QMV_OK;
    DamFS_Handle *h = nullptr;
    if (CheckFileOpen(1) != QMV_OK || TaskHandle(1, &h) != 0) return QMV_ABEND;
    INFTR_ENTRY(COMPONENT, "(%u)", unsigned(count));
    const auto *words = static_cast<const uint32_t *>(a->UnitMarks.get());
    uint8_t record[kMarkLength];
    uint32_t result = QMV_OK;
    for (uint32_t i = 0; i < count; ++i) {
        if (__atomic_load_n(&words[3 * i + 2], __ATOMIC_ACQUIRE) != 0) continue;
        markKey(Tid{words[3 * i], words[3 * i + 1]}, record);
        const uint32_t rc = sw()->DeleteByKey(h, DAMTS_KEYSIZE, record);
        if (rc != 0 && rc != DAMFS_ENOTFND) result = QMV_ABEND;
    }
    INFTR_RETURN_RC(result);
}

} // namespace damts
