// The shared bodies of the class modules' fronts (regdc_front.h): entry record under the module's
// component with the member's own name, the store's operation with the module's class, one re-stamping of
// the result and the exit record. The trace point of a member is its index in RegDC_Front::Names plus 1.
#include "reg/dc/regdc_front.h"

#include "inf/tr/inftr.h"
#include "reg/dc/regdc.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

// The member's entry record (fine entry class); the argument text is built only when it is selected.
template <typename... A> void traceEntry(const RegDC_Front &f, uint32_t op, const char *format, A... args) {
    if (INFTR_WANTED(f.Component, INFTR_CLASS_ENTRY_FINE))
        InfTR_TraceFnEntry(f.Component, f.Names[op], INFTR_CLASS_ENTRY_FINE,
                           InfTR_EntryArgs(format, args...));
}

// Re-stamps rc and writes the exit record, QMV_OK included.
uint32_t leave(const RegDC_Front &f, uint32_t op, uint32_t rc) {
    const uint32_t code = RegDC_Restamp(f.Component, rc);
    if (INFTR_WANTED(f.Component, INFTR_CLASS_ERROR_EXIT))
        InfTR_TraceErrorExit(f.Component, f.Names[op], code & 0x1FFFFFu, op + 1);
    return code;
}

const char *keyOf(const char *Key) {
    return Key != nullptr ? Key : "";
}

} // namespace

uint32_t RegDC_FrontGetRun(const RegDC_Front &f, const char *Key, void *IEntry) {
    if (f.Keyed)
        traceEntry(f, REGDC_FRONT_GETRUN, "(Key |%s| IEntry ptr |%p|)", keyOf(Key), IEntry);
    else
        traceEntry(f, REGDC_FRONT_GETRUN, "(IEntry ptr |%p|)", IEntry);
    return leave(f, REGDC_FRONT_GETRUN, RegDC_GetRun(f.Class, keyOf(Key), IEntry));
}

uint32_t RegDC_FrontGetPtrRun(const RegDC_Front &f, const char *Key, void **IEntryPtr, int32_t Mode) {
    if (f.Keyed)
        traceEntry(f, REGDC_FRONT_GETPTRRUN, "(Key |%s| IEntryPtr |%p| Mode |%d|)", keyOf(Key),
                   static_cast<void *>(IEntryPtr), Mode);
    else
        traceEntry(f, REGDC_FRONT_GETPTRRUN, "(IEntryPtr |%p| Mode |%d|)", static_cast<void *>(IEntryPtr),
                   Mode);
    return leave(f, REGDC_FRONT_GETPTRRUN, RegDC_GetPtrRun(f.Class, keyOf(Key), IEntryPtr, Mode));
}

uint32_t RegDC_FrontDeltaRun(const RegDC_Front &f, const char *Key, void *Status, int32_t Mode) {
    if (f.Keyed)
        traceEntry(f, REGDC_FRONT_DELTARUN, "(%s %p %d)", keyOf(Key), Status, Mode);
    else
        traceEntry(f, REGDC_FRONT_DELTARUN, "(%p %d)", Status, Mode);
    return leave(f, REGDC_FRONT_DELTARUN, RegDC_DeltaRun(f.Class, keyOf(Key), Status, Mode));
}

uint32_t RegDC_FrontDeltaUseRun(const RegDC_Front &f, const char *Key, void *Status, int32_t Mode,
                                RegDC_UseControl_t **UsePtr) {
    if (f.Keyed)
        traceEntry(f, REGDC_FRONT_DELTAUSERUN, "(%s %p %d %p)", keyOf(Key), Status, Mode,
                   static_cast<void *>(UsePtr));
    else
        traceEntry(f, REGDC_FRONT_DELTAUSERUN, "(%p %d %p)", Status, Mode, static_cast<void *>(UsePtr));
    return leave(f, REGDC_FRONT_DELTAUSERUN, RegDC_DeltaUseRun(f.Class, keyOf(Key), Status, Mode, UsePtr));
}

uint32_t RegDC_FrontUseRun(const RegDC_Front &f, const char *Key, RegDC_UseControl_t **UsePtr) {
    if (f.Keyed)
        traceEntry(f, REGDC_FRONT_USERUN, "(%s %p)", keyOf(Key), static_cast<void *>(UsePtr));
    else
        traceEntry(f, REGDC_FRONT_USERUN, "(%p)", static_cast<void *>(UsePtr));
    return leave(f, REGDC_FRONT_USERUN, RegDC_UseRun(f.Class, keyOf(Key), UsePtr));
}

uint32_t RegDC_FrontEndUseRun(const RegDC_Front &f, RegDC_UseControl_t *UsePtr) {
    traceEntry(f, REGDC_FRONT_ENDUSERUN, "(%p)", static_cast<void *>(UsePtr));
    return leave(f, REGDC_FRONT_ENDUSERUN, RegDC_EndUseRun(UsePtr));
}

