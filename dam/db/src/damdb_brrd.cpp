// Browse reads: the next or previous record of a started browse. On a keyed file whose index is not
// unique the browse keeps the following row in the handle's read-ahead area, so a read can answer that the
// next record has the same key and the end of the browse costs no fetch; every other file fetches straight
// into the caller's buffer after the row the start held. A change of direction closes one cursor and opens
// the other at the current key, so the record delivered last comes again first. A row the runtime's last
// batch left kept is read without the executor where it can be (readKept).
#include "damdb_proc.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

using namespace damdb;

// One direction of a browse: its cursor, the start states whose held row it delivers, its states after a
// record and at the end, and its BrowseDirection.
struct Way {
    int32_t kind;
    uint32_t held, after, atEnd, direction;
};
constexpr Way kForward{DAMDB_STMT_BROWSENEXT, DAMFS_STATE_BROWSE_GREATER, DAMFS_STATE_BROWSE_NEXT,
                       DAMFS_STATE_BROWSE_NEXT_END, 1};
constexpr Way kBackward{DAMDB_STMT_BROWSEPREV, DAMFS_STATE_BROWSE_LOWER, DAMFS_STATE_BROWSE_PREV,
                        DAMFS_STATE_BROWSE_PREV_END, 2};

uint8_t *raBuffer(DamFS_Handle *h) {
    return static_cast<uint8_t *>(h->RABuffer.get());
}

bool readsAhead(DamFS_Handle *h) {
    const DamFS_FileInfo &fi = masterOf(h)->FileInfo;
    return fi.AccessOrg == DAMFS_ACCESSORG_KSDS && fi.UniqueIndex == 0;
}

// The number in CurrentKey (most significant byte first) as a number of this machine.
// The current record number or address into key, when the caller gave a key area.
void numberOut(DamFS_Handle *h, void *key) {
    if (key == nullptr) return;
    const uint8_t *k = DamDB_CurrentKey(h);
    const uint32_t n = uint32_t(k[0]) << 24 | uint32_t(k[1]) << 16 | uint32_t(k[2]) << 8 | k[3];
    std::memcpy(key, &n, 4);
}

// Fetches the next row of the cursor into the read-ahead area: 0, DAMFS_WENDFILE, or a failure that has
// ended the browse.
uint32_t fetchAhead(DamFS_Handle *h, const Way &way) {
    DamDB_ASFBlock *asf = asfOf(h);
    uint32_t rc = 0;
    if (!readKeptAhead(h, way.kind, &rc)) {
        if (rc = DamDB_SetSelectListRA(h, asf->SelectSqlda); rc != 0) return rc;
        rc = DamDB_ExecuteSQL(h, way.kind, DAMDB_REQUEST_FETCH, 0, asf->SelectSqlda);
        if (rc == 0) rc = DamDB_ProcessFetchedRA(h, asf->SelectSqlda);
    }
    if (rc != 0 && rc != DAMFS_WENDFILE) DamDB_CleanBrowse(h, way.kind);
    return rc;
}

// The read-ahead after a record was delivered with pending: the end mark, or DAMFS_WDUPKEY when the held
// row has the key just delivered.
uint32_t readAhead(DamFS_Handle *h, const Way &way, uint32_t pending) {
    const uint32_t rc = fetchAhead(h, way);
    if (rc == DAMFS_WENDFILE) {
        h->BrowseEndCode = DAMFS_WENDFILE;
        return pending;
    }
    if (rc != 0) return rc;
    uint32_t equal = 0;
    DamDB_KeyCompare(h, masterOf(h)->FileInfo.KeyLen, 1, DamDB_CurrentKey(h), uint16_t(h->RAFixedLength), 0,
                     raBuffer(h), &equal);
    return equal != 0 ? uint32_t(DAMFS_WDUPKEY) : pending;
}

