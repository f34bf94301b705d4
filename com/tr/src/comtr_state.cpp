// The routing state of a terminal's stored entry, saved from a task's image of it, and the user a routed
// task signs on at its surrogate.
#include "com/tr/comtr.h"

#include "com/tr/src/comtr_msg.h"
#include "reg/dc/regdc.h"
#include "reg/te/regte.h"
#include "reg/us/regus.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

using namespace comtr;

// Gets the address of the stored entry itself, so what is written through it changes the
// registered terminal. Every pin is paired with a release below, and line is the assertion number
// that tells callers apart. A failed lookup halts the task, so callers need no null test.
RegTE_IEntry *pin(const char *TermId, int32_t line) {
    void *p = nullptr;
    const uint32_t rc = RegTE_GetPtrRun(TermId, &p, REGDC_DELTAMODE_CANCEL);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, line, "A57A", SUPER_HALT_TASK,
                 "Unexpected RegCO failure RetCode %#x Key %s", rc, TermId);
    return static_cast<RegTE_IEntry *>(p);
}

// Ends the change begun by pin; stored must not be used afterwards.
void release(RegTE_IEntry *stored, const char *TermId, int32_t line) {
    const uint32_t rc = RegTE_DeltaIEntry(stored, nullptr, REGDC_DELTAMODE_QUICK);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, line, "A57A", SUPER_HALT_TASK,
                 "Unexpected RegCO failure RetCode %#x Key %s", rc, TermId);
}

} // namespace

// Copies the routing fields one by one, so the rest of the stored entry keeps its values even
// where the task's image differs.
KOVA_EXPORT void ComTR_SetTermDefData(const char *TermId, RegTE_IEntry *Image) {
    RegTE_IEntry *stored = pin(TermId, 60);
    stored->Relaying = Image->Relaying;
    stored->RoutedInUse = Image->RoutedInUse;
    stored->KeepSignon = Image->KeepSignon;
    stored->SyncEndPending = Image->SyncEndPending;
    stored->AttachWaiting = Image->AttachWaiting;
    stored->RoutingFieldsSet = Image->RoutingFieldsSet;
    // The length belongs to RoutedStateA, whose whole array is copied whatever the length says.
    stored->RoutedStateALen = Image->RoutedStateALen;
    std::memcpy(stored->RoutedStateA, Image->RoutedStateA, sizeof stored->RoutedStateA);
    std::memcpy(stored->RoutedStateB, Image->RoutedStateB, sizeof stored->RoutedStateB);
    std::memcpy(stored->RoutedStateC, Image->RoutedStateC, sizeof stored->RoutedStateC);
    stored->RoutedATI = Image->RoutedATI;
    std::memcpy(stored->CharacterSetId, Image->CharacterSetId, sizeof stored->CharacterSetId);
    stored->ShippedTo = Image->ShippedTo;
    stored->DefinitionStale = Image->DefinitionStale;
    // This clears the flag in the caller's image, not in the stored entry.
    Image->NextImmediate = 0;
    // A COMMAREA without a length is none.
    const bool commArea = Image->NextCommArea.get() != nullptr && Image->NextCommAreaLen != 0;
    // Address and length are set together, both real or both empty. The address alone is taken
    // over; the area itself is not copied here.
    stored->NextCommArea = commArea ? Image->NextCommArea : RegionAddr{};
    stored->NextCommAreaLen = commArea ? Image->NextCommAreaLen : 0;
    release(stored, TermId, 61);
}

KOVA_EXPORT void ComTR_APPCInitSetUserId(const char *TermId, const char *UserId) {
    void *p = nullptr;
    uint32_t rc = RegTE_GetPtrRun(TermId, &p, REGDC_DELTAMODE_CANCEL);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 62, "A57A", SUPER_HALT_TASK, "RegTE_GetPtrRun failed %x for <%s>",
                 rc, TermId);
    auto *e = static_cast<RegTE_IEntry *>(p);
    // At most eight bytes are taken, and the field is zeroed first so that a shorter name leaves
    // no tail of the former one: "BOB" after "ANNABEL" is stored as "BOB", not "BOBABEL".
    const size_t n = strnlen(UserId, 8);
    std::memset(e->SignedOnUser, 0, sizeof e->SignedOnUser);
    std::memcpy(e->SignedOnUser, UserId, n);
    RegUS_IEntry user{};
    // An empty user or one the registry does not return leaves OperatorId as it was.
    if (n != 0 && RegUS_GetRun(e->SignedOnUser, &user) == QMV_OK)
        std::memcpy(e->OperatorId, user.OpID, sizeof e->OperatorId);
    rc = RegTE_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 63, "A57A", SUPER_HALT_TASK, "RegTE_DeltaIEntry failed %x", rc);
}

// Clears the user in the stored entry alone; the operator id stays.
void comtr::signOffStored(const char *termId) {
    void *p = nullptr;
    uint32_t rc = RegTE_GetPtrRun(termId, &p, REGDC_DELTAMODE_CANCEL);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 100, "A57A", SUPER_HALT_TASK,
                 "Unexpected RegCO failure RetCode %#x Key %s", rc, termId);
    std::memset(static_cast<RegTE_IEntry *>(p)->SignedOnUser, 0, sizeof RegTE_IEntry::SignedOnUser);
    rc = RegTE_DeltaIEntry(p, nullptr, REGDC_DELTAMODE_QUICK);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 101, "A57A", SUPER_HALT_TASK,
                 "Unexpected RegCO failure RetCode %#x Key %s", rc, termId);
}
