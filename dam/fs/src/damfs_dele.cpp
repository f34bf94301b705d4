// Deletes (slots 4 to 8): the record a handle holds for update, the record of a full key (on a non-unique
// index the first of its key, read under a write lock, with whether another one is left), the record at a
// relative record number, and the bulk deletes of a generic key or a key range with their count. None
// changes the handle's state but the delete of the held record, which always leaves it FREE.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

namespace {

bool logged(uint32_t rc) {
    return rc == DAMFS_EIOERR || rc == DAMFS_EILLOGIC;
}

// The checks a delete of a record number or of many records starts with: a handle that is not in use, the
// organisation it serves, and the refresh of a lost handle (its code, or 0). The bulk deletes name the
// state they met.
uint32_t start(DamFS_Handle *h, int32_t org, const char *orgCondition, const char *orgDiagnostic, bool bulk) {
    if (h->State != DAMFS_STATE_NOTUSED && h->State != DAMFS_STATE_FREE) {
        const char *condition =
            "((Handle->State == DAMFS_STATE_NOTUSED) || (Handle->State == DAMFS_STATE_FREE))";
        if (bulk)
            SUPER_ABEND_TASK(condition, DAMFS_COMPONENT, 220, "Handle must be NOTUSED or FREE, not %d",
                             int(h->State));
        else
            SUPER_ABEND_TASK(condition, DAMFS_COMPONENT, 221, "Handle must be NOTUSED or FREE");
    }
    damfs::requireOrg(damfs::masterOf(h), org, orgCondition, orgDiagnostic);
    return damfs::refresh(h);
}

// A key of keyLen bytes as the server takes it (compacted into area when the index has string segments).
jorv_key_t keyOf(const MasterBlock *m, const void *key, uint16_t keyLen, uint32_t generic,
                 uint8_t (&area)[damfs::kKeyArea]) {
    const jorv_key_t given{generic, {JORV_FORM_WHOLE, const_cast<void *>(key), keyLen, keyLen, 0, nullptr}};
    return damfs::serverKey(m, &given, area);
}

// The steps before each server call of a delete.
void beforeCall(DamFS_Handle *h) {
    damfs::checkAbort();
    damfs::setTimeout(h);
}

// Gives back the hold of a record whose delete failed; a failed release is shown unless it says nothing
// was held or repeats the delete's own status.
void releaseAfter(DamFS_Handle *h, jorv_status_t deleteStatus, bool quiet) {
    beforeCall(h);
    const jorv_status_t st = damfs::timed(jorv_UnlockCurrent, h->Ofd);
    if (quiet || st == JORV_OK || st == 0x7715A011u || st == JORV_NOTHING_HELD || st == JORV_OFD_INVALID ||
        st == deleteStatus)
        return;
    damfs::logStatus(0x0640A039u, 222, damfs::masterOf(h), st);
}

uint32_t deleteFailed(DamFS_Handle *h, jorv_status_t st, const char *function, int32_t line) {
    const uint32_t rc = damfs::mapped(h, st, function, line);
    if (logged(rc)) damfs::logStatus(0x06404019u, 223, damfs::masterOf(h), st);
    damfs::invalidate(h, st);
    return rc;
}

// Whether another record has the key of the one just deleted: DAMFS_WDUPKEY or 0.
uint32_t duplicateLeft(DamFS_Handle *h, bool logAlways, const char *function, int32_t line) {
    uint32_t flag = 0;
    const jorv_status_t st = damfs::timed(jorv_IsDuplicate, h->Ofd, &flag);
    if (st == JORV_OK) return flag != 0 ? uint32_t(DAMFS_WDUPKEY) : 0u;
    const uint32_t rc = damfs::mapped(h, st, function, line);
    if (logAlways || logged(rc)) damfs::logStatus(0x0640C045u, 224, damfs::masterOf(h), st);
    damfs::invalidate(h, st);
    return DAMFS_EILLOGIC;
}

uint32_t bulkDelete(DamFS_Handle *h, const jorv_key_t *low, const jorv_key_t *high, uint16_t *count,
                    const char *function) {
    beforeCall(h);
    uint32_t deleted[2] = {0, 0};
    const jorv_status_t st = damfs::timed(jorv_DeleteKeyRange, h->Ofd, damfs::masterOf(h)->IndexName.get(),
                                          JORV_GE, low, JORV_LE, high, deleted);
    if (st != JORV_OK) return deleteFailed(h, st, function, __LINE__);
    *count = uint16_t(deleted[1]);
    return 0;
}

} // namespace

