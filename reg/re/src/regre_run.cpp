// The run-time access and permanent stanza members of the region definition's class module: the store's
// operations for class RD with the empty key, re-stamped with component 74. The class has no browse.
#include "reg/re/regre.h"

namespace {

const RegDC_Front front = REGDC_FRONT(RegRE, 74, REGDC_CLASS_RE, 0);

} // namespace

KOVA_EXPORT uint32_t RegRE_GetRun(void *IEntry) {
    return RegDC_FrontGetRun(front, "", IEntry);
}

KOVA_EXPORT uint32_t RegRE_GetPtrRun(void **IEntryPtr, int32_t Mode) {
    return RegDC_FrontGetPtrRun(front, "", IEntryPtr, Mode);
}

KOVA_EXPORT uint32_t RegRE_DeltaRun(void *Status, int32_t Mode) {
    return RegDC_FrontDeltaRun(front, "", Status, Mode);
}

KOVA_EXPORT uint32_t RegRE_DeltaUseRun(void *Status, int32_t Mode, RegDC_UseControl_t **UsePtr) {
    return RegDC_FrontDeltaUseRun(front, "", Status, Mode, UsePtr);
}

KOVA_EXPORT uint32_t RegRE_UseRun(RegDC_UseControl_t **UsePtr) {
    return RegDC_FrontUseRun(front, "", UsePtr);
}

KOVA_EXPORT uint32_t RegRE_ExclusivePtrRun(RegDC_UseControl_t *UsePtr, void **IEntryPtr, int32_t Mode) {
    return RegDC_FrontExclusivePtrRun(front, UsePtr, nullptr, IEntryPtr, Mode);
}

REGDC_DEFINE_COMMON_ACCESS(RegRE, front)

namespace {

void afterGetPerm(void *IEntry) {
    RegRE_SetFixedFields(static_cast<RegRE_IEntry *>(IEntry), true);
}

} // namespace

KOVA_EXPORT uint32_t RegRE_GetPerm(void *IEntry) {
    return RegDC_FrontGetPermOnly(front, IEntry, afterGetPerm);
}

KOVA_EXPORT uint32_t RegRE_AmendPerm(void *IEntry) {
    return RegDC_FrontAmendPermOnly(front, IEntry);
}

REGDC_DEFINE_NO_STATS(RegRE)
