// The wire form of terminal details as the gateway sends them with each request.
#pragma once

#include <string>

struct ComTN_WireDetails {
    std::string tranId, termId, netName, deviceType, namePrefix, binding, reqId;
    bool anyScreen = false;
    // The client-install exchange (CHAT) names the interface's protocol; a transaction of the installed
    // terminal names none, or task control would take it for another such exchange.
    bool install = false;
};

// The wire form: the host-order total, the names at their fields, big-endian words (protocol 2 for an
// install, else 0), the fixed length 372 with the flags word, then seven empty strings.
std::string ComTN_PackDetails(const ComTN_WireDetails &d);
