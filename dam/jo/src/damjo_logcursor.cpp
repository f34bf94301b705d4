// Log read cursors: one walk over an open log's records, forward along each record's NextLSN or backward
// along its PrevLSN, stepping over extent-switch records.
#include "dam/jo/src/damjo_logint.h"

using namespace damjo_log;

namespace {

// Opens, steps and closes cursors that are chained in a list on their log. Each call checks the
// handles, takes the log's latch and then checks the log or cursor again, because another thread
// may have closed it while this one waited. The latch covers both the list and a whole read, so
// two readers cannot move one cursor at the same time. A cursor stays on its record until that
// record has been read and verified in full.
bool validCursor(const DamJO_LogCursor *c) {
    return c != nullptr && c->Self.get() == c && validHandle(c->Log.get());
}

// Every record moves a walk on in its direction: a link that does not is damage, and following it would
// turn the walk round for ever.
bool movesOn(const DamJO_LogCursor *c, DamJO_LSN to) {
    // Equal places fail too: going forward from offset 100 of an extent, a link to 100 or 80 there
    // is refused and 180 is accepted.
    return c->Direction == 0 ? c->Current < to : to < c->Current;
}

} // namespace

KOVA_EXPORT uint32_t DamJO_LogOpenCursor(DamJO_LogHandle log, DamJO_LSN start, DamJO_LSN end,
                                         DamJO_LogCursor **cursor) {
    if (area()->Initialised == 0) return DAMJO_LOG_NOT_INITIALISED;
    if (!validHandle(log)) return DAMJO_LOG_INVALID_HANDLE;
    if (!ownedHere(log)) return DAMJO_LOG_INVALID_PROCESS;
    auto *c = static_cast<DamJO_LogCursor *>(allocate(sizeof(DamJO_LogCursor), "QMV24LCD"));
    if (c == nullptr) return DAMJO_LOG_NO_MEMORY;
    c->Start = start;
    c->End = end;
    c->Current = start;
    // The order of the two places sets the direction; equal ones give a backward walk.
    c->Direction = start < end ? 0 : 1;
    c->Log = log;
    c->Self = c;
    SupPR_ThreadLatchSet(&log->Latch);
    if (!validHandle(log)) {
        SupPR_ThreadLatchUnset(&log->Latch);
        release(c);
        return DAMJO_LOG_INVALID_HANDLE;
    }
    c->Next = log->Cursors.get();
    c->Prev = nullptr;
    if (c->Next.get() != nullptr) c->Next->Prev = c;
    log->Cursors = c;
    SupPR_ThreadLatchUnset(&log->Latch);
    *cursor = c;
    return 0;
}

