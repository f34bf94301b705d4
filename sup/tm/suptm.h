// Thread cancellation state: switching a thread's cancellation off around sections that must not be cut
// short and on again (acting then on a cancel that arrived meanwhile), the per-thread record in which the
// crucial region mutexes count what a thread holds, and a cancellable delay.
#pragma once

#include "platform/toolkit/ombrix.h"
#include "base/kovabase.h"
#include "platform/dce/dce.h"

#include <cstdint>
#include <pthread.h>
#include <type_traits>

// Cancel states (the toolkit's): 0 disabled, 1 enabled. SupPR_SetCancel's actions add 2, restore.
enum : int32_t {
    SUPTM_CANCEL_DISABLE = 0,
    SUPTM_CANCEL_ENABLE = 1,
    SUPTM_CANCEL_RESTORE = 2,
};

// A thread's crucial-lock record: exists only while the thread holds crucial region mutexes. Process memory.
struct SupTM_CancelData {
    int32_t NestingCount; // crucial region mutexes the thread holds; 0 in a new record
    int32_t SavedState;   // cancel state when the count went from 0 to 1; -1 in a new record
};
KOVA_LAYOUT_SIZE(SupTM_CancelData, 8);

// action 0 or 1 sets that state and stores the previous one in *saved (when given); action 2 restores
// *saved. Turning cancellation on acts on a pending cancel: the call then ends with pthread_cancel_e.
// Returns 0, or DRAV_STATUS_CANCEL_REFUSED (0x706BC011) with the state unchanged when the toolkit refuses,
// the action is unknown or action 2 has no saved word.
KOVA_EXPORT uint32_t SupPR_SetCancel(int32_t action, int32_t *saved);
// Asynchronous cancellation around a call of foreign code: on (1) enabled and asynchronous, acting on a
// pending cancel; off (0) disabled and deferred. While a trace hook could make a record, the same as
// SupPR_SetCancel (enable or disable) with the package's type change after or before it.
KOVA_EXPORT void SupPR_SetAsyncCancel(int32_t on);
// Sets state (0 or 1), the previous one to *previous when given; enabling acts on a pending cancel. Returns
// 0 or DRAV_STATUS_CANCEL_REFUSED.
KOVA_EXPORT uint32_t SupTM_drav_SetCancel(int32_t state, int32_t *previous);
// A thread's cancel state (SUPTM_CANCEL_DISABLE or ENABLE) and type (0 deferred, 1 asynchronous).
struct SupTM_CancelPair {
    int32_t State;
    int Type;
};
// Sets the state as SupPR_SetCancel does (enabling acts on a pending cancel), then the type, the previous
// ones into *previous when given: a region entry's switch from application code and back, and a program
// call's. While trace could record the state's change it is made through SupPR_SetCancel, so its records
// stay; otherwise both are one call into the threads package. A bad state or type changes nothing.
KOVA_EXPORT void SupTM_SetCancelPair(SupTM_CancelPair to, SupTM_CancelPair *previous);
// The calling thread's record, made {0, -1} on first use; NULL (after a service-log line) when it cannot
// be had.
KOVA_EXPORT SupTM_CancelData *SupTM_GetThreadCancelData(void);
// Frees the calling thread's record and empties its slot (a service-log line when it has none).
KOVA_EXPORT void SupTM_FreeThreadSlot(void);

// Within the library: the record calls above and SupTM_drav_SetCancel without a call through the export
// table, for the crucial lock paths that make and drop the record on every first and last crucial mutex. The
// record lives in the thread's own storage, so it can always be had.
namespace suptm {
struct ThreadCancelRecord {
    SupTM_CancelData Data;
    bool Live;
};
extern __thread ThreadCancelRecord ThisThreadsRecord __attribute__((tls_model("initial-exec")));
inline SupTM_CancelData *CancelRecord() {
    ThreadCancelRecord &r = ThisThreadsRecord;
    if (!r.Live) {
        r.Data.NestingCount = 0;
        r.Data.SavedState = -1;
        r.Live = true;
    }
    return &r.Data;
}
// The body of SupTM_drav_SetCancel: 0 or DRAV_STATUS_CANCEL_REFUSED. The toolkit's cancel state is the
// threads package's (drav_SetCancel and drav_TestCancel are dce_setcancelstate and dce_testcancel), so one
// call of the package sets it and, when it enables, acts on a pending cancel.
inline uint32_t SetCancel(int32_t state, int32_t *previous) {
    static_assert(std::is_same_v<int32_t, int>, "the package's state words are ints");
    // The previous state is stored before a pending cancel takes effect.
    return dce_setcancelstate_test(state, previous) == 0 ? 0u : uint32_t(DRAV_STATUS_CANCEL_REFUSED);
}
// false when the thread had no record.
inline bool DropCancelRecord() {
    ThreadCancelRecord &r = ThisThreadsRecord;
    const bool had = r.Live;
    r.Live = false;
    return had;
}
} // namespace suptm
// Sleeps {seconds, microseconds}; microseconds above 999,999 (or negative) count as 0. A cancellation
// point.
KOVA_EXPORT void SupTM_Delay(const drav_Time *interval);
// Creates the process's slot key once, however many threads ask; 0.
KOVA_EXPORT int32_t SupTM_CreateThreadSlot(void);
// The calling thread's value in the slot of key, NULL when none.
KOVA_EXPORT void *SupTM_GetThreadSlot(pthread_key_t key);
// 0, or -1 when the threads package refuses (its result left in errno).
KOVA_EXPORT int32_t SupTM_SetThreadSlot(pthread_key_t key, void *value);
