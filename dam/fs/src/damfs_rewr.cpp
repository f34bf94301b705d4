// Replacing a record: the one a handle holds after a read for update (slot 26), which always ends the hold,
// and the record of a given complete key of a variable-format file's primary index without a read before
// it (slot 40, transient data's). Neither logs nor marks the handle for a refresh: the caller sees the code.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

uint32_t DamFS_Rewrite(DamFS_Handle *handle, const void *record, uint32_t length) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u)", RegionWord(handle), length);
    if (handle->State != DAMFS_STATE_READUPDATE)
        SUPER_ABEND_TASK("Handle->State == DAMFS_STATE_READUPDATE", DAMFS_COMPONENT, 210,
                         "Handles state must be READUPDATE");
    const MasterBlock *m = damfs::masterOf(handle);
    damfs::Outgoing out;
    if (const uint32_t rc = damfs::recordOf(handle, record, length, false, &out); rc != 0) {
        // A record too short for its fixed part gives the hold back; without a span buffer it stays.
        if (rc == DAMFS_EILLOGIC) DamFS_Unlock(handle);
        INFTR_RETURN_RC(rc);
    }
    uint32_t rc = 0;
    if (m->FileInfo.AccessOrg == DAMFS_ACCESSORG_RRDS) {
        // The record keeps the number it was read under.
        damfs::numberField(m, DamFS_CurrentKey(handle), m->FileInfo.KeyLen, &out);
    } else if (m->FileInfo.AccessOrg == DAMFS_ACCESSORG_KSDS) {
        // The record must keep the key it was read by, through an alternate index and the primary alike:
        // the server would otherwise move the record to the new primary key.
        const jorv_key_t fromRecord{JORV_KEY_FROM_RECORD, out.rec};
        const jorv_key_t read{JORV_KEY_COMPLETE,
                              {JORV_FORM_WHOLE, DamFS_CurrentKey(handle), handle->CurrentKeyLen,
                               handle->CurrentKeyLen, 0, nullptr}};
        uint32_t equal = 0;
        const jorv_status_t st =
            damfs::timed(jorv_CompareKeyEqual, handle->Ofd, m->IndexName.get(), &fromRecord, &read, &equal);
        if (st != JORV_OK) {
            rc = damfs::mapped(handle, st, __func__, __LINE__);
        } else if (equal == 0) {
            damfs::setReason(DAMFS_REASON_KEY_CHANGED);
            rc = DAMFS_EILLOGIC;
        }
    }
    if (rc == 0) {
        damfs::checkAbort();
        damfs::setTimeout(handle);
        rc = damfs::mapped(handle, damfs::timed(jorv_UpdateCurrent, handle->Ofd, &out.rec), __func__,
                           __LINE__);
    }
    if (rc != 0) DamFS_Unlock(handle);
    handle->State = DAMFS_STATE_FREE;
    INFTR_RETURN_RC(rc);
}

uint32_t DamFS_UpdateByKey(DamFS_Handle *handle, const void *key, uint32_t keyLen, const void *record,
                           uint32_t length) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u, %u)", RegionWord(handle), keyLen, length);
    const MasterBlock *m = damfs::masterOf(handle);
    const DamFS_JorvFileInfo &fi = m->FileInfo;
    if (fi.AccessOrg == DAMFS_ACCESSORG_RRDS ||
        (fi.AccessOrg == DAMFS_ACCESSORG_KSDS && m->PrimaryIndex == 0) ||
        fi.RecordFormat == DAMFS_RECORD_FORMAT_FIXED)
        INFTR_RETURN_RC(DAMFS_EINVREQ);
    // A record shorter than its fixed part is refused as a rewrite refuses it.
    damfs::Outgoing out;
    if (const uint32_t rc = damfs::recordOf(handle, record, length, false, &out); rc != 0)
        INFTR_RETURN_RC(rc);
    // The key goes as given: whole, and never compacted.
    const jorv_key_t search{JORV_KEY_COMPLETE,
                            {JORV_FORM_WHOLE, const_cast<void *>(key), keyLen, keyLen, 0, nullptr}};
    damfs::checkAbort();
    damfs::setTimeout(handle);
    const jorv_status_t st =
        damfs::timed(jorv_UpdateByKey, handle->Ofd, m->IndexName.get(), &search, &out.rec);
    INFTR_RETURN_RC(damfs::mapped(handle, st, __func__, __LINE__));
}
