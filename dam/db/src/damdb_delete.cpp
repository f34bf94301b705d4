// Rewrite and the deletes. The held row of a read for update is addressed by the row identity the handle
// saved at the read (the Qolm kind: by the read-for-update cursor, which stays on it), never by the
// server's select descriptor, which any later fetch of the same server and file overwrites. A delete by key
// or record number locks the row with the read-for-update cursor and deletes that row. Generic and range
// deletes are one searched DELETE each.
#include "damdb_proc.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

using namespace damdb;

// A handle in READUPDATE is refused because lockAndDelete runs the read-for-update statement on
// the same handle and finishes with DamDB_CleanReadUpdate, which would disturb the row already
// held.
void checkNotUsedOrFree(const DamFS_Handle *h) {
    if (h->State != DAMFS_STATE_NOTUSED && h->State != DAMFS_STATE_FREE)
        SUPER_FAIL("((Handle->State == DAMFS_STATE_NOTUSED) || (Handle->State == DAMFS_STATE_FREE))",
                   DAMDB_COMPONENT, 1, "A57A", SUPER_HALT_TASK, "Handle must be NOTUSED or FREE");
}

void checkRangeHandle(DamFS_Handle *h) {
    if (h->State != DAMFS_STATE_NOTUSED && h->State != DAMFS_STATE_FREE)
        SUPER_FAIL("((Handle->State == DAMFS_STATE_NOTUSED) || (Handle->State == DAMFS_STATE_FREE))",
                   DAMDB_COMPONENT, 2, "A57A", SUPER_HALT_TASK, "Handle must be NOTUSED or FREE, not %d",
                   int32_t(h->State));
    if (masterOf(h)->FileInfo.AccessOrg != DAMFS_ACCESSORG_KSDS)
        SUPER_FAIL("FileInfo->AccessOrg == DAMFS_ACCESSORG_KSDS", DAMDB_COMPONENT, 3, "A57A", SUPER_HALT_TASK,
                   "File must be KRDS");
}

// The lookup and delete of one row by the full key already bound to the equal descriptor: the
// read-for-update cursor fetches and locks it, the rowid delete removes it.
uint32_t lockAndDelete(DamFS_Handle *h, uint32_t selectMsn, uint32_t deleteMsn, bool checkDuplicate) {
    DamDB_ASFBlock *asf = asfOf(h);
    const DamDB_MasterBlock *m = masterOf(h);
    // Set before the open. Later exits go through DamDB_CleanReadUpdate, except the abend of this
    // first request, which takes the flag back itself.
    asf->ReadUpdateStatement = 1;
    // One row is enough when the caller rules duplicates out or the file's index is unique.
    // Otherwise the cursor has to stay open after the first fetch, so that a second fetch can look
    // for another row with the key.
    const bool oneRow = !checkDuplicate || m->FileInfo.UniqueIndex != 0;
    uint32_t rc = DamDB_ExecuteSQL(h, DAMDB_STMT_SELECTFORUPDATE,
                                   oneRow ? DAMDB_REQUEST_OPENFETCHONE : DAMDB_REQUEST_OPENFETCH,
                                   asf->EqualBindSqlda, asf->SelectSqlda);
    if (rc == QMV_ABEND) {
        asf->ReadUpdateStatement = 0;
        return rc;
    }
    // The end of the data on the very first fetch means that no row has the key, which the caller
    // sees as not found rather than as end of file.
    if (rc == DAMFS_WENDFILE) {
        DamDB_CleanReadUpdate(h);
        return DAMFS_ENOTFND;
    }
    if (rc != 0) {
        logSql(0x1480A061u, selectMsn, m);
        DamDB_CleanReadUpdate(h);
        return rc;
    }
    // Only the fetched row goes, by its identity; a delete by the key value would take its
    // duplicates too.
    rc = DamDB_ExecuteSQL(h, DAMDB_STMT_DELETEROWID, DAMDB_REQUEST_EXECUTE, heldRowBind(h, true), 0);
    if (rc != 0) {
        if (rc != QMV_ABEND) logSql(0x14801019u, deleteMsn, m);
        DamDB_CleanReadUpdate(h);
        return rc;
    }
    if (oneRow) {
        DamDB_CleanReadUpdate(h);
        return 0;
    }
    // The cursor is fetched again only to learn whether the key had more rows. With two rows of
    // one key the first is deleted, the second is found here and kept, and the caller gets
    // DAMFS_WDUPKEY; with a single row the fetch meets the end and the result is 0.
    rc = DamDB_ExecuteSQL(h, DAMDB_STMT_SELECTFORUPDATE, DAMDB_REQUEST_FETCH, asf->EqualBindSqlda,
                          asf->SelectSqlda);
    if (rc == 0) {
        DamDB_CleanReadUpdate(h);
        return DAMFS_WDUPKEY;
    }
    if (rc == DAMFS_WENDFILE) {
        DamDB_CleanReadUpdate(h);
        return 0;
    }
    // The first row's delete has already run when this fetch fails, so an error returned from here
    // does not mean that nothing was deleted.
    if (rc != QMV_ABEND) logSql(0x1480A061u, 149, m);
    DamDB_CleanReadUpdate(h);
    return rc;
}

