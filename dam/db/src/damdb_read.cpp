// Direct reads by key and the key comparison they use. A read of a full key on a unique index is one
// statement: the rows of one execution are kept by the runtime, so the open sends it and the fetch and close
// send nothing. A read for update keeps the row's identity in the handle for the Rewrite, Delete or Unlock
// that must follow, whatever other handles of the server fetch in between.
#include "damdb_cache.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace damdb;

} // namespace

uint32_t DamDB_KeyCompare(DamFS_Handle *h, uint16_t len1, uint32_t packed1, const void *key1, uint16_t len2,
                          uint32_t packed2, const void *key2, uint32_t *equal) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%p,  %d, %s, %p,  %d, %s, %p,  %p )", static_cast<void *>(h), len1,
                packed1 ? "Packed" : "Not Packed", key1, len2, packed2 ? "Packed" : "Not Packed", key2,
                static_cast<void *>(equal));
    *equal = 1;
    if (packed2 != 0) {
        if (len1 != len2 || std::memcmp(key1, key2, len1) != 0) *equal = 0;
        INFTR_RETURN_RC(0);
    }
    const DamFS_FileInfo &fi = masterOf(h)->FileInfo;
    if (len2 < fi.KeySpan) INFTR_RETURN_RC(DAMFS_EINVREQ);
    // A first key shorter than the file's key is different: its bytes are never read beyond its length.
    if (len1 < fi.KeyLen ||
        std::memcmp(key1, static_cast<const uint8_t *>(key2) + fi.KeyOffset, fi.KeyLen) != 0)
        *equal = 0;
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_ReadByBaseSelect(DamFS_Handle *h, uint16_t keyLen, const void *key, uint32_t selector,
                                uint32_t lock, uint32_t bufferLength, void *buffer, uint32_t *length) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p, KLen %d Key %p, Selector %d, Lock %s, BuffLen %d)",
                static_cast<void *>(h), keyLen, key, int32_t(selector), lockName(lock),
                int32_t(bufferLength));
    DamDB_ASFBlock *asf = asfOf(h);
    DamDB_MasterBlock *m = masterOf(h);
    const DamFS_FileInfo &fi = m->FileInfo;
    const bool update = lock == DAMFS_WRITELOCK;
    if (uint32_t rc = DamDB_SetSelectListData(asf->SelectSqlda, buffer, bufferLength, h); rc != 0) {
        h->State = DAMFS_STATE_FREE;
        INFTR_RETURN_RC(rc);
    }
    const bool wasSpanned = spanned;
    int32_t kind;
    uint32_t bind;
    if (selector == 0 && keyLen == fi.KeyLen) {
        kind = update ? int32_t(DAMDB_STMT_SELECTFORUPDATE) : int32_t(DAMDB_STMT_SELECT);
        if (update) asf->ReadUpdateStatement = 1;
        DamDB_SetBindVarSelEq(h, key, keyLen);
        bind = asf->EqualBindSqlda;
    } else {
        kind = DAMDB_STMT_SELECTGTEQ;
        DamDB_SetBindVarSelGteq(h, key, keyLen, selector);
        bind = asf->RangeBindSqlda;
    }
    auto cleanUp = [&] {
        if (update)
            DamDB_CleanReadUpdate(h);
        else
            damdb::closeCursor(h, kind);
    };
    auto failed = [&](uint32_t rc) {
        if (rc == QMV_ABEND) {
            if (update) {
                asf->ReadUpdateStatement = 0;
                h->State = DAMFS_STATE_FREE;
            }
            return rc;
        }
        if (rc != DAMFS_WENDFILE)
            DamDB_LogKeyMessage(0x14807051u, m->Sys.get(), m->FileName.get(), m->IndexName.get(),
                                static_cast<const uint8_t *>(key), keyLen, &DamDB_Sqlca);
        cleanUp();
        return rc;
    };
    const uint32_t request = fi.UniqueIndex != 0 && kind != int32_t(DAMDB_STMT_SELECTGTEQ)
                                 ? uint32_t(DAMDB_REQUEST_OPENFETCHONE)
                                 : uint32_t(DAMDB_REQUEST_OPENFETCH);
    if (uint32_t rc = DamDB_ExecuteSQL(h, kind, request, bind, asf->SelectSqlda); rc != 0)
        INFTR_RETURN_RC(failed(rc));
    DamDB_ProcessFetchedData(asf->SelectSqlda, buffer, bufferLength, length, h);
    const uint8_t *record = wasSpanned ? static_cast<const uint8_t *>(h->RecordBuffer.get())
                                       : static_cast<const uint8_t *>(buffer);
    const uint32_t recordLength = wasSpanned ? fi.KeySpan : bufferLength;
    if (update) keepHeldRow(h, asf->SelectSqlda);
    uint32_t rc = 0;
    if (fi.UniqueIndex != 0) {
        if (!update) damdb::closeCursor(h, kind);
    } else {
        DamDB_SetSelectListKeyonly(h, asf->SelectSqlda);
        const uint32_t next = DamDB_ExecuteSQL(h, kind, DAMDB_REQUEST_FETCH, 0, asf->SelectSqlda);
        if (next != 0 && next != DAMFS_WENDFILE) INFTR_RETURN_RC(failed(next));
        if (!update) damdb::closeCursor(h, kind);
        if (next == 0) {
            uint32_t equal = 0;
            if (DamDB_KeyCompare(h, fi.KeyLen, 1, DamDB_CurrentKey(h), uint16_t(recordLength), 0, record,
                                 &equal) == 0 &&
                equal != 0)
                rc = DAMFS_WDUPKEY;
        }
    }
    if (update) std::memcpy(DamDB_CurrentKey(h), record + fi.KeyOffset, fi.KeyLen);
    if (*length > bufferLength) rc = DAMFS_ELENGERR;
    INFTR_RETURN_RC(rc);
}