uint32_t fetch(DamFS_Handle *h, const Way &way, void *key, uint32_t bufferLength, void *buffer,
               uint32_t *length) {
    DamDB_ASFBlock *asf = asfOf(h);
    if (readsAhead(h)) {
        if (h->BrowseEndCode == DAMFS_WENDFILE) {
            if (h->State != way.atEnd) {
                h->State = way.atEnd;
                return DAMFS_WENDFILE;
            }
            if (uint32_t rc = fetchAhead(h, way); rc != 0) return rc;
        }
        const uint32_t pending = DamDB_CopyRAData(h, key, bufferLength, buffer, length);
        h->State = way.after;
        h->BrowseEndCode = 0;
        return readAhead(h, way, pending);
    }
    if (h->State == DAMFS_STATE_BROWSE_EQUAL || h->State == way.held) {
        const uint32_t rc = DamDB_CopyRAData(h, key, bufferLength, buffer, length);
        h->State = way.after;
        return rc;
    }
    uint32_t rc = 0;
    const bool kept = readKept(h, way.kind, buffer, bufferLength, length, &rc);
    if (!kept) {
        if (rc = DamDB_SetSelectListData(asf->SelectSqlda, buffer, bufferLength, h); rc != 0) return rc;
        rc = DamDB_ExecuteSQL(h, way.kind, DAMDB_REQUEST_FETCH, 0, asf->SelectSqlda);
    }
    if (rc == DAMFS_WENDFILE) {
        h->State = way.atEnd;
        return rc;
    }
    if (rc != 0) {
        DamDB_CleanBrowse(h, way.kind);
        return rc;
    }
    if (!kept) DamDB_ProcessFetchedData(asf->SelectSqlda, buffer, bufferLength, length, h);
    h->State = way.after;
    DamDB_CopyKeyData(h, key, bufferLength, buffer);
    return *length > bufferLength ? uint32_t(DAMFS_ELENGERR) : 0u;
}

// Closes the other direction's cursor and opens this one's at CurrentKey.
uint32_t turn(DamFS_Handle *h, const Way &way, const Way &other, void *key, uint32_t bufferLength,
              void *buffer, uint32_t *length) {
    DamDB_ASFBlock *asf = asfOf(h);
    const DamFS_FileInfo &fi = masterOf(h)->FileInfo;
    h->BrowseEndCode = 0;
    if (h->BrowseDirection == other.direction) DamDB_CleanBrowse(h, other.kind);
    if (uint32_t rc = DamDB_SetSelectListData(asf->SelectSqlda, buffer, bufferLength, h); rc != 0) {
        h->BrowseDirection = 0;
        h->State = DAMFS_STATE_FREE;
        return rc;
    }
    if (way.direction == 1)
        DamDB_SetBindVarSelGteq(h, DamDB_CurrentKey(h), fi.AccessOrg == DAMFS_ACCESSORG_KSDS ? fi.KeyLen : 4u,
                                1);
    else
        DamDB_SetBindVarSelLteq(h, DamDB_CurrentKey(h), 0);
    uint32_t rc = DamDB_ExecuteSQL(h, way.kind, DAMDB_REQUEST_BROWSE, asf->RangeBindSqlda, asf->SelectSqlda);
    if (rc == DAMFS_WENDFILE) {
        h->State = way.atEnd;
        h->BrowseDirection = way.direction;
        return rc;
    }
    if (rc == QMV_ABEND) {
        h->BrowseDirection = 0;
        h->State = DAMFS_STATE_FREE;
        return rc;
    }
    if (rc != 0) {
        // Logged before the close, which would clear the SQLCA.
        logSql(0x148204B5u, 74, masterOf(h));
        DamDB_CleanBrowse(h, way.kind);
        return rc;
    }
    DamDB_ProcessFetchedData(asf->SelectSqlda, buffer, bufferLength, length, h);
    rc = *length > bufferLength ? uint32_t(DAMFS_ELENGERR) : 0u;
    h->State = way.after;
    h->BrowseDirection = way.direction;
    DamDB_CopyKeyData(h, key, bufferLength, buffer);
    return readsAhead(h) ? readAhead(h, way, rc) : rc;
}

