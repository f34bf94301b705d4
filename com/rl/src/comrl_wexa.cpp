// The region's accepting executive, in the RPC listener's process: one listener for each listener
// definition a wexa_tcp connection names (an "open" definition without a program, which no listener
// process serves; a connection naming any other is reported), its partners proven by their connections' keys,
// their attaches started through the listener's TPN start. It ends with the RPC listener.
#include "com/rl/comrl.h"
#include "com/rl/src/comrl_managers.h"
#include "com/su/comsu.h"

#include "platform/wexa/wexa_net.h"
#include "reg/co/regco.h"
#include "reg/li/regli.h"
#include "sup/er/super.h"
#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr WexaListenLimits kLimits{32, 8, COMRL_WEXA_HANDSHAKE_MS};

std::vector<WexaExecutive *> &running() {
    static std::vector<WexaExecutive *> r;
    return r;
}

} // namespace

// A partner proved itself by its connection's key before its attach: the start is the region's own. In an
// application server the attach came on a session this server holds: its program claims it here without a
// hand-over, so the work is kept for this server while its task thread ends its current task.
KOVA_EXPORT uint32_t ComRL_StartAttach(void *, const char *Tpn, const uint8_t *Data, uint32_t Length) {
    const TCA *tca = TasTA_TheTCA;
    const uint32_t here =
        tca != nullptr && tca->ProcessType == SUPPR_PROCESSTYPE_APPSERV ? uint32_t(tca->AppSrvId) : 0;
    return ComRL_InvokeTpn(Tpn, Length, Data, true, here);
}

namespace {

// The region's wexa_tcp connections, by the listener definition each names.
std::map<std::string, std::vector<std::string>> connectionsByListener() {
    std::map<std::string, std::vector<std::string>> byListener;
    if (RegCO_StartBrowseRun() != QMV_OK) return byListener;
    char key[8] = {};
    RegCO_IEntry e;
    while (RegCO_NextBrowseRun(key, &e) == QMV_OK)
        if (e.ConnectionType == COMSU_CDTYPE_WEXATCP && e.ListenerName[0] != '\0')
            byListener[std::string(e.ListenerName, strnlen(e.ListenerName, sizeof e.ListenerName))]
                .emplace_back(key, strnlen(key, sizeof key));
    RegCO_EndBrowseRun();
    return byListener;
}

// What keeps the executive from serving listener definition ld (read with rc), or "" when nothing does.
std::string unusable(uint32_t rc, RegLI_IEntry &ld) {
    if (rc != QMV_OK) return "is not defined";
    if (ld.Protocol != REGLI_PROTOCOL_OPEN) return "is not of protocol open";
    if (ld.OpenPathname[0] == '\0') return "";
    ld.OpenPathname[sizeof ld.OpenPathname - 1] = '\0';
    return std::string("names the program ") + ld.OpenPathname + " to serve it";
}

} // namespace

KOVA_EXPORT void ComRL_StartExecutive(void) {
    const std::map<std::string, std::vector<std::string>> byListener = connectionsByListener();
    if (byListener.empty()) return;
    ComSU_WexaLearnPartners();
    for (const auto &[name, connections] : byListener) {
        RegLI_IEntry ld{};
        const uint32_t rc = RegLI_GetRun(name.c_str(), &ld);
        if (const std::string wrong = unusable(rc, ld); !wrong.empty()) {
            // Without a word here the connection would just never come up.
            for (const std::string &connection : connections)
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV041062E, 3, connection.c_str(), name.c_str(),
                          wrong.c_str());
            continue;
        }
        ld.TCPAddress[sizeof ld.TCPAddress - 1] = ld.TCPService[sizeof ld.TCPService - 1] = '\0';
        const char *address = ld.TCPAddress[0] != '\0' ? ld.TCPAddress : "127.0.0.1";
        char *end = nullptr;
        const unsigned long port = std::strtoul(ld.TCPService, &end, 10);
        WexaExecutive *x = nullptr;
        uint16_t bound = 0;
        if (end == ld.TCPService || *end != '\0' || port == 0 || port > 65535 ||
            WexaExec_Start(address, uint16_t(port), ComSU_WexaProver(), &kLimits, ComRL_StartAttach, nullptr,
                           &x, &bound) != WEXA_OK) {
            char where[400];
            std::snprintf(where, sizeof where, "%.255s port %.128s", address, ld.TCPService);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV041061E, 1, where, name.c_str());
            continue;
        }
        running().push_back(x);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV041060I, 2, address, unsigned(bound), name.c_str());
    }
}

KOVA_EXPORT void ComRL_StopExecutive(void) {
    for (WexaExecutive *x : running())
        WexaExec_Stop(x);
    running().clear();
}
