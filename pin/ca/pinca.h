// Command interface: the decoded options record of one API command (process memory), as the command handlers
// read it. Only the fields that the region library reads so far stand here; the command interface lays out
// the rest of the record when it is built.
#pragma once

#include <cstdint>

// Option bits of the ENTER command.
enum : uint32_t {
    PINCA_ENTER_TRACEID = 1,
    PINCA_ENTER_RESOURCE = 2,
    PINCA_ENTER_FROM = 16,
};

struct PincaOptions {
    uint32_t OptionBits; // the options given, as the command's bits
    int16_t TraceId;     // ENTER TRACEID
    uint16_t Reserved_6;
    const void *From; // ENTER FROM: the program's area
    char Resource[8]; // ENTER RESOURCE
};
