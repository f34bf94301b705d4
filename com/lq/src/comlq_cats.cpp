// The built-in transactions of the local queue: CATS reships queued STARTs through the requester once their
// partners can be reached (protected ones committed one by one, the others in batches of up to 8 of one
// system), CARP purges requests and interval-control descriptors that waited too long; ComLQ_Schedule keeps
// at most one run of each scheduled with interval control.
#include "com/lq/src/comlq_int.h"

#include "com/fs/comfs_xform.h"
#include "kon/ti/conti.h"
#include "pin/ca/pinca.h"
#include "platform/toolkit/ombrix.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include "base/functoken.h"
#include "msg/msgids.h"

#include <cstring>
#include <initializer_list>
#include <string>

namespace {

using namespace comlq;

constexpr uint32_t CATS_BUFFER = 41027; // the largest request (32,763 bytes) and then some
constexpr uint32_t BATCH = 8;
constexpr uint32_t IC_BAD_INTERVAL = 0x03A00003u, IC_BAD_TERMINAL = 0x03A00007u,
                   IC_BAD_TRANSACTION = 0x03A00008u, IC_REMOTE = 0x03C00002u;
constexpr uint32_t HOURS_MAX = 99; // interval control takes intervals below 100 hours
constexpr uint32_t RETRY_LEAST_SECONDS = 10;
// Reads or commits that fail one after another: the file is not usable now (its database gone, say), and the
// next run tries again rather than this one walking every system id.
constexpr uint32_t FAILURES_IN_A_ROW = 8;

bool scheduledRun() {
    return ConTI_GetStartType() == CONTI_STARTTYPE_INTERNAL;
}

// The result of one scheduling; *flag set when it was accepted.
void scheduled(const char *tran, uint32_t rc, uint32_t *flag, bool cats) {
    switch (rc) {
    case QMV_OK:
        *flag = 1;
        break;
    case QMV_ABEND:
        SupER_Log(SUPER_CSMT, kova::msg::QMV061022E, 50, tran);
        break;
    case IC_BAD_TERMINAL:
    case IC_BAD_TRANSACTION:
    case IC_BAD_INTERVAL:
        SupER_Log(SUPER_CSMT, kova::msg::QMV061020E, 51, tran);
        break;
    case IC_REMOTE:
        SupER_Log(SUPER_CSMT, kova::msg::QMV061021E, 52, tran);
        break;
    default:
        SUPER_ABEND_TASK("(known result)", COMPONENT, 53,
                         cats ? "Invalid response to schedule CATS." : "Invalid response to schedule CARP.");
    }
}

// Reads the first record of h into a 68-byte area: a ComLQ_ReadRecord result.
uint32_t peek(DamFS_Handle *h) {
    uint8_t area[COMLQ_HEADER_LEN];
    const ComLQ_Key_t k = firstKey();
    std::memcpy(area, &k, sizeof k);
    uint32_t length = sizeof area;
    return ComLQ_ReadRecord(area, h, 0, area, &length);
}

// The key just after every request of k's system: the four bytes counted up as one number, so that the scan
// moves on; past the last system the first byte is 0, which ends it.
void nextSystem(ComLQ_Key_t &k) {
    k.Seq = 0;
    for (int i = 3; i >= 0; --i) {
        auto &byte = reinterpret_cast<uint8_t &>(k.SysId[i]);
        if (++byte != 0) return;
    }
    k.SysId[0] = '\0';
}

std::string systemOf(const ComLQ_Key_t &k) {
    return std::string(k.SysId, strnlen(k.SysId, 4));
}

// A commit of the pending reshipments: 0 when it committed; *abended set when the unit of work was aborted.
uint32_t commit(uint32_t rollback, bool *abended) {
    const uint32_t rc = TasLU_ISyncpoint(rollback, 1);
    if (rc == QMV_ABEND) *abended = true;
    return rc;
}

void counted(const std::string &sys, uint32_t n) {
    if (n == 0) return;
    ComLQ_UpdateStatistics(sys.c_str(), COMLQ_STAT_RESHIPPED, int32_t(n));
    for (uint32_t i = 0; i < n; ++i)
        SupER_Log(SUPER_CSMT, kova::msg::QMV061002I, 54, sys.c_str());
}

struct Run {
    DamFS_Handle *prot = nullptr, *other = nullptr;
    bool abended = false;
};

// One file of a CATS run.
void reshipFile(Run &run, DamFS_Handle *h, uint8_t *buffer, uint32_t &pending, std::string &current) {
    ComLQ_Key_t scan = firstKey();
    current.clear();
    uint32_t failures = 0;
    while (scan.SysId[0] != '\0') {
        if (failures == FAILURES_IN_A_ROW) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV061023E, 73);
            return;
        }
        const std::string previous = current;
        uint32_t length = CATS_BUFFER;
        const uint32_t rc = ComLQ_ReadRecord(&scan, h, 1, buffer, &length);
        if (rc == COMLQ_RECORD_LOCKED) {
            nextSystem(scan);
            ++failures;
            SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
            run.abended = true;
            continue;
        }
        if (rc == COMLQ_RECORD_TRUNCATED) {
            nextSystem(scan);
            ++failures;
            continue;
        }
        if (rc == COMLQ_NO_RECORD) return;
        if (rc == COMLQ_FILE_UNAVAILABLE) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV061023E, 55);
            return;
        }
        if (rc != QMV_OK)
            SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, 56, "Wrong return value : ComLQ_ReadRecord");
        const auto *record = reinterpret_cast<const ComLQ_Request_t *>(buffer);
        std::memcpy(scan.SysId, record->Key.SysId, 4);
        current = systemOf(record->Key);
        ComLQ_UpdateStatistics(current.c_str(), COMLQ_STAT_READ, 1);
        if (pending != 0 && (pending == BATCH || current != previous)) {
            if (commit(0, &run.abended) != QMV_OK) {
                ++failures;
                if (current != previous) nextSystem(scan);
                continue;
            }
            counted(previous, pending);
            pending = 0;
        }
        failures = 0;
        // A damaged length would make the decoder read past the record: the record goes as a damaged one.
        const uint32_t requestLen = record->Block.RequestLen;
        PincaOptions options;
        std::memset(static_cast<void *>(&options), 0, sizeof options);
        int32_t noReply = 0, requestClass = 0;
        if (requestLen > length - COMLQ_HEADER_LEN) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV061009E, 57, COMLQ_REQ_SIGNATURE);
            (void)sw()->Delete(h);
            ++scan.Seq;
            continue;
        }
        if (ComFS_FSXform2(0, buffer + COMLQ_HEADER_LEN, requestLen, &options, &noReply, &requestClass) !=
            QMV_OK)
            SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, 59, "Bad call to ComFS_FSXform2");
        // The local name goes with the reshipment, so that it can be queued again if it is lost after CATS
        // committed its delete.
        std::memcpy(options.SavedTranId, record->Block.LocalTranId, sizeof options.SavedTranId);
        options.SavedTranId[sizeof options.SavedTranId - 1] = '\0';
        if (ComFS_LQRetry(current.c_str(), &options, buffer + COMLQ_HEADER_LEN, requestLen) != QMV_OK) {
            (void)sw()->Unlock(h);
            nextSystem(scan);
            continue;
        }
        const bool deleted = sw()->Delete(h) == QMV_OK;
        if (!deleted) SupER_Log(SUPER_CSMT, kova::msg::QMV061025E, 58, current.c_str());
        if (record->Block.Protect == 0) {
            ++pending;
        } else if (commit(deleted ? 0 : 1, &run.abended) == QMV_OK && deleted) {
            counted(current, 1);
        }
        ++scan.Seq;
    }
}

