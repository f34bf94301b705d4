// Starting and ending a browse: one cursor of the handle, forward (kind 8) or backward (kind 9), opened at
// the chosen position with its first row fetched at once into the handle's read-ahead area, so that the
// first read after a start answers without a database call. A start on a browsing handle ends that browse
// first; a browse never takes a record lock, whatever lock mode it is given.
#include "damdb_proc.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace damdb;

enum class Start { Key, Rrn, Rba, First, Last, Range };

bool forward(Start s) {
    return s != Start::Last && s != Start::Range;
}

void checkState(DamFS_Handle *h, const char *text) {
    if (h->State == DAMFS_STATE_READUPDATE || h->State == DAMFS_STATE_MASSINSERT)
        SUPER_FAIL("(Handle->State != DAMFS_STATE_READUPDATE && Handle->State != DAMFS_STATE_MASSINSERT)",
                   DAMDB_COMPONENT, 1, "A57A", SUPER_HALT_TASK, "%s", text);
}

void checkOrg(DamFS_Handle *h, int32_t org, const char *condition, const char *text) {
    if (masterOf(h)->FileInfo.AccessOrg != org)
        SUPER_FAIL(condition, DAMDB_COMPONENT, 2, "A57A", SUPER_HALT_TASK, "%s", text);
}

void endRunning(DamFS_Handle *h) {
    if (h->BrowseDirection == 2)
        DamDB_CleanBrowse(h, DAMDB_STMT_BROWSEPREV);
    else if (h->BrowseDirection == 1)
        DamDB_CleanBrowse(h, DAMDB_STMT_BROWSENEXT);
}

void toBytes(uint32_t n, uint8_t (&out)[4]) {
    out[0] = uint8_t(n >> 24);
    out[1] = uint8_t(n >> 16);
    out[2] = uint8_t(n >> 8);
    out[3] = uint8_t(n);
}

// What a start was asked for, for its position and its failure message.
struct Request {
    Start start;
    const uint8_t *key = nullptr; // the start key, or the 4-byte number
    uint16_t keyLen = 0;
    uint32_t selector = 1;
    uint32_t number = 0; // RRN or RBA, for the message
};

void logFailure(DamFS_Handle *h, const Request &q) {
    const DamDB_MasterBlock *m = masterOf(h);
    char text[1024];
    sqlText(text);
    switch (q.start) {
    case Start::Key:
        DamDB_LogKeyMessage(0x1480E079u, m->Sys.get(), m->FileName.get(), m->IndexName.get(), q.key, q.keyLen,
                            &DamDB_Sqlca);
        break;
    case Start::Rrn:
    case Start::Rba:
        SupER_Log(SUPER_CSMT, q.start == Start::Rrn ? kova::msg::QMV082031E : kova::msg::QMV082032E,
                  q.start == Start::Rrn ? 56 : 57, m->FileName.get(), m->IndexName.get(), int32_t(q.number),
                  DamDB_Sqlca.SqlCode, text);
        break;
    case Start::First:
        logSql(0x14811085u, 58, m);
        break;
    case Start::Last:
        logSql(0x14812089u, 59, m);
        break;
    case Start::Range:
        logSql(0x1480502Du, 60, m);
        break;
    }
}

// Every KeyLen byte of CurrentKey is b.
bool allBytes(DamFS_Handle *h, uint8_t b) {
    const uint8_t *k = DamDB_CurrentKey(h);
    for (uint32_t i = 0; i < masterOf(h)->FileInfo.KeyLen; ++i)
        if (k[i] != b) return false;
    return true;
}

