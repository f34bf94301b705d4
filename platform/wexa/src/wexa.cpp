// The executive that reaches no partner: answers, a call log and a script, all process-local under one
// mutex. The script is a test's file: its lines are read with their lengths bounded, and a bad line is
// skipped.
#include "platform/wexa/wexa.h"
#include "platform/wexa/src/wexa_keep.h"
#include "platform/wexa/src/wexa_script.h"
#include "platform/wexa/src/wexa_session.h"
#include "platform/wexa/src/wexa_sync.h"
#include "platform/wexa/wexa_net.h"

#include "platform/toolkit/ombrix.h"
#include "platform/toolkit/ombrix_tran.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Scripted {
    uint32_t Status;
    uint32_t Mask;        // a TPN call's failed names; a receive's data indicator
    uint32_t Control = 0; // a receive's control indicator
    uint32_t Length = 0;  // and the bytes it gives
    uint32_t Rts = 0;     // a data verb's request-to-send word
};

struct State {
    std::mutex Lock;
    uint32_t NextConversation = 0;
    std::map<std::string, std::string> Partners;       // key -> alias ("tcp:ADDRESS:PORT" reaches it)
    std::string LocalLu;                               // as wexa_Init named it
    WexaPartnerLookupFn Lookup = nullptr;              // the region's, for a partner not met yet
    std::set<std::string> LuEntries;                   // gateway + "\n" + LU
    std::map<std::string, std::set<std::string>> Tpns; // the LU entry's TPNs
    bool ScriptRead = false;
    std::map<std::string, std::vector<Scripted>> Script;
    std::map<std::string, size_t> Used;
    // What a scripted attach named for its conversation: the partner LU and the TPN.
    std::map<uint32_t, std::pair<std::string, std::string>> Attached;
};

// A conversation's attribute record as wexa_GetAttributes hands it out (freed by wexa_Free): the words and
// the texts they point at.
struct AttributeBlock {
    wexa_Attributes Words;
    char Local[9], Partner[18], Tpn[65], Mode[9];
};

// A block of the names and sync level, freed by wexa_Free; null without storage.
wexa_Attributes *attributeBlock(const std::string &local, const std::string &partner, const std::string &tpn,
                                uint32_t syncLevel) {
    auto *b = static_cast<AttributeBlock *>(std::calloc(1, sizeof(AttributeBlock)));
    if (b == nullptr) return nullptr;
    std::snprintf(b->Local, sizeof b->Local, "%s", local.c_str());
    std::snprintf(b->Partner, sizeof b->Partner, "%s", partner.c_str());
    std::snprintf(b->Tpn, sizeof b->Tpn, "%s", tpn.c_str());
    b->Words[0] = reinterpret_cast<uintptr_t>(b->Local);
    b->Words[1] = reinterpret_cast<uintptr_t>(b->Partner);
    b->Words[2] = reinterpret_cast<uintptr_t>(b->Tpn);
    b->Words[3] = reinterpret_cast<uintptr_t>(b->Mode);
    b->Words[4] = syncLevel;
    b->Words[5] = 1;
    return &b->Words;
}

State &state() {
    static State *s = new State; // lives past static destruction: threads may call at process end
    return *s;
}

