// The least open and close of a file in the region, until file control's switch work and FRTEs are built:
// an open succeeds without a backend and sets the states and fields an open sets; a close finishes by
// FRTECount, waiting for the users in slices of a second. A process may put its own bodies in front.
#include "dam/fi/damfi.h"

#include "reg/dc/regdc.h"
#include "sup/er/super.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

DamFI_StandIns standIns = {nullptr, nullptr, nullptr};

enum : uint32_t { STAT_OPEN = 5, STAT_CLOSE = 6 };

uint32_t organisationOf(const RegFI_IEntry *e) {
    uint32_t kind;
    std::memcpy(&kind, e->OpenInfo + REGFI_OPENINFO_KIND, 4);
    return kind == 0 ? 5 : kind == 2 ? 6 : 7;
}

// With the file mutex held: the close or disable is done.
void finishClose(RegFI_IEntry *e) {
    if (e->OpenStatus == REGFI_OPENSTATUS_CLOSE_PENDING) {
        e->OpenStatus = REGFI_OPENSTATUS_CLOSED;
        if (e->EnableStatus == REGFI_ENABLESTATUS_CLOSE_PENDING) e->EnableStatus = REGFI_ENABLESTATUS_CLOSED;
        if (e->OpenInRegion) {
            e->MasterHandle = nullptr;
            e->OpenInRegion = 0;
            ++e->Stats[STAT_CLOSE].Value;
        }
    }
    if (e->EnableStatus == REGFI_ENABLESTATUS_DISABLE_PENDING) e->EnableStatus = REGFI_ENABLESTATUS_DISABLED;
    e->CloseWaiting = 0;
}

} // namespace

KOVA_EXPORT void DamFI_SetStandIns(const DamFI_StandIns *StandIns) {
    standIns = StandIns != nullptr ? *StandIns : DamFI_StandIns{nullptr, nullptr, nullptr};
}

KOVA_EXPORT uint32_t DamFI_Open(RegFI_IEntry *IEntry, const char *Key) {
    if (standIns.Open != nullptr) return standIns.Open(IEntry, Key);
    KOVA_NOT_BUILT("DamFI_Open");
    RegFI_IEntry *e = IEntry;
    SupPR_MutexLockFP(&e->FileMutex);
    if (!e->OpenInRegion) {
        if (e->EnableStatus == REGFI_ENABLESTATUS_CLOSED) e->EnableStatus = REGFI_ENABLESTATUS_ENABLED;
        if (e->OpenStatus == REGFI_OPENSTATUS_CLOSED) e->OpenStatus = REGFI_OPENSTATUS_OPEN;
        e->EmptyRequest = 0;
        e->FileOrganisation = organisationOf(e);
        ++e->Stats[STAT_OPEN].Value;
        e->OpenInRegion = 1;
        e->OpeningAppSrv = 0;
        if (e->OpenCond.Chain.First) SupPR_DoCondWakeup(&e->OpenCond, 1, 1);
    }
    SupPR_MutexUnlockFP(&e->FileMutex);
    return QMV_OK;
}

KOVA_EXPORT uint32_t DamFI_Close(RegFI_IEntry *IEntry, const char *Key, uint32_t NoWait,
                                 RegDC_WaitControl_t *Wait) {
    if (standIns.Close != nullptr) return standIns.Close(IEntry, Key, NoWait, Wait);
    KOVA_NOT_BUILT("DamFI_Close");
    if (NoWait > 1) {
        SUPER_HALT_REGION_U5701("FALSE", KOVA_COMP_FI, 2110, "Unexpected wait value %d", int(NoWait));
        return QMV_ABEND;
    }
    RegFI_IEntry *e = IEntry;
    const int32_t limit = RegDC_WaitTimeout();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit > 0 ? limit : 0);
    SupPR_MutexLockFP(&e->FileMutex);
    if (e->FRTECount == 0 || NoWait == 1) {
        if (e->FRTECount == 0) finishClose(e);
        e->CloseWaiting = 0;
        SupPR_MutexUnlockFP(&e->FileMutex);
        return QMV_OK;
    }
    e->CloseWaiting = 1;
    SupPR_MutexUnlockFP(&e->FileMutex);
    for (;;) {
        // The last user's wake-up may come between the check and the wait: the slice bounds that loss.
        if (Wait != nullptr)
            SupPR_CondTimedWait(Wait->Cond, Wait->Mutex, 1);
        else
            std::this_thread::sleep_for(std::chrono::seconds(1));
        SupPR_MutexLockFP(&e->FileMutex);
        if (e->FRTECount == 0) {
            finishClose(e);
            SupPR_MutexUnlockFP(&e->FileMutex);
            return QMV_OK;
        }
        if (limit > 0 && std::chrono::steady_clock::now() >= deadline) {
            e->CloseWaiting = 0; // the close stays pending; the last user finishes it
            SupPR_MutexUnlockFP(&e->FileMutex);
            return DAMFI_ECLOSE_TIMEDOUT;
        }
        SupPR_MutexUnlockFP(&e->FileMutex);
    }
}

KOVA_EXPORT int32_t DamFI_TaskHasFRTE(const RegFI_IEntry *IEntry) {
    if (standIns.TaskHasFRTE != nullptr) return standIns.TaskHasFRTE(IEntry);
    KOVA_NOT_BUILT("DamFI_TaskHasFRTE");
    return 0; // no FRTE exists before file control makes them
}