// Steps 5 to 11 of a start, once the state is checked, the running browse ended and the bind done.
uint32_t openAndPosition(DamFS_Handle *h, const Request &q) {
    DamDB_ASFBlock *asf = asfOf(h);
    const DamFS_FileInfo &fi = masterOf(h)->FileInfo;
    const int32_t kind = forward(q.start) ? int32_t(DAMDB_STMT_BROWSENEXT) : int32_t(DAMDB_STMT_BROWSEPREV);
    auto freeHandle = [&](uint32_t rc) {
        h->BrowseDirection = 0;
        h->State = DAMFS_STATE_FREE;
        return rc;
    };
    if (uint32_t rc = DamDB_SetSelectListRA(h, asf->SelectSqlda); rc != 0) return freeHandle(rc);
    uint32_t rc = DamDB_ExecuteSQL(h, kind, DAMDB_REQUEST_BROWSE, asf->RangeBindSqlda, asf->SelectSqlda);
    if (rc == QMV_ABEND) return freeHandle(rc);
    if (rc == DAMFS_WENDFILE) {
        if (q.start == Start::Range) {
            // The end mark too: a READPREV then answers the end again instead of a row of an earlier
            // browse left in the read-ahead area.
            h->BrowseDirection = 2;
            h->State = DAMFS_STATE_BROWSE_PREV_END;
            h->BrowseEndCode = DAMFS_WENDFILE;
            return DAMFS_WENDFILE;
        }
        DamDB_CleanBrowse(h, kind);
        if (q.start == Start::Rba) {
            setRcode(0x0C);
            return DAMFS_EILLOGIC;
        }
        return DAMFS_ENOTFND;
    }
    if (rc != 0) {
        // Logged before the close, which would clear the SQLCA.
        logFailure(h, q);
        DamDB_CleanBrowse(h, kind);
        return rc;
    }
    if (rc = DamDB_ProcessFetchedRA(h, asf->SelectSqlda); rc != 0) {
        DamDB_CleanBrowse(h, kind);
        return rc;
    }
    // A keyed row's key is copied from the row; a number was fetched into CurrentKey.
    if (fi.AccessOrg == DAMFS_ACCESSORG_KSDS)
        std::memcpy(DamDB_CurrentKey(h), static_cast<const uint8_t *>(h->RABuffer.get()) + fi.KeyOffset,
                    fi.KeyLen);
    h->BrowseDirection = forward(q.start) ? 1 : 2;
    switch (q.start) {
    case Start::Key:
    case Start::Rrn:
    case Start::Rba: {
        uint32_t equal = 0;
        DamDB_KeyCompare(h, q.keyLen, 1, q.key, q.keyLen, 1, DamDB_CurrentKey(h), &equal);
        if (equal != 0) {
            h->State = DAMFS_STATE_BROWSE_EQUAL;
        } else if (q.start == Start::Rba) {
            DamDB_CleanBrowse(h, kind);
            setRcode(0x0C);
            return DAMFS_EILLOGIC;
        } else if (q.selector == 0) {
            DamDB_CleanBrowse(h, kind);
            return DAMFS_ENOTFND;
        } else {
            h->State = DAMFS_STATE_BROWSE_GREATER;
        }
        break;
    }
    case Start::First:
        h->State = allBytes(h, 0x00) ? DAMFS_STATE_BROWSE_EQUAL : DAMFS_STATE_BROWSE_GREATER;
        break;
    case Start::Last:
        h->State = allBytes(h, 0xFF) ? DAMFS_STATE_BROWSE_EQUAL : DAMFS_STATE_BROWSE_LOWER;
        break;
    case Start::Range:
        h->State = DAMFS_STATE_BROWSE_LOWER;
        break;
    }
    return 0;
}

uint32_t startByNumber(DamFS_Handle *h, Start start, uint32_t selector, uint32_t number) {
    h->BrowseEndCode = 0;
    uint8_t key[4];
    toBytes(number, key);
    DamDB_SetBindVarSelGteq(h, key, 4, 1);
    Request q{start, key, 4, selector, number};
    return openAndPosition(h, q);
}

} // namespace

