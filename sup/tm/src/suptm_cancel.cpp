// Thread cancellation state over the toolkit and the DCE threads package: state changes that act on a
// pending cancel when they enable, the per-thread crucial-lock record, and a cancellable delay. The record
// lives in its thread's own storage (every first and last crucial lock makes and drops it, so no heap);
// the thread-specific slots stay for other callers, and only their key's creation is serialised.
#include "sup/tm/suptm.h"

#include "inf/tr/inftr.h"
#include "platform/dce/dce.h"
#include "sup/er/super.h"

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

std::once_flag keyOnce;
pthread_key_t cancelKey;
bool keyMade = false; // key values start at 0 here, so the key itself cannot say "not made yet"
std::atomic<bool> keySettled{false};

} // namespace

// Touched by its thread alone.
__thread suptm::ThreadCancelRecord suptm::ThisThreadsRecord
    __attribute__((tls_model("initial-exec"))) = {{0, -1}, false};

namespace {

// Whether a hook of the state changes could make a record. A command's entry and exit and each program call
// change the state: while no hook could, a change is the package's call alone.
bool hooksWanted() {
    return INFTR_WANTED(KOVA_COMP_SUPPR, INFTR_CLASS_ENTRY | INFTR_CLASS_ERROR_EXIT);
}

// The state that action (SupPR_SetCancel's) asks the package for; false when the action is refused.
bool stateOf(int32_t action, const int32_t *saved, int32_t *state) {
    if (action == SUPTM_CANCEL_DISABLE || action == SUPTM_CANCEL_ENABLE) {
        *state = action;
        return true;
    }
    if (action != SUPTM_CANCEL_RESTORE || saved == nullptr) return false;
    *state = *saved;
    return true;
}

namespace hooked {

uint32_t SupTM_drav_SetCancel(int32_t state, int32_t *previous) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%d, %p)", state, static_cast<void *>(previous));
    INFTR_RETURN_RC(suptm::SetCancel(state, previous));
}

uint32_t SupPR_SetCancel(int32_t action, int32_t *saved) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%d, %p)", action, static_cast<void *>(saved));
    uint32_t rc = DRAV_STATUS_CANCEL_REFUSED;
    if (int32_t state = 0; stateOf(action, saved, &state))
        rc = SupTM_drav_SetCancel(state, action == SUPTM_CANCEL_RESTORE ? nullptr : saved);
    INFTR_RETURN_RC(rc);
}

// The two changes as they were before they were one call: the state's through SupPR_SetCancel, which makes
// its records.
__attribute__((noinline)) void SupTM_SetCancelPair(SupTM_CancelPair to, SupTM_CancelPair *previous) {
    ::SupPR_SetCancel(to.State, previous != nullptr ? &previous->State : nullptr);
    int ignored;
    _pthread_setcanceltype(to.Type, previous != nullptr ? &previous->Type : &ignored);
}

} // namespace hooked

} // namespace

KOVA_EXPORT uint32_t SupTM_drav_SetCancel(int32_t state, int32_t *previous) {
    if (hooksWanted()) return hooked::SupTM_drav_SetCancel(state, previous);
    return suptm::SetCancel(state, previous);
}

KOVA_EXPORT uint32_t SupPR_SetCancel(int32_t action, int32_t *saved) {
    if (hooksWanted()) return hooked::SupPR_SetCancel(action, saved);
    int32_t state = 0;
    if (!stateOf(action, saved, &state)) return DRAV_STATUS_CANCEL_REFUSED;
    return suptm::SetCancel(state, action == SUPTM_CANCEL_RESTORE ? nullptr : saved);
}

KOVA_EXPORT void SupPR_SetAsyncCancel(int32_t on) {
    if (!hooksWanted()) {
        dce_async_cancel(on);
        return;
    }
    // Traced, the two changes as they always were, with their records.
    hooked::SupTM_SetCancelPair({on != 0 ? SUPTM_CANCEL_ENABLE : SUPTM_CANCEL_DISABLE, on != 0 ? 1 : 0},
                                nullptr);
}

KOVA_EXPORT void SupTM_SetCancelPair(SupTM_CancelPair to, SupTM_CancelPair *previous) {
    if ((to.State != SUPTM_CANCEL_DISABLE && to.State != SUPTM_CANCEL_ENABLE) ||
        (to.Type != 0 && to.Type != 1))
        return;
    if (hooksWanted()) return hooked::SupTM_SetCancelPair(to, previous);
    dce_setcancel_pair(to.State, to.Type, previous != nullptr ? &previous->State : nullptr,
                       previous != nullptr ? &previous->Type : nullptr);
}

KOVA_EXPORT int32_t SupTM_CreateThreadSlot(void) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(void)");
    // A failure is not reported: reads of the slot then find no value. Every crucial lock and unlock asks:
    // once the key is settled the flag answers without call_once, whose every call touches its own
    // thread-local words.
    if (!keySettled.load(std::memory_order_acquire)) {
        std::call_once(keyOnce, [] { keyMade = _pthread_key_create(&cancelKey, nullptr) == 0; });
        keySettled.store(true, std::memory_order_release);
    }
    int32_t rc = 0;
    INFTR_EXIT_VALUE(rc, 0);
    return rc;
}

KOVA_EXPORT void *SupTM_GetThreadSlot(pthread_key_t key) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%u)", static_cast<unsigned>(key));
    void *value = _pthread_getspecific(key);
    INFTR_EXIT_VALUE(value, 0);
    return value;
}

KOVA_EXPORT int32_t SupTM_SetThreadSlot(pthread_key_t key, void *value) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%u, %p)", static_cast<unsigned>(key), value);
    int32_t rc = 0;
    const int result = _pthread_setspecific(key, value);
    if (result != 0) {
        if (result != -1) errno = result;
        rc = -1;
    }
    INFTR_EXIT_VALUE(rc, 0);
    return rc;
}

KOVA_EXPORT SupTM_CancelData *SupTM_GetThreadCancelData(void) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(void)");
    SupTM_CancelData *data = suptm::CancelRecord();
    INFTR_EXIT_VALUE(data, 0);
    return data;
}

KOVA_EXPORT void SupTM_FreeThreadSlot(void) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(void)");
    if (!suptm::DropCancelRecord()) SupER_ServiceLog("SupTM_FreeThreadSlot : temp == NULL!\n");
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void SupTM_Delay(const drav_Time *interval) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<const void *>(interval));
    if (interval == nullptr) INFTR_RETURN_VOID();
    timespec ts;
    ts.tv_sec = interval->tv_sec > 0 ? interval->tv_sec : 0;
    ts.tv_nsec =
        (interval->tv_usec >= 0 && interval->tv_usec <= 999999) ? long(interval->tv_usec) * 1000L : 0;
    _pthread_delay_np(&ts);
    INFTR_EXIT_VOID();
}
