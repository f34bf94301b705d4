// The external-call client over the region's RPC listener. Each message is one converse call: a session's
// first goes to the listener with this process's own converse binding, the next ones to the application
// server whose binding the region's answer carried; the answer of a call is the region's next message of
// that session. The region's messages that come by call (a ping, the install notice, a message while no
// call of this client waits) reach this process's converse server, which keeps a session's messages for
// its reads. The install, LINK, terminal and conversation exchanges are the TCP/IP client's own.
#include "eci_flows.h"

#include "com/ip/comip_flows.h"
#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_wire.h"
#include "platform/netcall/netcall.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <string>
#include <thread>

struct kovaeci::RpcLink {
    rpc_binding_handle_t listener = nullptr;
    uint8_t token[COMRL_TOKEN_LENGTH] = {};
    // Under the clients' mutex: each session's application-server binding, the session id the region
    // answered under, and the messages not read yet.
    std::map<uint16_t, std::string> bindings;
    std::map<uint16_t, uint16_t> regionSessions;
    std::map<uint16_t, std::deque<Bytes>> pending;
    size_t unread = 0;
    // The bindings made from the application servers' texts, kept for the connection each holds; the
    // calling thread's alone.
    std::map<std::string, rpc_binding_handle_t> servers;
};

using namespace kovaeci;

namespace {

constexpr const char *OWN_PROTSEQ = "ncacn_ip_tcp";
constexpr uint32_t MESSAGE_BOUND = 1u << 20; // no message of a conversation comes near it
// The messages a client keeps unread, over all its sessions: a region that sends more is refused them.
constexpr size_t PENDING_MAX = 256;

std::mutex clientsMutex;
std::condition_variable arrived;
std::vector<KovaEci *> clients; // the RPC clients of this process, found by their tokens
std::string ownBinding;         // this process's converse server, once it listens

KovaEci *clientOf(const uint8_t *token) {
    for (KovaEci *c : clients)
        if (CRYPTO_memcmp(c->rpc->token, token, COMRL_TOKEN_LENGTH) == 0) return c;
    return nullptr;
}

// A region's message (n bytes) as the TCP/IP flows carry it, and the binding it carries; false when it is
// malformed.
bool tcpForm(const uint8_t *m, uint32_t n, Bytes *out, std::string *binding) {
    char text[COMRL_TX_BIND_LENGTH];
    if (n > MESSAGE_BOUND || ComRL_TcpForm(m, n, out, text) != 1) return false;
    *binding = text;
    return true;
}

// Keeps a region's message of session for the client's reads; under the clients' mutex.
void keep(KovaEci *c, uint16_t session, const Bytes &m, const std::string &binding) {
    RpcLink &r = *c->rpc;
    ++r.unread;
    if (!binding.empty()) r.bindings[session] = binding;
    r.regionSessions[session] = uint16_t(get16(m.data() + 6));
    r.pending[session].push_back(m);
    arrived.notify_all();
}

// This process's converse server: the region's calls to a client of this process.
uint32_t served(rpc_binding_handle_t, kovaRpcC_Buffer_t *request, kovaRpcC_Buffer_t *reply) {
    reply->length = 0;
    reply->data = nullptr;
    if (request == nullptr || request->data == nullptr || request->length < COMRL_TX_HEADER)
        return COMRL_CONV_FAILED;
    const uint8_t *m = request->data;
    std::lock_guard<std::mutex> hold(clientsMutex);
    KovaEci *c = clientOf(m + 12);
    if (c == nullptr) return COMRL_CONV_OUTSIDE;
    if ((m[8] & (COMRL_TX_PING | COMRL_TX_INSTALL | COMRL_TX_CLOSE)) != 0) return COMRL_CONV_OK;
    if (c->rpc->unread >= PENDING_MAX) return COMRL_CONV_NO_STORAGE;
    Bytes tcp;
    std::string binding;
    if (!tcpForm(m, request->length, &tcp, &binding)) return COMRL_CONV_FAILED;
    keep(c, uint16_t(get16(m + 6)), tcp, binding);
    return COMRL_CONV_OK;
}
const kovaRpcC_v1_0_epv_t servedManagers = {served};

// This process's converse server registered and listening: its binding, or empty.
std::string startServer() {
    std::lock_guard<std::mutex> hold(clientsMutex);
    if (!ownBinding.empty()) return ownBinding;
    unsigned32 st = 0;
    rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(OWN_PROTSEQ)), 0, &st);
    if (st != rpc_s_ok) return "";
    char binding[COMRL_TX_BIND_LENGTH];
    if (ComRL_ServerBinding(OWN_PROTSEQ, binding) != rpc_s_ok) return "";
    rpc_server_register_if(kovaRpcC_v1_0_s_ifspec, nullptr,
                           const_cast<kovaRpcC_v1_0_epv_t *>(&servedManagers), &st);
    if (st != rpc_s_ok) return "";
    // Serves as long as the process lives: a process listens once.
    std::thread([] {
        unsigned32 listened = 0;
        rpc_server_listen(0, &listened);
    }).detach();
    ownBinding = binding;
    return ownBinding;
}

void forget(KovaEci *c) {
    {
        std::lock_guard<std::mutex> hold(clientsMutex);
        for (auto it = clients.begin(); it != clients.end(); ++it)
            if (*it == c) {
                clients.erase(it);
                break;
            }
    }
    ComRL_FreeBinding(&c->rpc->listener);
    for (auto &[text, binding] : c->rpc->servers) {
        unsigned32 st = 0;
        rpc_binding_free(&binding, &st);
    }
    delete c->rpc;
    delete c;
}

} // namespace