uint32_t badState(DamFS_Handle *h) {
    SUPER_FAIL("h->State is a browse state", DAMDB_COMPONENT, 1, "A57A", SUPER_HALT_TASK,
               "Invalid Handle state %d", int32_t(h->State));
    return DAMFS_EILLOGIC;
}

} // namespace

uint32_t DamDB_FetchNext(DamFS_Handle *h, void *key, uint32_t bufferLength, void *buffer, uint32_t *length) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p, Key %p, BuffLen %d)", static_cast<void *>(h), key,
                int32_t(bufferLength));
    INFTR_RETURN_RC(fetch(h, kForward, key, bufferLength, buffer, length));
}

uint32_t DamDB_FetchPrevious(DamFS_Handle *h, void *key, uint32_t bufferLength, void *buffer,
                             uint32_t *length) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p, Key %p, BuffLen %d)", static_cast<void *>(h), key,
                int32_t(bufferLength));
    INFTR_RETURN_RC(fetch(h, kBackward, key, bufferLength, buffer, length));
}

uint32_t DamDB_PrevToNext(DamFS_Handle *h, void *key, uint32_t bufferLength, void *buffer, uint32_t *length) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p, Key %p, BuffLen %d)", static_cast<void *>(h), key,
                int32_t(bufferLength));
    INFTR_RETURN_RC(turn(h, kForward, kBackward, key, bufferLength, buffer, length));
}

uint32_t DamDB_NextToPrev(DamFS_Handle *h, void *key, uint32_t bufferLength, void *buffer, uint32_t *length) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p, Key %p, BuffLen %d)", static_cast<void *>(h), key,
                int32_t(bufferLength));
    INFTR_RETURN_RC(turn(h, kBackward, kForward, key, bufferLength, buffer, length));
}

uint32_t DamDB_CopyRAData(DamFS_Handle *h, void *key, uint32_t bufferLength, void *bufferIn,
                          uint32_t *length) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p, Key %p, BuffLen %d)", static_cast<void *>(h), key,
                int32_t(bufferLength));
    const DamDB_MasterBlock *m = masterOf(h);
    const DamFS_FileInfo &fi = m->FileInfo;
    auto *buffer = static_cast<uint8_t *>(bufferIn);
    const uint8_t *ra = raBuffer(h);
    if (fi.AccessOrg == DAMFS_ACCESSORG_KSDS) {
        if (key != nullptr) std::memcpy(key, ra + fi.KeyOffset, fi.KeyLen);
        std::memcpy(DamDB_CurrentKey(h), ra + fi.KeyOffset, fi.KeyLen);
    } else {
        numberOut(h, key);
    }
    *length = h->RALength;
    if (fi.RecordFormat == DAMFS_RECORD_FORMAT_FIXED) {
        const uint32_t n = h->RALength < bufferLength ? h->RALength : bufferLength;
        std::memcpy(buffer, ra, n);
        INFTR_RETURN_RC(h->RALength > bufferLength ? uint32_t(DAMFS_ELENGERR) : 0u);
    }
    const auto *var = static_cast<const uint8_t *>(h->RAVarBuffer.get());
    if (bufferLength < m->FixedLength) {
        std::memcpy(buffer, ra, bufferLength);
        INFTR_RETURN_RC(DAMFS_ELENGERR);
    }
    std::memcpy(buffer, ra, h->RAFixedLength);
    if (bufferLength < h->RALength) {
        std::memcpy(buffer + h->RAFixedLength, var, bufferLength - m->FixedLength);
        INFTR_RETURN_RC(DAMFS_ELENGERR);
    }
    if (h->RALength > h->RAFixedLength)
        std::memcpy(buffer + h->RAFixedLength, var, h->RALength - h->RAFixedLength);
    INFTR_RETURN_RC(0);
}

