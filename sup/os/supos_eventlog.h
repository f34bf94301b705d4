// The system event log: error messages of the region are recorded there as well, under the source "KOVATS"
// and event id 0xC00015B3. On Linux that is syslog, or the file named by KOVA_EVENTLOG_FILE when it is set.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

#define SUPOS_EVENTLOG_SOURCE "KOVATS"
#define SUPOS_EVENTLOG_EVENT_ID 0xC00015B3u
#define SUPOS_EVENTLOG_WARNING_ID 0x800015B4u
#define SUPOS_EVENTLOG_INFO_ID 0x400015B5u
#define SUPOS_EVENTLOG_FILE_VARIABLE "KOVA_EVENTLOG_FILE"
// Longest line recorded; longer ones are cut.
#define SUPOS_EVENTLOG_LINE_MAX 8191

// Records line (a logged message line) when its tenth character, the severity letter of the message name, is
// 'E'; ignores any other line. msn and id are not used. Failures are silent: the message has gone to its
// other destinations already. The line is never used as a format.
KOVA_EXPORT void SupOS_WriteNTEventLog(const char *line, uint32_t msn, uint32_t id);
// Records line under eventId, whose top two bits give the event type (1 information, 2 warning, 3 error):
// the syslog priority, or the id in the file's record. Silent on failure, as above.
KOVA_EXPORT void SupOS_ReportEvent(const char *line, uint32_t eventId);
