// rpcpeer REGION LOG: a test's RPC client of a region. It serves the converse interface on TCP (127.0.0.1)
// and writes each message the region calls it with to LOG ("got HEX"), answering what "answer" last said;
// it reads one command a line from its input and sends messages to the region's listener or to the
// application server whose binding the last answer, or the last message the region called it with, carried
// ("answer RESULT HEX" in LOG). LOG's first line is "bound BINDING", every line is flushed.
//   token HEX32 | answer N | send TARGET SESSION RH2 ITEM... | raw TARGET HEX
// TARGET: listener (over the local transport), tcp (the listener over TCP), server. RH2: byte 11 in hex.
// ITEM: bind (this server's binding after the header), flags:XX (byte 8), fmh (byte 9's FMH bit),
// fmh5:TPN (an attach at sync level none, the FMH bit set), gds:TEXT, fmh7:SENSE (hex, the FMH bit set),
// hex:BYTES.
#include "com/ip/comip_flows.h"
#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_wire.h"
#include "platform/netcall/netcall.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::mutex logMutex;
FILE *logFile = nullptr;
uint32_t answerWith = COMRL_CONV_OK;
std::string offered; // the binding of the server that last called with its binding, not yet taken

std::string hex(const uint8_t *p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

bool unhex(const std::string &text, Bytes *out) {
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned v = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &v) != 1) return false;
        out->push_back(uint8_t(v));
    }
    return true;
}

void say(const std::string &line) {
    std::lock_guard<std::mutex> hold(logMutex);
    std::fprintf(logFile, "%s\n", line.c_str());
    std::fflush(logFile);
}

uint32_t served(rpc_binding_handle_t, kovaRpcC_Buffer_t *request, kovaRpcC_Buffer_t *reply) {
    reply->length = 0;
    reply->data = nullptr;
    const bool empty = request == nullptr || request->data == nullptr;
    say("got " + (empty ? std::string() : hex(request->data, request->length)));
    char binding[COMRL_TX_BIND_LENGTH];
    const bool bound = !empty && ComRL_MessageBinding(request->data, request->length, binding) == 1;
    std::lock_guard<std::mutex> hold(logMutex);
    if (bound) offered = binding;
    return answerWith;
}
const kovaRpcC_v1_0_epv_t managers = {served};

std::string startServer() {
    unsigned32 st = 0;
    rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncacn_ip_tcp")), 0, &st);
    char binding[COMRL_TX_BIND_LENGTH];
    if (st != rpc_s_ok || ComRL_ServerBinding("ncacn_ip_tcp", binding) != rpc_s_ok) return "";
    rpc_server_register_if(kovaRpcC_v1_0_s_ifspec, nullptr, const_cast<kovaRpcC_v1_0_epv_t *>(&managers),
                           &st);
    if (st != rpc_s_ok) return "";
    std::thread([] {
        unsigned32 listened = 0;
        rpc_server_listen(0, &listened);
    }).detach();
    return binding;
}

// Records of one message from its items; false on an item it does not know.
bool build(std::istringstream &in, Bytes *records, bool *withBinding, uint8_t *flags, bool *fmh) {
    std::string item;
    while (in >> item) {
        const size_t colon = item.find(':');
        const std::string kind = item.substr(0, colon),
                          value = colon == std::string::npos ? "" : item.substr(colon + 1);
        if (kind == "bind") {
            *withBinding = true;
        } else if (kind == "flags") {
            *flags = uint8_t(std::stoul(value, nullptr, 16));
        } else if (kind == "fmh") {
            *fmh = true;
        } else if (kind == "fmh5") {
            // An attach without security at sync level none, its TPN (A-Z, 0-9) in EBCDIC.
            if (value.empty() || value.size() > 64) return false;
            const uint8_t head[] = {
                uint8_t(10 + value.size()), 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, 0x00,
                uint8_t(value.size())};
            records->insert(records->end(), head, head + sizeof head);
            for (const char c : value)
                records->push_back(c >= 'A' && c <= 'I'   ? uint8_t(0xC1 + c - 'A')
                                   : c >= 'J' && c <= 'R' ? uint8_t(0xD1 + c - 'J')
                                   : c >= 'S' && c <= 'Z' ? uint8_t(0xE2 + c - 'S')
                                   : c >= '0' && c <= '9' ? uint8_t(0xF0 + c - '0')
                                                          : uint8_t(0x40));
            *fmh = true;
        } else if (kind == "gds") {
            Bytes r(ComIP_GDSRecordSize(uint32_t(value.size())));
            ComIP_PutGDSRecord(r.data(), COMIP_GDS_APPLICATION,
                               reinterpret_cast<const uint8_t *>(value.data()), uint32_t(value.size()));
            records->insert(records->end(), r.begin(), r.end());
        } else if (kind == "fmh7") {
            uint8_t r[16] = {};
            ComIP_PutFMH7(r, uint32_t(std::stoul(value, nullptr, 16)));
            records->insert(records->end(), r, r + r[0]);
            *fmh = true;
        } else if (kind == "hex") {
            if (!unhex(value, records)) return false;
        } else {
            return false;
        }
    }
    return true;
}

