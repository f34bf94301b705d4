// Terminal ids and net names for clients that bring none: ids drawn from the net-name generation counter,
// old-style names from the client's prefix and suffix, the odometer of retries, and the checks of a name.
#include "ter/sh/src/tersh_autoinstall.h"

#include "reg/dc/regdc.h"
#include "reg/te/regte.h"
#include "ter/sh/src/tersh_cache.h"

#include <cctype>
#include <cstring>

using namespace tersh;

namespace {

constexpr char A26[] = "QWERTYUIOPASDFGHJKLZXCVBNM";
constexpr char A36[] = "Q1W2E3R4T5Y6U7I8O9P0ASDFGHJKLZXCVBNM";
constexpr uint32_t COUNTER_LAST = 1212031;

char turn(char c) {
    if (c >= '0' && c <= '9') return c == '9' ? '0' : char(c + 1);
    if (c >= 'A' && c <= 'Z') return c == 'Z' ? 'A' : char(c + 1);
    return char(c + 1);
}

void upper(char *s, size_t n) {
    for (size_t i = 0; i < n && s[i] != '\0'; ++i)
        s[i] = char(std::toupper(static_cast<unsigned char>(s[i])));
}

} // namespace

void tersh::counterId(uint32_t n, char id[4]) {
    id[0] = A26[n % 26];
    id[1] = A36[(n % 936) / 26];
    id[2] = A36[(n % 33696) / 936];
    id[3] = A36[(n / 33696) % 36];
}

uint32_t tersh::drawCounter() {
    uint32_t &counter = section().NetNameCounter;
    uint32_t n = __atomic_load_n(&counter, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&counter, &n, n >= COUNTER_LAST ? 0u : n + 1, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED)) {
    }
    return n > COUNTER_LAST ? 0u : n;
}

bool tersh::advanceId(char id[4], const char start[4], char *netName) {
    static constexpr int ORDER[4] = {1, 0, 3, 2};
    const size_t length = netName != nullptr ? strnlen(netName, 8) : 0;
    for (int p : ORDER) {
        id[p] = turn(id[p]);
        if (length != 0) {
            const size_t at = p == 0 ? 0 : p == 1 ? 1 : p == 3 ? length - 1 : (length >= 2 ? length - 2 : 0);
            netName[at] = id[p];
        }
        if (id[p] != start[p]) return true;
    }
    return false;
}

KOVA_EXPORT void TerSH_SanitizeNetName(char *name) {
    if (name == nullptr) return;
    for (size_t i = 0; i < 8 && name[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        name[i] = (c < 0x80 && std::isalnum(c)) ? char(std::toupper(c)) : '0';
    }
}

KOVA_EXPORT uint32_t TerSH_GetNewNetName(void *details, char *idState) {
    TerSH_TerminalDetails &d = *detailsOf(details);
    const bool firstCall = idState[0] == '\0';
    d.NetName[sizeof d.NetName - 1] = '\0';
    const size_t given = strnlen(d.NetName, 8);
    if (given != 0 && d.NetName[0] != '\0') {
        char id[4];
        if (firstCall) {
            const char *n = d.NetName;
            id[0] = n[0];
            id[1] = given > 1 ? n[1] : n[0];
            id[2] = given > 2 ? n[given - 2] : id[1];
            id[3] = n[given - 1];
            // A client's name may hold anything; an id holds letters and digits.
            char clean[9] = {};
            std::memcpy(clean, id, 4);
            TerSH_SanitizeNetName(clean);
            std::memcpy(id, clean, 4);
        } else {
            counterId(drawCounter(), id);
        }
        std::memset(d.TermId, 0, sizeof d.TermId);
        std::memcpy(d.TermId, id, 4);
        std::memcpy(idState, id, 4);
        idState[4] = '\0';
        return QMV_OK;
    }
    // No net name: made from the client's prefix, whose bytes outside letters and digits become "0".
    char prefix[9] = "AAAA";
    std::memcpy(prefix, d.NamePrefix, strnlen(d.NamePrefix, 4));
    for (size_t i = 0; i < 4; ++i)
        if (prefix[i] == '\0') prefix[i] = 'A';
    prefix[4] = '\0';
    TerSH_SanitizeNetName(prefix);
    char net[9] = {};
    char id[5] = {};
    if ((mode() & TERSH_AIMODE_OLD_NETNAMES) == 0) {
        counterId(drawCounter(), id);
        net[0] = id[0];
        net[1] = id[1];
        std::memcpy(net + 2, prefix, 4);
        net[6] = id[2];
        net[7] = id[3];
    } else if (firstCall) {
        std::memcpy(net, prefix, 4);
        const size_t suffix = strnlen(d.NameSuffix, sizeof d.NameSuffix - 1);
        std::memcpy(net + 4, suffix >= 4 ? d.NameSuffix + suffix - 4 : "0000", 4);
        TerSH_SanitizeNetName(net);
        id[0] = net[0];
        id[1] = net[1];
        id[2] = net[6];
        id[3] = net[7];
        std::memcpy(idState, id, 4);
        idState[4] = '\0';
    } else {
        // A retry's name: the soft install emptied its first character, which always mirrors the id's.
        std::memcpy(net, d.NetName, 8);
        net[0] = d.TermId[0];
        std::memcpy(id, d.TermId, 4);
        advanceId(id, idState, net);
    }
    std::memset(d.TermId, 0, sizeof d.TermId);
    std::memcpy(d.TermId, id, 4);
    std::memset(d.NetName, 0, sizeof d.NetName);
    std::memcpy(d.NetName, net, 8);
    upper(d.NetName, 8);
    return QMV_OK;
}

KOVA_EXPORT int32_t TerSH_CheckNetName(const char *netName) {
    if (netName == nullptr || netName[0] == '\0') return 0;
    if ((mode() & TERSH_AIMODE_NO_NETNAME_CHECK) == 0) {
        char id[5] = {};
        return TerSH_TermIdFromNetName(id, netName, 'T') == QMV_OK ? 1 : 0;
    }
    RegTE_NetnameRequest request{};
    std::memcpy(request.Netname, netName, strnlen(netName, 8));
    RegDC_Scan(REGDC_CLASS_TE, &request, RegTE_GetNetnameIEntryKey);
    return request.Found != 0 ? 1 : 0;
}

KOVA_EXPORT int32_t TerSH_DevTypeItemCmp(const void *a, const void *b) {
    return std::strncmp(static_cast<const char *>(a), static_cast<const char *>(b), 14);
}
