// The terminal shell's catalogue messages of install, control and its life cycle (component 11).
#pragma once

#include <cstdint>

namespace tersh {

enum : uint32_t {
    MSG_NO_PIN = 0x02C01005u,               // 11001 the entry cannot be pinned
    MSG_NO_COMMAREA = 0x02C02009u,          // 11002 no storage
    MSG_REQUEST_NETNAME = 0x02C0300Eu,      // 11003
    MSG_REQUEST_SUFFIX = 0x02C04012u,       // 11004
    MSG_NO_SUCH_TERMINAL = 0x02C05014u,     // 11005
    MSG_SCREEN_SIZE = 0x02C06019u,          // 11006
    MSG_HARD_INSTALLED = 0x02C0701Eu,       // 11007
    MSG_RECORD_NOT_WRITTEN = 0x02C08022u,   // 11008
    MSG_SOFT_FAILED = 0x02C09025u,          // 11009
    MSG_SOFT_INSTALLED = 0x02C0A02Au,       // 11010
    MSG_UNINSTALL_FAILED = 0x02C0B02Du,     // 11011
    MSG_UNINSTALLED = 0x02C0C030u,          // 11012
    MSG_SETUP_FAILED = 0x02C0D035u,         // 11013
    MSG_OUT_OF_SERVICE = 0x02C10041u,       // 11016
    MSG_NO_MODEL = 0x02C11045u,             // 11017
    MSG_REQUEST_NO_NAMES = 0x02C1204Au,     // 11018
    MSG_NOT_RECOVERED = 0x02C1304Du,        // 11019
    MSG_HARD_FAILED = 0x02C15055u,          // 11021
    MSG_NETNAME_UNKNOWN = 0x02C16059u,      // 11022
    MSG_NETWORK_CLIENT = 0x02C1705Du,       // 11023
    MSG_OTHER_SYSTEM = 0x02C18061u,         // 11024
    MSG_PRINTER_FOR_DISPLAY = 0x02C19065u,  // 11025
    MSG_NETNAME_IN_USE = 0x02C1A069u,       // 11026
    MSG_TASK_PURGED = 0x02C1B06Du,          // 11027
    MSG_PROGRAM_FAILED = 0x02C1C071u,       // 11028
    MSG_MODEL_UNKNOWN = 0x02C1D075u,        // 11029
    MSG_PROGRAM_REFUSED = 0x02C20081u,      // 11032
    MSG_NO_ATI = 0x02C2108Du,               // 11035
    MSG_NOT_READY = 0x02C22091u,            // 11036
    MSG_NO_BINDING = 0x02C23095u,           // 11037
    MSG_START_FAILED = 0x02C24099u,         // 11038
    MSG_RECORD_NOT_REWRITTEN = 0x02C2509Eu, // 11039
    MSG_QUEUE_NOT_DELETED = 0x02C260A1u,    // 11040
    MSG_RECOVERED_TO_CLIENT = 0x02C280ACu,  // 11043 (to the client's screen)
    MSG_RECOVERING = 0x02C290B0u,           // 11044
    MSG_RECOVERED = 0x02C2A0B4u,            // 11045
    MSG_NOT_ANSWERED = 0x02C2B0BAu,         // 11046
    MSG_RECORD_UNREADABLE = 0x02C2C0BEu,    // 11047
    MSG_BEING_INSTALLED = 0x02C55161u,      // 11088
    MSG_DISPLAY_FOR_PRINTER = 0x02C61191u,  // 11100
    TEXT_DESCRIPTION = 0x22C10000u,         // catalogue text 16: an autoinstalled terminal's description
};

} // namespace tersh