uint32_t DamFS_Delete(DamFS_Handle *handle) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x)", RegionWord(handle));
    if (handle->State != DAMFS_STATE_READUPDATE)
        SUPER_ABEND_TASK("Handle->State == DAMFS_STATE_READUPDATE", DAMFS_COMPONENT, 225,
                         "Handle must have status of READUPDATE");
    if (const uint32_t rc = damfs::refresh(handle); rc != 0) INFTR_RETURN_RC(rc);
    handle->State = DAMFS_STATE_FREE;
    beforeCall(handle);
    const jorv_status_t st = damfs::timed(jorv_DeleteCurrent, handle->Ofd);
    if (st == JORV_OK) INFTR_RETURN_RC(0);
    releaseAfter(handle, st, false);
    INFTR_RETURN_RC(deleteFailed(handle, st, __func__, __LINE__));
}

uint32_t DamFS_KeyDelete(DamFS_Handle *handle, const jorv_key_t *key) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x)", RegionWord(handle));
    if (const uint32_t rc = damfs::refresh(handle); rc != 0) INFTR_RETURN_RC(rc);
    beforeCall(handle);
    const MasterBlock *m = damfs::masterOf(handle);
    const jorv_status_t st = damfs::timed(jorv_DeleteByKey, handle->Ofd, m->IndexName.get(), key);
    if (st != JORV_OK) INFTR_RETURN_RC(deleteFailed(handle, st, __func__, __LINE__));
    if (m->FileInfo.UniqueIndex != 0) INFTR_RETURN_RC(0);
    INFTR_RETURN_RC(duplicateLeft(handle, false, __func__, __LINE__));
}

uint32_t DamFS_DeleteByKey(DamFS_Handle *handle, uint16_t keyLen, const void *key) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u)", RegionWord(handle), keyLen);
    const MasterBlock *m = damfs::masterOf(handle);
    const bool unique = m->FileInfo.UniqueIndex != 0;
    if (!unique && handle->State != DAMFS_STATE_NOTUSED && handle->State != DAMFS_STATE_FREE)
        SUPER_ABEND_TASK("((Handle->State == DAMFS_STATE_NOTUSED) || (Handle->State == DAMFS_STATE_FREE) || "
                         "(FileInfo->UniqueIndex))",
                         DAMFS_COMPONENT, 226, "Handle must be NOTUSED or FREE for nonunique index");
    damfs::requireOrg(m, DAMFS_ACCESSORG_KSDS, "FileInfo->AccessOrg == DAMFS_ACCESSORG_KSDS",
                      "File must be KSDS");
    if (const uint32_t rc = damfs::refresh(handle); rc != 0) INFTR_RETURN_RC(rc);
    uint8_t area[damfs::kKeyArea];
    const jorv_key_t search = keyOf(m, key, keyLen, JORV_KEY_COMPLETE, area);
    if (unique) INFTR_RETURN_RC(DamFS_KeyDelete(handle, &search));
    // A non-unique key: its first record is read under a write lock and deleted as the current record.
    if (const jorv_status_t st =
            damfs::timed(jorv_SelectSingleKeyRange, handle->Ofd, m->IndexName.get(), &search, 0);
        st != JORV_OK) {
        const uint32_t rc = damfs::mapped(handle, st, __func__, __LINE__);
        if (logged(rc))
            DamFS_LogKeyMessage(0x0642D185u, m->FileServer.get(), m->BaseName.get(), m->IndexName.get(),
                                search.record.buffer, search.record.dataLength, st);
        damfs::invalidate(handle, st);
        INFTR_RETURN_RC(rc);
    }
    beforeCall(handle);
    jorv_record_t nothing{JORV_FORM_FIELDS_ONLY, nullptr, 0, 0, 0, nullptr};
    if (const jorv_status_t st = damfs::timed(jorv_Read, handle->Ofd, JORV_NEXT, JORV_WRITELOCK, &nothing);
        st != JORV_OK) {
        const uint32_t rc = damfs::mapped(handle, st, __func__, __LINE__);
        if (rc == DAMFS_WENDFILE) INFTR_RETURN_RC(DAMFS_ENOTFND);
        if (logged(rc)) damfs::logStatus(0x06411061u, 227, m, st);
        damfs::invalidate(handle, st);
        INFTR_RETURN_RC(rc);
    }
    beforeCall(handle);
    if (const jorv_status_t st = damfs::timed(jorv_DeleteCurrent, handle->Ofd); st != JORV_OK) {
        releaseAfter(handle, st, true);
        INFTR_RETURN_RC(deleteFailed(handle, st, __func__, __LINE__));
    }
    INFTR_RETURN_RC(duplicateLeft(handle, true, __func__, __LINE__));
}