void DamDB_CopyKeyData(DamFS_Handle *h, void *key, uint32_t bufferLength, const void *buffer) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p, Key %p)", static_cast<void *>(h), key);
    const DamFS_FileInfo &fi = masterOf(h)->FileInfo;
    if (fi.AccessOrg != DAMFS_ACCESSORG_KSDS) {
        numberOut(h, key);
        INFTR_EXIT_VOID();
        return;
    }
    const auto *record = bufferLength < fi.KeySpan ? static_cast<const uint8_t *>(h->RecordBuffer.get())
                                                   : static_cast<const uint8_t *>(buffer);
    if (key != nullptr) std::memcpy(key, record + fi.KeyOffset, fi.KeyLen);
    std::memcpy(DamDB_CurrentKey(h), record + fi.KeyOffset, fi.KeyLen);
    INFTR_EXIT_VOID();
}

uint32_t DamDB_ReadNext(DamFS_Handle *h, uint32_t bufferLength, uint32_t lock, void *buffer, uint32_t *length,
                        void *key) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %d, BuffLen %d, Mode %s)", int32_t(RegionWord(h)),
                int32_t(bufferLength), lockName(lock));
    switch (h->State) {
    case DAMFS_STATE_FREE: // a browse that ended, or whose repositioning failed
    case DAMFS_STATE_NOTUSED:
        INFTR_RETURN_RC(DAMFS_ENOTFND);
    case DAMFS_STATE_BROWSE_EQUAL:
    case DAMFS_STATE_BROWSE_GREATER:
        if (h->BrowseDirection == 2) INFTR_RETURN_RC(DamDB_PrevToNext(h, key, bufferLength, buffer, length));
        INFTR_RETURN_RC(DamDB_FetchNext(h, key, bufferLength, buffer, length));
    case DAMFS_STATE_BROWSE_LOWER:
        INFTR_RETURN_RC(DAMFS_WENDFILE);
    case DAMFS_STATE_BROWSE_NEXT:
    case DAMFS_STATE_BROWSE_NEXT_END:
        INFTR_RETURN_RC(DamDB_FetchNext(h, key, bufferLength, buffer, length));
    case DAMFS_STATE_BROWSE_PREV:
    case DAMFS_STATE_BROWSE_PREV_END:
        INFTR_RETURN_RC(DamDB_PrevToNext(h, key, bufferLength, buffer, length));
    default:
        INFTR_RETURN_RC(badState(h));
    }
}

uint32_t DamDB_ReadPrevious(DamFS_Handle *h, uint32_t bufferLength, uint32_t lock, void *buffer,
                            uint32_t *length, void *key) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %d, BuffLen %d, Mode %s)", int32_t(RegionWord(h)),
                int32_t(bufferLength), lockName(lock));
    switch (h->State) {
    case DAMFS_STATE_FREE:
    case DAMFS_STATE_NOTUSED:
    case DAMFS_STATE_BROWSE_GREATER:
        INFTR_RETURN_RC(DAMFS_ENOTFND);
    case DAMFS_STATE_BROWSE_EQUAL:
        if (h->BrowseDirection == 2)
            INFTR_RETURN_RC(DamDB_FetchPrevious(h, key, bufferLength, buffer, length));
        INFTR_RETURN_RC(DamDB_NextToPrev(h, key, bufferLength, buffer, length));
    case DAMFS_STATE_BROWSE_LOWER:
    case DAMFS_STATE_BROWSE_PREV:
    case DAMFS_STATE_BROWSE_PREV_END:
        INFTR_RETURN_RC(DamDB_FetchPrevious(h, key, bufferLength, buffer, length));
    case DAMFS_STATE_BROWSE_NEXT:
    case DAMFS_STATE_BROWSE_NEXT_END:
        INFTR_RETURN_RC(DamDB_NextToPrev(h, key, bufferLength, buffer, length));
    default:
        INFTR_RETURN_RC(badState(h));
    }
}
