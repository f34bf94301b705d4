// Writes of one record by key, record number or byte address, and the end of a mass insert. A mass insert
// is only a handle state: every record is one execution of the file's insert statement from the cache. An
// entry-sequenced table gets its RBA from the region counter; an insert refused on that address is retried
// with later ones for as long as the refresh of the counter answers that the address, not the key, was taken,
// and ends with DAMFS_ENOSPACE once the addresses have run out.
#include "damdb_proc.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace damdb;

// Selects the access check, the source of the record's number and the form of the log entry in
// write.
enum class Way { Key, Rrn, Rba };

// Most significant byte first: 258 becomes 00 00 01 02. In this form comparing the bytes gives the
// same order as comparing the numbers.
void bigEndian(uint32_t v, uint8_t (&out)[4]) {
    out[0] = uint8_t(v >> 24);
    out[1] = uint8_t(v >> 16);
    out[2] = uint8_t(v >> 8);
    out[3] = uint8_t(v);
}

const char *truth(uint32_t b) {
    return b != 0 ? "TRUE" : "FALSE";
}

// The SQL code comes from DamDB_Sqlca, so the call has to come before any further statement runs.
void logFileOnly(uint32_t messageId, uint32_t msn, const DamDB_MasterBlock *m) {
    char text[1024];
    sqlText(text);
    SupER_Log(SUPER_CSMT, messageId, msn, m->FileName.get(), DamDB_Sqlca.SqlCode, text);
}

// Checks the request, brings the record to the file's format, binds it once and executes the
// insert, again with new addresses if need be. *rbaOut is set before the insert is tried, so it
// means something only when the result is 0.
uint32_t write(DamFS_Handle *h, Way way, uint32_t length, const void *recordIn, uint32_t massInsert,
               int32_t rrn, uint32_t *rbaOut) {
    DamDB_ASFBlock *asf = asfOf(h);
    DamDB_MasterBlock *m = masterOf(h);
    const DamFS_FileInfo &fi = m->FileInfo;
    if (way == Way::Key && fi.AccessOrg != DAMFS_ACCESSORG_KSDS)
        SUPER_FAIL("FileInfo->AccessOrg == DAMFS_ACCESSORG_KSDS", DAMDB_COMPONENT, 1, "A57A", SUPER_HALT_TASK,
                   "Access method must be KSDS");
    if (way == Way::Rrn && fi.AccessOrg != DAMFS_ACCESSORG_RRDS)
        SUPER_FAIL("FileInfo->AccessOrg == DAMFS_ACCESSORG_RRDS", DAMDB_COMPONENT, 1, "A57A", SUPER_HALT_TASK,
                   "File must be RRDS");
    if (way == Way::Rba && fi.AccessOrg != DAMFS_ACCESSORG_ESDS)
        SUPER_FAIL("FileInfo->AccessOrg == DAMFS_ACCESSORG_ESDS", DAMDB_COMPONENT, 1, "A57A", SUPER_HALT_TASK,
                   "Handle must be ESDS");
    if (massInsert != 0 && h->State != DAMFS_STATE_NOTUSED && h->State != DAMFS_STATE_MASSINSERT)
        SUPER_FAIL("(TheState == DAMFS_STATE_NOTUSED) || (TheState == DAMFS_STATE_MASSINSERT)",
                   DAMDB_COMPONENT, 2, "A57A", SUPER_HALT_TASK,
                   "Only Massinsert when State is free or inserting");
    // The record must at least reach to the end of its key.
    if (way == Way::Key && length < fi.KeySpan) return DAMFS_EINVREQ;
    // Record numbers start at 1, which also makes the conversion to unsigned below exact.
    if (way == Way::Rrn && rrn < 1) {
        setRcode(0x01);
        return DAMFS_EILLOGIC;
    }
    const uint8_t *record = static_cast<const uint8_t *>(recordIn);
    uint32_t varLen = 0;
    if (fi.RecordFormat == DAMFS_RECORD_FORMAT_FIXED) {
        // A short fixed record is filled up with zeros in the handle's own buffer, leaving the
        // caller's record untouched: 50 bytes for a length of 80 get 30 zeros. The buffer pointer
        // is read only after DamDB_SpanBuffer has provided the room.
        if (length < fi.MaxRecordLength) {
            if (uint32_t rc = DamDB_SpanBuffer(h, fi.MaxRecordLength); rc != 0) return rc;
            auto *buffer = static_cast<uint8_t *>(h->RecordBuffer.get());
            // With length 0 the record pointer may be null, which memcpy does not allow even for
            // no bytes.
            if (length != 0) std::memcpy(buffer, record, length);
            std::memset(buffer + length, 0, fi.MaxRecordLength - length);
            record = buffer;
        }
    } else {
        if (fi.MaxRecordLength <= m->FixedLength)
            SUPER_FAIL("FileInfo->MaxRecordLength > MasterPtr->FixedLength", DAMDB_COMPONENT, 3, "A57A",
                       SUPER_HALT_TASK,
                       way == Way::Rrn ? "Inconsistent length info" : "Inconsistant length info");
        // A variable record must hold its whole fixed part, and what exceeds the maximum is cut
        // off. With FixedLength 20 and a maximum of 100, length 19 is refused, 20 gives varLen 0
        // and 120 gives varLen 80.
        if (length < m->FixedLength) {
            setRcode(0x09);
            return DAMFS_EILLOGIC;
        }
        if (length > fi.MaxRecordLength) length = fi.MaxRecordLength;
        varLen = length - m->FixedLength;
    }
    // A keyed write draws an address as well when BaseOrg is 0; DamDB_WriteByKey passes no rbaOut,
    // so its caller does not learn it.
    const bool rbaTable = way == Way::Rba || (way == Way::Key && fi.BaseOrg == 0);
    uint32_t number = 0;
    uint8_t area[4] = {};
    if (rbaTable) {
        DamDB_GetNextRBA(h, &number);
        if (rbaOut != nullptr) *rbaOut = number;
        bigEndian(number, area);
    } else if (way == Way::Rrn) {
        number = uint32_t(rrn);
        bigEndian(number, area);
    }
    // The retry loop changes the bytes of area and executes again without a new bind, so area must
    // stay in place until the last execution.
    const bool numbered = rbaTable || way == Way::Rrn;
    if (uint32_t rc =
            DamDB_SetBindVarInsert(asf->InsertBindSqlda, record, h, varLen, numbered ? area : nullptr);
        rc != 0)
        return rc;
    uint32_t rc = DamDB_ExecuteSQL(h, DAMDB_STMT_INSERT, DAMDB_REQUEST_EXECUTE, asf->InsertBindSqlda, 0);
    // Without a drawn address another attempt could not change the outcome, so such a duplicate
    // goes straight back to the caller.
    if (rc == DAMFS_EDUPREC && rbaTable) {
        // Only the first refresh is asked to check for a duplicate; later rounds pass 0.
        int32_t checkDup = 1;
        const uint32_t refreshSeq = way == Way::Key ? 43 : 124, againSeq = way == Way::Key ? 42 : 44;
        // The addresses run out when the table holds the highest one: the counter then wraps to addresses
        // that are taken again and again. Three new addresses that do not lie above the refused one end it.
        int stuck = 0;
        while (rc == DAMFS_EDUPREC) {
            const uint32_t refused = number;
            const uint32_t refreshed = DamDB_RefreshRBA(h, checkDup, refused);
            checkDup = 0;
            if (refreshed == DAMFS_EDUPREC) return DAMFS_EDUPREC;
            if (refreshed != 0) {
                logSql(0x14806041u, refreshSeq, m);
                return abend("A82E");
            }
            DamDB_GetNextRBA(h, &number);
            // Counts over the whole loop, not in a row. If 100 was refused, a new 104 goes on
            // uncounted while 96 counts once and is still tried; the third such address ends the
            // write before it is used.
            if (number <= refused && ++stuck == 3) return DAMFS_ENOSPACE;
            if (rbaOut != nullptr) *rbaOut = number;
            bigEndian(number, area);
            rc = DamDB_ExecuteSQL(h, DAMDB_STMT_INSERT, DAMDB_REQUEST_EXECUTE, asf->InsertBindSqlda, 0);
        }
        // The loop ends only with a result other than DAMFS_EDUPREC. A failure is logged and
        // returned here, so that it is not logged a second time below.
        if (rc != 0) {
            logFileOnly(0x1480D075u, againSeq, m);
            return rc;
        }
    }
    if (rc == 0) {
        // The state changes only after a record is in: a failed first insert leaves the handle as
        // it was.
        if (massInsert != 0) h->State = DAMFS_STATE_MASSINSERT;
        return 0;
    }
    // These two go back without a log entry here.
    if (rc == QMV_ABEND || rc == DAMFS_EDUPREC) return rc;
    if (way == Way::Key) {
        logSql(0x1480B06Du, 10, m);
    } else if (way == Way::Rrn) {
        char text[1024];
        sqlText(text);
        SupER_Log(SUPER_CSMT, kova::msg::QMV082028E, 43, m->FileName.get(), rrn, DamDB_Sqlca.SqlCode, text);
    } else {
        logFileOnly(0x1480D075u, 72, m);
    }
    return rc;
}

} // namespace

