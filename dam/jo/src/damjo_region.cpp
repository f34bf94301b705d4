// Recovery-log start-up and shutdown: the region area laid out at region start, the log directory, each
// server's own log opened and checked at its start (replayed when an old log of its id waits, registered
// with the log daemon otherwise), the master log emptied at a cold start, a server's end and clean-up, and
// the daemon's stop at region shutdown.
#include "dam/jo/src/damjo_rl.h"
#include "dam/jo/src/damjo_logint.h"

#include "base/procwords.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// The statistics items in their positions: n of item 0x40000 + n.
constexpr uint32_t kStatItems[12] = {3, 4, 0, 1, 2, 5, 6, 7, 8, 14, 15, 16};

// Never returns null: a missing region record halts the region, with msn showing which caller
// found it.
const RegRE_IEntry *regionRecord(uint32_t msn) {
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    if (def == nullptr)
        SUPER_HALT_REGION_U5701("(RegionRecord != NULL)", KOVA_COMP_JO, msn, "No Region Record in RCA");
    return def;
}

} // namespace

// Lays out the region area once, before any server starts. CkptCounter doubles as the mark that
// this has been done, so it must be zero on entry and is set only near the end.
KOVA_EXPORT void DamJO_InitRegion(void) {
    if (ConCO_RCAptr->Perm.SizeofRCA != sizeof(RCA))
        SUPER_HALT_REGION_U5701("ConCO_RCAptr->RCA_Perm.SizeofRCA == sizeof(*ConCO_RCAptr)", KOVA_COMP_JO,
                                0x600, "Mismatched RCA sizes");
    DamJO_RCA *a = damjo::rca();
    // Before anything is laid out again: a second call would re-initialise mutexes in use.
    if (a->CkptCounter != 0)
        SUPER_HALT_REGION_U5701("(CkptCounter == 0)", KOVA_COMP_JO, 0x602,
                                "InitRegion should only be called once");
    SupPR_MutexInit(&a->LogMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, DamJO_RCA::LogMutexSignature);
    SupPR_CondInit(&a->DaemonCondition);
    SupPR_CondInit(&a->ReplyCondition);
    a->LogNameList = nullptr;
    a->RequestChain = nullptr;
    a->DaemonWaiting = a->StopRequested = a->CheckpointRequested = 0;
    a->LogDaemonEnabled = 1;
    SupPR_MutexInit(&a->RsnMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, DamJO_RCA::RsnMutexSignature);
    SupPR_MutexInit(&a->JournalMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, DamJO_RCA::JournalMutexSignature);
    // Each item is derived from its number in kStatItems: position 0 holds 3, which gives 0x40003
    // and 0x2CC4E000.
    for (uint32_t i = 0; i < 12; ++i)
        a->Statistics[i] = {0x40000u + kStatItems[i], 0x2CC4B000u + 0x1000u * kStatItems[i], 0, 0};
    a->ModulesCount = 0;
    a->CurrentRsn = a->CkptStartRsn = a->CkptEndRsn = a->LastCkptRsn = 0;
    *damjo::handover() = DamJO_Handover{};
    const RegRE_IEntry *def = regionRecord(0x601);
    // Zero would also leave the counter at its untouched value, and a second call would no longer
    // be noticed.
    if (def->CheckpointInterval == 0)
        SUPER_HALT_REGION_U5701("(CheckpointInterval != 0)", KOVA_COMP_JO, 0x603,
                                "Duff checkpoint interval in region record");
    a->CkptCounter = def->CheckpointInterval;
    DamJO_UsrJnlInit();
    DamJO_InitLog();
}

