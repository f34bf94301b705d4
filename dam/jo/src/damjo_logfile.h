// The least recovery log's file form, shared by the own log and the restart steps: a log file is a sequence
// of records {u32 length of what follows, u16 record type, u16 write mode, the 20-byte prefix, the payload},
// little-endian; the master log holds one checkpoint. Internal to dam/jo, and replaced with the log's issue.
#pragma once

#include "dam/jo/damjo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace damjo {

// One record read back from a log file.
struct FileRecord {
    uint64_t at = 0; // place of the record in the file
    uint16_t type = 0;
    DamJO_ASPrefix prefix = {};
    std::vector<uint8_t> payload;
};

// The place of every record in a log file ("log/<id>.log" under the region directory).
std::string logDirectory();
std::string logPathOf(uint32_t appSrvId);
// Reads every whole record of the file at fd from its start; a torn last record (a crash mid-write) ends
// the list. False when the file cannot be read.
bool readRecords(int fd, std::vector<FileRecord> *records);
// Reads the record at place at: false when there is none there.
bool readRecordAt(int fd, uint64_t at, FileRecord *record);

// The ids whose previous owner's log waits to be taken over by a server starting under the same id, kept in
// the log's section of the region control area so that every process of the region sees them.
void registerOldLog(uint32_t appSrvId);
// True once for a registered id: the caller takes the log over.
bool takeOldLog(uint32_t appSrvId);

// The log daemon waits here until the recovery manager, on another thread of the same process, releases the
// master log (DamJO_ReleaseMasterLog).
void awaitMasterLog();

} // namespace damjo