namespace {

uint32_t readNext(DamJO_LogCursor *c, void *buffer, uint32_t size, uint32_t *length, uint32_t *recordType,
                  DamJO_LSN *lsn) {
    DamJO_LogDescriptor *log = c->Log.get();
    const DamJO_ControlRecord &ctl = log->Control;
    if (DamJO_LsnIsNull(ctl.LastLSN)) return DAMJO_LOG_END_OF_CURSOR;
    // The special start values are resolved at the first read, not at open, so records written in
    // between count.
    if (c->Started == 0) {
        if (c->Current == DAMJO_LSN_LAST) c->Current = ctl.LastLSN;
        if (c->Current == DAMJO_LSN_TAIL) c->Current = ctl.TailLSN;
        c->Started = 1;
    }
    DamJO_RecordHeader h;
    DamJO_ExtentDescriptor *e = nullptr;
    for (;;) {
        // Tested after a switch too: a switch that is the last thing written leads off the log.
        if (ctl.LastLSN < c->Current || c->Current < ctl.TailLSN) return DAMJO_LOG_END_OF_CURSOR;
        if (const uint32_t s = DamJO_LogPositionFilePointer(log, c->Current, 0, 0, &e); s != 0) return s;
        if (!readAll(e->Fd, c->Current.Offset, &h, sizeof h)) return DAMJO_LOG_READ_FAILURE;
        // A record repeats its own place in front of and behind its data; a mismatch shows that
        // the link or the data is wrong.
        if (!(h.Lsn == c->Current)) return DAMJO_LOG_DATA_CORRUPTED;
        if (h.RecordType != DAMJO_REC_EXTENT_SWITCH) break;
        const DamJO_LSN to = c->Direction == 0 ? h.NextLSN : h.PrevLSN;
        if (!movesOn(c, to)) return DAMJO_LOG_DATA_CORRUPTED;
        c->Current = to;
    }
    *length = h.DataLength;
    // The length is already set and Current still names this record, so the caller can enlarge its
    // buffer and call again for the same one; readRecords does so.
    if (h.DataLength > size) return DAMJO_LOG_TOO_LARGE;
    DamJO_LSN trailer;
    const iovec v[2] = {{buffer, h.DataLength}, {&trailer, sizeof trailer}};
    if (readvAt(e->Fd, uint64_t(c->Current.Offset) + sizeof h, v, 2) !=
        ssize_t(h.DataLength + sizeof trailer))
        return DAMJO_LOG_READ_FAILURE;
    if (!(trailer == c->Current)) return DAMJO_LOG_DATA_CORRUPTED;
    const DamJO_LSN to = c->Direction == 0 ? h.NextLSN : h.PrevLSN;
    if (!movesOn(c, to)) return DAMJO_LOG_DATA_CORRUPTED;
    if (recordType != nullptr) *recordType = h.RecordType;
    if (lsn != nullptr) *lsn = h.Lsn;
    // After the last record of the walk this place lies outside the range from TailLSN to LastLSN,
    // so the next call reports the end.
    c->Current = to;
    return 0;
}

} // namespace

KOVA_EXPORT uint32_t DamJO_LogReadCursor(DamJO_LogCursor *c, void *buffer, uint32_t size, uint32_t *length,
                                         uint32_t *recordType, DamJO_LSN *lsn) {
    if (area()->Initialised == 0) return DAMJO_LOG_NOT_INITIALISED;
    if (!validCursor(c)) return DAMJO_LOG_INVALID_CURSOR;
    DamJO_LogDescriptor *log = c->Log.get();
    if (!ownedHere(log)) return DAMJO_LOG_INVALID_PROCESS;
    SupPR_ThreadLatchSet(&log->Latch);
    const uint32_t rc =
        validHandle(log) ? readNext(c, buffer, size, length, recordType, lsn) : DAMJO_LOG_INVALID_CURSOR;
    SupPR_ThreadLatchUnset(&log->Latch);
    return rc;
}

KOVA_EXPORT uint32_t DamJO_LogCloseCursor(DamJO_LogCursor *c) {
    if (area()->Initialised == 0) return DAMJO_LOG_NOT_INITIALISED;
    if (!validCursor(c)) return DAMJO_LOG_INVALID_CURSOR;
    DamJO_LogDescriptor *log = c->Log.get();
    if (!ownedHere(log)) return DAMJO_LOG_INVALID_PROCESS;
    SupPR_ThreadLatchSet(&log->Latch);
    // Of two threads closing the same cursor, the second finds Self cleared and stops before
    // unlinking or releasing it twice.
    if (!validCursor(c)) {
        SupPR_ThreadLatchUnset(&log->Latch);
        return DAMJO_LOG_INVALID_CURSOR;
    }
    c->Self = nullptr;
    // Closing B in A, B, C links A to C and C back to A; with no Prev, B was the head and C
    // becomes it.
    if (c->Prev.get() != nullptr)
        c->Prev->Next = c->Next.get();
    else if (log->Cursors.get() == c)
        log->Cursors = c->Next.get();
    if (c->Next.get() != nullptr) c->Next->Prev = c->Prev.get();
    SupPR_ThreadLatchUnset(&log->Latch);
    release(c);
    return 0;
}
