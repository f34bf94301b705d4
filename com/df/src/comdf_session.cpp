// The conversation with CURD. This process serves the terminal-client interface for the region on the
// local transport (a socket in the region's runtime directory, whose peer's user the runtime takes from the
// socket), asks the region's listener to install its terminal (CHAT) and then to run CURD on it; CURD's
// converse calls carry the reply to the last request and take the next one, and an empty message ends the
// conversation. Only the region's own user may call this process's managers, and whatever it sends is
// checked before it is used: a converse that is no reply record of the conversation ends it.
#include "com/df/comdf.h"

#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_rpc.h"
#include "sup/pr/suppr_names.h"
#include "ter/sh/tersh.h"
#include "ter/sh/tersh_rpc.h"
#include "ter/sh/tersh_wire.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr auto INSTALL_WAIT = std::chrono::seconds(30);
constexpr auto CONVERSE_WAIT = std::chrono::minutes(10);
constexpr auto LISTEN_WAIT = std::chrono::seconds(10);
// CURD's initial input: the request signature as a terminal's inbound stream carries it, behind the
// attention byte (Enter) and the cursor's address, which the terminal's input loses on its way in.
constexpr char START_INPUT[] = "'@@QMV34ICR";

struct Conversation {
    std::mutex Lock;
    std::condition_variable Changed;
    uid_t RegionUid = 0;
    ComDF_Turns Turns;
    bool Installed = false;
    char TermId[5] = {};
};
Conversation *current = nullptr; // the managers' conversation, under serverLock
std::mutex serverLock;

// Whether the caller of a manager is the region: a proven identity of the region's user.
bool fromRegion(rpc_binding_handle_t h, uid_t uid) {
    ncl_caller_t who{};
    unsigned32 st = 0;
    rpc_binding_inq_auth_caller(h, nullptr, &who, &st);
    return st == rpc_s_ok && who.authenticated && who.uid == uid;
}

// The terminal id of an install reply: one to four letters or digits, terminated in its field.
bool takeTermId(Conversation &c, const char *field) {
    const void *end = std::memchr(field, 0, 5);
    const size_t n = end != nullptr ? size_t(static_cast<const char *>(end) - field) : 0;
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (!std::isalnum(static_cast<unsigned char>(field[i]))) return false;
    std::memcpy(c.TermId, field, n + 1);
    c.Installed = true;
    return true;
}

void installed(rpc_binding_handle_t h, const char *termId, uint32_t *status) {
    std::lock_guard<std::mutex> g(serverLock);
    *status = TERSH_ECOMMS;
    if (current == nullptr || !fromRegion(h, current->RegionUid)) return;
    std::lock_guard<std::mutex> l(current->Lock);
    if (current->Installed || !takeTermId(*current, termId)) return;
    *status = 0;
    current->Changed.notify_all();
}

// One turn: the reply to the request sent last comes in buffer; the next request (or nothing) goes back.
uint32_t converse(rpc_binding_handle_t h, uint16_t *length, uint16_t maximum, TerSHRpc_Buffer_t *buffer,
                  uint32_t *messageNo, uint32_t *status) {
    std::lock_guard<std::mutex> g(serverLock);
    *messageNo = 0;
    *status = 0;
    if (current == nullptr || !fromRegion(h, current->RegionUid)) return TERSH_ECOMMS;
    Conversation &c = *current;
    std::lock_guard<std::mutex> l(c.Lock);
    const uint32_t in = std::min<uint32_t>(buffer->length, sizeof buffer->data);
    const uint32_t room = std::min<uint32_t>({maximum, buffer->size, uint32_t(sizeof buffer->data)});
    const std::string *next = ComDF_Turn(&c.Turns, buffer->data, in, room);
    buffer->length = next != nullptr ? uint32_t(next->size()) : 0;
    if (next != nullptr) std::memcpy(buffer->data, next->data(), next->size());
    *length = uint16_t(buffer->length);
    c.Changed.notify_all();
    return 0;
}

