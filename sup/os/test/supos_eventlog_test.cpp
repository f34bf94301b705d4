// The event-log writer: only error lines (severity letter E in the tenth character) are recorded, with the
// source and event id, and the line is never taken as a format.
#include "sup/os/supos_eventlog.h"

#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(EventLogTest, OnlyErrorLinesAreRecordedAsTheyStand) {
    kovatest::TempRegion region;
    const std::string file = region.dataPath() + "/events";
    setenv(SUPOS_EVENTLOG_FILE_VARIABLE, file.c_str(), 1);
    struct Case {
        const char *line;
        bool recorded;
    } const cases[] = {
        {"QMV057002E/0014 an error %s %n", true},
        {"QMV057025W/0035 a warning", false},
        {"QMV010129I/0001 information", false},
        {"QMV0570E", false},
        {"", false},
    };
    for (const Case &c : cases)
        SupOS_WriteNTEventLog(c.line, 14, 0);
    SupOS_WriteNTEventLog(nullptr, 0, 0);
    unsetenv(SUPOS_EVENTLOG_FILE_VARIABLE);
    const std::string text = kovatest::readFile(file);
    for (const Case &c : cases) {
        if (*c.line == '\0') continue;
        EXPECT_EQ(text.find(c.line) != std::string::npos, c.recorded) << c.line;
    }
    EXPECT_NE(text.find(SUPOS_EVENTLOG_SOURCE), std::string::npos);
    EXPECT_NE(text.find("C00015B3"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

} // namespace