uint32_t DamDB_ReadByKey(DamFS_Handle *h, uint16_t keyLen, const void *key, uint32_t selector, uint32_t lock,
                         uint32_t bufferLength, void *buffer, uint32_t *length) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p, KLen %d Key %p, Selector %d, Lock %s, BuffLen %d)",
                static_cast<void *>(h), keyLen, key, int32_t(selector), lockName(lock),
                int32_t(bufferLength));
    const DamFS_FileInfo &fi = masterOf(h)->FileInfo;
    if (fi.AccessOrg != DAMFS_ACCESSORG_KSDS)
        SUPER_FAIL("FileInfo->AccessOrg == DAMFS_ACCESSORG_KSDS", DAMDB_COMPONENT, 1, "A57A", SUPER_HALT_TASK,
                   "File must be KSDS");
    if (keyLen > fi.KeyLen) INFTR_RETURN_RC(DAMFS_EKEYLEN);
    if (h->State == DAMFS_STATE_READUPDATE) INFTR_RETURN_RC(DAMFS_EINVREQ);
    if (lock != DAMFS_WRITELOCK)
        INFTR_RETURN_RC(DamDB_ReadByBaseSelect(h, keyLen, key, selector, lock, bufferLength, buffer, length));
    h->State = DAMFS_STATE_READUPDATE;
    if (selector == 0 && keyLen == fi.KeyLen && fi.UniqueIndex != 0)
        INFTR_RETURN_RC(DamDB_ReadByBaseSelect(h, keyLen, key, selector, lock, bufferLength, buffer, length));
    INFTR_RETURN_RC(DamDB_ReadBaseAndKeySelect(h, keyLen, key, selector, bufferLength, buffer, length));
}

