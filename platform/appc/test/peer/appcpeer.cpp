// appcpeer LIBRARY: one end of a test's conversation. It loads the APPC library, reads one command a line
// from its input and answers each with a line: the verb's primary and secondary return codes (as the
// region reads them) and what the verb returned. A message is sent and received as the region's logical
// records: a 4-byte header (length, GDS id 0x12FF) before the first part, 2 bytes before each further
// part, a part that does not end the message marked by the length 0xFFFF.
//   started LU | allocate PARTNER TPN SYNC PIPLEN | ra TPN|* | async TPN|* [cancel] | send N | recv
//   sendtext TEXT | sendheld N, sendtextheld TEXT (not flushed) | recvtext | recvparts | immediate | confirm
//   | confirmed | ptr TYPE | dealloc TYPE | error TYPE | rts ended
#include "platform/appc/appc.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

appc_entry_t appc;
appc_async_entry_t appcAsync;
appc_cancel_entry_t appcCancel;
uint8_t tp[8];
uint32_t conv;

void ebcdic(const char *name, uint8_t *out, size_t width) {
    std::memset(out, 0x40, width);
    for (size_t i = 0; i < width && name[i]; ++i) {
        const char c = name[i];
        out[i] = c >= 'A' && c <= 'I'   ? uint8_t(0xC1 + c - 'A')
                 : c >= 'J' && c <= 'R' ? uint8_t(0xD1 + c - 'J')
                 : c >= 'S' && c <= 'Z' ? uint8_t(0xE2 + c - 'S')
                 : c >= '0' && c <= '9' ? uint8_t(0xF0 + c - '0')
                                        : uint8_t(0x4B);
    }
}

void verb(uint8_t *v, uint16_t op) {
    appc_set_u16(v, APPC_AT_OPCODE, op);
    v[APPC_AT_BYTE3] = 1;
    std::memcpy(v + APPC_AT_TP_ID, tp, 8);
    appc_set_u32(v, APPC_AT_CONV_ID, conv);
}

void say(const uint8_t *v, const std::string &more = "") {
    std::printf("0x%04X 0x%08X%s%s\n", appc_primary(v), appc_secondary(v), more.empty() ? "" : " ",
                more.c_str());
    std::fflush(stdout);
}

uint32_t hash(uint32_t h, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

// A message of n bytes as records, each one SEND_DATA of its header and data: text, or n bytes of a
// pattern when text is null; flushed unless flush is false.
void send(size_t n, const char *text = nullptr, bool flush = true) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = text != nullptr ? uint8_t(text[i]) : uint8_t(i * 7 + n);
    uint8_t v[APPC_LEN_SEND_DATA] = {};
    bool first = true, rts = false;
    size_t at = 0;
    do {
        const size_t header = first ? 4 : 2, room = 32767 - header, part = n - at < room ? n - at : room;
        const bool last = at + part == n;
        std::vector<uint8_t> record(header + part);
        const uint16_t ll = last ? uint16_t(header + part) : 0xFFFF;
        record[0] = uint8_t(ll >> 8);
        record[1] = uint8_t(ll);
        if (first) record[2] = 0x12, record[3] = 0xFF;
        std::memcpy(record.data() + header, data.data() + at, part);
        std::memset(v, 0, sizeof v);
        verb(v, APPC_OP_SEND_DATA);
        appc_set_u16(v, APPC_AT_SEND_DLEN, uint16_t(record.size()));
        appc_set_ptr(v, APPC_AT_SEND_DPTR, record.data());
        appc(v);
        rts = rts || v[APPC_AT_RTS_RCVD] == 1;
        at += part;
        first = false;
    } while (appc_primary(v) == 0 && at < n);
    // The library holds a message's last record until the next verb: a SEND WAIT's flush sends it now.
    if (appc_primary(v) == 0 && flush) {
        std::memset(v, 0, sizeof v);
        verb(v, APPC_OP_FLUSH);
        appc(v);
    }
    say(v, std::to_string(n) + " " + std::to_string(hash(2166136261u, data.data(), n)) + (rts ? " rts" : ""));
}

// One RECEIVE_AND_WAIT of at most max bytes into out.
void receive(uint8_t *v, uint8_t *out, uint16_t max, uint16_t op = APPC_OP_RECEIVE_AND_WAIT) {
    std::memset(v, 0, APPC_LEN_RECEIVE);
    verb(v, op);
    v[APPC_AT_RCV_STATUS] = 1;
    v[APPC_AT_RCV_FILL] = 1;
    appc_set_u16(v, APPC_AT_RCV_MAX_LEN, max);
    appc_set_ptr(v, APPC_AT_RCV_DPTR, out);
    appc(v);
}

