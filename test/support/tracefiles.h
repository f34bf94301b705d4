// The event records that a region's processes wrote to the trace files of a directory (auxiliary trace),
// read as the files lie: a 16-byte header, then whole records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovatest {

struct TraceEvent {
    uint32_t process = 0; // the writer's pid
    uint32_t event = 0;
    std::string data; // what the event carried after its number
};

// Every event record of component in the trace files of directory, in file order; a file ends at its first
// record that is not whole.
std::vector<TraceEvent> traceEvents(const std::string &directory, uint16_t component);

} // namespace kovatest
