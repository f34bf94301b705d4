// The family whose messages are not built yet (file control): each writer and reader answers an unknown
// request.
#include "com/fs/comfs.h"
#include "com/fs/comfs_xform.h"

#include "sup/er/super.h"

namespace {

uint32_t unknown(const char *name) {
    KOVA_NOT_BUILT(name);
    return COMFS_EUNKNOWN;
}

} // namespace

KOVA_EXPORT uint32_t ComFS_FSXform1FCReq(int32_t, PincaOptions *, char *, uint8_t **, uint32_t *) {
    return unknown("ComFS_FSXform1FCReq");
}
KOVA_EXPORT uint32_t ComFS_FSXform2FCReq(int32_t, const uint8_t *, uint32_t, PincaOptions *, int32_t *) {
    return unknown("ComFS_FSXform2FCReq");
}
KOVA_EXPORT uint32_t ComFS_FSXform3FCRep(int32_t, uint8_t **, uint32_t *, PincaOptions *, uint32_t) {
    return unknown("ComFS_FSXform3FCRep");
}
KOVA_EXPORT uint32_t ComFS_FSXform4FCRep(const uint8_t *, uint32_t, PincaOptions *, const char *) {
    return unknown("ComFS_FSXform4FCRep");
}