// Reads the script once: "wexa_Name status [mask]" per line ("wexa_Receive status data control length
// [rts]", the same for wexa_Converse; "wexa_SendData status rts", "wexa_Confirm status rts"), numbers in C
// notation (0x, 0b, decimal).
void readScript(State &s) {
    if (s.ScriptRead) return;
    s.ScriptRead = true;
    const char *path = std::getenv("KOVA_WEXA_SCRIPT");
    if (path == nullptr || *path == '\0') return;
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) return;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char name[64] = {}, status[40] = {}, mask[40] = {}, control[40] = {}, length[40] = {}, rts[40] = {};
        const int n =
            std::sscanf(line, "%63s %39s %39s %39s %39s %39s", name, status, mask, control, length, rts);
        if (n < 2 || std::strncmp(name, "wexa_", 5) != 0) continue;
        auto number = [](const char *t, uint32_t *v) {
            char *end = nullptr;
            errno = 0;
            const unsigned long long x =
                std::strncmp(t, "0b", 2) == 0 ? std::strtoull(t + 2, &end, 2) : std::strtoull(t, &end, 0);
            if (errno != 0 || end == t || *end != '\0' || x > 0xFFFFFFFFull) return false;
            *v = uint32_t(x);
            return true;
        };
        Scripted sc{0, 0};
        if (!number(status, &sc.Status) || (n >= 3 && !number(mask, &sc.Mask)) ||
            (n >= 4 && !number(control, &sc.Control)) || (n >= 5 && !number(length, &sc.Length)) ||
            (n >= 6 && !number(rts, &sc.Rts)))
            continue;
        // The data verbs that only answer a request-to-send word take it as their second number.
        if (std::strcmp(name, "wexa_SendData") == 0 || std::strcmp(name, "wexa_Confirm") == 0)
            sc.Rts = sc.Mask;
        s.Script[name].push_back(sc);
    }
    std::fclose(f);
}

// The next scripted answer of name: true and *out, or false when the script has none left.
bool scripted(State &s, const char *name, Scripted *out) {
    readScript(s);
    auto it = s.Script.find(name);
    if (it == s.Script.end()) return false;
    size_t &used = s.Used[name];
    if (used >= it->second.size()) return false;
    *out = it->second[used++];
    return true;
}

void record(const char *format, ...) {
    const char *path = std::getenv("KOVA_WEXA_LOG");
    if (path == nullptr || *path == '\0') return;
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    if (n > int(sizeof line) - 2) n = int(sizeof line) - 2;
    line[n++] = '\n';
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t w = ::write(fd, line, size_t(n));
    (void)w;
    ::close(fd);
}

const char *text(const char *s) {
    return s != nullptr ? s : "";
}

// The answer of a call: the script's next one for name when there is one, else fallback.
uint32_t answer(State &s, const char *name, uint32_t fallback, uint32_t *mask = nullptr) {
    Scripted sc{};
    if (!scripted(s, name, &sc)) return fallback;
    if (mask != nullptr) *mask = sc.Mask;
    return sc.Status;
}

std::string key(const char *gateway, const char *lu) {
    return std::string(text(gateway)) + "\n" + text(lu);
}

// A partner reached over TCP: "tcp:ADDRESS:PORT" (an IPv4 address, a port of 1 to 65535).
bool tcpAlias(const std::string &alias, std::string *address, uint16_t *port) {
    if (alias.compare(0, 4, "tcp:") != 0) return false;
    const size_t colon = alias.rfind(':');
    if (colon <= 4) return false;
    char *end = nullptr;
    const unsigned long n = std::strtoul(alias.c_str() + colon + 1, &end, 10);
    if (end == alias.c_str() + colon + 1 || *end != '\0' || n == 0 || n > 65535) return false;
    *address = alias.substr(4, colon - 4);
    *port = uint16_t(n);
    return true;
}

// Ends the calling thread's toolkit transaction: committed, or aborted when commit is false.
uint32_t endTransaction(bool commit) {
    const tran_tid_t tid = threadTid_Lookup();
    if (tid == 0) return WEXA_OK;
    if (uint32_t status = WEXA_OK; wexasync::subordinateEnd(tid, commit, &status)) return status;
    threadTid_End();
    if (!commit) {
        tran_Abort(tid);
        return WEXA_OK;
    }
    return tran_End(tid) == 0 ? WEXA_OK : WEXA_ROLLED_BACK;
}

} // namespace

