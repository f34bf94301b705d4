/*
 * Reads each file of a trace directory whole into memory and steps from record to record by the
 * length in each header, copying out the events of one component.
 */
#include "test/support/tracefiles.h"

#include "inf/tr/inftr.h"
#include "inf/tr/inftr_files.h"
#include "inf/tr/inftr_master.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kovatest {

std::vector<TraceEvent> traceEvents(const std::string &directory, uint16_t component) {
    std::vector<TraceEvent> found;
    std::error_code error;
    // With the error code passed, a directory that cannot be opened gives an empty result instead
    // of an exception.
    for (const auto &f : std::filesystem::directory_iterator(directory, error)) {
        std::ifstream in(f.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t at = sizeof(InfTR_FileHeader); at + INFTR_HEADER_SIZE <= bytes.size();) {
            InfTR_TraceHeader h;
            std::memcpy(&h, bytes.data() + at, sizeof h);
            if (h.Magic != INFTR_RECORD_MAGIC || at + INFTR_HEADER_SIZE + h.DataLength > bytes.size()) break;
            // The event number takes the first 4 bytes, so shorter data is passed over; a
            // DataLength of 12 gives the number and 8 bytes of data.
            if (h.Class == INFTR_CLASS_EVENT && h.Component == component && h.DataLength >= 4) {
                TraceEvent e;
                e.process = h.ProcessId;
                std::memcpy(&e.event, bytes.data() + at + INFTR_HEADER_SIZE, 4);
                e.data = bytes.substr(at + INFTR_HEADER_SIZE + 4, h.DataLength - 4u);
                found.push_back(e);
            }
            at += INFTR_HEADER_SIZE + h.DataLength;
        }
    }
    return found;
}

} // namespace kovatest