// One file of a CARP run: records older than limit hours deleted.
void purgeFile(Run &run, DamFS_Handle *h, uint16_t limit, int32_t now) {
    const int32_t cutOff = int32_t(uint32_t(now) - uint32_t(limit) * 3600u);
    uint8_t area[COMLQ_HEADER_LEN];
    ComLQ_Key_t scan = firstKey();
    while (scan.SysId[0] != '\0') {
        std::memcpy(area, &scan, sizeof scan);
        uint32_t length = sizeof area;
        const uint32_t rc = ComLQ_ReadRecord(area, h, 1, area, &length);
        if (rc == QMV_OK || rc == COMLQ_RECORD_TRUNCATED) {
            const auto *record = reinterpret_cast<const ComLQ_Request_t *>(area);
            std::memcpy(&scan, &record->Key, sizeof scan);
            ++scan.Seq;
            drav_Time stamp = {int32_t(record->TimeStamp[0]), int32_t(record->TimeStamp[1])};
            const int32_t queuedAt = int32_t(drav_TimeToANSI(&stamp, nullptr));
            const std::string sys = systemOf(record->Key);
            if (queuedAt > cutOff) {
                (void)sw()->Unlock(h);
                continue;
            }
            const uint32_t deleted = sw()->Delete(h);
            if (deleted == QMV_OK) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV061006I, 60, sys.c_str());
                ComLQ_UpdateStatistics(sys.c_str(), COMLQ_STAT_PURGED, 1);
            } else if (deleted == DAMFS_EINVREQ) {
                SUPER_ABEND_TASK("(deleted != DAMFS_EINVREQ)", COMPONENT, 61,
                                 "Oops DamFS file handling is wrong");
            } else {
                SupER_Log(SUPER_CSMT, kova::msg::QMV061025E, 62, sys.c_str());
            }
        } else if (rc == COMLQ_RECORD_LOCKED) {
            ++scan.SysId[0];
            scan.Seq = 0;
            SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
            run.abended = true;
        } else if (rc == COMLQ_NO_RECORD) {
            return;
        } else if (rc == COMLQ_FILE_UNAVAILABLE) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV061023E, 63);
            return;
        } else {
            SUPER_ABEND_TASK("(known result)", COMPONENT, 64, "Wrong return value : ComLQ_ReadRecord");
        }
    }
}