uint32_t DamDB_ReadBaseAndKeySelect(DamFS_Handle *h, uint16_t keyLen, const void *key, uint32_t selector,
                                    uint32_t bufferLength, void *buffer, uint32_t *length) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p, KLen %d Key %p, Selector %d, BuffLen %d)",
                static_cast<void *>(h), keyLen, key, int32_t(selector), int32_t(bufferLength));
    DamDB_ASFBlock *asf = asfOf(h);
    DamDB_MasterBlock *m = masterOf(h);
    const DamFS_FileInfo &fi = m->FileInfo;
    const bool exact = selector == 0 && keyLen == fi.KeyLen;
    const int32_t keys = DAMDB_STMT_SELECTKEYS, lock = DAMDB_STMT_SELECTFORUPDATE;
    auto closeKeys = [&] { DamDB_ExecuteSQL(h, keys, DAMDB_REQUEST_CLOSE, 0, 0); };
    auto logKey = [&] {
        DamDB_LogKeyMessage(0x14807051u, m->Sys.get(), m->FileName.get(), m->IndexName.get(),
                            static_cast<const uint8_t *>(key), keyLen, &DamDB_Sqlca);
    };
    auto sameKey = [&] {
        uint32_t equal = 0;
        return DamDB_KeyCompare(h, keyLen, 1, DamDB_CurrentKey(h), keyLen, 1, key, &equal) == 0 && equal != 0;
    };
    auto endFree = [&](uint32_t rc) {
        asf->ReadUpdateStatement = 0;
        h->State = DAMFS_STATE_FREE;
        closeKeys();
        return rc;
    };
    DamDB_SetSelectListKeyData(h, asf->KeySelectSqlda);
    DamDB_SetBindVarSelGteq(h, key, keyLen, exact ? 1 : selector);
    uint32_t rc =
        DamDB_ExecuteSQL(h, keys, DAMDB_REQUEST_OPENFETCH, asf->RangeBindSqlda, asf->KeySelectSqlda);
    if (rc == QMV_ABEND) {
        h->State = DAMFS_STATE_FREE;
        INFTR_RETURN_RC(rc);
    }
    if (rc != 0) {
        if (rc != DAMFS_WENDFILE) logKey();
        INFTR_RETURN_RC(endFree(rc));
    }
    if (exact && !sameKey()) INFTR_RETURN_RC(endFree(DAMFS_ENOTFND));
    asf->ReadUpdateStatement = 1;
    if (uint32_t set = DamDB_SetSelectListData(asf->SelectSqlda, buffer, bufferLength, h); set != 0)
        INFTR_RETURN_RC(endFree(set));
    const bool wasSpanned = spanned;
    // The bind refers to CurrentKey: each fetch of the key cursor changes the key the lock statement selects.
    DamDB_SetBindVarSelEq(h, DamDB_CurrentKey(h), fi.KeyLen);
    for (bool first = true;; first = false) {
        rc = DamDB_ExecuteSQL(h, lock, DAMDB_REQUEST_OPENFETCH, asf->EqualBindSqlda, asf->SelectSqlda);
        if (rc == 0) break;
        if (rc == DAMFS_WENDFILE) {
            // The row went after the key cursor saw it: on to the next key.
            DamDB_AddToFreeList(h, lock);
            if (uint32_t closed = DamDB_ExecuteSQL(h, lock, DAMDB_REQUEST_CLOSE, 0, 0); closed != 0) {
                logKey();
                INFTR_RETURN_RC(endFree(closed));
            }
            const uint32_t next = DamDB_ExecuteSQL(h, keys, DAMDB_REQUEST_FETCH, 0, asf->KeySelectSqlda);
            if (next != 0) {
                if (next != DAMFS_WENDFILE) logKey();
                INFTR_RETURN_RC(endFree(next));
            }
            if (exact && !sameKey()) INFTR_RETURN_RC(endFree(DAMFS_ENOTFND));
            continue;
        }
        if (first && rc == QMV_ABEND) INFTR_RETURN_RC(endFree(rc));
        logKey();
        DamDB_CleanReadUpdate(h);
        closeKeys();
        INFTR_RETURN_RC(rc);
    }
    DamDB_ProcessFetchedData(asf->SelectSqlda, buffer, bufferLength, length, h);
    keepHeldRow(h, asf->SelectSqlda);
    const uint8_t *record = wasSpanned ? static_cast<const uint8_t *>(h->RecordBuffer.get())
                                       : static_cast<const uint8_t *>(buffer);
    const uint32_t recordLength = wasSpanned ? fi.KeySpan : bufferLength;
    rc = 0;
    if (fi.UniqueIndex == 0) {
        const uint32_t next = DamDB_ExecuteSQL(h, keys, DAMDB_REQUEST_FETCH, 0, asf->KeySelectSqlda);
        if (next != 0 && next != DAMFS_WENDFILE) {
            logKey();
            DamDB_CleanReadUpdate(h);
            closeKeys();
            INFTR_RETURN_RC(next);
        }
        uint32_t equal = 0;
        if (next == 0 &&
            DamDB_KeyCompare(h, fi.KeyLen, 1, DamDB_CurrentKey(h), uint16_t(recordLength), 0, record,
                             &equal) == 0 &&
            equal != 0)
            rc = DAMFS_WDUPKEY;
        else
            std::memcpy(DamDB_CurrentKey(h), record + fi.KeyOffset, fi.KeyLen);
    }
    closeKeys();
    if (*length > bufferLength) rc = DAMFS_ELENGERR;
    INFTR_RETURN_RC(rc);
}

uint32_t DamDB_ReadGeneric(DamFS_Handle *h, uint16_t keyLen, const void *key, uint32_t selector,
                           uint32_t lock, uint32_t bufferLength, void *buffer, uint32_t *length) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p, KLen %d Key %p, Selector %d, Lock %s, BuffLen %d)",
                static_cast<void *>(h), keyLen, key, int32_t(selector), lockName(lock),
                int32_t(bufferLength));
    INFTR_RETURN_RC(DamDB_ReadByKey(h, keyLen, key, selector, lock, bufferLength, buffer, length));
}

