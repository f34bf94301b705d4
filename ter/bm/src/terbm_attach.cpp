// A TIOA is used by one task at a time: the attach waits on the area's condition while another task owns it
// (one wait of at most 300 seconds for the principal facility, none bounded for another terminal) and the
// detach wakes one waiter. The diagnostic facility's use of the task's own terminal keeps the user's buffer
// state and screen aside and puts them back when it detaches.
#include "ter/bm/src/terbm_cmd.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_cond.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

constexpr int32_t PRINCIPAL_WAIT_SECONDS = 300;
constexpr uint16_t USER_SCREEN = 32000;

// A null facility stands for the task's principal one. The result is null when there is no
// terminal entry or the entry has no TIOA yet.
TerBM_TIOA *areaOf(void *facility) {
    RegTE_IEntry *entry = TerBM_FacilityEntry(facility);
    return entry != nullptr ? static_cast<TerBM_TIOA *>(entry->TIOA.get()) : nullptr;
}

void requireUse(void *use) {
    if (use == nullptr)
        SUPER_ABEND_TASK("(UseControl != NULL)", TERBM_COMPONENT, 6230, "UseControl pointer NULL");
}

// Owner, the mutex and the user screen are not part of the saved state. TerBM_DetachRestoreTran
// copies the same seven fields back, so a field added here needs its counterpart there.
void save(const TerBM_TIOA *t, TerBM_SaveArea *s) {
    s->Data = t->Data;
    s->AllocatedLength = t->AllocatedLength;
    s->DataLength = t->DataLength;
    s->State = t->State;
    s->ProcessedLength = t->ProcessedLength;
    s->FirstInputPending = t->FirstInputPending;
    s->SyncSendRegistered = t->SyncSendRegistered;
}

// Reads the terminal's buffer into UserScreen after the two prefix characters "5" "C".
// A new holder's start: no data, nothing processed or registered, in state and with the first input held
// or not.
void restart(TerBM_TIOA *t, uint32_t state, uint32_t firstInputPending) {
    // Data and AllocatedLength are left alone, so the new holder goes on using the buffer already
    // allocated.
    t->DataLength = 0;
    t->State = state;
    t->ProcessedLength = 0;
    t->SyncSendRegistered = 0;
    t->FirstInputPending = firstInputPending;
}

// Sends the one-byte command '2' and receives the reply behind the two prefix bytes, so UserScreen
// can later be written back as it stands. UserScreen must already be allocated with 32000 bytes.
uint32_t capture(void *facility, TerBM_TIOA *t) {
    const uint8_t readBuffer = '2';
    uint32_t rc = TerBM_WriteTIOA(t, &readBuffer, 1, TERBM_REPLACE);
    uint16_t got = 0;
    if (rc == QMV_OK)
        rc = TerBM_Converse(facility, static_cast<uint8_t *>(t->UserScreen.get()) + 2, &got, nullptr,
                            USER_SCREEN - 2, 0, 1);
    if (rc == TERBM_ELENGERR) rc = QMV_OK; // a longer screen is cut at the buffer's end
    // A reply of 1920 bytes gives length 1922, and a longer screen gives at most 31998 + 2 =
    // 32000. After a failed exchange with nothing received, the length is 2 and only the prefix
    // counts.
    t->UserScreenLength = uint16_t(got > USER_SCREEN - 2 ? USER_SCREEN - 2 : got) + 2;
    std::memcpy(t->UserScreen.get(), "5C", 2);
    return rc;
}

} // namespace

