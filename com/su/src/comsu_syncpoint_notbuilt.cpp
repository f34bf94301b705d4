// Intersystem support's part of a syncpoint, until intersystem support is built.
// Units of work call the syncpoint bodies only for a unit of work with an intersystem participant, which
// nothing can add yet.
#include "com/su/comsu.h"
#include "sup/er/super.h"

KOVA_EXPORT void ComSU_PreSyncpoint(uint32_t, uint32_t) {
    KOVA_NOT_BUILT("ComSU_PreSyncpoint");
}

KOVA_EXPORT uint32_t ComSU_Syncpoint(uint32_t) {
    KOVA_NOT_BUILT("ComSU_Syncpoint");
    return QMV_ABEND;
}

KOVA_EXPORT uint32_t ComSU_Backout(uint32_t) {
    KOVA_NOT_BUILT("ComSU_Backout");
    return QMV_ABEND;
}

KOVA_EXPORT uint32_t ComSU_PostSyncpoint(uint32_t, uint32_t, uint32_t) {
    KOVA_NOT_BUILT("ComSU_PostSyncpoint");
    return QMV_ABEND;
}
