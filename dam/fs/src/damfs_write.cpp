// Writes of one new record (slots 41 to 43): by key, at the end of an entry-sequenced file with the relative
// byte address handed back, and at a relative record number. A mass-insert write leaves the handle in the
// mass-insert state until it is released; any other write leaves the state alone, so a record held for
// update stays held.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

namespace {

// The checks every write starts with: the organisation it serves, a mass insert only on a handle that is
// not in use or already inserting, and the refresh of a lost handle (its code, or 0).
uint32_t start(DamFS_Handle *h, int32_t org, const char *condition, const char *diagnostic,
               uint32_t massInsert) {
    damfs::requireOrg(damfs::masterOf(h), org, condition, diagnostic);
    if (massInsert != 0 && h->State != DAMFS_STATE_NOTUSED && h->State != DAMFS_STATE_MASSINSERT)
        SUPER_ABEND_TASK("MassInsert ? (TempState == DAMFS_STATE_NOTUSED || TempState == "
                         "DAMFS_STATE_MASSINSERT):TRUE",
                         DAMFS_COMPONENT, 200, "Only Massinsert when State is free or inserting");
    return damfs::refresh(h);
}

// The record of a write: a variable-format file must have room for more than its fixed part.
uint32_t newRecord(DamFS_Handle *h, const void *record, uint32_t length, bool nullFixed,
                   damfs::Outgoing *out) {
    const MasterBlock *m = damfs::masterOf(h);
    if (m->FileInfo.RecordFormat == DAMFS_RECORD_FORMAT_VARIABLE &&
        m->FileInfo.RecordLength <= m->FixedLength)
        SUPER_ABEND_TASK("TrueLength > MasterBlock->FixedLength", DAMFS_COMPONENT, 201,
                         "Inconsistant length info");
    return damfs::recordOf(h, record, length, nullFixed, out);
}

jorv_status_t insert(DamFS_Handle *h, damfs::Outgoing *out) {
    damfs::checkAbort();
    damfs::setTimeout(h);
    return damfs::timed(jorv_Insert, h->Ofd, &out->rec);
}

uint32_t written(DamFS_Handle *h, uint32_t massInsert) {
    if (massInsert != 0) h->State = DAMFS_STATE_MASSINSERT;
    return 0;
}

void logFile(uint32_t messageId, uint32_t msn, const MasterBlock *m, jorv_status_t st) {
    SupER_Log(SUPER_CSMT, messageId, msn, m->FileServer.get(), m->BaseName.get(), st, damfs::statusText(st));
}

} // namespace

uint32_t DamFS_WriteByKey(DamFS_Handle *handle, uint32_t length, const void *record, uint32_t massInsert,
                          uint32_t quietNoSpace) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u, %u, %u)", RegionWord(handle), length, massInsert, quietNoSpace);
    const MasterBlock *m = damfs::masterOf(handle);
    if (const uint32_t rc = start(handle, DAMFS_ACCESSORG_KSDS, "FileInfo->AccessOrg == DAMFS_ACCESSORG_KSDS",
                                  "Access method must be KSDS", massInsert);
        rc != 0)
        INFTR_RETURN_RC(rc);
    if (length < m->FileInfo.KeySpan) INFTR_RETURN_RC(DAMFS_EINVREQ);
    damfs::Outgoing out;
    if (const uint32_t rc = newRecord(handle, record, length, false, &out); rc != 0) INFTR_RETURN_RC(rc);
    const jorv_status_t st = insert(handle, &out);
    const uint32_t rc = damfs::mapped(handle, st, __func__, __LINE__);
    if (rc == 0) INFTR_RETURN_RC(written(handle, massInsert));
    if (rc == DAMFS_EDUPREC) INFTR_RETURN_RC(rc);
    // Temporary storage handles a full auxiliary file itself and asks for silence.
    if (quietNoSpace == 0 || rc != DAMFS_ENOSPACE) damfs::logStatus(0x0641306Du, 202, m, st);
    damfs::invalidate(handle, st);
    INFTR_RETURN_RC(rc);
}