class Peer {
  public:
    Peer(const char *region, std::string own) : region_(region), own_(std::move(own)) {}
    ~Peer() {
        for (rpc_binding_handle_t *b : {&local_, &tcp_, &server_})
            if (*b != nullptr) ComRL_FreeBinding(b);
    }

    void command(const std::string &line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "token") {
            std::string t;
            Bytes b;
            in >> t;
            if (!unhex(t, &b) || b.size() != COMRL_TOKEN_LENGTH) return say("error token");
            std::memcpy(token_, b.data(), COMRL_TOKEN_LENGTH);
        } else if (verb == "answer") {
            uint32_t n = 0;
            in >> n;
            std::lock_guard<std::mutex> hold(logMutex);
            answerWith = n;
        } else if (verb == "send") {
            std::string target, rh2;
            unsigned session = 0;
            in >> target >> session >> rh2;
            Bytes records;
            bool withBinding = false, fmh = false;
            uint8_t flags = 0;
            if (!build(in, &records, &withBinding, &flags, &fmh)) return say("error item");
            Bytes m(withBinding ? COMRL_TX_WITH_BIND : COMRL_TX_HEADER, 0);
            if (withBinding) std::memcpy(m.data() + COMRL_TX_BIND_OFFSET, own_.c_str(), own_.size() + 1);
            m.insert(m.end(), records.begin(), records.end());
            ComRL_PutTxHeader(m.data(), uint32_t(m.size()), uint16_t(session),
                              uint8_t(flags | (withBinding ? COMRL_TX_BINDING : 0)),
                              uint8_t(COMRL_TX_CHAIN | (fmh ? COMRL_TX_FMH : 0)),
                              uint8_t(std::stoul(rh2, nullptr, 16)), token_);
            call(target, m);
        } else if (verb == "raw") {
            std::string target, text;
            Bytes m;
            in >> target >> text;
            if (!unhex(text, &m)) return say("error hex");
            call(target, m);
        } else if (!verb.empty()) {
            say("error " + verb);
        }
    }

  private:
    rpc_binding_handle_t *target(const std::string &name) {
        if (name == "server") {
            std::string binding;
            {
                std::lock_guard<std::mutex> hold(logMutex);
                binding.swap(offered);
            }
            if (!binding.empty()) adopt(binding.c_str());
            return server_ != nullptr ? &server_ : nullptr;
        }
        rpc_binding_handle_t *b = name == "tcp" ? &tcp_ : name == "listener" ? &local_ : nullptr;
        if (b != nullptr && *b == nullptr &&
            ComRL_BindListener(region_.c_str(), name == "tcp" ? "ncacn_ip_tcp" : "ncacn_kova_ipc", b) != 0)
            return nullptr;
        return b;
    }
    void call(const std::string &name, const Bytes &m) {
        rpc_binding_handle_t *b = target(name);
        if (b == nullptr) return say("error target " + name);
        Bytes answer;
        const int64_t result = ComRL_ConverseCall(*b, m.data(), uint32_t(m.size()), 1u << 20, &answer);
        char binding[COMRL_TX_BIND_LENGTH];
        if (ComRL_MessageBinding(answer.data(), uint32_t(answer.size()), binding) == 1) adopt(binding);
        say("answer " + std::to_string(result) + " " + hex(answer.data(), answer.size()));
    }

    void adopt(const char *binding) {
        unsigned32 st = 0;
        if (server_ != nullptr) rpc_binding_free(&server_, &st);
        rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(binding)),
                                        &server_, &st);
    }

    std::string region_, own_;
    rpc_binding_handle_t local_ = nullptr, tcp_ = nullptr, server_ = nullptr;
    uint8_t token_[COMRL_TOKEN_LENGTH] = {0x5E, 0xE7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fputs("usage: rpcpeer REGION LOG\n", stderr);
        return 2;
    }
    logFile = std::fopen(argv[2], "a");
    if (logFile == nullptr) return 1;
    const std::string own = startServer();
    if (own.empty()) return 1;
    say("bound " + own);
    Peer peer(argv[1], own);
    for (std::string line; std::getline(std::cin, line);)
        peer.command(line);
    return 0;
}