uint32_t send1(rpc_binding_handle_t, TerSHRpc_TermIds_t, uint32_t, uint8_t *, char *, uint32_t, uint32_t,
               char *, uint32_t *messageNo, uint32_t *status) {
    *messageNo = 0;
    *status = 0;
    return 0;
}
uint32_t converse1(rpc_binding_handle_t h, TerSHRpc_TermIds_t, uint16_t *length, uint16_t maximum,
                   TerSHRpc_Buffer_t *buffer, uint32_t *messageNo, uint16_t, uint32_t *status) {
    return converse(h, length, maximum, buffer, messageNo, status);
}
uint32_t dump1(rpc_binding_handle_t, TerSHRpc_Buffer_t *buffer, uint16_t, uint16_t *length, uint16_t *kind,
               uint32_t *status) {
    buffer->length = 0;
    *length = 0;
    *kind = 0;
    *status = 0;
    return 0;
}
uint32_t start1(rpc_binding_handle_t, char *, TerSHRpc_ReqId_t, char *, char *, uint32_t *status) {
    *status = 0;
    return 0;
}
uint32_t stop1(rpc_binding_handle_t, uint32_t, TerSHRpc_ReqId_t *, uint32_t *status) {
    *status = 0;
    return 0;
}
uint32_t control1(rpc_binding_handle_t, TerSHRpc_Control_t, uint32_t *status) {
    *status = 0;
    return 0;
}
void install1(rpc_binding_handle_t h, TerSHRpc_InstallReply_t *reply, uint32_t, uint32_t *status) {
    installed(h, reply->TermId, status);
}
void ping1(rpc_binding_handle_t, uint32_t, uint32_t *status) {
    *status = 0;
}
uint32_t send2(rpc_binding_handle_t, uint32_t, uint32_t, uint8_t *, char *, uint8_t, uint8_t, char *,
               uint32_t *messageNo, uint32_t *status) {
    *messageNo = 0;
    *status = 0;
    return 0;
}
uint32_t converse2(rpc_binding_handle_t h, uint32_t, uint16_t *length, uint16_t maximum,
                   TerSHRpc_Buffer_t *buffer, uint32_t *messageNo, uint16_t, uint32_t *status) {
    return converse(h, length, maximum, buffer, messageNo, status);
}
uint32_t dump2(rpc_binding_handle_t h, uint32_t, TerSHRpc_Buffer_t *buffer, uint16_t maximum,
               uint16_t *length, uint16_t *kind, uint32_t *status) {
    return dump1(h, buffer, maximum, length, kind, status);
}
uint32_t start2(rpc_binding_handle_t, uint32_t, char *, TerSHRpc_ReqId_t, char *, char *, uint32_t *status) {
    *status = 0;
    return 0;
}
uint32_t stop2(rpc_binding_handle_t, uint32_t, uint32_t, TerSHRpc_ReqId_t *, uint32_t *status) {
    *status = 0;
    return 0;
}
uint32_t control2(rpc_binding_handle_t, uint32_t, uint16_t, uint16_t, uint32_t *status) {
    *status = 0;
    return 0;
}
void install2(rpc_binding_handle_t h, uint32_t, TerSHRpc_InstallReply2_t *reply, uint32_t *status) {
    installed(h, reply->TermId, status);
}
void ping2(rpc_binding_handle_t, uint32_t, uint8_t, uint32_t *status) {
    *status = 0;
}

const TerSHRpc_epv_t managers = {send1, converse1, dump1, start1, stop1, control1, install1, ping1,
                                 send2, converse2, dump2, start2, stop2, control2, install2, ping2};

