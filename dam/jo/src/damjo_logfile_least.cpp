// The server logs read back through the log manager, and the region-wide list of old logs waiting for a
// server to take them over (the words of the recovery-log area below the log manager's part, one id per
// 32-bit slot, changed by atomic steps so that the recovery process, the application manager and starting
// servers need no lock).
#include "dam/jo/src/damjo_logfile.h"
#include "dam/jo/src/damjo_logint.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sup/pr/suppr_names.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace damjo {

namespace {

// The words below the log manager's part of the area.
constexpr size_t kSlots = damjo_log::kOldLogSlotsEnd / sizeof(uint32_t);

std::atomic_ref<uint32_t> slot(size_t i) {
    auto *words = reinterpret_cast<uint32_t *>(ConCO_RCAptr->DamJO_RCA);
    return std::atomic_ref<uint32_t>(words[i]);
}

bool fromData(DamJO_LSN at, uint32_t type, const std::vector<uint8_t> &data, FileRecord *record) {
    if (data.size() < sizeof(DamJO_ASPrefix)) return false; // every record of a server log has its prefix
    record->at = at;
    record->type = uint16_t(type);
    std::memcpy(&record->prefix, data.data(), sizeof record->prefix);
    record->payload.assign(data.begin() + sizeof(DamJO_ASPrefix), data.end());
    return true;
}

} // namespace

std::string logDirectory() {
    return std::string(SupPR_GetNames(SUPPR_NAME_REGION_DIR)) + "/log";
}

std::string logNameOf(uint32_t appSrvId) {
    char applId[19];
    DamJO_GetRegionApplId(applId);
    std::string id(applId, strnlen(applId, sizeof applId));
    while (!id.empty() && id.back() == ' ')
        id.pop_back();
    for (char &c : id)
        if (c == '/') c = '_'; // a name stays one file name of the directory
    return "KOVA_AS_" + std::to_string(appSrvId) + "_" + id;
}

bool makeLogDirectory(const std::string &dir) {
    if (mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) return false;
    return damjo_log::ownDirectory(dir.c_str()); // one found there must be this user's alone
}

bool readRecordAt(DamJO_LogHandle log, DamJO_LSN lsn, FileRecord *record) {
    std::vector<uint8_t> data(4096);
    uint32_t length = 0, type = 0;
    uint32_t rc = DamJO_LogReadRecord(log, lsn, data.data(), uint32_t(data.size()), &length, &type);
    if (rc == DAMJO_LOG_TOO_LARGE) {
        data.resize(length);
        rc = DamJO_LogReadRecord(log, lsn, data.data(), uint32_t(data.size()), &length, &type);
    }
    if (rc != 0) return false;
    data.resize(length);
    return fromData(lsn, type, data, record);
}

bool readRecords(DamJO_LogHandle log, std::vector<FileRecord> *records) {
    records->clear();
    DamJO_LogCursor *cursor = nullptr;
    if (DamJO_LogOpenCursor(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &cursor) != 0) return false;
    std::vector<uint8_t> data(4096);
    uint32_t rc = 0;
    for (;;) {
        uint32_t length = 0, type = 0;
        DamJO_LSN at = {0, 0};
        rc = DamJO_LogReadCursor(cursor, data.data(), uint32_t(data.size()), &length, &type, &at);
        if (rc == DAMJO_LOG_TOO_LARGE) {
            data.resize(length);
            continue;
        }
        if (rc != 0) break;
        FileRecord r;
        if (!fromData(at, type, std::vector<uint8_t>(data.begin(), data.begin() + length), &r)) {
            rc = DAMJO_LOG_DATA_CORRUPTED;
            break;
        }
        records->push_back(std::move(r));
    }
    DamJO_LogCloseCursor(cursor);
    return rc == DAMJO_LOG_END_OF_CURSOR;
}

void cleanUpLogsOf(uint32_t processId) {
    std::vector<DamJO_LogDescriptor *> dead;
    damjo_log::lockArea();
    for (auto *d = static_cast<DamJO_LogDescriptor *>(damjo_log::area()->OpenLogs.get()); d != nullptr;
         d = d->Next.get())
        if (d->OwnerProcess == processId) dead.push_back(d);
    damjo_log::unlockArea();
    for (DamJO_LogDescriptor *d : dead)
        DamJO_LogCleanUp(d);
}

void registerOldLog(uint32_t appSrvId) {
    if (ConCO_RCAptr == nullptr || appSrvId == 0) return;
    for (size_t i = 0; i < kSlots; ++i)
        if (slot(i).load() == appSrvId) return;
    for (size_t i = 0; i < kSlots; ++i) {
        uint32_t expected = 0;
        if (slot(i).compare_exchange_strong(expected, appSrvId)) return;
    }
}

bool takeOldLog(uint32_t appSrvId) {
    if (ConCO_RCAptr == nullptr || appSrvId == 0) return false;
    for (size_t i = 0; i < kSlots; ++i) {
        uint32_t expected = appSrvId;
        if (slot(i).compare_exchange_strong(expected, 0)) return true;
    }
    return false;
}

} // namespace damjo
