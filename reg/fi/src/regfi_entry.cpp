// Rules of the file definition entry that the class, file control and the commands share: where the file
// lives, the read rule, and how a cancelled or refused change is put back without taking file control's
// live fields (its mutex, condition, FRTE chain and counts) back to the image of the private copy.
#include "reg/fi/regfi.h"

#include "reg/re/regre.h"

#include <cstddef>
#include <cstring>

KOVA_EXPORT int32_t RegFI_IsRemote(const RegFI_IEntry *IEntry) {
    return RegRE_IsRemoteSysId(IEntry->RemoteSysId);
}

KOVA_EXPORT int32_t RegFI_ApplyReadRule(RegFI_IEntry *IEntry) {
    if (IEntry->ReadOpt != REGFI_READOPT_NOTREADABLE) return 0;
    if (IEntry->UpdateOpt != REGFI_UPDATEOPT_UPDATABLE && IEntry->BrowseOpt != REGFI_BROWSEOPT_BROWSABLE)
        return 0;
    IEntry->ReadOpt = REGFI_READOPT_READABLE;
    return 1;
}

namespace {

// What the holder on this thread last wrote into OpenStatus and EnableStatus of one entry.
struct NotedStates {
    const RegFI_IEntry *Entry;
    uint32_t OpenStatus;
    uint32_t EnableStatus;
};
thread_local NotedStates noted = {nullptr, 0, 0};

template <typename T> void copyField(RegFI_IEntry *to, const RegFI_IEntry *from, T RegFI_IEntry::*field) {
    to->*field = from->*field;
}

} // namespace

KOVA_EXPORT void RegFI_NoteStates(const RegFI_IEntry *IEntry) {
    noted = IEntry != nullptr ? NotedStates{IEntry, IEntry->OpenStatus, IEntry->EnableStatus}
                              : NotedStates{nullptr, 0, 0};
}

KOVA_EXPORT void RegFI_Restore(RegDC_Private_t *Entry, const RegDC_Private_t *Copy, uint32_t) {
    RegFI_IEntry *live = reinterpret_cast<RegFI_IEntry *>(Entry);
    const RegFI_IEntry *old = reinterpret_cast<const RegFI_IEntry *>(Copy);
    // Without a note the holder wrote neither state: a value that differs from the copy is file control's.
    const bool mine = noted.Entry == live;
    const uint32_t wroteOpen = mine ? noted.OpenStatus : old->OpenStatus;
    const uint32_t wroteEnable = mine ? noted.EnableStatus : old->EnableStatus;
    if (mine) noted.Entry = nullptr;

    const bool guarded = SupPR_MutexTypeValid(SUPPR_MUTEX_TYPE_VALUE(&live->FileMutex));
    if (guarded) SupPR_MutexLockFP(&live->FileMutex);
    const uint32_t organisation = live->FileOrganisation;
    const uint32_t openStatus = live->OpenStatus;
    const uint32_t enableStatus = live->EnableStatus;
    // The attributes from the key up to the statistics, then the four after file control's counts.
    constexpr size_t from = offsetof(RegFI_IEntry, Key);
    std::memcpy(reinterpret_cast<char *>(live) + from, reinterpret_cast<const char *>(old) + from,
                offsetof(RegFI_IEntry, Stats) - from);
    live->FileOrganisation = organisation;
    live->OpenStatus = openStatus == wroteOpen ? old->OpenStatus : openStatus;
    live->EnableStatus = enableStatus == wroteEnable ? old->EnableStatus : enableStatus;
    copyField(live, old, &RegFI_IEntry::TemplateDefined);
    copyField(live, old, &RegFI_IEntry::KeyLen);
    copyField(live, old, &RegFI_IEntry::RecordSize);
    copyField(live, old, &RegFI_IEntry::PrePages);
    copyField(live, old, &RegFI_IEntry::CloseNoWait);
    copyField(live, old, &RegFI_IEntry::EmptyRequest);
    if (guarded) SupPR_MutexUnlockFP(&live->FileMutex);
}