KOVA_EXPORT uint32_t TerBM_Attach(void *facility) {
    const bool principal = facility == nullptr;
    TerBM_TIOA *t = areaOf(facility);
    TCA *tca = TasTA_TheTCA;
    if (t == nullptr || tca == nullptr) return TERBM_ENO_TIOA;
    const uint32_t self = uint32_t(tca->TaskNumber);
    {
        // Testing and setting Owner under one hold of the mutex keeps two tasks from both finding
        // the area free.
        SupPR_MutexHold area(&t->Mutex);
        // A task that already owns the area passes straight through and has its state restarted.
        while (t->Owner != 0 && t->Owner != self) {
            const uint32_t trace[2] = {t->Owner, self};
            INFTR_EVENT(TERBM_COMPONENT, 4, sizeof trace, trace);
            if (principal) {
                SupPR_CondTimedWaitCancellable(&t->Condition, area, PRINCIPAL_WAIT_SECONDS);
                // The principal facility gets a single wait. If another task holds the area when
                // it ends, through timeout or because that task was quicker, the attach fails. The
                // branch below goes round the loop again instead.
                if (t->Owner != 0 && t->Owner != self) return TERBM_ENO_TIOA;
            } else {
                SupPR_CondTimedWaitCancellable(&t->Condition, area, SUPPR_COND_NO_LIMIT);
            }
        }
        __atomic_store_n(&t->Owner, self, __ATOMIC_RELEASE);
    }
    // Owner names this task by now, so the buffer state is reset after the mutex has been given
    // up.
    restart(t, TERBM_STATE_INPUT, 1);
    t->UserScreenChanged = 0;
    INFTR_EVENT(TERBM_COMPONENT, 3, sizeof self, &self);
    return QMV_OK;
}

KOVA_EXPORT void TerBM_Detach(void *use) {
    requireUse(use);
    TerBM_TIOA *t = areaOf(use);
    if (t == nullptr) SUPER_ABEND_TASK("(TIOA != NULL)", TERBM_COMPONENT, 6231, "TIOA pointer NULL");
    // While the user's state is set aside, a detach only puts it back and leaves Owner alone. It
    // takes a further detach to release the area and wake a waiter.
    if (t->UserSaved != 0) {
        TerBM_DetachRestoreTran(use);
        return;
    }
    uint32_t previous = 0;
    {
        SupPR_MutexHold area(&t->Mutex);
        previous = t->Owner;
        __atomic_store_n(&t->Owner, 0u, __ATOMIC_RELEASE);
        // Owner is cleared before the wakeup and under the same mutex, so the woken task finds the
        // area free when it tests again.
        if (t->Condition.Chain.First) SupPR_DoCondWakeup(&t->Condition, 0, 0);
    }
    INFTR_EVENT(TERBM_COMPONENT, 5, sizeof previous, &previous);
}

KOVA_EXPORT void TerBM_DetachAll(TCA *tca) {
    if (tca == nullptr) return;
    // The diagnostic facility's display terminal comes with that facility; the principal one is detached.
    if (void *use = tca->Task.PrinFacility.get()) {
        TerBM_TIOA *t = areaOf(use);
        // The terminal may be held by a different task, whose ownership must not be taken away
        // here.
        if (t != nullptr && t->Owner == uint32_t(tca->TaskNumber)) TerBM_Detach(use);
    }
}

// Swaps the diagnostic facility's buffer in for the user's. SavedUser has room for one state, so a
// detach has to come between two calls; otherwise the diagnostic state would overwrite the user's.
KOVA_EXPORT uint32_t TerBM_AttachSaveTran(void *facility, int32_t noDisplay) {
    TerBM_TIOA *t = areaOf(facility);
    if (t == nullptr) return TERBM_ENO_TIOA;
    save(t, &t->SavedUser);
    t->Data = t->SavedDiagnostic.Data;
    t->AllocatedLength = t->SavedDiagnostic.AllocatedLength;
    restart(t, TERBM_STATE_OUTPUT, 0);
    // From here on the user's state counts as set aside, even if a later step fails, so the caller
    // has to detach after an error too. TerBM_UserDisplay does nothing unless this is set.
    t->UserSaved = 1;
    uint32_t rc = QMV_OK;
    if (!t->UserScreen) {
        void *screen = nullptr;
        rc = StoRE_TaskSharedAllocate(USER_SCREEN, nullptr, &screen, 0, TERBM_COMPONENT);
        if (rc != QMV_OK) return rc;
        std::memset(screen, 0, USER_SCREEN);
        t->UserScreen = screen;
        t->UserScreenLength = 0;
        rc = TerBM_FlushTIOA(facility, t, 0, 0, 0);
        // The capture runs even after a failed flush, which still gives UserScreen its prefix and
        // a length. The flush's error takes precedence in the result.
        const uint32_t captured = capture(facility, t);
        if (rc == QMV_OK) rc = captured;
    }
    if (rc == QMV_OK && t->UserScreenChanged != 0) {
        rc = capture(facility, t);
        // With noDisplay set, the changed mark stays on, so the next call captures the screen
        // again.
        if (noDisplay == 0) {
            t->UserScreenChanged = 0;
            if (rc == QMV_OK) rc = TerBM_UserDisplay(facility, 1);
        }
    }
    return rc;
}

