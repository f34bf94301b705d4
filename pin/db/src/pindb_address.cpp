// The debugger address of this process, from the "host:port" text of a debug configuration.
#include "pin/db/pindb.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>

uint32_t PinDB_DebuggerHost = 0;
int32_t PinDB_DebuggerPort = 0;

KOVA_EXPORT void PinDB_SeperateIPandPort(const char *display) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "(%s)", display != nullptr ? display : "(null)");
    const char *colon = display != nullptr ? std::strchr(display, ':') : nullptr;
    if (colon == nullptr) {
        SupER_ServiceLog("Host or Port not given");
        INFTR_RETURN_VOID();
    }
    const std::string host(display, size_t(colon - display));
    in_addr address;
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        PinDB_DebuggerHost = address.s_addr;
    } else {
        addrinfo hints = {};
        hints.ai_family = AF_INET;
        addrinfo *found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
            PinDB_DebuggerHost = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
        } else {
            PinDB_DebuggerHost = INADDR_NONE;
            SupER_ServiceLog("Wrong host given");
        }
        if (found != nullptr) freeaddrinfo(found);
    }
    PinDB_DebuggerPort = std::atoi(colon + 1);
    INFTR_RETURN_VOID();
}