namespace wexasession {

bool reach(const std::string &partner, std::string *address, uint16_t *port, std::string *local) {
    State &s = ::state();
    for (int pass = 0; pass < 2; ++pass) {
        WexaPartnerLookupFn lookup = nullptr;
        {
            std::lock_guard<std::mutex> hold(s.Lock);
            auto known = s.Partners.find(partner);
            // A partner that names itself with its network is known by its LU name alone.
            if (const size_t dot = partner.find('.'); known == s.Partners.end() && dot != std::string::npos)
                known = s.Partners.find(partner.substr(dot + 1));
            if (known != s.Partners.end()) {
                if (s.LocalLu.empty() || !tcpAlias(known->second, address, port)) return false;
                *local = s.LocalLu;
                return true;
            }
            lookup = s.Lookup;
        }
        if (lookup == nullptr) return false;
        lookup(partner.c_str()); // without the mutex: it registers the partner
    }
    return false;
}

} // namespace wexasession

WEXA_EXPORT void WexaNet_SetPartnerLookup(WexaPartnerLookupFn Lookup) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    s.Lookup = Lookup;
}

WEXA_EXPORT uint32_t wexa_Init(const char *localLU) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    record("wexa_Init %s", text(localLU));
    s.LocalLu = text(localLU);
    wexasync::start();
    return answer(s, "wexa_Init", WEXA_OK);
}

WEXA_EXPORT uint32_t wexa_CreateConvId(uint32_t *conversation) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    const uint32_t rc = answer(s, "wexa_CreateConvId", WEXA_OK);
    if (rc == WEXA_OK) *conversation = ++s.NextConversation;
    record("wexa_CreateConvId %u", rc == WEXA_OK ? *conversation : 0u);
    return rc;
}

WEXA_EXPORT uint32_t wexa_Allocate(uint32_t conversation, const char *partner, const char *tpn, int32_t type,
                                   const wexa_Attributes *attributes, int32_t noWait, int32_t timeout,
                                   int32_t pipCount, const void *pipList) {
    State &s = state();
    std::unique_lock<std::mutex> hold(s.Lock);
    const char *user = attributes != nullptr ? text(reinterpret_cast<const char *>((*attributes)[6])) : "";
    const unsigned sync = attributes != nullptr ? unsigned((*attributes)[4]) : 0u;
    std::string pips;
    const auto *items = static_cast<const wexa_PipItem *>(pipList);
    for (int32_t i = 0; items != nullptr && i < pipCount && i < 30; ++i)
        pips += (i == 0 ? "" : ",") + std::to_string(items[i].Length);
    record("wexa_Allocate %u %s %s %d user=%s password=%s %d %d %d sync=%u pips=%s", conversation,
           text(partner), text(tpn), type, user, "****", noWait, timeout, pipCount, sync, pips.c_str());
    Scripted sc{};
    if (scripted(s, "wexa_Allocate", &sc)) return sc.Status;
    const auto known = s.Partners.find(text(partner));
    if (known == s.Partners.end()) return WEXA_UNKNOWN_PARTNER;
    std::string address;
    uint16_t port = 0;
    if (!tcpAlias(known->second, &address, &port) || attributes == nullptr) return WEXA_NO_SESSION;
    // Both sides take part in the commit only of a unit of work the thread is in.
    if (sync == 3 && threadTid_Lookup() == TRAN_TID_NULL) return wexasession::NOT_SUPPORTED;
    const std::string local = text(reinterpret_cast<const char *>((*attributes)[0]));
    hold.unlock(); // the partner is reached without the mutex
    const uint32_t rc = wexasession::allocate(conversation, address, port, text(partner), local.c_str(),
                                              text(tpn), sync, timeout, pipCount, items);
    if (rc == WEXA_OK) wexasync::enlist(conversation);
    return rc;
}