int kovaeci::rpcSend(KovaEci *c, uint16_t session, uint8_t rh0, uint8_t rh2, const Bytes &body) {
    RpcLink &r = *c->rpc;
    // A conversation's first message names this process's converse server, unless it ends it at once.
    const bool first = (rh2 & COMRL_TX_BB) != 0;
    const bool withBinding = first && (rh2 & COMRL_TX_EB) == 0;
    std::string target;
    uint16_t regionSession = session;
    {
        std::lock_guard<std::mutex> hold(clientsMutex);
        if (!first) {
            const auto b = r.bindings.find(session);
            if (b == r.bindings.end()) return KOVA_ECI_EPROTOCOL;
            target = b->second;
            const auto s = r.regionSessions.find(session);
            if (s != r.regionSessions.end()) regionSession = s->second;
        }
    }
    const uint32_t head = withBinding ? COMRL_TX_WITH_BIND : COMRL_TX_HEADER;
    Bytes m(head, 0);
    if (withBinding) std::memcpy(m.data() + COMRL_TX_BIND_OFFSET, ownBinding.c_str(), ownBinding.size() + 1);
    m.insert(m.end(), body.begin(), body.end());
    ComRL_PutTxHeader(m.data(), uint32_t(m.size()), regionSession, withBinding ? COMRL_TX_BINDING : 0, rh0,
                      rh2, r.token);
    rpc_binding_handle_t binding = r.listener;
    if (!target.empty()) {
        rpc_binding_handle_t &kept = r.servers[target];
        if (kept == nullptr) {
            unsigned32 st = 0;
            rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(target.data()), &kept, &st);
            if (st != rpc_s_ok) {
                r.servers.erase(target);
                return KOVA_ECI_EPROTOCOL;
            }
        }
        binding = kept;
    }
    Bytes answer;
    const int64_t result = ComRL_ConverseCall(binding, m.data(), uint32_t(m.size()), MESSAGE_BOUND, &answer);
    if (result < 0) return KOVA_ECI_ECONNECT;
    if (result != COMRL_CONV_OK) return KOVA_ECI_EREFUSED;
    if (answer.empty()) return KOVA_ECI_OK;
    Bytes tcp;
    std::string answerBinding;
    if (!tcpForm(answer.data(), uint32_t(answer.size()), &tcp, &answerBinding)) return KOVA_ECI_EPROTOCOL;
    std::lock_guard<std::mutex> hold(clientsMutex);
    keep(c, session, tcp, answerBinding);
    return KOVA_ECI_OK;
}

int kovaeci::rpcNext(KovaEci *c, uint32_t session, Bytes *m, int64_t deadline) {
    std::unique_lock<std::mutex> hold(clientsMutex);
    auto &pending = c->rpc->pending;
    for (;;) {
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if ((session != ANY_SESSION && it->first != session) || it->second.empty()) continue;
            *m = std::move(it->second.front());
            it->second.pop_front();
            --c->rpc->unread;
            // The message goes to its reader under the client's own session id.
            put16(m->data() + 6, it->first);
            return KOVA_ECI_OK;
        }
        const int64_t left = deadline - nowMs();
        if (left <= 0) return KOVA_ECI_ETIMEOUT;
        arrived.wait_for(hold, std::chrono::milliseconds(left));
    }
}

rpc_binding_handle_t kovaeci::rpcListener(const KovaEci *c) {
    return c->rpc != nullptr ? c->rpc->listener : nullptr;
}

int kovaeci::rpcClose(KovaEci *c) {
    Bytes name;
    int rc = KOVA_ECI_OK;
    if (ebcdicName(c->applid, 8, &name)) {
        // The uninstall: CCIN's message of type 3 naming the client, which the region answers with nothing.
        Bytes body = attach(CCIN, true);
        const Bytes r = record(installMessage(3, {{1, name}}));
        body.insert(body.end(), r.begin(), r.end());
        rc = rpcSend(c, 0, 0x0B, COMRL_TX_BB | COMRL_TX_EB, body);
    }
    forget(c);
    return rc;
}

extern "C" {

int kova_rpc_open(const char *region, int overTcp, const char *applid, const char *keyHex, KovaEci **out) {
    *out = nullptr;
    Bytes name;
    uint8_t key[KEY];
    if (region == nullptr || region[0] == '\0' || !ebcdicName(applid, 8, &name) || !hexKey(keyHex, key))
        return KOVA_ECI_EARG;
    auto *c = new KovaEci;
    c->rpc = new RpcLink;
    std::snprintf(c->applid, sizeof c->applid, "%s", applid);
    int rc = KOVA_ECI_ECONNECT;
    if (!startServer().empty() && RAND_bytes(c->rpc->token, COMRL_TOKEN_LENGTH) == 1 &&
        ComRL_BindListener(region, overTcp != 0 ? "ncacn_ip_tcp" : "ncacn_kova_ipc", &c->rpc->listener) ==
            0) {
        {
            std::lock_guard<std::mutex> hold(clientsMutex);
            clients.push_back(c);
        }
        rc = install(c, name, key);
    }
    OPENSSL_cleanse(key, sizeof key);
    if (rc != KOVA_ECI_OK) {
        forget(c);
        return rc;
    }
    *out = c;
    return KOVA_ECI_OK;
}

} // extern "C"