uint32_t DamDB_SetBrowseByKey(DamFS_Handle *h, uint16_t keyLen, const void *key, uint32_t lock,
                              uint32_t selector) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %#x, KeyLen %hd, Key %p, Lock %s, Selector %d)", RegionWord(h),
                int16_t(keyLen), key, lockName(lock), int32_t(selector));
    checkState(h, "Handle must not be used or browsing");
    checkOrg(h, DAMFS_ACCESSORG_KSDS, "FileInfo->AccessOrg == DAMFS_ACCESSORG_KSDS", "File must be KSDS");
    // A longer key would be read beyond the file's key in the bind and the comparison.
    if (keyLen > masterOf(h)->FileInfo.KeyLen) INFTR_RETURN_RC(DAMFS_EKEYLEN);
    endRunning(h);
    h->BrowseEndCode = 0;
    DamDB_SetBindVarSelGteq(h, key, keyLen, 1);
    Request q{Start::Key, static_cast<const uint8_t *>(key), keyLen, selector};
    INFTR_RETURN_RC(openAndPosition(h, q));
}

uint32_t DamDB_SetBrowseGeneric(DamFS_Handle *h, uint16_t keyLen, const void *key, uint32_t lock,
                                uint32_t selector) {
    INFTR_ENTRY(DAMDB_COMPONENT, "()");
    INFTR_RETURN_RC(DamDB_SetBrowseByKey(h, keyLen, key, lock, selector));
}

uint32_t DamDB_SetBrowseByRRN(DamFS_Handle *h, uint32_t selector, uint32_t lock, uint32_t rrn) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %#x, Selector %d, Lock %s, RRN %d)", RegionWord(h),
                int32_t(selector), lockName(lock), int32_t(rrn));
    checkState(h, "Handle must be not used or browsing");
    checkOrg(h, DAMFS_ACCESSORG_RRDS, "FileInfo->AccessOrg == DAMFS_ACCESSORG_RRDS", "File must be RRDS");
    if (rrn == 0 || rrn > masterOf(h)->FileInfo.MaxRRN) {
        setRcode(rrn == 0 ? 0x01 : 0x02);
        INFTR_RETURN_RC(DAMFS_EILLOGIC);
    }
    endRunning(h);
    INFTR_RETURN_RC(startByNumber(h, Start::Rrn, selector, rrn));
}

uint32_t DamDB_SetBrowseByRBA(DamFS_Handle *h, uint32_t lock, uint32_t rba) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p, Lock %s, RBA %d)", static_cast<void *>(h), lockName(lock),
                int32_t(rba));
    checkState(h, "Handle must be not used or browsing");
    checkOrg(h, DAMFS_ACCESSORG_ESDS, "FileInfo->AccessOrg == DAMFS_ACCESSORG_ESDS", "File must be ESDS");
    endRunning(h);
    INFTR_RETURN_RC(startByNumber(h, Start::Rba, 1, rba));
}

uint32_t DamDB_SetBrowseFirst(DamFS_Handle *h, uint32_t lock) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %#x, Lock %s)", RegionWord(h), lockName(lock));
    checkState(h, "Handle must be not used or browsing");
    endRunning(h);
    h->BrowseEndCode = 0;
    DamDB_SetBindVarSelGteq(h, nullptr, 0, 1);
    INFTR_RETURN_RC(openAndPosition(h, Request{Start::First}));
}

uint32_t DamDB_SetBrowseLast(DamFS_Handle *h, uint32_t lock) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %#x, Lock %s)", RegionWord(h), lockName(lock));
    checkState(h, "Handle must be not used or browsing");
    endRunning(h);
    h->BrowseEndCode = 0;
    DamDB_SetBindVarSelLteq(h, nullptr, 1);
    INFTR_RETURN_RC(openAndPosition(h, Request{Start::Last}));
}

uint32_t DamDB_SetEndOfRange(DamFS_Handle *h, const void *low, const void *high, uint16_t keyLen) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p)", static_cast<void *>(h));
    endRunning(h);
    h->BrowseEndCode = 0;
    DamDB_SetBindVarSelRange(h, low, high, keyLen, high != nullptr ? keyLen : 0);
    INFTR_RETURN_RC(openAndPosition(h, Request{Start::Range}));
}

uint32_t DamDB_EndBrowse(DamFS_Handle *h) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p)", static_cast<void *>(h));
    endRunning(h);
    INFTR_RETURN_RC(0);
}
