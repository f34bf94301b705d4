// Temporary storage: bodies of the calls other modules make before this module is built.
#include "dam/ts/damts.h"

// The parameters are unnamed because the body reads none of them: whatever is passed, null
// included, is left untouched and the result is DAMTS_ENOT_BUILT.
KOVA_EXPORT uint32_t DamTS_ProcessInsert(const char *, void *) {
    KOVA_NOT_BUILT("DamTS_ProcessInsert");
    return DAMTS_ENOT_BUILT;
}

KOVA_EXPORT uint32_t DamTS_ValidDelete(const char *, void *) {
    KOVA_NOT_BUILT("DamTS_ValidDelete");
    return DAMTS_ENOT_BUILT;
}

KOVA_EXPORT uint32_t DamTS_ProcessDelete(const char *, void *) {
    KOVA_NOT_BUILT("DamTS_ProcessDelete");
    return DAMTS_ENOT_BUILT;
}

// Has no result, so unlike the calls that return DAMTS_ENOT_BUILT it gives its caller no code to
// test.
KOVA_EXPORT void DamTS_Recover(void) {
    KOVA_NOT_BUILT("DamTS_Recover");
}

KOVA_EXPORT void DamTS_Shutdown(void) {
    KOVA_NOT_BUILT("DamTS_Shutdown");
}

// The argument selects nothing here: 0 and 1 alike give DAMTS_ENOT_BUILT, which says nothing about
// the state of the queues.
KOVA_EXPORT uint32_t DamTS_Introspect(uint32_t) {
    KOVA_NOT_BUILT("DamTS_Introspect");
    return DAMTS_ENOT_BUILT;
}

KOVA_EXPORT uint32_t DamTS_IntrospectRegData(const char *, void *, int32_t) {
    KOVA_NOT_BUILT("DamTS_IntrospectRegData");
    return DAMTS_ENOT_BUILT;
}

KOVA_EXPORT uint32_t DamTS_DumpRegData(const char *, void *) {
    KOVA_NOT_BUILT("DamTS_DumpRegData");
    return DAMTS_ENOT_BUILT;
}
