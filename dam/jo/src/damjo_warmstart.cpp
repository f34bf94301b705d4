// Warm start from old server logs and archive chains: each server's table of its open transactions'
// first records, the marker and archive-tail truncation after each complete checkpoint, the recovery
// process's steps on the previous run's server logs, the replay of an old log in its recovery server, and
// the emptying of a log.
#include "dam/jo/src/damjo_rl.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace damjo {
void restoreSlot(const uint8_t *image, uint32_t imageLength);
}

namespace {

// Tells whether the chain id is the text of the all-zero Tid, which stands for no transaction.
bool nullChain(const char *chainId) {
    const Tid zero = {0, 0};
    return std::strncmp(chainId, TasLU_TidToString(&zero), DAMJO_LOG_MAX_CHAINID_LENGTH) == 0;
}

} // namespace

// Keeps the process's list of open chains, each with the LSN of its first record. A known chain is
// left as it is, so FirstLsn does not move with later records; endChain takes the entry out. New
// entries go in at the head, which leaves the oldest at the end, where DamJO_ManageArchiveTail
// looks for it.
KOVA_EXPORT uint32_t DamJO_UpdateChainTable(const char *text, const uint32_t *lsn, uint32_t endChain) {
    if (text == nullptr || text[0] == 0)
        SUPER_HALT_REGION_U5701("(ChainId != NULL)", KOVA_COMP_JO, 0x500, "Invalid input - NULL pointer(s)");
    // The copy is bounded, yet long enough that an id without room for its terminator still fails
    // the length check further down.
    const std::string copy(text,
                           strnlen(text, DAMJO_LOG_MAX_CHAINID_LENGTH + 1)); // text may be the toolkit's
    const char *chainId = copy.c_str();
    if (nullChain(chainId)) return QMV_OK;
    DamJO_TCA *own = damjo::ownTca();
    // Walks the links, not the entries, so the first entry and one in the middle are unlinked in
    // the same way.
    for (RegionPtr<DamJO_ChainTable> *at = &own->ChainTable; *at; at = &(*at)->Next) {
        DamJO_ChainTable *e = *at;
        if (std::strncmp(e->ChainId, chainId, DAMJO_LOG_MAX_CHAINID_LENGTH) != 0) continue;
        if (endChain != 0) {
            *at = e->Next.get();
            damjo::release(e);
            --own->ChainCount;
        }
        return QMV_OK;
    }
    // The end of a chain that was not in the table is no error; there is nothing to remove.
    if (endChain != 0) return QMV_OK;
    if (std::strlen(chainId) >= DAMJO_LOG_MAX_CHAINID_LENGTH)
        SUPER_HALT_REGION_U5701("(strlen(ChainId) < DAMJO_LOG_MAX_CHAINID_LENGTH)", KOVA_COMP_JO, 0x501,
                                "Invalid LOG chain identifier");
    auto *e = static_cast<DamJO_ChainTable *>(damjo::allocate(sizeof(DamJO_ChainTable), "QMV24CHA"));
    if (e == nullptr)
        damjo::fail(kova::msg::QMV024055E, 0x502, "U2455", "", nullptr,
                    "Insufficient memory available for log archive Control Information");
    std::memcpy(e->ChainId, chainId, std::strlen(chainId) + 1);
    if (lsn != nullptr) e->FirstLsn = {lsn[0], lsn[1]};
    e->Next = own->ChainTable.get();
    own->ChainTable = e;
    ++own->ChainCount;
    return QMV_OK;
}

// Writes a marker that says from which LSN a replay has to start, then a restart record that
// points at the marker. The marker is forced to the log first: a restart record written earlier
// could name a record that a failure kept from the log.
KOVA_EXPORT uint32_t DamJO_WriteMarker(uint32_t rsn, DamJO_LSN lsn, DamJO_LogHandle log, const char *logName,
                                       DamJO_LSN *lsnOut) {
    DamJO_TCA *own = damjo::ownTca();
    DamJO_Marker marker = {};
    marker.Prefix.RSN = rsn;
    marker.Lsn = lsn;
    const void *buffers[2] = {&marker, nullptr};
    uint32_t lengths[2] = {sizeof marker, 0};
    uint32_t count = 1;
    // The preserved record travels in the same log record as the marker, so it survives when the
    // place it was first written is truncated. Its RSN, at offset 8 of the prefix, is replaced by
    // the marker's.
    if (DamJO_PreservedSlot *slot = own->PreservedRecord;
        slot != nullptr && slot->RecordSize >= sizeof(DamJO_ASPrefix)) {
        std::memcpy(slot->RecordData + 8, &rsn, 4);
        buffers[1] = slot;
        lengths[1] = slot->RecordSize + DAMJO_SLOT_OVERHEAD;
        count = 2;
    }
    DamJO_LSN at = {0, 0};
    uint32_t rc = DamJO_WriteLog(log, count, buffers, lengths, DAMJO_REC_MARKER, 0, DAMJO_LOG_FORCE, &at);
    if (rc != 0)
        damjo::fail(kova::msg::QMV024051E, 0x503, "U2451", logName, damjo::status(rc),
                    "Unable to write to the  log file %s", logName);
    DamJO_RestartRecord record = {};
    std::snprintf(record.RunId, sizeof record.RunId, "%.21s", damjo::rca()->RunId);
    record.Lsn = at;
    rc = DamJO_LogWriteRestart(log, &record, sizeof record);
    if (rc != 0)
        damjo::fail(kova::msg::QMV024006E, 0x504, "U2406", logName, damjo::status(rc),
                    "Unable to write restart record to file %s", logName);
    if (lsnOut != nullptr) *lsnOut = at;
    return QMV_OK;
}

