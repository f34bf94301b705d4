// An emulator of no fixed model (terminal type IBM-DYNAMIC) says its screen's size only when asked: the
// gateway sends a Read Partition Query and takes the sizes out of the Query Reply that comes back, then
// serves the display model that fits. The reply is outside input: it is only read within its bytes.
#pragma once

#include "base/kovabase.h"

#include <string>

constexpr char COMTN_DYNAMIC_TYPE[] = "IBM-DYNAMIC";

struct ComTN_QueryReply {
    // The screen an Erase/Write Alternate gives (the implicit partition's alternate size, else the usable
    // area), and whether the emulator shows colours.
    int lines = 0, columns = 0;
    bool colour = false;
};

// The Read Partition Query (Query) as an outbound record (EBCDIC, not yet framed).
std::string ComTN_ReadPartitionQuery();
// Takes an inbound record apart as a Query Reply: false when it is none or holds no size.
bool ComTN_ReadQueryReply(const std::string &record, ComTN_QueryReply *reply);
// The device type ("3279-3") of the largest display model whose screen fits the reply's and whose Erase/
// Write Alternate lays its lines out as the emulator's does (the same columns); model 2, which an Erase/
// Write shows on every screen, when none does; empty for a screen smaller than 24 x 80.
std::string ComTN_DynamicDeviceType(const ComTN_QueryReply &reply);