uint32_t DamFS_DeleteByRRN(DamFS_Handle *handle, uint32_t rrn) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u)", RegionWord(handle), rrn);
    if (const uint32_t rc = start(handle, DAMFS_ACCESSORG_RRDS, "FileInfo->AccessOrg == DAMFS_ACCESSORG_RRDS",
                                  "File must be RRDS", false);
        rc != 0)
        INFTR_RETURN_RC(rc);
    const MasterBlock *m = damfs::masterOf(handle);
    if (!damfs::slotExists(m, rrn)) INFTR_RETURN_RC(DAMFS_EILLOGIC);
    const jorv_key_t key{JORV_KEY_COMPLETE, {JORV_FORM_WHOLE, &rrn, 4, 4, 0, nullptr}};
    INFTR_RETURN_RC(DamFS_KeyDelete(handle, &key));
}

uint32_t DamFS_DeleteGeneric(DamFS_Handle *handle, uint16_t keyLen, const void *key, uint16_t *count) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u)", RegionWord(handle), keyLen);
    if (const uint32_t rc = start(handle, DAMFS_ACCESSORG_KSDS, "FileInfo->AccessOrg == DAMFS_ACCESSORG_KSDS",
                                  "File must be KRDS", true);
        rc != 0)
        INFTR_RETURN_RC(rc);
    const MasterBlock *m = damfs::masterOf(handle);
    const uint32_t generic = keyLen != m->FileInfo.KeyLen ? JORV_KEY_PARTIAL : JORV_KEY_COMPLETE;
    uint8_t area[damfs::kKeyArea];
    const jorv_key_t bound = keyOf(m, key, keyLen, generic, area);
    INFTR_RETURN_RC(bulkDelete(handle, &bound, &bound, count, __func__));
}

uint32_t DamFS_DeleteRange(DamFS_Handle *handle, uint16_t keyLen, const void *low, const void *high,
                           uint16_t *count) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u)", RegionWord(handle), keyLen);
    if (const uint32_t rc = start(handle, DAMFS_ACCESSORG_KSDS, "FileInfo->AccessOrg == DAMFS_ACCESSORG_KSDS",
                                  "File must be KSDS", true);
        rc != 0)
        INFTR_RETURN_RC(rc);
    const MasterBlock *m = damfs::masterOf(handle);
    const uint32_t generic = keyLen != m->FileInfo.KeyLen ? JORV_KEY_PARTIAL : JORV_KEY_COMPLETE;
    uint8_t lowArea[damfs::kKeyArea], highArea[damfs::kKeyArea];
    const jorv_key_t from = keyOf(m, low, keyLen, generic, lowArea);
    const jorv_key_t to = keyOf(m, high, keyLen, generic, highArea);
    INFTR_RETURN_RC(bulkDelete(handle, &from, &to, count, __func__));
}
