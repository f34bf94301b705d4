// The wire form of terminal details as the gateway sends them with each request.
#pragma once

#include <string>

struct ComTN_WireDetails {
    std::string tranId, termId, netName, deviceType, namePrefix, binding, reqId;
    bool anyScreen = false;
    // The client-install exchange (CHAT) names the interface's protocol; a transaction of the installed
    // terminal names none, or task control would take it for another such exchange.
    bool install = false;
    // The transaction runs only for a signed-on user (all but the sign-on transactions).
    bool signOnFirst = false;
};

// The wire form, as the terminal shell packs it (TerSH_PackDetails).
std::string ComTN_PackDetails(const ComTN_WireDetails &d);
