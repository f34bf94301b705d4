// The monitor collector link: the collector transaction CMBT listens on the definition's port of this host
// for an administration console. Region start schedules it and pings it until it answers; shutdown tells it
// to end. Only the loopback address is used, and a silent collector cannot hold a call longer than the
// receive time-out.
#include "inf/ev/src/infev_int.h"

#include "kon/ts/conts.h"
#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Sends message to the collector and reads its reply (at most 1024 bytes, ignored). 1 once sent; 0 when
// nothing listens or the socket fails (logged for a shutdown, as word says: "PING" or "SHUT").
uint32_t tell(const char *message, const char *word) {
    const InfEV_MonitorRCA *c = InfEV_Control();
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        SupER_ServiceLog("CMBT: %s: Error in creating socket. Error: %d\n", word, errno);
        return 0;
    }
    const struct timeval timeout = {5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(c->AdminConsoleMonitorPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        if (word[0] == 'S') SupER_ServiceLog("CMBT: SHUT: Error in connecting: %d\n", errno);
        close(s);
        return 0;
    }
    (void)!send(s, message, 4, MSG_NOSIGNAL);
    char reply[1024];
    (void)!recv(s, reply, sizeof reply, 0);
    close(s);
    return 1;
}

void failed(InfEV_MonitorRCA *c, const char *text) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV050038E, 60, text);
    c->AdminConsoleMonitorStatus = 0;
}

} // namespace

KOVA_EXPORT uint32_t InfEV_CMBTPing(void) {
    return tell("2|0|", "PING");
}

KOVA_EXPORT void InfEV_InitCMBT(void) {
    InfEV_MonitorRCA *c = InfEV_Control();
    if (c != nullptr && c->AdminConsoleMonitorStatus == 1) {
        char text[64];
        if (InfEV_CMBTPing() == 1) {
            std::snprintf(text, sizeof text, "Port (%u) already in use",
                          unsigned(c->AdminConsoleMonitorPort));
            failed(c, text);
        } else {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV050036I, 61);
            const uint32_t rc = ConTS_ScheduleTran("", "", "CMBT", "CMBT", "", "", "", nullptr, 0, 300);
            if (rc != 0) {
                std::snprintf(text, sizeof text, "Error: %d", int(rc));
                failed(c, text);
            } else {
                bool answered = false;
                for (int i = 0; i < 5 && !answered; ++i) {
                    const drav_Time second = {1, 0};
                    drav_ThreadSleep(&second);
                    answered = InfEV_CMBTPing() == 1;
                }
                if (answered)
                    SupER_Log(SUPER_CONSOLE, kova::msg::QMV050035I, 62, unsigned(c->AdminConsoleMonitorPort));
                else
                    failed(c, "CMBT not responding to ping requests.");
            }
        }
    }
    if (c == nullptr || c->AdminConsoleMonitorStatus == 0)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV050037I, 63);
}

KOVA_EXPORT void InfEV_CMBTShutdown(void) {
    const InfEV_MonitorRCA *c = InfEV_Control();
    if (c != nullptr && c->AdminConsoleMonitorStatus == 1) tell("4|0|", "SHUT");
}
