// The release of a record held for update, while the task runs (slot 38) and at syncpoint (slot 39), and
// the end of a mass insert (slot 44). Only a file opened not recoverable with isolation 3 or 4 holds a
// lock the server releases by itself; a recoverable file's hold ends with an empty update.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

namespace {

bool held(uint32_t state) {
    return state != DAMFS_STATE_FREE && state != DAMFS_STATE_NOTUSED && state != DAMFS_STATE_MASSINSERT;
}

bool serverUnlocks(const MasterBlock *m) {
    return m->Consistency == 1 && (m->Isolation == 3 || m->Isolation == 4);
}

// jorv_UnlockCurrent with no record held is a release all the same.
uint32_t unlockCurrent(DamFS_Handle *h, const char *function) {
    damfs::setTimeout(h);
    const jorv_status_t st = damfs::timed(jorv_UnlockCurrent, h->Ofd);
    if (st == JORV_OK || st == JORV_NOTHING_HELD) return 0;
    damfs::logStatus(0x0640A039u, 130, damfs::masterOf(h), st);
    return damfs::failed(h, st, function, __LINE__);
}

void notMassInsert(uint32_t state) {
    if (state == DAMFS_STATE_MASSINSERT)
        SUPER_ABEND_TASK("TheState != DAMFS_STATE_MASSINSERT", DAMFS_COMPONENT, 131,
                         "Must not use DamFS_Unlock to end a Massinsert");
}

} // namespace

uint32_t DamFS_Unlock(DamFS_Handle *handle) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x)", RegionWord(handle));
    const uint32_t state = handle->State;
    notMassInsert(state);
    if (const uint32_t rc = damfs::refresh(handle); rc != 0) INFTR_RETURN_RC(rc);
    if (!held(state)) INFTR_RETURN_RC(0);
    const MasterBlock *m = damfs::masterOf(handle);
    if (serverUnlocks(m)) {
        damfs::checkAbort();
        const uint32_t rc = unlockCurrent(handle, __func__);
        handle->State = DAMFS_STATE_FREE;
        INFTR_RETURN_RC(rc);
    }
    handle->State = DAMFS_STATE_FREE;
    jorv_record_t empty{JORV_FORM_FIELDS_ONLY, nullptr, 0, 0, 0, nullptr};
    const jorv_status_t st = damfs::timed(jorv_UpdateCurrent, handle->Ofd, &empty);
    if (st == JORV_OK || st == JORV_NOTHING_HELD) INFTR_RETURN_RC(0);
    damfs::failed(handle, st, __func__, __LINE__);
    damfs::logStatus(0x06431195u, 132, m, st);
    INFTR_RETURN_RC(damfs::abend("A25L"));
}

uint32_t DamFS_UnlockAtSyncpoint(DamFS_Handle *handle) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x)", RegionWord(handle));
    const uint32_t state = handle->State;
    if (state == DAMFS_STATE_FREE)
        SUPER_ABEND_TASK("TheState != DAMFS_STATE_FREE", DAMFS_COMPONENT, 133,
                         "Handle should not be being used if it's free");
    notMassInsert(state);
    if (const uint32_t rc = damfs::refresh(handle); rc != 0) INFTR_RETURN_RC(rc);
    uint32_t rc = 0;
    if (state != DAMFS_STATE_NOTUSED && serverUnlocks(damfs::masterOf(handle)))
        rc = unlockCurrent(handle, __func__);
    handle->State = DAMFS_STATE_NOTUSED;
    INFTR_RETURN_RC(rc);
}

uint32_t DamFS_ReleaseMassInsert(DamFS_Handle *handle) {
    if (handle->State != DAMFS_STATE_MASSINSERT)
        SUPER_ABEND_TASK("Handle->State == DAMFS_STATE_MASSINSERT", DAMFS_COMPONENT, 134,
                         "Handles state must be MASSINSERT");
    handle->State = DAMFS_STATE_NOTUSED;
    return 0;
}