namespace {

// A read of a relative-record or entry-sequenced file by its number, the equal key of its number column.
uint32_t readByNumber(DamFS_Handle *h, bool byRrn, uint32_t number, uint32_t lock, uint32_t bufferLength,
                      void *buffer, uint32_t *length) {
    DamDB_ASFBlock *asf = asfOf(h);
    DamDB_MasterBlock *m = masterOf(h);
    const DamFS_FileInfo &fi = m->FileInfo;
    if (byRrn && fi.AccessOrg != DAMFS_ACCESSORG_RRDS)
        SUPER_FAIL("FileInfo->AccessOrg == DAMFS_ACCESSORG_RRDS", DAMDB_COMPONENT, 2, "A57A", SUPER_HALT_TASK,
                   "File must be RRDS");
    if (!byRrn && fi.AccessOrg != DAMFS_ACCESSORG_ESDS)
        SUPER_FAIL("FileInfo->AccessOrg == DAMFS_ACCESSORG_ESDS", DAMDB_COMPONENT, 3, "A57A", SUPER_HALT_TASK,
                   "File must be ESDS");
    if (h->State == DAMFS_STATE_READUPDATE) return DAMFS_EINVREQ;
    if (byRrn && number == 0) {
        setRcode(0x01);
        return DAMFS_EILLOGIC;
    }
    if (uint32_t rc = DamDB_SetSelectListData(asf->SelectSqlda, buffer, bufferLength, h); rc != 0) return rc;
    const uint8_t key[4] = {uint8_t(number >> 24), uint8_t(number >> 16), uint8_t(number >> 8),
                            uint8_t(number)};
    const bool update = lock == DAMFS_WRITELOCK;
    const int32_t kind = update ? int32_t(DAMDB_STMT_SELECTFORUPDATE) : int32_t(DAMDB_STMT_SELECT);
    if (update) asf->ReadUpdateStatement = 1;
    if (uint32_t rc = DamDB_SetBindVarSelEq(h, key, 4); rc != 0) {
        asf->ReadUpdateStatement = 0;
        return rc;
    }
    // A record number is the key of one row.
    const uint32_t rc =
        DamDB_ExecuteSQL(h, kind, DAMDB_REQUEST_OPENFETCHONE, asf->EqualBindSqlda, asf->SelectSqlda);
    if (rc == QMV_ABEND) {
        asf->ReadUpdateStatement = 0;
        return rc;
    }
    if (rc != 0) {
        if (rc != DAMFS_WENDFILE) {
            char text[1024];
            sqlText(text);
            SupER_Log(SUPER_CSMT, byRrn ? kova::msg::QMV082021E : kova::msg::QMV082022E, byRrn ? 66 : 67,
                      m->FileName.get(), m->IndexName.get(), int32_t(number), DamDB_Sqlca.SqlCode, text);
        }
        if (update)
            DamDB_CleanReadUpdate(h);
        else
            damdb::closeCursor(h, kind);
        if (rc == DAMFS_WENDFILE && !byRrn) {
            setRcode(0x0C);
            return DAMFS_EILLOGIC;
        }
        return rc;
    }
    DamDB_ProcessFetchedData(asf->SelectSqlda, buffer, bufferLength, length, h);
    if (update) {
        keepHeldRow(h, asf->SelectSqlda);
        h->State = DAMFS_STATE_READUPDATE;
    } else {
        damdb::closeCursor(h, kind);
    }
    return *length > bufferLength ? uint32_t(DAMFS_ELENGERR) : 0u;
}

} // namespace

uint32_t DamDB_ReadByRRN(DamFS_Handle *h, uint32_t rrn, uint32_t lock, uint32_t bufferLength, void *buffer,
                         uint32_t *length) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p, RRN %d, Lock %s, BuffLen %d)", static_cast<void *>(h),
                int32_t(rrn), lockName(lock), int32_t(bufferLength));
    INFTR_RETURN_RC(readByNumber(h, true, rrn, lock, bufferLength, buffer, length));
}

uint32_t DamDB_ReadByRBA(DamFS_Handle *h, uint32_t rba, uint32_t lock, uint32_t bufferLength, void *buffer,
                         uint32_t *length) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p, RBA %x, Lock %s, BuffLen %d)", static_cast<void *>(h), rba,
                lockName(lock), int32_t(bufferLength));
    INFTR_RETURN_RC(readByNumber(h, false, rba, lock, bufferLength, buffer, length));
}
