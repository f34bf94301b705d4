// The least recovery log's files read back, and the region-wide list of old logs waiting for a server to
// take them over (the log's section of the region control area, one id per 32-bit slot, changed by atomic
// steps so that the recovery process, the application manager and starting servers need no lock).
#include "dam/jo/src/damjo_logfile.h"
#include "dam/jo/src/damjo_logint.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sup/pr/suppr_names.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace damjo {

namespace {

constexpr size_t kHeader = 8; // length word, type, write mode
constexpr uint32_t kLargestRecord = DAMJO_MAX_RECORD_SIZE + 4 + sizeof(DamJO_ASPrefix);
// The words below the log manager's part of the area.
constexpr size_t kSlots = damjo_log::kOldLogSlotsEnd / sizeof(uint32_t);

bool readFully(int fd, uint64_t at, void *into, size_t length) {
    auto *p = static_cast<uint8_t *>(into);
    while (length > 0) {
        const ssize_t n = pread(fd, p, length, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        at += uint64_t(n);
        length -= size_t(n);
    }
    return true;
}

std::atomic_ref<uint32_t> slot(size_t i) {
    auto *words = reinterpret_cast<uint32_t *>(ConCO_RCAptr->DamJO_RCA);
    return std::atomic_ref<uint32_t>(words[i]);
}

} // namespace

std::string logDirectory() {
    return std::string(SupPR_GetNames(SUPPR_NAME_REGION_DIR)) + "/log";
}

std::string logPathOf(uint32_t appSrvId) {
    return logDirectory() + "/" + std::to_string(appSrvId) + ".log";
}

bool readRecordAt(int fd, uint64_t at, FileRecord *record) {
    uint8_t header[kHeader];
    if (!readFully(fd, at, header, sizeof header)) return false;
    uint32_t length = 0;
    std::memcpy(&length, header, 4);
    // The length counts the type and mode words, then the prefix: anything shorter or absurd is damage.
    if (length < 4 + sizeof(DamJO_ASPrefix) || length > kLargestRecord) return false;
    record->at = at;
    std::memcpy(&record->type, header + 4, 2);
    if (!readFully(fd, at + kHeader, &record->prefix, sizeof record->prefix)) return false;
    record->payload.resize(length - 4 - sizeof(DamJO_ASPrefix));
    return record->payload.empty() || readFully(fd, at + kHeader + sizeof(DamJO_ASPrefix),
                                                record->payload.data(), record->payload.size());
}

bool readRecords(int fd, std::vector<FileRecord> *records) {
    records->clear();
    uint64_t at = 0;
    for (FileRecord r; readRecordAt(fd, at, &r);) {
        at += kHeader + sizeof(DamJO_ASPrefix) + r.payload.size();
        records->push_back(std::move(r));
        r = FileRecord();
    }
    return true;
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
