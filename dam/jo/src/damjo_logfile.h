// The least recovery log service's shared part, for the own log and the restart steps: the server logs are
// logs of the log manager ("KOVA_AS_<id>_<applid>" in the region's log directory) whose records are the
// 20-byte prefix and the payload; the old logs waiting for a taker. Internal to dam/jo.
#pragma once

#include "dam/jo/damjo.h"
#include "dam/jo/damjo_log.h"

#include <cstdint>
#include <string>
#include <vector>

namespace damjo {

// One record read back from a log.
struct FileRecord {
    DamJO_LSN at = {0, 0};
    uint16_t type = 0;
    DamJO_ASPrefix prefix = {};
    std::vector<uint8_t> payload;
};

// The region's log directory ("log" in the region directory) and the log name of a server id.
std::string logDirectory();
std::string logNameOf(uint32_t appSrvId);
// Makes the log directory when it is missing; the log manager checks whose it is.
bool makeLogDirectory(const std::string &dir);
// Every record of the open log from its tail; false when it cannot be read whole.
bool readRecords(DamJO_LogHandle log, std::vector<FileRecord> *records);
// Reads the record at lsn: false when there is none there.
bool readRecordAt(DamJO_LogHandle log, DamJO_LSN lsn, FileRecord *record);
// Closes the calling process's own log (at its end).
void closeOwnLog();
// Frees the descriptors of the logs a dead process left open.
void cleanUpLogsOf(uint32_t processId);

// The ids whose previous owner's log waits to be taken over by a server starting under the same id, kept in
// the log's section of the region control area so that every process of the region sees them.
void registerOldLog(uint32_t appSrvId);
// True once for a registered id: the caller takes the log over.
bool takeOldLog(uint32_t appSrvId);

// The log daemon waits here until the recovery manager, on another thread of the same process, releases the
// master log (DamJO_ReleaseMasterLog).
void awaitMasterLog();

} // namespace damjo
