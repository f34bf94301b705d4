// The transaction-table checkpoint of module 16: an image of the application-server id pool's header (92
// bytes, copied from region memory) and one 36-byte entry {Tid, State, KOVA_LSN, TRAN_LSN} per unfinished,
// logged unit of work (in the state the replay of its records gives it), little-endian. The log keeps the
// image in the master log, so its layout is fixed; an image of an older level has an 88-byte head with the
// five pool words four bytes earlier.
#include "inf/tr/inftr.h"
#include "sto/ta/stota.h"
#include "tas/lu/src/taslu_int.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t kHead = 92, kOldHead = 88, kEntry = 36;

struct CheckpointEntry {
    ::Tid Id;
    uint32_t State;
    DamJO_RecordHandle KOVA_LSN;
    DamJO_RecordHandle TRAN_LSN;
};
KOVA_LAYOUT_SIZE(CheckpointEntry, kEntry);

bool nullHandle(const DamJO_RecordHandle &h) {
    return DamJO_IsHandleNull(&h) != 0;
}

uint32_t noStorage() {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV016003W, 0x8A);
    return TASLU_RC_CKPT_NOSTORAGE;
}

} // namespace

bool taslu::owedToRecovery(const TasLU_Transaction &t) {
    const uint32_t state = t.State[0];
    if (state == TASLU_STATE_FINISHED || (nullHandle(t.KOVA_LSN) && nullHandle(t.TRAN_LSN))) return false;
    return !(state == TASLU_STATE_COMMITTED && t.CommitLogged == 1);
}

uint32_t taslu::replayedState(uint32_t state) {
    const bool decided =
        state == TASLU_STATE_PREPARED || state == TASLU_STATE_COMMITTED || state == TASLU_STATE_ABORTED;
    return decided ? state : uint32_t(TASLU_STATE_ACTIVE);
}

TasLU_Transaction *taslu::restoreTransaction(const ::Tid &tid, uint32_t state,
                                             const DamJO_RecordHandle &kovaLsn,
                                             const DamJO_RecordHandle &tranLsn, uint32_t msn) {
    TasLU_Transaction *t = nullptr;
    if (TasLU_CreateTransaction(&tid, &t) != QMV_OK || t == nullptr)
        TASLU_FATAL(kova::msg::QMV016011E, msn, "U1611", SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                    "Failed to create transaction for tid %s.", TasLU_TidToString(&tid));
    t->State[0] = state;
    t->KOVA_LSN = kovaLsn;
    t->TRAN_LSN = tranLsn;
    t->FromCheckpoint = 1;
    t->Rebuilt = 1;
    return t;
}

KOVA_EXPORT uint32_t TasLU_Checkpoint(void **buffer, uint32_t *length) {
    INFTR_ENTRY(KOVA_COMP_LU, "(%p, %p)", static_cast<void *>(buffer), static_cast<void *>(length));
    if (buffer == nullptr || length == nullptr)
        SUPER_HALT_REGION_U5701("(Buffer != NULL && Length != NULL)", KOVA_COMP_LU, 0x89,
                                "Buffer pointer = %p, Length pointer = %p", static_cast<void *>(buffer),
                                static_cast<void *>(length));
    *buffer = nullptr;
    *length = 0;
    TasLU_Control *c = TasLU_TheControl();
    const uint32_t n = c->HashTable->HTECount;
    void *image = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, kHead + kEntry * n, 0, 0, &image, 0, KOVA_COMP_LU) != QMV_OK)
        INFTR_RETURN_RC(noStorage());
    UniqIdPool pool;
    TasLU_GetApplIdPool(&pool);
    std::memcpy(image, &pool, kHead);
    uint32_t room = n, written = 0, rc = QMV_OK;
    for (uint32_t i = 0; i < n && rc == QMV_OK; ++i) {
        TasLU_HTE *hte = TasLU_FindAndLockHTE(i);
        if (hte->TransactionCount > room) {
            // The grown size keeps room for every structure of this chain beyond what is left.
            const uint32_t grown = kHead + kEntry * (written + hte->TransactionCount);
            if (StoTA_Reallocate(&image, grown) != QMV_OK) {
                SupPR_MutexUnlockFP(&hte->Mutex);
                rc = noStorage();
                break;
            }
            room = hte->TransactionCount;
        }
        for (TasLU_Transaction *t = hte->FirstTransaction; t != nullptr; t = t->Next) {
            SupPR_MutexLockFP(&t->Mutex);
            // Undecided ones too: a unit of work whose resource managers are all the toolkit's has no state
            // record, only the toolkit's record holds its commit decision, and the replay of the log
            // begins after this checkpoint; left out, it would be rolled back after a crash.
            if (taslu::owedToRecovery(*t) && room > 0) {
                const CheckpointEntry e = {t->Tid, taslu::replayedState(t->State[0]), t->KOVA_LSN,
                                           t->TRAN_LSN};
                std::memcpy(static_cast<uint8_t *>(image) + kHead + kEntry * written, &e, kEntry);
                ++written;
                --room;
            }
            SupPR_MutexUnlockFP(&t->Mutex);
        }
        SupPR_MutexUnlockFP(&hte->Mutex);
    }
    if (rc != QMV_OK) {
        StoTA_Deallocate(image);
        INFTR_RETURN_RC(rc);
    }
    *buffer = image;
    *length = kHead + kEntry * written;
    INFTR_EVENT(KOVA_COMP_LU, 0x17, sizeof written, &written);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT void TasLU_RestoreCheckpoint(const void *buffer, uint32_t length, int32_t warmStart) {
    INFTR_ENTRY(KOVA_COMP_LU, "(%p, %u, %d)", buffer, length, warmStart);
    if (buffer == nullptr || length == 0) INFTR_RETURN_VOID();
    INFTR_EVENT(KOVA_COMP_LU, warmStart == 0 ? 0x18 : 0x19, 0, nullptr);
    const auto *in = static_cast<const uint8_t *>(buffer);
    UniqIdPool state;
    std::memset(static_cast<void *>(&state), 0, sizeof state);
    uint32_t head = 0;
    if (length >= kHead && (length - kHead) % kEntry == 0) {
        head = kHead;
        std::memcpy(static_cast<void *>(&state), in, kHead);
    } else if (length >= kOldHead && (length - kOldHead) % kEntry == 0) {
        head = kOldHead;
        std::memcpy(static_cast<void *>(&state), in, 64);
        std::memcpy(reinterpret_cast<uint8_t *>(&state) + 68, in + 64, 20);
    } else {
        TASLU_FATAL(kova::msg::QMV016006E, 0x8B, "U1606", SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                    "Size of checkpoint data incorrect.");
    }
    TasLU_RecoverUniqIdPoolState(&state);
    for (uint32_t at = head; at + kEntry <= length; at += kEntry) {
        CheckpointEntry e;
        std::memcpy(&e, in + at, kEntry);
        taslu::restoreTransaction(e.Id, e.State, e.KOVA_LSN, e.TRAN_LSN, 0x8C);
        INFTR_EVENT(KOVA_COMP_LU, 0x11, sizeof e.Id, &e.Id);
    }
    INFTR_EXIT_VOID();
}
