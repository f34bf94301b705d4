// The families whose messages are not built yet (queues, START and CANCEL): each writer and
// reader answers an unknown request.
#include "com/fs/comfs.h"
#include "com/fs/comfs_xform.h"

#include "sup/er/super.h"

namespace {

// Gives twelve exported entry points a common answer: each passes its own name to one helper,
// which hands it to KOVA_NOT_BUILT and returns COMFS_EUNKNOWN. The parameters are unnamed because
// no body reads or writes them. Buffer, length and flag outputs therefore stay as the caller left
// them, and a caller must test the return code before it uses any of them.
uint32_t unknown(const char *name) {
    KOVA_NOT_BUILT(name);
    return COMFS_EUNKNOWN;
}

} // namespace

KOVA_EXPORT uint32_t ComFS_FSXform1TSTDReq(int32_t, PincaOptions *, char *, uint8_t **, uint32_t *) {
    return unknown("ComFS_FSXform1TSTDReq");
}
// The int32_t result behind the last parameter is not set either, not even to 0, so it means
// nothing after this return.
KOVA_EXPORT uint32_t ComFS_FSXform2TSTDReq(int32_t, const uint8_t *, uint32_t, uint32_t, PincaOptions *,
                                           int32_t *) {
    return unknown("ComFS_FSXform2TSTDReq");
}
KOVA_EXPORT uint32_t ComFS_FSXform3TSTDRep(int32_t, uint8_t **, uint32_t *, PincaOptions *, uint32_t) {
    return unknown("ComFS_FSXform3TSTDRep");
}
KOVA_EXPORT uint32_t ComFS_FSXform4TSTDReq(const uint8_t *, uint32_t, PincaOptions *) {
    return unknown("ComFS_FSXform4TSTDReq");
}
KOVA_EXPORT uint32_t ComFS_FSXform1StartReq(int32_t, PincaOptions *, char *, uint8_t **, uint32_t *) {
    return unknown("ComFS_FSXform1StartReq");
}
KOVA_EXPORT uint32_t ComFS_FSXform2StartReq(int32_t, const uint8_t *, uint32_t, PincaOptions *, int32_t *) {
    return unknown("ComFS_FSXform2StartReq");
}
// No buffer is produced here, so after this answer there is no reply to send or free.
KOVA_EXPORT uint32_t ComFS_FSXform3StartRep(uint8_t **, uint32_t *, PincaOptions *, uint32_t) {
    return unknown("ComFS_FSXform3StartRep");
}
KOVA_EXPORT uint32_t ComFS_FSXform4StartRep(const uint8_t *, uint32_t, PincaOptions *) {
    return unknown("ComFS_FSXform4StartRep");
}
KOVA_EXPORT uint32_t ComFS_FSXform1CancelReq(int32_t, PincaOptions *, char *, uint8_t **, uint32_t *) {
    return unknown("ComFS_FSXform1CancelReq");
}
KOVA_EXPORT uint32_t ComFS_FSXform2CancelReq(const uint8_t *, uint32_t, PincaOptions *) {
    return unknown("ComFS_FSXform2CancelReq");
}
KOVA_EXPORT uint32_t ComFS_FSXform3CancelRep(uint8_t **, uint32_t *, PincaOptions *, uint32_t) {
    return unknown("ComFS_FSXform3CancelRep");
}
KOVA_EXPORT uint32_t ComFS_FSXform4CancelReq(const uint8_t *, uint32_t, PincaOptions *) {
    return unknown("ComFS_FSXform4CancelReq");
}
