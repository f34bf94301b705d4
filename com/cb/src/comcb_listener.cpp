// The IIOP listener's configuration area, made from its listener definition before the listener process
// starts: the port, the user and password it acts for, the transaction of its requests and its SSL
// options. A bad TCPService halts the region; its password is never shown, only its place.
#include "com/cb/comcb.h"
#include "com/cb/src/comcb_listener.h"

#include "inf/tr/inftr.h"
#include "reg/li/regli.h"
#include "reg/od/regod.h"
#include "reg/se/regse.h"
#include "reg/us/regus.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "msg/msgids.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>

namespace {

constexpr uint32_t COMPONENT = 115;

// The port of a TCPService value in network order: a decimal number (its low 16 bits) or a service name of
// "tcp"; 0 when it is neither.
uint16_t portOf(const char *value) {
    char *end = nullptr;
    const uint16_t n = uint16_t(std::strtoul(value, &end, 10));
    if (n == 0 && end != nullptr && *end != '\0') {
        const servent *s = getservbyname(value, "tcp");
        return s != nullptr ? uint16_t(s->s_port) : 0;
    }
    return htons(n);
}

// Copies a keyword's value into field (size bytes): false when the field is set already or the value does
// not fit.
bool setOnce(char *field, size_t size, const char *value) {
    if (field[0] != '\0' || std::strlen(value) >= size) return false;
    std::strcpy(field, value);
    return true;
}

// Reads the keyword form "IIOP/KEY=value/..." into q; the password's characters in masked become '#'.
// plain receives the password as written. False at the first bad keyword.
bool readKeywords(const char *service, ComCB_QueryArea *q, std::string &masked, std::string &plain) {
    std::string work = "IIOP/";
    for (const char *p = service + 5; *p != '\0'; ++p)
        if (*p != ' ') work += *p;
    masked = work;
    char *save = nullptr;
    bool ok = true;
    for (char *k = SupOS_strtok_r(work.data() + 5, "/", &save); k != nullptr && ok;
         k = SupOS_strtok_r(nullptr, "/", &save)) {
        if (strncasecmp(k, "PORT=", 5) == 0) {
            const uint16_t port = portOf(k + 5);
            if (port == 0) ok = false;
            q->Port = port;
        } else if (strncasecmp(k, "P=", 2) == 0) {
            char password[sizeof q->Password] = {};
            ok = setOnce(password, sizeof password, k + 2);
            if (!ok) break;
            plain = password;
            std::memcpy(q->Password, password, sizeof password);
            for (char *c = masked.data() + (k + 2 - work.data()); *c != '\0' && *c != '/'; ++c)
                *c = '#';
            for (char &b : q->Password)
                if (b != 0x7F) b = char(~b);
            // A second P= finds the field set even for a password of complemented bytes.
        } else if (strncasecmp(k, "U=", 2) == 0) {
            ok = setOnce(q->UserId, sizeof q->UserId, k + 2);
        } else if (strncasecmp(k, "T=", 2) == 0) {
            ok = setOnce(q->RequestTranId, sizeof q->RequestTranId, k + 2);
        } else if (strncasecmp(k, "NOINIT", 6) == 0) {
            q->NoInit = 1;
        } else {
            ok = false;
        }
    }
    if (!ok) return false;
    if (!plain.empty() && q->UserId[0] == '\0') {
        std::memset(q->Password, 0, sizeof q->Password);
        return false;
    }
    if (q->UserId[0] == '\0') return true;
    if (!plain.empty()) return RegSE_ValidateUserId(q->UserId, plain.c_str(), nullptr) == 1;
    RegUS_IEntry user{};
    return RegUS_GetRun(q->UserId, &user) == QMV_OK;
}

} // namespace

bool comcb::readService(const RegLI_IEntry *li, ComCB_QueryArea *q, std::string &masked) {
    const char *service = li->TCPService;
    const size_t length = strnlen(service, sizeof li->TCPService);
    masked.assign(service, length);
    const std::string text = masked;
    std::string plain;
    bool ok = true;
    if (text.compare(0, 5, "IIOP/") == 0) {
        ok = readKeywords(text.c_str(), q, masked, plain);
    } else {
        std::memcpy(q->UserId, li->KOVAUserId, sizeof li->KOVAUserId);
        q->Port = portOf(text.c_str());
    }
    if (!plain.empty()) std::memset(plain.data(), 0, plain.size());
    // A password typed into a bad text is not shown either.
    ComCB_MaskService(masked.data(), masked.size());
    return ok && q->Port != 0;
}

KOVA_EXPORT void ComCB_MaskService(char *Text, size_t Length) {
    for (size_t at = 0; at < Length; ++at) {
        if (Text[at] != 'P' && Text[at] != 'p') continue;
        size_t equals = at + 1;
        while (equals < Length && Text[equals] == ' ')
            ++equals;
        if (equals >= Length || Text[equals] != '=') continue;
        for (size_t c = equals + 1; c < Length && Text[c] != '/'; ++c)
            Text[c] = '#';
    }
}

KOVA_EXPORT void ComCB_SetupListener(RegLI_IEntry *li) {
    INFTR_ENTRY(COMPONENT, "(%s)", li->Key);
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(ComCB_QueryArea), "QMVB5QRY", COMPONENT, &block) != QMV_OK)
        SUPER_ABEND_TASK("ComCB_SetupListener unable to get region storage for configuration", COMPONENT, 10,
                         "");
    if (li->Protocol != REGLI_PROTOCOL_IIOP)
        SUPER_ABEND_TASK("ComCB_SetupListener called for wrong listener type", COMPONENT, 11, "");
    auto *q = static_cast<ComCB_QueryArea *>(block);
    q->SSLAuthentication = li->SSLAuthentication;
    int slot = 0;
    if (li->SSLAuthentication == 1 || li->SSLAuthentication == 2) {
        const uint16_t options = li->SSLAuthentication == 2 ? 126 : 62;
        q->TargetSupports = q->TargetRequires = options;
        q->SSLEnabled = 1;
        q->SSLEncryption = li->SSLEncryption;
        q->SSLSessionTimeout = li->SSLSessionTimeout;
        slot = 1;
    } else {
        q->TargetSupports = q->TargetRequires = 1;
        if (li->SSLEncryption != 0 || li->SSLCertificate[0] != '\0')
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV115094W, 12, li->Key);
    }
    std::memcpy(q->ListenerName, li->Key, sizeof q->ListenerName);
    std::string masked;
    if (!comcb::readService(li, q, masked)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV115001E, 13, masked.c_str(), li->Key);
        SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV115021E, 14, "UB519", 0,
                              "ComCB_SetupListener found error in TCPService for IIOP listener", nullptr);
    }
    if (q->RequestTranId[0] == '\0') {
        RegOD_IEntry od{};
        if (RegOD_GetPerm("", &od) == QMV_OK)
            std::memcpy(q->RequestTranId, od.TransId, sizeof q->RequestTranId);
        if (q->RequestTranId[0] == '\0') std::memcpy(q->RequestTranId, "CIOD", 5);
    }
    ComCB_Section()->QueryArea[slot] = q;
    INFTR_EXIT_VOID();
}