uint32_t RegDC_FrontExclusivePtrRun(const RegDC_Front &f, RegDC_UseControl_t *UsePtr, char *Key,
                                    void **IEntryPtr, int32_t Mode) {
    if (f.Keyed)
        traceEntry(f, REGDC_FRONT_EXCLUSIVEPTRRUN, "(%p %p %p %d)", static_cast<void *>(UsePtr),
                   static_cast<void *>(Key), static_cast<void *>(IEntryPtr), Mode);
    else
        traceEntry(f, REGDC_FRONT_EXCLUSIVEPTRRUN, "(%p %p %d)", static_cast<void *>(UsePtr),
                   static_cast<void *>(IEntryPtr), Mode);
    // The class is checked on the control before the store turns the use into a hold, so that a task that
    // abends here leaves no entry lock behind. A control without the signature is the store's to refuse.
    if (UsePtr != nullptr && std::memcmp(UsePtr->Signature, REGDC_USE_SIGNATURE, 8) == 0 &&
        UsePtr->Class != f.Class) {
        SupER_AssertFail(f.ClassCheck, f.Names[REGDC_FRONT_EXCLUSIVEPTRRUN], __LINE__, __FILE__, f.Component,
                         f.Component * 100u + 34u, "A57A", 0, SUPER_HALT_TASK, 99, SUPER_CSMT,
                         KOVA_SERVICE_LEVEL, "%s", "Invalid class returned");
        return leave(f, REGDC_FRONT_EXCLUSIVEPTRRUN, QMV_ABEND);
    }
    char ownKey[REGDC_KEY_MAX + 1];
    int32_t Class = -1;
    const uint32_t rc = RegDC_ExclusivePtrRun(UsePtr, &Class, Key != nullptr ? Key : ownKey, IEntryPtr, Mode);
    return leave(f, REGDC_FRONT_EXCLUSIVEPTRRUN, rc);
}

uint32_t RegDC_FrontDeltaIEntry(const RegDC_Front &f, void *IEntry, void *Status, int32_t Mode) {
    traceEntry(f, REGDC_FRONT_DELTAIENTRY, "(%p %p %d)", IEntry, Status, Mode);
    return leave(f, REGDC_FRONT_DELTAIENTRY, RegDC_DeltaIEntry(f.Class, IEntry, Status, Mode));
}

uint32_t RegDC_FrontDeltaUseIEntry(const RegDC_Front &f, void *IEntry, void *Status, int32_t Mode,
                                   RegDC_UseControl_t **UsePtr) {
    traceEntry(f, REGDC_FRONT_DELTAUSEIENTRY, "(%p %p %d %p)", IEntry, Status, Mode,
               static_cast<void *>(UsePtr));
    return leave(f, REGDC_FRONT_DELTAUSEIENTRY, RegDC_DeltaUseIEntry(f.Class, IEntry, Status, Mode, UsePtr));
}

uint32_t RegDC_FrontLockUsedIEntry(const RegDC_Front &f, RegDC_UseControl_t *UsePtr) {
    traceEntry(f, REGDC_FRONT_LOCKUSEDIENTRY, "(%p)", static_cast<void *>(UsePtr));
    return leave(f, REGDC_FRONT_LOCKUSEDIENTRY, RegDC_LockUsedIEntry(f.Class, UsePtr));
}

uint32_t RegDC_FrontUnlockUsedIEntry(const RegDC_Front &f, RegDC_UseControl_t *UsePtr) {
    traceEntry(f, REGDC_FRONT_UNLOCKUSEDIENTRY, "(%p)", static_cast<void *>(UsePtr));
    return leave(f, REGDC_FRONT_UNLOCKUSEDIENTRY, RegDC_UnLockUsedIEntry(f.Class, UsePtr));
}

uint32_t RegDC_FrontStartBrowseRun(const RegDC_Front &f) {
    traceEntry(f, REGDC_FRONT_STARTBROWSERUN, "%s", "");
    return leave(f, REGDC_FRONT_STARTBROWSERUN, RegDC_StartBrowseRun(f.Class));
}

uint32_t RegDC_FrontNextBrowseRun(const RegDC_Front &f, char *Key, void *IEntry) {
    traceEntry(f, REGDC_FRONT_NEXTBROWSERUN, "(%p %p)", static_cast<void *>(Key), IEntry);
    return leave(f, REGDC_FRONT_NEXTBROWSERUN, RegDC_NextBrowseRun(f.Class, Key, IEntry));
}

uint32_t RegDC_FrontEndBrowseRun(const RegDC_Front &f) {
    traceEntry(f, REGDC_FRONT_ENDBROWSERUN, "%s", "");
    return leave(f, REGDC_FRONT_ENDBROWSERUN, RegDC_EndBrowseRun(f.Class));
}