// The callers bind the key bounds first; this executes with whatever the range descriptor holds.
// *count is set on success and, as 0, when no row matched; on other errors it is left untouched.
uint32_t rangeDelete(DamFS_Handle *h, uint16_t *count, uint32_t msn) {
    const uint32_t rc =
        DamDB_ExecuteSQL(h, DAMDB_STMT_DELETERANGE, DAMDB_REQUEST_EXECUTE, asfOf(h)->RangeBindSqlda, 0);
    if (rc == 0) {
        *count = DamDB_GetNumberRowsProcessed();
        return 0;
    }
    if (rc == DAMFS_WENDFILE) {
        *count = 0;
        return DAMFS_ENOTFND;
    }
    if (rc != QMV_ABEND) logSql(0x14801019u, msn, masterOf(h));
    return rc;
}

} // namespace

// The record is first brought to a valid length, then its key is compared with the held row's, and
// only then is the UPDATE bound and run. A refused length or a changed key also ends in
// DamDB_CleanReadUpdate, just as a finished rewrite does.
uint32_t DamDB_Rewrite(DamFS_Handle *h, const void *recordIn, uint32_t length) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p, RecordLen %d)", static_cast<void *>(h), int32_t(length));
    if (h->State != DAMFS_STATE_READUPDATE)
        SUPER_FAIL("Handle->State == DAMFS_STATE_READUPDATE", DAMDB_COMPONENT, 4, "A57A", SUPER_HALT_TASK,
                   "Handles state must be READUPDATE");
    DamDB_ASFBlock *asf = asfOf(h);
    DamDB_MasterBlock *m = masterOf(h);
    const DamFS_FileInfo &fi = m->FileInfo;
    const uint32_t full = fi.MaxRecordLength;
    const uint8_t *record = static_cast<const uint8_t *>(recordIn);
    uint32_t varLen = 0;
    if (fi.RecordFormat == DAMFS_RECORD_FORMAT_FIXED) {
        // A short fixed record is filled up with binary zeros in the handle's buffer: 50 bytes
        // given for an 80-byte record leave bytes 50 to 79 zero. The caller's own area is not
        // written past its length.
        if (length < full) {
            if (uint32_t rc = DamDB_SpanBuffer(h, full); rc != 0) INFTR_RETURN_RC(rc);
            auto *buffer = static_cast<uint8_t *>(h->RecordBuffer.get());
            // memmove, since the caller's record may itself lie in this buffer; a zero length
            // skips the copy, so the record pointer is not used then.
            if (length != 0) std::memmove(buffer, record, length);
            std::memset(buffer + length, 0, full - length);
            record = buffer;
            length = full;
        }
    } else {
        // A variable record must at least cover the fixed part. With a fixed part of 20 and a
        // maximum of 100, length 19 is refused, 20 gives a variable part of 0, and 130 is cut to
        // 100 with a variable part of 80.
        if (length < m->FixedLength) {
            setRcode(0x09);
            DamDB_CleanReadUpdate(h);
            INFTR_RETURN_RC(DAMFS_EILLOGIC);
        }
        if (length > full) length = full;
        varLen = length - m->FixedLength;
    }
    int32_t kind = DAMDB_STMT_UPDATEROWID;
    uint32_t rc = 0;
    if (fi.AccessOrg == DAMFS_ACCESSORG_KSDS) {
        uint32_t equal = 0;
        // The length parameter is 16 bits wide, so a longer record is capped: 70000 is passed as
        // 65535, where a plain cast would wrap to 4464.
        rc = DamDB_KeyCompare(h, fi.KeyLen, 1, DamDB_CurrentKey(h),
                              uint16_t(length < 0xFFFF ? length : 0xFFFF), 0, record, &equal);
        // A rewrite may not change the key. The result counts only when the comparison itself
        // succeeded; its failure skips the update and is logged below.
        if (rc == 0 && equal == 0) {
            setRcode(0x0A);
            DamDB_CleanReadUpdate(h);
            INFTR_RETURN_RC(DAMFS_EINVREQ);
        }
        // When the key is the whole record, the comparison has just shown that nothing differs, so
        // there is no column to set and only the held row is bound.
        if (fi.KeyLen == fi.MaxRecordLength) kind = DAMDB_STMT_NULLUPDATE;
    }
    if (rc == 0) {
        if (kind == int32_t(DAMDB_STMT_NULLUPDATE)) {
            rc = DamDB_ExecuteSQL(h, kind, DAMDB_REQUEST_EXECUTE, heldRowBind(h, false), 0);
        } else {
            rc = DamDB_SetBindVarUpdate(asf->UpdateBindSqlda, record, h, varLen);
            if (rc == 0) rc = DamDB_ExecuteSQL(h, kind, DAMDB_REQUEST_EXECUTE, asf->UpdateBindSqlda, 0);
        }
    }
    if (rc != 0 && rc != QMV_ABEND) logSql(0x1480201Du, 45, m);
    DamDB_CleanReadUpdate(h);
    INFTR_RETURN_RC(rc);
}