// This process's server of the interface for one conversation: its string binding ("" when it cannot
// serve). Its listening ends with it, before the process can end under a thread that still serves.
class Server {
  public:
    Server() {
        unsigned32 st = 0;
        rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncacn_kova_ipc")), 0,
                               &st);
        if (st != rpc_s_ok) return;
        rpc_server_register_if(TerSHRpc_v1_1_s_ifspec, nullptr,
                               const_cast<void *>(static_cast<const void *>(&managers)), &st);
        if (st != rpc_s_ok) return;
        registered_ = true;
        rpc_binding_vector_p_t vector = nullptr;
        rpc_server_inq_bindings(&vector, &st);
        if (st != rpc_s_ok) return;
        unsigned_char_p_t text = nullptr;
        rpc_binding_to_string_binding(vector->binding_h[vector->count - 1], &text, &st);
        rpc_binding_vector_free(&vector, &st);
        if (text == nullptr) return;
        const std::string binding = reinterpret_cast<const char *>(text);
        rpc_string_free(&text, &st);
        listener_ = std::thread([] {
            unsigned32 ignored = 0;
            rpc_server_listen(0, &ignored);
        });
        const auto until = std::chrono::steady_clock::now() + LISTEN_WAIT;
        while (rpc_mgmt_is_server_listening(nullptr, &st) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (rpc_mgmt_is_server_listening(nullptr, &st) != 0) binding_ = binding;
    }
    ~Server() {
        unsigned32 st = 0;
        if (listener_.joinable()) {
            rpc_mgmt_stop_server_listening(nullptr, &st);
            listener_.join();
        }
        if (registered_) rpc_server_unregister_if(TerSHRpc_v1_1_s_ifspec, nullptr, &st);
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    const std::string &binding() const { return binding_; }

  private:
    std::string binding_;
    std::thread listener_;
    bool registered_ = false;
};

using Buffer = std::unique_ptr<ComRL_Buffer_t, void (*)(void *)>;

// A counted buffer of n bytes, null without storage.
Buffer counted(uint32_t n) {
    auto *b = static_cast<ComRL_Buffer_t *>(std::malloc(sizeof(ComRL_Buffer_t) + n));
    if (b != nullptr) b->length = n;
    return {b, std::free};
}

// The terminal details of a request in their wire form. The protocol word goes only with the install: a
// request that carries one is a terminal's install.
Buffer details(const char *tranId, const char *termId, const char *netName, const std::string &binding,
               uint32_t protocol) {
    TerSH_WireFields f{};
    f.TranId = tranId;
    f.TermId = termId;
    f.NetName = netName;
    f.NamePrefix = "kovadef";
    f.StringBinding = binding.c_str();
    f.Protocol = protocol;
    f.Flags = TERSH_DETAILS_ANY_SCREEN;
    Buffer b = counted(TERSH_WIRE_SIZE);
    if (b) TerSH_PackDetails(&f, reinterpret_cast<uint8_t *>(b->data));
    return b;
}

Buffer data(const char *text) {
    const uint32_t n = uint32_t(std::strlen(text));
    Buffer b = counted(n);
    if (b) std::memcpy(b->data, text, n);
    return b;
}

struct Run {
    rpc_binding_handle_t Binding = nullptr;
    const char *TranId = "", *TermId = "";
    ComRL_Buffer_t *Data = nullptr, *Details = nullptr;
    int32_t Result = -1;
    uint8_t NotWaited = 0;
    char Abend[5] = {};
};

void runTransaction(void *p) {
    Run &r = *static_cast<Run *>(p);
    auto out = std::make_unique<ComRL_Buffer32K_t>();
    auto out2 = std::make_unique<ComRL_Buffer1K_t>();
    uint32_t task = 0;
    char next[5] = {}, option = 0;
    r.Result = ComRL_v1_1_c_epv.ComRL_RunTransaction(
        r.Binding, const_cast<char *>(r.TranId), const_cast<char *>(""), const_cast<char *>(r.TermId), 0,
        r.Data, r.Details, &task, &r.NotWaited, next, &option, r.Abend, out.get(), out2.get());
    r.Abend[4] = '\0';
}

// The region's user: the owner of its directory (the process's names are the region's).
uid_t regionUid() {
    struct stat st {};
    const char *dir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    return dir != nullptr && dir[0] != '\0' && stat(dir, &st) == 0 ? st.st_uid : getuid();
}

} // namespace