WEXA_EXPORT uint32_t wexa_ExtractConvId(const void *attach, uint32_t length, uint32_t *conversation,
                                        int32_t *pipCount, void **pipList) {
    State &s = state();
    std::unique_lock<std::mutex> hold(s.Lock);
    record("wexa_ExtractConvId %u", length);
    if (conversation != nullptr) *conversation = 0;
    if (pipCount != nullptr) *pipCount = 0;
    if (pipList != nullptr) *pipList = nullptr;
    // Only a script attaches: "wexa_ExtractConvId status conversation", the attach's bytes after its two
    // marker bytes naming the partner LU and the TPN ("?T PARTNER TPN").
    Scripted sc{};
    if (!scripted(s, "wexa_ExtractConvId", &sc)) {
        if (!wexasession::isTicket(attach, length)) return WEXA_NO_SESSION;
        const uint32_t id = ++s.NextConversation;
        hold.unlock(); // the accepting process is asked without the mutex
        const uint32_t rc = wexasession::claim(attach, length, id, pipCount, pipList);
        if (rc == WEXA_OK && conversation != nullptr) *conversation = id;
        return rc;
    }
    if (sc.Status != WEXA_OK) return sc.Status;
    char partner[18] = {}, tpn[65] = {};
    const std::string text(static_cast<const char *>(attach), attach != nullptr ? length : 0);
    if (text.size() > 2) std::sscanf(text.c_str() + 2, "%17s %64s", partner, tpn);
    s.Attached[sc.Mask] = {partner, tpn};
    if (conversation != nullptr) *conversation = sc.Mask;
    return WEXA_OK;
}

WEXA_EXPORT uint32_t wexa_GetAttributes(uint32_t conversation, wexa_Attributes **record) {
    ::record("wexa_GetAttributes %u", conversation);
    if (record != nullptr) *record = nullptr;
    std::string local, partner, tpn;
    uint32_t level = 0;
    if (wexasession::attributes(conversation, &local, &partner, &tpn, &level)) {
        if (record == nullptr) return WEXA_NO_SESSION;
        *record = attributeBlock(local, partner, tpn, level);
        return *record != nullptr ? WEXA_OK : WEXA_NO_SESSION;
    }
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    // A scripted attach's conversation: "wexa_GetAttributes status synclevel" (sync level 2 without a line).
    const auto attached = s.Attached.find(conversation);
    if (attached == s.Attached.end() || record == nullptr)
        return answer(s, "wexa_GetAttributes", WEXA_NO_SESSION);
    Scripted sc{WEXA_OK, 2};
    scripted(s, "wexa_GetAttributes", &sc);
    if (sc.Status != WEXA_OK) return sc.Status;
    *record = attributeBlock("LOCAL", attached->second.first, attached->second.second, sc.Mask);
    return *record != nullptr ? WEXA_OK : WEXA_NO_SESSION;
}

namespace {

// A scripted receive of name: its indicators and, within the room, as many bytes of 0xC1 as it says; with no
// data (indicator 1) the length is stored as scripted, which a caller must not trust then. Without a line
// no partner answers.
uint32_t scriptedReceive(State &s, const char *name, uint32_t maxLength, void *data, uint32_t *received,
                         uint32_t *requestToSend, uint32_t *dataIndicator, uint32_t *controlIndicator) {
    for (uint32_t *w : {received, requestToSend, dataIndicator, controlIndicator})
        if (w != nullptr) *w = 0;
    Scripted sc{};
    if (!scripted(s, name, &sc)) return WEXA_NO_SESSION;
    const uint32_t given = sc.Mask == 1 || sc.Length < maxLength ? sc.Length : maxLength;
    if (dataIndicator != nullptr) *dataIndicator = sc.Mask;
    if (controlIndicator != nullptr) *controlIndicator = sc.Control;
    if (received != nullptr) *received = given;
    if (requestToSend != nullptr) *requestToSend = sc.Rts;
    if (data != nullptr && sc.Mask != 1) std::memset(data, 0xC1, given);
    return sc.Status;
}

// A verb that answers a status and a request-to-send word.
uint32_t withRts(State &s, const char *name, uint32_t *requestToSend) {
    Scripted sc{};
    if (requestToSend != nullptr) *requestToSend = 0;
    if (!scripted(s, name, &sc)) return WEXA_OK;
    if (requestToSend != nullptr) *requestToSend = sc.Rts;
    return sc.Status;
}

} // namespace