// The row is the one held by the preceding read for update, so no key is passed and no cursor is
// opened here. The clean-up runs whether or not the delete worked.
uint32_t DamDB_Delete(DamFS_Handle *h) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %#x)", RegionWord(h));
    if (h->State != DAMFS_STATE_READUPDATE)
        SUPER_FAIL("Handle->State == DAMFS_STATE_READUPDATE", DAMDB_COMPONENT, 5, "A57A", SUPER_HALT_TASK,
                   "Handle must have status of READUPDATE");
    const uint32_t rc =
        DamDB_ExecuteSQL(h, DAMDB_STMT_DELETEROWID, DAMDB_REQUEST_EXECUTE, heldRowBind(h, false), 0);
    if (rc != 0 && rc != QMV_ABEND) logSql(0x14801019u, 47, masterOf(h));
    DamDB_CleanReadUpdate(h);
    INFTR_RETURN_RC(rc);
}

uint32_t DamDB_DeleteByKey(DamFS_Handle *h, uint16_t keyLen, const void *key) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %#x, Keylen %d, KeyValue %p)", RegionWord(h), keyLen, key);
    checkNotUsedOrFree(h);
    if (masterOf(h)->FileInfo.AccessOrg != DAMFS_ACCESSORG_KSDS)
        SUPER_FAIL("FileInfo->AccessOrg == DAMFS_ACCESSORG_KSDS", DAMDB_COMPONENT, 6, "A57A", SUPER_HALT_TASK,
                   "File must be KSDS");
    // The select list and the key must both be in place before lockAndDelete, which binds neither.
    DamDB_SetSelectListKeyonly(h, asfOf(h)->SelectSqlda);
    // A key of another length than the file's is refused before any statement: nothing of it is bound.
    if (uint32_t rc = DamDB_SetBindVarSelEq(h, key, keyLen); rc != 0) INFTR_RETURN_RC(rc);
    INFTR_RETURN_RC(lockAndDelete(h, 73, 48, true));
}