// Step 2 of both runs: false when another run is under way (logged).
bool claim(uint32_t ComLQ_RCA_t::*running, uint32_t message, void (*onExit)(uint32_t)) {
    ComLQ_RCA_t *lq = ComLQ_Section();
    SupPR_MutexHold hold(&lq->Mutex);
    if (lq->*running == 1) {
        SupER_Log(SUPER_CSMT, message, 65);
        return false;
    }
    TasTA_CallOnExit(onExit);
    lq->*running = 1;
    return true;
}

void duplicateBoth(Run &run) {
    ComLQ_RCA_t *lq = ComLQ_Section();
    run.prot = duplicate(lq->LocalQProtectHandle);
    run.other = duplicate(lq->LocalQHandle);
    if (run.prot == nullptr || run.other == nullptr) SupER_Log(SUPER_CSMT, kova::msg::QMV061023E, 66);
}

} // namespace

KOVA_EXPORT void ComLQ_Schedule(DamFS_Handle *NonProtHandle, DamFS_Handle *ProtHandle, uint32_t Force) {
    const RegRE_IEntry *def = definition();
    ComLQ_RCA_t *lq = ComLQ_Section();
    // Held across interval control's calls: "QMV6101M" comes before interval control's mutexes.
    SupPR_MutexHold hold(&lq->Mutex);
    uint32_t queued = QMV_OK;
    if (Force == 0) {
        queued = COMLQ_NO_RECORD;
        if (NonProtHandle == nullptr || ProtHandle == nullptr) queued = QMV_OK;
        if (NonProtHandle != nullptr) queued = peek(NonProtHandle);
        if (queued != QMV_OK && queued != COMLQ_RECORD_TRUNCATED && ProtHandle != nullptr)
            queued = peek(ProtHandle);
    }
    // Both files look empty, but numbers were taken since they last did: the requests may still be in units
    // of work not committed yet, which no read sees. CATS stays scheduled for one more run instead of going
    // idle with them queued.
    const bool unseen = queued != QMV_OK && queued != COMLQ_RECORD_TRUNCATED &&
                        queued != COMLQ_FILE_UNAVAILABLE && queued != COMLQ_RECORD_LOCKED && lq->NextSeq != 0;
    if (queued == QMV_OK || queued == COMLQ_RECORD_TRUNCATED || queued == COMLQ_FILE_UNAVAILABLE || unseen) {
        if (queued == COMLQ_FILE_UNAVAILABLE) SupER_Log(SUPER_CSMT, kova::msg::QMV061023E, 67);
        // A run that leaves requests queued found a partner it cannot reach: with no delay set, the next
        // waits a little all the same instead of trying again at once, over and over.
        const uint32_t seconds = Force == 0 && def->ISCDelayMinutes == 0 ? RETRY_LEAST_SECONDS : 0;
        if ((Force == 1 || scheduledRun()) && lq->CATSScheduled == 0)
            scheduled(
                "CATS",
                ConTI_RequestRun("CATS", nullptr, nullptr, 0, def->ISCDelayMinutes, seconds, 2, nullptr),
                &lq->CATSScheduled, true);
        if (unseen) lq->NextSeq = 0;
    } else if (queued != COMLQ_RECORD_LOCKED) {
        if (lq->CATSScheduled == 1) {
            (void)ConTI_CancelRun("CATS");
            lq->CATSScheduled = 0;
        }
        lq->NextSeq = 0;
    }
    if (lq->CARPScheduled == 0 && def->CARPDelayHours != 0) {
        uint32_t hours = def->CARPDelayHours, minutes = 0;
        if (hours > HOURS_MAX) {
            // Interval control refuses 100 hours and more: the longest it takes, and the next run
            // reschedules.
            SupER_Log(SUPER_CSMT, kova::msg::QMV061020E, 68, "CARP");
            hours = HOURS_MAX;
            minutes = 59;
        }
        scheduled("CARP", ConTI_RequestRun("CARP", nullptr, nullptr, hours, minutes, 0, 2, nullptr),
                  &lq->CARPScheduled, false);
    }
}