KOVA_EXPORT void DamJO_InitLog(void) {
    const int32_t coldStart = regionRecord(0x604)->StartType == 0 ? 1 : 0;
    const std::string dir = damjo::logDirectory();
    // Preset for the case where the directory can be neither made nor found, when the log manager
    // is not started at all. A directory that already exists is normal.
    uint32_t rc = DAMJO_LOG_FS_ACCESS;
    if (mkdir(dir.c_str(), 0750) == 0 || errno == EEXIST) rc = DamJO_LogInit(coldStart, 0, dir.c_str());
    if (rc != 0)
        damjo::fail(kova::msg::QMV024067E, 0x605, "U2467", damjo::status(rc), nullptr,
                    "Unable to start the log manager");
}

// Starts the record from an empty one, so no marker position is carried over. The RunId stored
// here is what DamJO_InitRAS compares at the server's next start to tell whether the log belongs
// to the current run.
KOVA_EXPORT void DamJO_WriteRestart(DamJO_RestartRecord *record, DamJO_LogHandle log, const char *logName) {
    *record = DamJO_RestartRecord{};
    std::snprintf(record->RunId, sizeof record->RunId, "%.21s", damjo::rca()->RunId);
    const uint32_t rc = DamJO_LogWriteRestart(log, record, sizeof *record);
    if (rc != 0)
        damjo::fail(kova::msg::QMV024006E, 0x606, "U2406", logName, damjo::status(rc),
                    "Unable to write restart record for log file %s", logName);
}

// Opens this server's own log and decides whether its contents still count. A new log gets a
// restart record, a log of another run is emptied, and one whose id is still listed is handed to
// DamJO_ProcessOldLogs.
KOVA_EXPORT void DamJO_InitRAS(void) {
    TCA *tca = TasTA_MyTCA();
    if (tca->SizeOfTCA != sizeof(TCA))
        SUPER_ABEND_TASK("(SizeOfTCA == sizeof(TCA))", KOVA_COMP_JO, 0x607, "Mismatched TCA sizes");
    DamJO_RCA *a = damjo::rca();
    DamJO_TCA *own = damjo::tcaOf(tca);
    own->LogHandle = nullptr;
    const uint32_t id = uint32_t(tca->AppSrvId);
    const std::string name = damjo::serverLogName(id);
    int32_t created = 0;
    DamJO_LogHandle log = damjo::openLog(name.c_str(), kova::msg::QMV024005E, 0x608, "A245",
                                         "Unable to open log file %s", &created);
    // Handle and name are stored before the truncating calls below, which are given no log name.
    own->LogHandle = log;
    std::snprintf(own->LogName, sizeof own->LogName, "%s", name.c_str());
    DamJO_RestartRecord record = {};
    if (created != 0) {
        DamJO_WriteRestart(&record, log, own->LogName);
    } else {
        uint32_t length = 0;
        const uint32_t read = DamJO_LogReadRestart(log, &record, sizeof record, &length);
        // A server that died between making its log and writing its restart record never registered it,
        // so nothing in it is needed: the log starts again empty under this run.
        if (read == DAMJO_LOG_NO_RESTART && !DamJO_IsIdListed(id, nullptr)) {
            DamJO_TruncateLogFile(nullptr, 1, 0, nullptr);
        } else {
            // A missing restart record is fatal when the id is listed, because that log was
            // registered and may be needed for replay.
            if (read != 0)
                damjo::fail(kova::msg::QMV024007E, 0x609, "U2407", own->LogName, nullptr,
                            "Unable to read restart information for log file '%s', Reason '%s'", own->LogName,
                            damjo::status(read));
            if (length != sizeof record)
                SUPER_HALT_REGION_U5701("(RestartBufferSizeOut == sizeof(RestartRecord))", KOVA_COMP_JO,
                                        0x60A, "Bad restart record!");
            if (std::strncmp(record.RunId, a->RunId, sizeof a->RunId) != 0)
                DamJO_TruncateLogFile(nullptr, 1, 0, nullptr);
        }
    }
    RegionPtr<DamJO_LogName> *entry = nullptr;
    // A listed id starts with both checkpoint marks at zero, while a newly announced one takes
    // over the region's current marks.
    if (DamJO_IsIdListed(id, &entry)) {
        DamJO_ProcessOldLogs(*entry);
        own->SeenCkptStartRsn = 0;
        own->SeenCkptEndRsn = 0;
        own->TailCandidateLsn = DAMJO_LSN_TAIL;
    } else {
        DamJO_NotifyLog(id, 1);
        own->SeenCkptStartRsn = a->CkptStartRsn;
        own->SeenCkptEndRsn = a->CkptEndRsn;
    }
    // Set on both paths, so DamJO_ProcessExit withdraws the id whether it was found listed or
    // newly announced.
    own->LogIdRegistered = 1;
    own->LastLsn = DAMJO_LSN_TAIL;
    own->ChainCount = 0;
    own->ChainTable = nullptr;
}