uint32_t DamDB_WriteByKey(DamFS_Handle *h, uint32_t length, const void *record, uint32_t massInsert,
                          uint32_t) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %d, RecordLen %d, RecordPtr %p, Massinsert %s)",
                int32_t(RegionWord(h)), int32_t(length), record, truth(massInsert));
    INFTR_RETURN_RC(write(h, Way::Key, length, record, massInsert, 0, nullptr));
}

uint32_t DamDB_WriteByRRN(DamFS_Handle *h, uint32_t length, const void *record, uint32_t massInsert,
                          int32_t rrn) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %d, RecordLen %d, RecordPtr %p, Massinsert %s, RRN %d)",
                int32_t(RegionWord(h)), int32_t(length), record, truth(massInsert), rrn);
    INFTR_RETURN_RC(write(h, Way::Rrn, length, record, massInsert, rrn, nullptr));
}

uint32_t DamDB_WriteByRBA(DamFS_Handle *h, uint32_t length, const void *record, uint32_t massInsert,
                          uint32_t *rba) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %x, RecordLen %d, RecordPtr %p, Massinsert %s, RBA %x)",
                RegionWord(h), int32_t(length), record, truth(massInsert),
                unsigned(reinterpret_cast<uintptr_t>(rba)));
    INFTR_RETURN_RC(write(h, Way::Rba, length, record, massInsert, 0, rba));
}

// Runs no statement, as each record was inserted when it was written. The handle must be in the
// state that write sets after a successful mass insert; any other state halts the task.
uint32_t DamDB_ReleaseMassInsert(DamFS_Handle *h) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %d)", int32_t(RegionWord(h)));
    if (h->State != DAMFS_STATE_MASSINSERT)
        SUPER_FAIL("Handle->State == DAMFS_STATE_MASSINSERT", DAMDB_COMPONENT, 4, "A57A", SUPER_HALT_TASK,
                   "Handles state must be MASSINSERT");
    h->State = DAMFS_STATE_NOTUSED;
    INFTR_RETURN_RC(0);
}