KOVA_EXPORT void ComLQ_CATSExit(uint32_t NormalEnd) {
    ComLQ_RCA_t *lq = ComLQ_Section();
    if (NormalEnd == 0 && lq->CATSRunning == 1) lq->CATSRunning = 0;
}

KOVA_EXPORT void ComLQ_CARPExit(uint32_t NormalEnd) {
    ComLQ_RCA_t *lq = ComLQ_Section();
    if (NormalEnd == 0 && lq->CARPRunning == 1) lq->CARPRunning = 0;
}

KOVA_EXPORT int32_t ComLQ_CATS(int32_t, char **) {
    ComLQ_RCA_t *lq = ComLQ_Section();
    if (scheduledRun()) {
        SupPR_MutexHold hold(&lq->Mutex);
        lq->CATSScheduled = 0;
    }
    if (!claim(&ComLQ_RCA_t::CATSRunning, kova::msg::QMV061008W, ComLQ_CATSExit)) {
        // This run was the pending one: the CATS that runs may be one started by hand, which schedules
        // none at its end, and the queued requests would wait for the next queueing or region start.
        if (scheduledRun()) ComLQ_Schedule(nullptr, nullptr, 0);
        return int32_t(QMV_OK);
    }
    ComLQ_CheckHandle();
    Run run;
    duplicateBoth(run);
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, CATS_BUFFER, 0, 0, &block, 0, COMPONENT) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV061010W, 69);
        ComLQ_Schedule(run.other, run.prot, 0);
        lq->CATSRunning = 0;
        freeHandle(run.prot);
        freeHandle(run.other);
        return int32_t(QMV_OK);
    }
    uint32_t pending = 0;
    std::string current;
    for (DamFS_Handle *h : {run.prot, run.other})
        if (h != nullptr) reshipFile(run, h, static_cast<uint8_t *>(block), pending, current);
    if (pending != 0 && commit(0, &run.abended) == QMV_OK) counted(current, pending);
    freeBlock(block, 70);
    {
        SupPR_MutexHold hold(&lq->Mutex);
        lq->CATSRunning = 0;
    }
    ComLQ_Schedule(run.other, run.prot, 0);
    freeHandle(run.prot);
    freeHandle(run.other);
    return int32_t(run.abended ? QMV_ABEND : QMV_OK);
}

KOVA_EXPORT int32_t ComLQ_CARP(int32_t, char **) {
    ComLQ_RCA_t *lq = ComLQ_Section();
    if (scheduledRun()) {
        SupPR_MutexHold hold(&lq->Mutex);
        lq->CARPScheduled = 0;
    }
    if (!claim(&ComLQ_RCA_t::CARPRunning, kova::msg::QMV061007W, ComLQ_CARPExit)) return int32_t(QMV_OK);
    ComLQ_CheckHandle();
    SupER_Log(SUPER_CSMT, kova::msg::QMV061003I, 71);
    const RegRE_IEntry *def = definition();
    ConTI_PurgeExpiredAIDs(def->ProtectPurgeDelayPeriod, def->PurgeDelayPeriod);
    drav_Time t{};
    (void)drav_GetTime(&t);
    const int32_t now = int32_t(drav_TimeToANSI(&t, nullptr));
    Run run;
    duplicateBoth(run);
    if (def->ProtectPurgeDelayPeriod != 0 && run.prot != nullptr)
        purgeFile(run, run.prot, def->ProtectPurgeDelayPeriod, now);
    if (def->PurgeDelayPeriod != 0 && run.other != nullptr)
        purgeFile(run, run.other, def->PurgeDelayPeriod, now);
    ComLQ_Schedule(run.other, run.prot, 0);
    {
        SupPR_MutexHold hold(&lq->Mutex);
        lq->CARPRunning = 0;
    }
    freeHandle(run.prot);
    freeHandle(run.other);
    SupER_Log(SUPER_CSMT, kova::msg::QMV061004I, 72);
    return int32_t(run.abended ? QMV_ABEND : QMV_OK);
}

KOVA_FUNCTOKEN_FIXED(cats, TASTA_BUILTIN_TOKEN(4), ComLQ_CATS);
KOVA_FUNCTOKEN_FIXED(carp, TASTA_BUILTIN_TOKEN(3), ComLQ_CARP);