// Moves the log's restart point and tail forward in two stages, each run once per checkpoint by
// comparing the region's RSNs with those this process saw last. The start of a checkpoint fixes
// the positions; its end lets them be used. Until the end is seen nothing is cut, so an unfinished
// checkpoint costs no records.
KOVA_EXPORT uint32_t DamJO_ManageArchiveTail(void) {
    DamJO_RCA *a = damjo::rca();
    DamJO_TCA *own = damjo::ownTca();
    if (a == nullptr || !own->LogHandle) return QMV_OK;
    SupPR_MutexLockFP(&a->RsnMutex);
    // Suppose the last record is at 5.400 and the open chains began at 3.80 and 4.100. The marker
    // will then point to 5.400, but the archive tail stays at 3.80, as the oldest open chain still
    // needs its records. With no open chain both positions are 5.400.
    if (!DamJO_IsEqualRsn(a->CkptStartRsn, own->SeenCkptStartRsn)) {
        own->TailCandidateLsn = own->LastLsn;
        DamJO_ChainTable *oldest = own->ChainTable;
        while (oldest != nullptr && oldest->Next)
            oldest = oldest->Next;
        own->ArchiveTailLsn = oldest != nullptr ? oldest->FirstLsn : own->TailCandidateLsn;
        own->SeenCkptStartRsn = a->CkptStartRsn;
    }
    if (DamJO_IsEqualRsn(a->CkptEndRsn, own->SeenCkptEndRsn)) {
        SupPR_MutexUnlockFP(&a->RsnMutex);
        return QMV_OK;
    }
    own->SeenCkptEndRsn = a->CkptEndRsn;
    // Copied while the mutex is held, so that it belongs to the CkptEndRsn just noted. The log
    // writes below run without the mutex and do not hold up DamJO_GetRsn in other processes.
    const uint32_t last = a->LastCkptRsn;
    SupPR_MutexUnlockFP(&a->RsnMutex);
    own->MarkerLsn = own->TailCandidateLsn;
    DamJO_LSN written = {0, 0};
    // The marker comes before the truncation, so the restart point has already moved on when the
    // older records go.
    DamJO_WriteMarker(last, own->MarkerLsn, own->LogHandle, own->LogName, &written);
    if (!(own->ArchiveTailLsn == DAMJO_LSN_TAIL)) {
        const uint32_t rc = DamJO_LogTruncate(own->LogHandle, own->ArchiveTailLsn, DAMJO_TAIL_INCLUSIVE);
        // A failure here costs space, not data: the log keeps its old records, and the next
        // complete checkpoint sets the tail anew.
        if (rc != 0) {
            SupER_FormatDiag("Setting archive tail to posn %.8x.%.8x", own->ArchiveTailLsn.Extent,
                             own->ArchiveTailLsn.Offset);
            damjo::warn(kova::msg::QMV024065W, 0x505, own->LogName, damjo::status(rc));
        }
    }
    return QMV_OK;
}

// Empties a log reached in one of three ways. With alreadyOpen 0 it is opened by name and closed
// again here; with alreadyOpen set and handlePassed 0 it is the process's own log and logName is
// not used; with both set it is the given handle, and logName serves for messages.
KOVA_EXPORT void DamJO_TruncateLogFile(const char *logName, int32_t alreadyOpen, int32_t handlePassed,
                                       DamJO_LogHandle handle) {
    DamJO_TCA *own = damjo::ownTca();
    DamJO_LogHandle log = handle;
    const char *name = logName;
    if (alreadyOpen == 0) {
        // The prefix is the one masterLogName() gives. It decides how far an open failure reaches:
        // U2450 halts the region for the master log, A245 ends just the task for a server log.
        const bool masterLog = std::strncmp(logName, "KOVA_ML_", 8) == 0;
        log = masterLog ? damjo::openLog(logName, kova::msg::QMV024050E, 0x506, "U2450",
                                         "Unable to open master log file %s")
                        : damjo::openLog(logName, kova::msg::QMV024005E, 0x507, "A245",
                                         "Unable to open log file %s");
    } else if (handlePassed == 0) {
        log = own->LogHandle;
        name = own->LogName;
    }
    damjo::emptyLog(log, name);
    if (alreadyOpen == 0) {
        const uint32_t rc = DamJO_LogClose(log);
        if (rc != 0) damjo::warn(kova::msg::QMV024061W, 0x508, name, damjo::status(rc));
    }
}