KOVA_EXPORT uint32_t TerBM_UserDisplay(void *facility, int32_t wait) {
    if (facility == nullptr && (TasTA_TheTCA == nullptr || !TasTA_TheTCA->Task.PrinFacility)) return QMV_OK;
    TerBM_TIOA *t = areaOf(facility);
    if (t == nullptr) return TERBM_ENO_TIOA;
    // With no user state set aside or no captured screen there is nothing to show, and that counts
    // as success.
    if (t->UserSaved == 0 || !t->UserScreen) return QMV_OK;
    if (t->UserScreenLength == 0) {
        std::memcpy(t->UserScreen.get(), "5C", 2);
        t->UserScreenLength = 2;
    }
    EIB *eib = TasTA_TheTCA->Task.EIBPtr.get();
    uint8_t saved[86];
    // The exchange below runs on the user's EIB, so its first 86 bytes are kept and copied back
    // whether or not the display succeeds.
    if (eib != nullptr) std::memcpy(saved, eib, sizeof saved);
    uint32_t rc = TerBM_FlushTIOA(facility, t, 0, 0, 0);
    if (rc == QMV_OK) rc = TerBM_WriteTIOA(t, t->UserScreen.get(), t->UserScreenLength, TERBM_REPLACE);
    if (rc == QMV_OK) {
        if (wait != 0) {
            uint16_t got = 0;
            // The reply lands in UserScreen itself, over the image just shown. The prefix is then
            // put back and the screen captured afresh, so UserScreen ends up holding what the
            // terminal shows.
            rc = TerBM_Converse(facility, static_cast<uint8_t *>(t->UserScreen.get()) + 2, &got, nullptr,
                                USER_SCREEN - 2, 0, 1);
            if (rc == TERBM_ELENGERR) rc = QMV_OK;
            std::memcpy(t->UserScreen.get(), "5C", 2);
            if (rc == QMV_OK) rc = TerBM_FlushTIOA(facility, t, 0, 0, 0);
            if (rc == QMV_OK) rc = capture(facility, t);
        } else {
            rc = TerBM_FlushTIOA(facility, t, 0, 0, 0);
        }
    }
    if (eib != nullptr) std::memcpy(eib, saved, sizeof saved);
    return rc;
}

KOVA_EXPORT uint32_t TerBM_FreeUserDisplay(void *facility) {
    if (facility == nullptr && (TasTA_TheTCA == nullptr || !TasTA_TheTCA->Task.PrinFacility))
        return TERBM_ENO_TIOA;
    TerBM_TIOA *t = areaOf(facility);
    if (t == nullptr) return TERBM_ENO_TIOA;
    uint32_t rc = QMV_OK;
    if (void *screen = t->UserScreen.get()) rc = StoRE_TaskSHFree(screen);
    // The pointer is cleared even when the free fails. The next TerBM_AttachSaveTran then
    // allocates and captures a new screen.
    t->UserScreen = nullptr;
    t->UserScreenLength = 0;
    return rc;
}

KOVA_EXPORT void TerBM_DetachRestoreTran(void *use) {
    requireUse(use);
    TerBM_TIOA *t = areaOf(use);
    if (t == nullptr) SUPER_ABEND_TASK("(TIOA != NULL)", TERBM_COMPONENT, 6232, "TIOA pointer NULL");
    // The diagnostic buffer's address and size are kept for the next TerBM_AttachSaveTran, so they
    // have to be stored before the user's values replace them.
    t->SavedDiagnostic.Data = t->Data;
    t->SavedDiagnostic.AllocatedLength = t->AllocatedLength;
    const TerBM_SaveArea &u = t->SavedUser;
    t->Data = u.Data;
    t->AllocatedLength = u.AllocatedLength;
    t->DataLength = u.DataLength;
    t->State = u.State;
    t->ProcessedLength = u.ProcessedLength;
    t->FirstInputPending = u.FirstInputPending;
    t->SyncSendRegistered = u.SyncSendRegistered;
    t->UserSaved = 0;
}