uint32_t DamFS_WriteByRRN(DamFS_Handle *handle, uint32_t length, const void *record, uint32_t massInsert,
                          int32_t rrn) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u, %u, %d)", RegionWord(handle), length, massInsert, rrn);
    const MasterBlock *m = damfs::masterOf(handle);
    if (const uint32_t rc = start(handle, DAMFS_ACCESSORG_RRDS, "FileInfo->AccessOrg == DAMFS_ACCESSORG_RRDS",
                                  "File must be RRDS", massInsert);
        rc != 0)
        INFTR_RETURN_RC(rc);
    if (rrn <= 0) {
        damfs::setReason(DAMFS_REASON_RRN_NOT_POSITIVE);
        INFTR_RETURN_RC(DAMFS_EILLOGIC);
    }
    damfs::Outgoing out;
    if (const uint32_t rc = damfs::recordOf(handle, record, length, false, &out); rc != 0)
        INFTR_RETURN_RC(rc);
    damfs::numberField(m, &rrn, 4, &out);
    const jorv_status_t st = insert(handle, &out);
    const uint32_t rc = damfs::mapped(handle, st, __func__, __LINE__);
    if (rc == 0) INFTR_RETURN_RC(written(handle, massInsert));
    // A number beyond the file's limit: the program's error, not a full file.
    if (rc == DAMFS_ENOSPACE) INFTR_RETURN_RC(DAMFS_EILLOGIC);
    if (rc == DAMFS_EILLOGIC || rc == DAMFS_EIOERR)
        SupER_Log(SUPER_CSMT, kova::msg::QMV025028E, 203, m->FileServer.get(), m->BaseName.get(), rrn, st,
                  damfs::statusText(st));
    damfs::invalidate(handle, st);
    INFTR_RETURN_RC(rc);
}

uint32_t DamFS_WriteByRBA(DamFS_Handle *handle, uint32_t length, const void *record, uint32_t massInsert,
                          uint32_t *rba) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u, %u)", RegionWord(handle), length, massInsert);
    const MasterBlock *m = damfs::masterOf(handle);
    if (const uint32_t rc = start(handle, DAMFS_ACCESSORG_ESDS, "FileInfo->AccessOrg == DAMFS_ACCESSORG_ESDS",
                                  "Handle must be ESDS", massInsert);
        rc != 0)
        INFTR_RETURN_RC(rc);
    damfs::Outgoing out;
    if (const uint32_t rc = newRecord(handle, record, length, true, &out); rc != 0) INFTR_RETURN_RC(rc);
    const jorv_status_t st = insert(handle, &out);
    if (const uint32_t rc = damfs::mapped(handle, st, __func__, __LINE__); rc != 0) {
        if (rc == DAMFS_EILLOGIC || rc == DAMFS_EIOERR) logFile(0x06415075u, 204, m, st);
        damfs::invalidate(handle, st);
        INFTR_RETURN_RC(rc);
    }
    // A recoverable file's record cannot be taken back by itself: the unit of work must back out.
    const auto lost = [&](jorv_status_t why) {
        logFile(0x0642E189u, 205, m, why);
        return damfs::abend("A25E");
    };
    uint64_t esn = 0;
    if (const jorv_status_t es = damfs::timed(jorv_GetEsn, handle->Ofd, &esn); es != JORV_OK) {
        logFile(0x0640B041u, 206, m, es);
        damfs::invalidate(handle, es);
        if (m->Consistency == 0) INFTR_RETURN_RC(lost(es));
        SupER_Log(SUPER_CSMT, kova::msg::QMV025035E, 207, m->FileServer.get(), m->BaseName.get());
        INFTR_RETURN_RC(DAMFS_EILLOGIC);
    }
    uint32_t shortEsn = 0;
    if (const jorv_status_t cs = damfs::timed(jorv_ConvertNormalEsnToShort, handle->Ofd, esn, &shortEsn);
        cs != JORV_OK) {
        damfs::invalidate(handle, cs);
        if (m->Consistency == 0) INFTR_RETURN_RC(lost(cs));
        damfs::checkAbort();
        damfs::setTimeout(handle);
        const jorv_status_t ds = damfs::timed(jorv_DeleteCurrent, handle->Ofd);
        if (ds != JORV_OK) {
            DamFS_InternalMapErrors(ds, nullptr, __func__, __LINE__, m);
            SupER_Log(SUPER_CSMT, kova::msg::QMV025035E, 208, m->FileServer.get(), m->BaseName.get());
            damfs::invalidate(handle, ds);
        }
        INFTR_RETURN_RC(DAMFS_ENOSPACE);
    }
    written(handle, massInsert);
    *rba = shortEsn;
    INFTR_RETURN_RC(0);
}