// Fills in the handles that DamJO_InitRsn and the truncation of old logs read through, so it comes
// before both. A log that cannot be opened halts the region.
KOVA_EXPORT void DamJO_OpenOldLogs(void) {
    INFTR_EVENT(KOVA_COMP_JO, 0x87, 0, nullptr);
    for (DamJO_LogName *e = damjo::rca()->LogNameList; e != nullptr; e = e->Next) {
        e->LogHandle = damjo::openLog(e->LogName, kova::msg::QMV024060E, 0x510, "U2460",
                                      "Unable to open the old log file %s");
        // Held from here: the application manager must not give a new server the id of a log that waits
        // for its recovery server.
        TasLU_ReserveUniqApplId(e->AppSrvId);
    }
}

// With its log emptied, a server id has nothing left to recover and goes back for use by new
// servers. The handles stay open until DamJO_CloseOldLogs.
KOVA_EXPORT void DamJO_TruncateOldLogs(void) {
    for (DamJO_LogName *e = damjo::rca()->LogNameList; e != nullptr; e = e->Next) {
        DamJO_TruncateLogFile(e->LogName, 1, 1, e->LogHandle);
        TasLU_ReleaseUniqApplId(e->AppSrvId);
    }
}

KOVA_EXPORT void DamJO_CloseOldLogs(void) {
    for (DamJO_LogName *e = damjo::rca()->LogNameList; e != nullptr; e = e->Next) {
        // Entries without a handle are passed over, and each handle is cleared after its close, so
        // a second call does no harm.
        if (!e->LogHandle) continue;
        const uint32_t rc = DamJO_LogClose(e->LogHandle);
        if (rc != 0) damjo::warn(kova::msg::QMV024061W, 0x511, e->LogName, damjo::status(rc));
        e->LogHandle = nullptr;
    }
}

KOVA_EXPORT void DamJO_StartServersForRecovery(void) {
    for (DamJO_LogName *e = damjo::rca()->LogNameList; e != nullptr; e = e->Next)
        ConCO_CreateRecoveryServer(e->AppSrvId, 1); // reserved when the old logs were opened
}

