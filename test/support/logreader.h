// A recovery log as the read-only reader tool kovalog prints it: tests read a log that a region process (or
// the test itself) keeps open, without opening it a second time in their own process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovatest {

struct LogEntry {
    uint32_t extent = 0, offset = 0; // the record's LSN
    uint32_t type = 0;
    std::string data;
};

// Runs $KOVAPATH/bin/kovalog on log `name` of `directory`; false (with the tool's complaint on standard
// error) when it cannot read the log.
bool readLog(const std::string &directory, const std::string &name, std::vector<LogEntry> *records);
// The same for "<directory>/<name>".
bool readLog(const std::string &path, std::vector<LogEntry> *records);
// What module gave the master log's latest checkpoint of region in directory, when that checkpoint is a
// periodic one: the data of each of the module's records behind its 8-byte header (none otherwise).
std::vector<std::string> periodicCheckpointData(const std::string &directory, const std::string &region,
                                                uint32_t module);

} // namespace kovatest