uint32_t DamDB_DeleteByRRN(DamFS_Handle *h, uint32_t rrn) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %#x, RRN %d)", RegionWord(h), int32_t(rrn));
    checkNotUsedOrFree(h);
    const DamFS_FileInfo &fi = masterOf(h)->FileInfo;
    if (fi.AccessOrg != DAMFS_ACCESSORG_RRDS)
        SUPER_FAIL("FileInfo->AccessOrg == DAMFS_ACCESSORG_RRDS", DAMDB_COMPONENT, 7, "A57A", SUPER_HALT_TASK,
                   "File must be RRDS");
    // Valid record numbers run from 1 to MaxRRN inclusive; the two refusals share a return code
    // and differ only in the reason set.
    if (rrn == 0) {
        setRcode(0x01);
        INFTR_RETURN_RC(DAMFS_EILLOGIC);
    }
    if (rrn > fi.MaxRRN) {
        setRcode(0x02);
        INFTR_RETURN_RC(DAMFS_EILLOGIC);
    }
    // The number is bound as a four-byte key, high byte first whatever the machine's byte order:
    // 258 becomes 00 00 01 02.
    const uint8_t key[4] = {uint8_t(rrn >> 24), uint8_t(rrn >> 16), uint8_t(rrn >> 8), uint8_t(rrn)};
    DamDB_SetSelectListKeyonly(h, asfOf(h)->SelectSqlda);
    if (uint32_t rc = DamDB_SetBindVarSelEq(h, key, 4); rc != 0) INFTR_RETURN_RC(rc);
    INFTR_RETURN_RC(lockAndDelete(h, 168, 51, false));
}

uint32_t DamDB_DeleteGeneric(DamFS_Handle *h, uint16_t keyLen, const void *key, uint16_t *count) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %#x, KeyLen %d Key %p)", RegionWord(h), keyLen, key);
    checkRangeHandle(h);
    const DamFS_FileInfo &fi = masterOf(h)->FileInfo;
    // A generic key must be shorter than the full key. For a key length of 8, a length of 7 goes
    // on, 8 gives DAMFS_EILLOGIC and 9 gives DAMFS_EKEYLEN.
    if (keyLen == fi.KeyLen) INFTR_RETURN_RC(DAMFS_EILLOGIC);
    // A generic key longer than the file's key is refused like a longer key of a read: nothing is bound.
    if (keyLen > fi.KeyLen) INFTR_RETURN_RC(DAMFS_EKEYLEN);
    DamDB_SetBindVarSelGteq(h, key, keyLen, 0);
    INFTR_RETURN_RC(rangeDelete(h, count, 112));
}

uint32_t DamDB_DeleteRange(DamFS_Handle *h, uint16_t keyLen, const void *low, const void *high,
                           uint16_t *count) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %#x, KeyLen %d LowKey %s HighKey %s NumRecPtr %p)", RegionWord(h),
                keyLen, "(key)", "(key)", static_cast<void *>(count));
    checkRangeHandle(h);
    // Both bounds must be full keys, as the one length serves for low and high alike; partial keys
    // belong to DamDB_DeleteGeneric.
    if (keyLen != masterOf(h)->FileInfo.KeyLen) INFTR_RETURN_RC(DAMFS_EILLOGIC);
    // The high key goes first here, the reverse of this function's own parameter order.
    DamDB_SetBindVarSelRange(h, high, low, keyLen, keyLen);
    INFTR_RETURN_RC(rangeDelete(h, count, 115));
}
