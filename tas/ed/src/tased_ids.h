// The diagnostic facility's component number, its console and CSMT messages and the numbers of its screen
// texts, for every source of the module.
#pragma once

#include <cstdint>

namespace tased_ids {

constexpr uint32_t COMP_ED = 19;

// Texts of the facility's screens, by number.
enum : uint32_t {
    MSG_NOT_DIGIT = 13,
    MSG_RANGE = 14,
    MSG_QUOTE = 16,
    MSG_NOT_HEX = 71,
    MSG_YES_NO = 75,
    MSG_BAD_PACKED = 77,
    MSG_NO_PAREN = 78,
    MSG_HEX_CUT = 79,
    MSG_NO_X = 80,
    MSG_PACKED_DIGITS = 84,
    TEXT_BAD_OPTION = 2,
    TEXT_OWN_SYSTEM = 4,
    TEXT_LONG_ID = 6,
    TEXT_UNKNOWN = 7,
    TEXT_TERM_ON = 8,
    TEXT_TERM_OFF = 9,
    TEXT_IN_USE = 10,
    TEXT_CONN_ON = 11,
    TEXT_CONN_OFF = 12,
    TEXT_TWO_MESSAGES = 17,
    TEXT_NOT_NOOP = 18,
    TEXT_INVALID_KEY = 19,
    TEXT_ASK_CODE = 20,
    TEXT_BAD_RESPONSE = 21,
    TEXT_NO_COMMAND = 22,
    TEXT_NO_RESPONSE = 23,
    TEXT_WORKING = 40,
    TEXT_BLANK_LEGEND = 44,
    TEXT_LINE = 48,
    TEXT_AFTER = 49,
    TEXT_NOT_RUN = 50,
    TEXT_RESPONSE = 51,
    TEXT_EMPTY_REPLY = 54,
    TEXT_REPLY = 54,
    TEXT_REPLY_LABEL = 55,
    TEXT_ABEND = 57,
    TEXT_PROGRAM = 61,
    TEXT_ARGUMENTS = 62,
    TEXT_STATUS = 63,
    TEXT_OUTSIDE_AREA = 72,
    TEXT_NO_STORAGE = 73,
    TEXT_NO_DESCRIPTION = 74,
    TEXT_NO_COMMA = 76,
    TEXT_ENDED = 81,
    TEXT_TASK_ENDED = 82,
    TEXT_OUTSIDE = 83,
    TEXT_NO = 86,
    TEXT_YES = 85,
    TEXT_REFUSED = 88,
    TEXT_REMOTE = 89,
    TEXT_PROCESS_ENDED = 90,
    TEXT_USER_DISPLAY = 91,
};

} // namespace tased_ids