WEXA_EXPORT uint32_t wexa_Receive(uint32_t conversation, uint32_t maxLength, uint32_t options, void *data,
                                  uint32_t *received, uint32_t *requestToSend, uint32_t *dataIndicator,
                                  uint32_t *controlIndicator) {
    record("wexa_Receive %u %u %u", conversation, maxLength, options);
    if (wexasession::has(conversation)) {
        wexasync::enlist(conversation);
        const uint32_t rc = wexasession::receive(conversation, maxLength, options, data, received,
                                                 requestToSend, dataIndicator, controlIndicator);
        wexasync::noteAsked(conversation);
        return rc;
    }
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    return scriptedReceive(s, "wexa_Receive", maxLength, data, received, requestToSend, dataIndicator,
                           controlIndicator);
}

WEXA_EXPORT uint32_t wexa_Converse(uint32_t conversation, uint32_t sendLength, const void *sendData,
                                   uint32_t sendOptions, uint32_t receiveOptions, uint32_t maxLength,
                                   void *data, uint32_t *received, uint32_t *requestToSend,
                                   uint32_t *dataIndicator, uint32_t *controlIndicator) {
    record("wexa_Converse %u %u %u %u %u", conversation, sendLength, sendOptions, receiveOptions, maxLength);
    if (wexasession::has(conversation)) {
        wexasync::enlist(conversation);
        return wexasession::converse(conversation, sendLength, sendData, maxLength, data, received,
                                     requestToSend, dataIndicator, controlIndicator);
    }
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    return scriptedReceive(s, "wexa_Converse", maxLength, data, received, requestToSend, dataIndicator,
                           controlIndicator);
}

WEXA_EXPORT uint32_t wexa_SendData(uint32_t conversation, uint32_t length, const void *data, uint32_t options,
                                   uint32_t *requestToSend) {
    record("wexa_SendData %u %u %u", conversation, length, options);
    if (wexasession::has(conversation)) {
        wexasync::enlist(conversation);
        return wexasession::sendData(conversation, length, data, requestToSend);
    }
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    return withRts(s, "wexa_SendData", requestToSend);
}

WEXA_EXPORT uint32_t wexa_Confirm(uint32_t conversation, uint32_t *requestToSend) {
    record("wexa_Confirm %u", conversation);
    if (wexasession::has(conversation)) {
        wexasync::enlist(conversation);
        return wexasession::confirm(conversation, requestToSend);
    }
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    return withRts(s, "wexa_Confirm", requestToSend);
}

WEXA_EXPORT uint32_t wexa_Flush(uint32_t conversation) {
    record("wexa_Flush %u", conversation);
    if (wexasession::has(conversation)) {
        wexasync::enlist(conversation);
        return wexasession::flush(conversation);
    }
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    return answer(s, "wexa_Flush", WEXA_OK);
}

WEXA_EXPORT uint32_t wexa_PrepareToReceive(uint32_t conversation, uint32_t type) {
    record("wexa_PrepareToReceive %u %u", conversation, type);
    if (wexasession::has(conversation)) {
        wexasync::enlist(conversation);
        return wexasession::prepareToReceive(conversation, type);
    }
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    return answer(s, "wexa_PrepareToReceive", WEXA_OK);
}

WEXA_EXPORT uint32_t wexa_ExtractState(uint32_t conversation, uint32_t *st) {
    record("wexa_ExtractState %u", conversation);
    if (wexasession::has(conversation)) return wexasession::state(conversation, st);
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    uint32_t scriptedState = 1; // a scripted line gives the state as its second number
    const uint32_t rc = answer(s, "wexa_ExtractState", WEXA_OK, &scriptedState);
    if (st != nullptr) *st = scriptedState;
    return rc;
}