// A message: "msg LENGTH HASH" (or "text TEXT"), " turn" behind it when the turn came with it and " what W"
// when a confirm did, or the control or failure that came instead: "what W". With parts, " parts" and the
// data length of each record follow the hash.
void receiveMessage(bool text = false, bool parts = false) {
    uint8_t v[APPC_LEN_RECEIVE], header[4];
    std::vector<uint8_t> part(32767);
    uint32_t h = 2166136261u;
    size_t total = 0;
    std::string lengths;
    uint16_t with = 0; // the control that came with the message
    for (bool first = true;; first = false) {
        receive(v, header, first ? 4 : 2);
        const uint16_t what = appc_u16(v, APPC_AT_RCV_WHAT);
        with = what & 0x00FF;
        if (appc_primary(v) != 0 || ((what & 0xFF00) != 0x0200 && what != 0x0400) || (what & 0x00FF) > 4)
            return say(v, "what " + std::to_string(what) + (total ? " after " + std::to_string(total) : ""));
        const uint16_t ll = uint16_t(header[0] << 8 | header[1]);
        const size_t length = (ll == 0xFFFF ? 32767 : ll) - (first ? 4 : 2);
        size_t got = 0;
        while (got < length) {
            receive(v, part.data() + got, uint16_t(length - got));
            // The partner's normal end may come with its last record.
            if (appc_primary(v) != 0 && appc_primary(v) != 0x0900)
                return say(v, "broken " + std::to_string(total + got));
            got += appc_u16(v, APPC_AT_RCV_DLEN);
            with = appc_u16(v, APPC_AT_RCV_WHAT) & 0x00FF;
        }
        h = hash(h, part.data(), length);
        total += length;
        lengths += " " + std::to_string(length);
        if (ll == 0xFFFF) continue;
        const std::string tail = with == 1 ? " turn" : with != 0 ? " what " + std::to_string(with) : "";
        if (text)
            return say(v, "text " + std::string(reinterpret_cast<const char *>(part.data()), length) + tail);
        return say(v, "msg " + std::to_string(total) + " " + std::to_string(h) +
                          (parts ? " parts" + lengths : "") + tail);
    }
}

void receiveAllocate(uint8_t *v, const char *tpn) {
    std::memset(v, 0, APPC_LEN_RECEIVE_ALLOCATE);
    appc_set_u16(v, APPC_AT_OPCODE, APPC_OP_RECEIVE_ALLOCATE);
    v[APPC_AT_BYTE3] = 1;
    if (std::strcmp(tpn, "*") != 0) ebcdic(tpn, v + APPC_AT_RA_TP_NAME, 64);
}

void received(const uint8_t *v) {
    if (appc_primary(v) == 0) {
        std::memcpy(tp, v + APPC_AT_RA_TP_ID, 8);
        conv = appc_u32(v, APPC_AT_RA_CONV_ID);
    }
    char more[96];
    std::snprintf(more, sizeof more, "sync %u pip %u lu %.8s plu %.8s", v[APPC_AT_RA_SYNC_LEVEL],
                  v[APPC_AT_RA_PIP_INCOMING], v + APPC_AT_RA_LOCAL_LU_ALIAS, v + APPC_AT_RA_PLU_ALIAS);
    say(v, more);
}

