// The diagnostic facility in dumps: the region's anchor, and the running task's session and its process's
// phase table.
#include "tas/ed/tased.h"
#include "tas/ed/tased_session.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "kon/co/conco_rca.h"
#include "platform/dce/dce.h"
#include "sto/re/store.h"
#include "tas/ta/tasta_tca.h"

#include <pthread.h>

namespace {

// Brackets a dump between a start and an end record and writes the areas in between. TasED_Dump
// picks the areas, record ids and sizes for the requested part, and guarded then writes them while
// DumpInProgress is set. A damaged pointer therefore costs some records but not the closing one.
enum : uint16_t {
    REC_REGION_START = 2460,
    REC_REGION_END = 2461,
    REC_RCA = 2462,
    REC_TASK_START = 2463,
    REC_TASK_END = 2464,
    REC_PERM = 2465,
    REC_SESSION = 2466,
};
enum : uint32_t { RC_SKIPPED = 0x1A200008u, RCA_SIZE = 64 };

// Writes each area that lies in region storage, under the dump guard: 0, RC_SKIPPED, or a write's code.
uint32_t guarded(const void *const *areas, const uint16_t *ids, const uint32_t *sizes, int n) {
    TCA *tca = TasTA_MyTCA();
    tca->Task.DumpInProgress = 1;
    volatile uint32_t rc = 0;
    TRY for (int i = 0; i < n; ++i) {
        if (areas[i] == nullptr) continue;
        // An area outside region storage is passed over but the loop goes on, so a bad phase table
        // does not lose the session. The code survives later good writes; only a failing write
        // replaces it.
        if (StoRE_InRegionStorage(areas[i], sizes[i]) == 0) {
            rc = RC_SKIPPED;
            continue;
        }
        if (const uint32_t w = InfDU_Write(ids[i], areas[i], sizes[i]); w != 0) {
            rc = w;
            break;
        }
    }
    // An exception ends the whole loop, so areas after the faulting one are not tried.
    CATCH_ALL
    if (tca->Task.TCA_ForcePurge != 0 && exc_matches(THIS_CATCH, &pthread_cancel_e)) pthread_exit(nullptr);
    rc = RC_SKIPPED;
    ENDTRY
    tca->Task.DumpInProgress = 0;
    return rc;
}

} // namespace

KOVA_EXPORT uint32_t TasED_Dump(int32_t part) {
    const void *areas[2] = {};
    uint16_t ids[2] = {};
    uint32_t sizes[2] = {};
    uint16_t start = 0, end = 0;
    int n = 0;
    if (part == 0) {
        if (ConCO_RCAptr == nullptr || ConCO_RCAptr->TasED_RCA.get() == nullptr) return 0;
        areas[0] = ConCO_RCAptr->TasED_RCA.get(), ids[0] = REC_RCA, sizes[0] = RCA_SIZE, n = 1;
        start = REC_REGION_START, end = REC_REGION_END;
    } else if (part == 1) {
        areas[0] = TasED_Perm(), ids[0] = REC_PERM, sizes[0] = sizeof(TasED_TCAPerm);
        areas[1] = TasED_Session(), ids[1] = REC_SESSION, sizes[1] = sizeof(TasED_TCA);
        // One missing area is fine, since guarded skips nulls; with both missing not even the
        // start record is written.
        if (areas[0] == nullptr && areas[1] == nullptr) return 0;
        n = 2, start = REC_TASK_START, end = REC_TASK_END;
    } else {
        return 0;
    }
    if (const uint32_t rc = InfDU_Write(start, nullptr, 0); rc != 0) return rc;
    const uint32_t rc = guarded(areas, ids, sizes, n);
    // Written even after skipped or failed areas, so that a start record gets its end; a failure
    // here outranks the areas' code.
    if (const uint32_t closing = InfDU_Write(end, nullptr, 0); closing != 0) return closing;
    return rc == RC_SKIPPED ? RC_SKIPPED : rc;
}