WEXA_EXPORT uint32_t wexa_Deallocate(uint32_t conversation, int32_t type) {
    record("wexa_Deallocate %u %d", conversation, type);
    if (wexasession::has(conversation)) {
        if (type == 8) wexasync::enlist(conversation); // ended at the syncpoint it takes part in
        return wexasession::deallocate(conversation, type);
    }
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    return answer(s, "wexa_Deallocate", WEXA_OK);
}

WEXA_EXPORT uint32_t wexa_Free(void *storage) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    record("wexa_Free");
    // What this executive hands out is malloc'd: its attribute blocks and the PIP blocks of its attaches.
    std::free(storage);
    return answer(s, "wexa_Free", WEXA_OK);
}

WEXA_EXPORT uint32_t wexa_DestroyConvId(uint32_t conversation) {
    record("wexa_DestroyConvId %u", conversation);
    wexasync::forget(conversation);
    wexasession::destroy(conversation);
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    return answer(s, "wexa_DestroyConvId", WEXA_OK);
}

WEXA_EXPORT uint32_t wexa_Syncpoint(int32_t newTran) {
    State &s = state();
    Scripted sc{};
    bool fromScript = false;
    {
        std::lock_guard<std::mutex> hold(s.Lock);
        record("wexa_Syncpoint %d", newTran);
        fromScript = scripted(s, "wexa_Syncpoint", &sc);
    }
    // Outside our mutex: the toolkit's resolution may call back. A scripted 0 is an executive that did not
    // end the unit of work; a scripted failure one that could not commit it, so it is backed out.
    if (!fromScript) return endTransaction(true);
    if (sc.Status != 0) endTransaction(false);
    return sc.Status;
}

WEXA_EXPORT uint32_t wexa_Backout(int32_t newTran) {
    State &s = state();
    Scripted sc{};
    bool fromScript = false;
    {
        std::lock_guard<std::mutex> hold(s.Lock);
        record("wexa_Backout %d", newTran);
        fromScript = scripted(s, "wexa_Backout", &sc);
    }
    const uint32_t rc = endTransaction(false);
    return fromScript ? sc.Status : rc;
}

WEXA_EXPORT uint32_t wexa_AddPartner(const char *partner, uint32_t flags, const char *alias) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    record("wexa_AddPartner %s %#x %s", text(partner), flags, text(alias));
    const uint32_t rc = answer(s, "wexa_AddPartner", WEXA_OK);
    if (rc == WEXA_OK) s.Partners[text(partner)] = text(alias);
    return rc;
}

WEXA_EXPORT uint32_t wexa_DeletePartner(const char *partner) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    record("wexa_DeletePartner %s", text(partner));
    s.Partners.erase(text(partner));
    return answer(s, "wexa_DeletePartner", WEXA_OK);
}

WEXA_EXPORT uint32_t wexa_GwyCreateLuEntry(const char *gateway, const char *lu, const char *address) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    record("wexa_GwyCreateLuEntry %s %s %s", text(gateway), text(lu), text(address));
    const uint32_t rc = answer(s, "wexa_GwyCreateLuEntry", WEXA_OK);
    if (rc == WEXA_OK) s.LuEntries.insert(key(gateway, lu));
    return rc;
}

WEXA_EXPORT uint32_t wexa_GwyDeleteLuEntry(const char *gateway, const char *lu) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    record("wexa_GwyDeleteLuEntry %s %s", text(gateway), text(lu));
    const bool had = s.LuEntries.erase(key(gateway, lu)) != 0;
    s.Tpns.erase(key(gateway, lu));
    return answer(s, "wexa_GwyDeleteLuEntry", had ? WEXA_OK : WEXA_UNKNOWN_PARTNER);
}