void command(const std::string &line) {
    char word[32] = "", a[80] = "", b[80] = "";
    unsigned n1 = 0, n2 = 0;
    std::sscanf(line.c_str(), "%31s", word);
    const std::string w = word;
    uint8_t v[APPC_LEN_LARGEST] = {};
    if (w == "started" && std::sscanf(line.c_str(), "%*s %79s", a) == 1) {
        appc_set_u16(v, APPC_AT_OPCODE, APPC_OP_TP_STARTED);
        std::memset(v + APPC_AT_STARTED_LU_ALIAS, ' ', 8);
        std::memcpy(v + APPC_AT_STARTED_LU_ALIAS, a, std::strlen(a) < 8 ? std::strlen(a) : 8);
        appc(v);
        std::memcpy(tp, v + APPC_AT_STARTED_TP_ID, 8);
        return say(v);
    }
    if (w == "allocate" && std::sscanf(line.c_str(), "%*s %79s %79s %u %u", a, b, &n1, &n2) == 4) {
        verb(v, APPC_OP_ALLOCATE);
        v[APPC_AT_AL_SYNC_LEVEL] = uint8_t(n1);
        std::memset(v + APPC_AT_AL_PLU_ALIAS, ' ', 8);
        std::memcpy(v + APPC_AT_AL_PLU_ALIAS, a, std::strlen(a) < 8 ? std::strlen(a) : 8);
        std::memset(v + APPC_AT_AL_FQPLU_NAME, 0x40, 17);
        ebcdic(b, v + APPC_AT_AL_TP_NAME, 64);
        ebcdic("LU62", v + APPC_AT_AL_MODE_NAME, 8);
        // PIP data as one record: its length, the GDS id 0x12F5, then the bytes.
        std::vector<uint8_t> pip(n2, 0x5A);
        if (n2 >= 4) pip[0] = uint8_t(n2 >> 8), pip[1] = uint8_t(n2), pip[2] = 0x12, pip[3] = 0xF5;
        appc_set_u16(v, APPC_AT_AL_PIP_DLEN, uint16_t(n2));
        appc_set_ptr(v, APPC_AT_AL_PIP_DPTR, n2 ? pip.data() : nullptr);
        appc(v);
        if (appc_primary(v) == 0) conv = appc_u32(v, APPC_AT_CONV_ID);
        return say(v, appc_u32(v, APPC_AT_AL_CONV_GROUP) ? "group" : "");
    }
    if (w == "ra" && std::sscanf(line.c_str(), "%*s %79s", a) == 1) {
        receiveAllocate(v, a);
        appc(v);
        return received(v);
    }
    if (w == "async" && std::sscanf(line.c_str(), "%*s %79s %79s", a, b) >= 1) {
        receiveAllocate(v, a);
        int event = eventfd(0, EFD_CLOEXEC);
        const intptr_t request = appcAsync(&event, v);
        if (std::strcmp(b, "cancel") == 0) appcCancel(request);
        pollfd p{event, POLLIN, 0};
        const bool done = request != 0 && poll(&p, 1, 15000) == 1;
        close(event);
        if (!done) return say(v, "no completion");
        return received(v);
    }
    if (w == "send" && std::sscanf(line.c_str(), "%*s %u", &n1) == 1) return send(n1);
    if (w == "recv") return receiveMessage();
    if (w == "recvtext") return receiveMessage(true);
    if (w == "recvparts") return receiveMessage(false, true);
    if (w == "sendtext" && line.size() > 9) return send(line.size() - 9, line.c_str() + 9);
    if (w == "sendheld" && std::sscanf(line.c_str(), "%*s %u", &n1) == 1) return send(n1, nullptr, false);
    if (w == "sendtextheld" && line.size() > 13) return send(line.size() - 13, line.c_str() + 13, false);
    if (w == "immediate") {
        uint8_t out[100];
        receive(v, out, sizeof out, APPC_OP_RECEIVE_IMMEDIATE);
        return say(v, "what " + std::to_string(appc_u16(v, APPC_AT_RCV_WHAT)));
    }
    const struct {
        const char *Word;
        uint16_t Op;
        size_t At;
    } simple[] = {{"confirm", APPC_OP_CONFIRM, 0},
                  {"confirmed", APPC_OP_CONFIRMED, 0},
                  {"ptr", APPC_OP_PREPARE_TO_RECEIVE, APPC_AT_PTR_TYPE},
                  {"dealloc", APPC_OP_DEALLOCATE, APPC_AT_DEALLOC_TYPE},
                  {"error", APPC_OP_SEND_ERROR, APPC_AT_SEND_ERR_TYPE},
                  {"rts", APPC_OP_REQUEST_TO_SEND, 0},
                  {"ended", APPC_OP_TP_ENDED, 0}};
    for (const auto &s : simple) {
        if (w != s.Word) continue;
        verb(v, s.Op);
        if (s.At != 0 && std::sscanf(line.c_str(), "%*s %u", &n1) == 1) v[s.At] = uint8_t(n1);
        if (s.Op == APPC_OP_TP_ENDED) v[APPC_AT_BYTE3] = 0;
        appc(v);
        return say(v, s.Op == APPC_OP_CONFIRM && v[APPC_AT_RTS_RCVD] ? "rts" : "");
    }
    std::printf("? %s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: appcpeer LIBRARY\n", stderr);
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW);
    if (lib == nullptr) {
        std::fprintf(stderr, "appcpeer: %s\n", dlerror());
        return 1;
    }
    appc = reinterpret_cast<appc_entry_t>(dlsym(lib, "APPC"));
    appcAsync = reinterpret_cast<appc_async_entry_t>(dlsym(lib, "WinAsyncAPPCEx"));
    appcCancel = reinterpret_cast<appc_cancel_entry_t>(dlsym(lib, "WinAPPCCancelAsyncRequest"));
    if (!appc || !appcAsync || !appcCancel) return 1;
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        line[std::strcspn(line, "\n")] = 0;
        command(line);
    }
    return 0;
}