// Sets the run's identity from the region instance name, cut to 21 characters. Logs whose restart
// record names another run are then emptied by DamJO_InitRAS.
KOVA_EXPORT void DamJO_ColdStart(void) {
    // Called only for its check; the result is not needed.
    regionRecord(0x60B);
    DamJO_RCA *a = damjo::rca();
    std::snprintf(a->RunId, sizeof a->RunId, "%.21s", ConCO_RCAptr->Perm.RegionInstanceName);
    DamJO_TruncateLogFile(damjo::masterLogName().c_str(), 0, 0, nullptr);
}

// Releases what a process holds. With closeOwnLog zero, the log and its registration stay and only
// the preserved record and the chains go. Each item is cleared once released, so a repeated call
// finds nothing left to do.
KOVA_EXPORT void DamJO_ProcessExit(TCA *tca, int32_t closeOwnLog) {
    if (tca == nullptr)
        SUPER_ABEND_TASK("(TCA != NULL)", KOVA_COMP_JO, 0x60C,
                         "NULL TCA pointer passed to DamJO_ProcessExit");
    DamJO_TCA *own = damjo::tcaOf(tca);
    if (closeOwnLog != 0) {
        if (own->LogHandle) {
            const uint32_t rc = DamJO_LogClose(own->LogHandle);
            // A failed close is only a warning, and the handle is dropped anyway so that it is not
            // closed twice.
            if (rc != 0) damjo::warn(kova::msg::QMV024020W, 0x60D, own->LogName, damjo::status(rc));
            own->LogHandle = nullptr;
        }
        if (own->LogIdRegistered != 0) {
            DamJO_NotifyLog(uint32_t(tca->AppSrvId), 2);
            own->LogIdRegistered = 0;
        }
    }
    if (own->PreservedRecord) {
        damjo::release(own->PreservedRecord);
        own->PreservedRecord = nullptr;
    }
    // The chains are the process's alone: a dead server's would stay in the region pool for ever.
    while (DamJO_ChainTable *e = own->ChainTable) {
        // The head moves on before the entry is released, since Next cannot be read afterwards.
        own->ChainTable = e->Next.get();
        damjo::release(e);
    }
    own->ChainCount = 0;
}

// Cleans up the log handle of a server that has ended. The registration, preserved record and
// chains are left for DamJO_ProcessExit, which skips its own close because the handle is now null.
KOVA_EXPORT void DamJO_ASTerminated(TCA *tca) {
    DamJO_TCA *own = damjo::tcaOf(tca);
    if (own == nullptr || !own->LogHandle) return;
    const uint32_t rc = DamJO_LogCleanUp(own->LogHandle);
    if (rc != 0) damjo::warn(kova::msg::QMV024117W, 0x60E, own->LogName, damjo::status(rc));
    own->LogHandle = nullptr;
}

KOVA_EXPORT void DamJO_Shutdown(void) {
    DamJO_RCA *a = damjo::rca();
    // Code 3 asks the daemon to stop and concerns no single server, hence id 0; codes 1 and 2
    // announce and withdraw a server's log.
    if (a != nullptr && a->LogDaemonEnabled != 0) DamJO_NotifyLog(0, 3);
}
