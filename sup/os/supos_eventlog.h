// The system event log: error messages of the region are recorded there as well, under the source "KOVATS"
// and event id 0xC00015B3. On Linux that is syslog, or the file named by KOVA_EVENTLOG_FILE when it is set.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

#define SUPOS_EVENTLOG_SOURCE "KOVATS"
#define SUPOS_EVENTLOG_EVENT_ID 0xC00015B3u
#define SUPOS_EVENTLOG_FILE_VARIABLE "KOVA_EVENTLOG_FILE"
// Longest line recorded; longer ones are cut.
#define SUPOS_EVENTLOG_LINE_MAX 8191

// Records line (a logged message line) when its tenth character, the severity letter of the message name, is
// 'E'; ignores any other line. msn and id are not used. Failures are silent: the message has gone to its
// other destinations already. The line is never used as a format.
KOVA_EXPORT void SupOS_WriteNTEventLog(const char *line, uint32_t msn, uint32_t id);