// Replays this process's own log, which must be open. The restart record leads to the marker, the
// marker to the start LSN, and from there the log is read forward, with records newer than the
// last checkpoint given to TasLU_ProcessLogRecord. The entry passed in is used for the trace
// alone.
KOVA_EXPORT void DamJO_ProcessOldLogs(DamJO_LogName *entry) {
    DamJO_RCA *a = damjo::rca();
    DamJO_TCA *own = damjo::ownTca();
    INFTR_EVENT(KOVA_COMP_JO, 0x88, sizeof entry->AppSrvId, &entry->AppSrvId);
    void *marker = damjo::allocate(sizeof(DamJO_Marker), nullptr);
    if (marker == nullptr)
        damjo::fail(kova::msg::QMV024054E, 0x520, "U2454", "", nullptr,
                    "Unable to allocate memory for the DamJO_Marker structure");
    DamJO_RestartRecord restart = {};
    DamJO_ReadRestartRecord(own->LogHandle, own->LogName, &restart);
    // While Replaying is set, the RSN comes from the handover area instead of LastCkptRsn. The
    // acquire load keeps the read of RestoredCkptRsn behind the test of the flag.
    const DamJO_Handover *h = damjo::handover();
    const uint32_t lastCkptRsn =
        __atomic_load_n(&h->Replaying, __ATOMIC_ACQUIRE) != 0 ? h->RestoredCkptRsn : a->LastCkptRsn;
    // Without a marker, as after emptyLog, the log is read from its tail, and a marker is due at
    // the end.
    DamJO_LSN start = DAMJO_LSN_TAIL;
    uint32_t newRsn = lastCkptRsn;
    DamJO_LSN newLsn = {0, 0};
    bool needMarker = true;
    if (!DamJO_LsnIsNull(restart.Lsn)) {
        uint32_t length = 0;
        DamJO_ReadMarkerRecord(own->LogHandle, own->LogName, restart.Lsn, sizeof(DamJO_Marker), &marker,
                               &length);
        DamJO_Marker m = {};
        std::memcpy(&m, marker, std::min<uint32_t>(length, sizeof m));
        // A marker can hold a null LSN, for instance when an earlier replay found neither a
        // restart point nor a newer record. Reading then starts at the marker itself.
        start = DamJO_LsnIsNull(m.Lsn) ? restart.Lsn : m.Lsn;
        // A marker with the RSN of the last checkpoint can stand as it is. With another RSN it
        // still gives the place to start, but a new one has to be written.
        if (m.Prefix.RSN != lastCkptRsn) {
            newLsn = start;
        } else {
            newRsn = m.Prefix.RSN;
            newLsn = m.Lsn;
            needMarker = false;
        }
    }
    DamJO_CursorDescriptor cursor;
    DamJO_OpenCursor(own->LogHandle, own->LogName, start, DAMJO_LSN_LAST, &cursor);
    bool sawNewer = false;
    for (;;) {
        const uint32_t rc = DamJO_ReadCursor(&cursor);
        if (rc == DAMJO_LOG_END_OF_CURSOR) break;
        if (rc != 0)
            damjo::fail(kova::msg::QMV024009E, 0x521, "U2409", damjo::status(rc), own->LogName,
                        "Unexpected return code whilst reading a cursor for file %s", own->LogName);
        const auto *bytes = static_cast<const uint8_t *>(cursor.Buffer);
        if (cursor.RecordLength < sizeof(DamJO_ASPrefix)) continue;
        DamJO_ASPrefix prefix = {};
        std::memcpy(&prefix, bytes, sizeof prefix);
        if (cursor.RecordType == DAMJO_REC_MARKER && prefix.ModuleId == 0) {
            // A marker longer than this carries the preserved record that DamJO_WriteMarker added,
            // which is put back here. Markers themselves are not replayed.
            if (cursor.RecordLength > sizeof(DamJO_Marker) + 8)
                damjo::restoreSlot(bytes + sizeof(DamJO_Marker) + 8,
                                   cursor.RecordLength - uint32_t(sizeof(DamJO_Marker)) - 8);
            continue;
        }
        // Comes before the RSN test, so a record too old for replay still becomes the preserved
        // one. Each later record of this kind replaces it, and the last one read stays.
        if (prefix.ChainMode == DAMJO_CHAIN_PRESERVE) {
            uint8_t *data = DamJO_GrowRecordBuffer(cursor.RecordLength, prefix.ModuleId);
            std::memcpy(data, bytes, cursor.RecordLength);
            own->PreservedRecord->RecordType = cursor.RecordType;
        }
        if (!DamJO_IsNewerRsn(prefix.RSN, lastCkptRsn)) continue;
        // The first newer record becomes the new restart point. After a checkpoint at RSN 500,
        // records 498 and 500 are passed over; 501 at 2.40 sets newLsn to 2.40 and is replayed,
        // and 502 is just replayed.
        if (!sawNewer) {
            sawNewer = true;
            newRsn = lastCkptRsn;
            newLsn = cursor.Lsn;
            needMarker = true;
        }
        if (!DamJO_IsRegistered(prefix.ModuleId, nullptr))
            SUPER_HALT_REGION_U5701("(Registered)", KOVA_COMP_JO, 0x522,
                                    "Record read for an unknown module!");
        // Units of work are the one module whose records a server log may hold here; a record of
        // another, even a registered one, halts the region.
        if (prefix.ModuleId != KOVA_COMP_LU)
            SUPER_HALT_REGION_U5701("(ModuleId == 16)", KOVA_COMP_JO, 0x523,
                                    "Record read for incorrect module.");
        const Tid tid = {prefix.ProcessId, prefix.TranTid};
        const DamJO_RecordHandle handle = {prefix.RSN, {cursor.Lsn.Extent, cursor.Lsn.Offset}};
        // A record of nothing but its prefix is passed with null data and length 0, and an
        // all-zero Tid as a null pointer.
        TasLU_ProcessLogRecord(cursor.RecordLength > sizeof prefix ? bytes + sizeof prefix : nullptr,
                               cursor.RecordLength - uint32_t(sizeof prefix),
                               tid.ProcessId == 0 && tid.TranTid == 0 ? nullptr : &tid,
                               uint16_t(cursor.RecordType), handle);
    }
    // Written after the loop because it takes along the preserved record the loop rebuilt. It also
    // means that a replay that fails midway leaves the old restart record in place, and the next
    // one starts from the same point.
    if (needMarker) DamJO_WriteMarker(newRsn, newLsn, own->LogHandle, own->LogName, &own->MarkerLsn);
    DamJO_CloseCursor(&cursor);
    damjo::release(marker);
}
