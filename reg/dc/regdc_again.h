// A hold taken again on an entry that the caller held before, without the lookup of its key: for callers
// that hold the same few entries over and over (a temporary-storage queue's writes and reads).
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

// RegDC_GetPtrRun in quick mode on Entry, which a hold of the caller found in bucket Bucket under Key (the
// entry's stored key): QMV_OK with the same hold (released with RegDC_DeltaIEntry) while the entry is still
// in that bucket's chain under that key, found there on a pin of the bucket as a lookup finds it;
// REGDC_WENTRY_NOTFOUND with nothing held when it is not (deleted, or the store started anew), and the
// caller looks the key up.
KOVA_EXPORT uint32_t RegDC_GetPtrRunAgain(int32_t Class, const char *Key, const void *Bucket,
                                          const void *Entry);

// What a caller keeps of an entry it held, to take the hold again: only a hint, never a reference.
struct RegDC_AgainHint {
    char Stored[REGDC_KEY_MAX + 1]; // the entry's key as the store keeps it
    const void *Bucket;
    const void *Entry; // null: nothing kept
};
// Keeps what hint needs of entry, which the caller holds.
KOVA_EXPORT void RegDC_KeepForAgain(RegDC_AgainHint *hint, const RegDC_Private_t *entry);
// RegDC_GetPtrRunAgain on what hint keeps: QMV_OK with the entry held; REGDC_ENO_MEMORY with the hint kept
// (the entry is there, only the hold could not be recorded); else REGDC_WENTRY_NOTFOUND, nothing held and
// the hint forgotten (also when it keeps nothing).
KOVA_EXPORT uint32_t RegDC_HoldAgain(int32_t Class, RegDC_AgainHint *hint);
// RegDC_UseRun on what hint keeps (kept from a use as from a hold): QMV_OK with a listed use of the entry,
// counted as RegDC_UseRun counts it; REGDC_ENO_MEMORY (logged) with the hint kept; else
// REGDC_WENTRY_NOTFOUND, nothing taken and the hint forgotten.
KOVA_EXPORT uint32_t RegDC_UseAgain(int32_t Class, RegDC_AgainHint *hint, RegDC_UseControl_t **UsePtr);
// RegDC_UseAgain with the use kept in Cell, a cell of the caller's in region storage, as a quick use (on no
// list) while Cell is free; a listed use when it is not. The caller ends the use with RegDC_EndUseRun before
// the cell's storage goes, and a clean-up of the task that finds the cell still in use ends it with
// RegDC_CleanUpCell: the task's clean-up does not know the cell.
KOVA_EXPORT uint32_t RegDC_UseAgainIn(int32_t Class, RegDC_AgainHint *hint, RegDC_UseControl_t *Cell,
                                      RegDC_UseControl_t **UsePtr);
// RegDC_UseAgain with the use in the task's own cell while it is free, on no list, as RegDC_UsePinnedIEntry
// keeps it (the task's clean-up knows that cell); a listed use when it is not.
KOVA_EXPORT uint32_t RegDC_UseAgainOwn(int32_t Class, RegDC_AgainHint *hint, RegDC_UseControl_t **UsePtr);
// A copy of an entry that its caller keeps for the next read of the same key: where the entry was, its
// birth and the change count the copy is whole at. Zero: nothing kept.
struct RegDC_KeptCopy {
    char Asked[REGDC_KEY_MAX + 1]; // the key as the caller gave it
    RegDC_AgainHint Hint;
    uint32_t Birth;
    uint32_t Changes; // odd: the copy is not known whole
};
// RegDC_GetRun into IEntry, which holds the copy kept describes (left as the last call made it): the entry
// of Key is found again from the hint while Key is the one asked last, and copied only when it is another
// entry or has changed since; kept then describes the new copy. Counted, and answered, as RegDC_GetRun.
KOVA_EXPORT uint32_t RegDC_GetRunKept(int32_t Class, const char *Key, RegDC_KeptCopy *kept, void *IEntry);
// RegDC_GetRunKept of the Size bytes at Offset of the record only, into To (a caller that needs a few fields
// and no copy of the others, a password among them): REGDC_EINVALID_VALUE with nothing copied for a part
// outside the record, REGDC_WENTRY_CHANGING as RegDC_GetRun answers. One kept copy serves one part.
KOVA_EXPORT uint32_t RegDC_GetPartKept(int32_t Class, const char *Key, RegDC_KeptCopy *kept, uint32_t Offset,
                                       uint32_t Size, void *To);
// RegDC_UseRun with IEntry kept as RegDC_GetRunKept keeps it: the entry of Key found again from the hint
// while Key is the one asked last, IEntry copied only when it is another entry or has changed since, and a
// listed use of it (ended with RegDC_EndUseRun), counted as RegDC_UseRun counts it. REGDC_ENO_MEMORY (logged)
// with IEntry and kept up to date and no use; REGDC_WENTRY_CHANGING, as RegDC_GetRun answers, with no use.
KOVA_EXPORT uint32_t RegDC_UseRunKept(int32_t Class, const char *Key, RegDC_KeptCopy *kept, void *IEntry,
                                      RegDC_UseControl_t **UsePtr);
// A pin taken again on what hint keeps, for a request that ends inside its call and may wait meanwhile: the
// bucket pinned, the pin shown in the task's own cell (so that the clean-up of a task killed in the wait
// drops it) and no entry lock: QMV_OK with the entry in *IEntryPtr and the cell in *Note; REGDC_ENO_MEMORY
// with nothing pinned and the hint kept when the own cell holds another claim; else REGDC_WENTRY_NOTFOUND,
// nothing pinned and the hint forgotten. What the pin allows is RegDC_PinRun's, except that the caller may
// wait for a lock of its own that no holder keeps across an insert or a delete.
KOVA_EXPORT uint32_t RegDC_PinAgain(int32_t Class, RegDC_AgainHint *hint, void **IEntryPtr,
                                    RegDC_UseControl_t **Note);
// Ends such a pin: the cell freed, then the pin dropped (counted as a copy's look).
KOVA_EXPORT void RegDC_UnpinNoted(RegDC_UseControl_t *Note);
// Turns such a pin into a use the caller ends (RegDC_EndUseRun), as RegDC_UsePinnedIEntry does: QMV_OK, or
// REGDC_ENO_MEMORY (logged; the pin gone either way).
KOVA_EXPORT uint32_t RegDC_UseNoted(RegDC_UseControl_t *Note, RegDC_UseControl_t **UsePtr);