KOVA_EXPORT const std::string *ComDF_Turn(ComDF_Turns *t, const void *in, uint32_t length, uint32_t room) {
    if (t->Ended) return nullptr;
    if (t->Sent == 0 && length != 0) t->Bad = true; // the first turn carries nothing
    if (t->Sent != 0) {
        uint32_t code = 0;
        if (t->Sent > t->Answers->size() || !ComDF_Reply(in, length, &code))
            t->Bad = true;
        else
            (*t->Answers)[t->Sent - 1] = {true, code};
    }
    const std::string *next = nullptr;
    if (!t->Bad && t->Sent < t->Requests->size()) {
        next = &(*t->Requests)[t->Sent];
        if (next->size() <= room) {
            ++t->Sent;
        } else {
            t->Bad = true;
            next = nullptr;
        }
    }
    if (next == nullptr) t->Ended = true; // CURD ends the conversation on the empty message
    return next;
}

KOVA_EXPORT ComDF_Result ComDF_Converse(const char *region, const char *netName,
                                        const std::vector<std::string> &requests,
                                        std::vector<ComDF_Answer> *answers, ComDF_Session *session) {
    answers->assign(requests.size(), ComDF_Answer{});
    Conversation c;
    c.RegionUid = regionUid();
    c.Turns.Requests = &requests;
    c.Turns.Answers = answers;
    {
        std::lock_guard<std::mutex> g(serverLock);
        current = &c;
    }
    struct Leave {
        ~Leave() {
            std::lock_guard<std::mutex> g(serverLock);
            current = nullptr;
        }
    } leave;
    const Server server; // ends before the conversation leaves the managers
    const std::string &binding = server.binding();
    if (binding.empty()) return COMDF_NO_SERVER;
    rpc_binding_handle_t listener = nullptr;
    session->Status = ComRL_BindListener(region, "ncacn_kova_ipc", &listener);
    if (session->Status != 0) return COMDF_NO_LISTENER;
    struct Unbind {
        rpc_binding_handle_t *b;
        ~Unbind() { ComRL_FreeBinding(b); }
    } unbind{&listener};

    // One run through the listener: tran on terminal termId with its input and details.
    auto runOn = [&](const char *tran, const char *termId, const char *input, uint32_t protocol) {
        auto in = data(input);
        auto d = details(tran, termId, netName, binding, protocol);
        Run r;
        r.Binding = listener;
        r.TranId = tran;
        r.TermId = termId;
        r.Data = in.get();
        r.Details = d.get();
        session->Status = in && d ? ComRL_Guard(runTransaction, &r) : uint32_t(rpc_s_no_memory);
        session->Result = r.Result;
        session->Abend = r.Abend;
        return r;
    };
    const Run install = runOn("CHAT", "", "", TERSH_WIRE_INSTALL_PROTOCOL);
    {
        std::unique_lock<std::mutex> l(c.Lock);
        if (session->Status == 0 && install.Result == 0)
            c.Changed.wait_for(l, INSTALL_WAIT, [&] { return c.Installed; });
        if (!c.Installed) return COMDF_NO_TERMINAL;
        session->TermId = c.TermId;
    }
    const Run run = runOn("CURD", session->TermId.c_str(), START_INPUT, 0);
    std::unique_lock<std::mutex> l(c.Lock);
    // A run the listener did not wait for goes on: its conversation is waited for.
    if (session->Status == 0 && run.Result == COMRL_OK && run.NotWaited != 0)
        c.Changed.wait_for(l, CONVERSE_WAIT, [&] { return c.Turns.Ended; });
    if (c.Turns.Bad) return COMDF_BAD_REPLY;
    if (!c.Turns.Ended || session->Status != 0 || run.Result != COMRL_OK) return COMDF_NO_CURD;
    return COMDF_DONE;
}