namespace {

uint32_t tpnCall(const char *call, const char *gateway, const char *lu, const char *profile, int32_t count,
                 const char *const *names, uint32_t *failedMask, bool create) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    std::string list;
    for (int32_t i = 0; i < count && i < 30 && names != nullptr; ++i)
        list += std::string(" ") + text(names[i]);
    record("%s %s %s %s %d%s", call, text(gateway), text(lu), text(profile), count, list.c_str());
    uint32_t mask = 0;
    const uint32_t rc = answer(s, call, WEXA_OK, &mask);
    if (failedMask != nullptr) *failedMask = mask;
    if (rc == WEXA_OK)
        for (int32_t i = 0; i < count && i < 30 && names != nullptr; ++i)
            if ((mask & (1u << i)) == 0) {
                if (create)
                    s.Tpns[key(gateway, lu)].insert(text(names[i]));
                else
                    s.Tpns[key(gateway, lu)].erase(text(names[i]));
            }
    return rc;
}

} // namespace

WEXA_EXPORT uint32_t wexa_GwyCreateTpnEntries(const char *gateway, const char *lu, const char *profile,
                                              int32_t count, const char *const *names, uint32_t *failedMask) {
    return tpnCall("wexa_GwyCreateTpnEntries", gateway, lu, profile, count, names, failedMask, true);
}

WEXA_EXPORT uint32_t wexa_GwyDeleteTpnEntries(const char *gateway, const char *lu, int32_t count,
                                              const char *const *names, uint32_t *failedMask) {
    return tpnCall("wexa_GwyDeleteTpnEntries", gateway, lu, "-", count, names, failedMask, false);
}

WEXA_EXPORT void wexa_Reset(void) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    s.Partners.clear();
    s.LuEntries.clear();
    s.Tpns.clear();
    s.Script.clear();
    s.Used.clear();
    s.Attached.clear();
    s.ScriptRead = false;
    wexakeep::clear(); // a partner forgotten keeps no session
}

WEXA_EXPORT uint32_t wexa_DumpState(void) {
    // Lines made under the mutex, handed out after it: a receiver may call the executive again.
    std::vector<std::string> lines;
    {
        State &s = state();
        std::lock_guard<std::mutex> hold(s.Lock);
        char line[240];
        std::snprintf(line, sizeof line,
                      "wexa: process %d, %u conversation ids made, %zu partners, %zu LU entries",
                      int(getpid()), s.NextConversation, s.Partners.size(), s.LuEntries.size());
        lines.emplace_back(line);
        if (const size_t sessions = wexasession::open()) {
            std::snprintf(line, sizeof line, "wexa: %zu sessions with partners' executives", sessions);
            lines.emplace_back(line);
        }
        if (const size_t kept = wexakeep::count()) {
            std::snprintf(line, sizeof line, "wexa: %zu sessions kept for the next conversation", kept);
            lines.emplace_back(line);
        }
        for (const auto &[p, alias] : s.Partners) {
            std::snprintf(line, sizeof line, "wexa: partner %.200s", p.c_str());
            lines.emplace_back(line);
        }
        for (const std::string &e : s.LuEntries) {
            const size_t cut = e.find('\n');
            const auto tpns = s.Tpns.find(e);
            std::snprintf(line, sizeof line, "wexa: gateway %.100s LU %.100s, %zu TPNs",
                          e.substr(0, cut).c_str(), e.substr(cut + 1).c_str(),
                          tpns == s.Tpns.end() ? size_t(0) : tpns->second.size());
            lines.emplace_back(line);
        }
    }
    for (const std::string &l : lines)
        trace_Printf(TRACE_STATE_CLASS, "%s", l.c_str());
    return WEXA_OK;
}

// A scripted verb of another source: recorded as line, answered by the script's next "name status [rts]"
// line, else fallback; the request-to-send word, when asked for, is the line's second number.
uint32_t wexaScript_Answer(const char *name, const std::string &line, uint32_t fallback,
                           uint32_t *requestToSend) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.Lock);
    record("%s", line.c_str());
    if (requestToSend != nullptr) *requestToSend = 0;
    Scripted sc{};
    if (!scripted(s, name, &sc)) return fallback;
    if (requestToSend != nullptr) *requestToSend = sc.Mask;
    return sc.Status;
}
