// Calls between two processes: a test server (ncl_test_server) serving "tst" and "nul" on both transports,
// and this process as its client. Data reaches the manager byte for byte, bounds and unknown operations are
// faults that leave the server serving, call threads are limited, a stop waits for the calls in flight, the
// caller's identity comes from the transport, and a call never outlives its time-out.
#include "platform/dce/dce.h"
#include "platform/netcall/netcall.h"
#include "platform/netcall/test/ncl_test.h"
#include "platform/netcall/test/ncl_testif.h"
#include "platform/netcall/test/ncl_wire.h"
#include "test/support/tcprelay.h"
#include "test/support/testuser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ncltest;

namespace {

using Clock = std::chrono::steady_clock;

class Binding {
  public:
    explicit Binding(const std::string &text) {
        unsigned32 st;
        rpc_binding_from_string_binding(uc(text.c_str()), &h_, &st);
        EXPECT_EQ(st, rpc_s_ok) << text;
    }
    ~Binding() {
        if (h_ != nullptr) rpc_binding_free(&h_, nullptr);
    }
    rpc_binding_handle_t get() const { return h_; }

  private:
    rpc_binding_handle_t h_ = nullptr;
};

// The status of the exception f raised (0: none).
template <typename F> unsigned32 raisedBy(F f) {
    volatile unsigned32 got = 0;
    TRY {
        f();
    }
    CATCH_ALL {
        got = THIS_CATCH->value;
    }
    ENDTRY
    return got;
}

// Client stubs of "tst" over the interpreter, as generated stubs would be.
unsigned32 Echo(rpc_binding_handle_t h, const rpc_if_rep_t &ifs, const char *text, tst_Buffer_t *in,
                unsigned32 *textLength, tst_Data32K_t *out) {
    void *args[] = {&text, &in, &textLength, &out};
    unsigned32 result = 0;
    ncl_call(h, &ifs, 0, args, &result);
    return result;
}
unsigned32 Count(rpc_binding_handle_t h) {
    unsigned32 n = 0, *p = &n;
    void *args[] = {&p};
    ncl_call(h, &tst_v1_1_s_ifspec, 1, args, nullptr);
    return n;
}
unsigned32 Sleep(rpc_binding_handle_t h, unsigned32 millis, unsigned32 opnum = 2) {
    void *args[] = {&millis};
    unsigned32 result = 0;
    ncl_call(h, &tst_v1_1_s_ifspec, opnum, args, &result);
    return result;
}
template <typename Small, typename Big>
unsigned32 RunTran(rpc_binding_handle_t h, const rpc_if_rep_t &ifs, Small *small, Big *big) {
    void *args[] = {&small, &big};
    unsigned32 result = 0;
    ncl_call(h, &ifs, 3, args, &result);
    return result;
}
struct Caller {
    unsigned32 uid = 0, pid = 0, authenticated = 0, status = 0;
    char principal[64] = {};
};
Caller WhoAmI(rpc_binding_handle_t h) {
    Caller c;
    unsigned32 *uid = &c.uid, *pid = &c.pid, *auth = &c.authenticated, *status = &c.status;
    char *principal = c.principal;
    void *args[] = {&uid, &pid, &auth, &principal, &status};
    ncl_call(h, &tst_v1_1_s_ifspec, 4, args, nullptr);
    return c;
}
struct Stamp {
    unsigned32 connection = 0, status = 0;
};
Stamp StampOf(rpc_binding_handle_t h) {
    Stamp s;
    unsigned32 *connection = &s.connection, *status = &s.status;
    void *args[] = {&connection, &status};
    ncl_call(h, &tst_v1_1_s_ifspec, 14, args, nullptr);
    return s;
}
unsigned32 Converse(rpc_binding_handle_t h, tst_Counted_t *request, tst_Counted_t *reply) {
    void *args[] = {&request, &reply};
    unsigned32 result = 0;
    ncl_call(h, &tst_v1_1_s_ifspec, 6, args, &result);
    return result;
}
void Query(rpc_binding_handle_t h, int kind, tst_Reply_t *reply, unsigned32 *error) {
    void *args[] = {&kind, &reply, &error};
    ncl_call(h, &tst_v1_1_s_ifspec, 7, args, nullptr);
}
unsigned32 Invoke(rpc_binding_handle_t h, const char *name, unsigned32 length, const char *data) {
    void *args[] = {&name, &length, &data};
    unsigned32 result = 0;
    ncl_call(h, &tst_v1_1_s_ifspec, 8, args, &result);
    return result;
}
unsigned32 Connections(rpc_binding_handle_t h) {
    unsigned32 n = 0, *p = &n;
    void *args[] = {&p};
    ncl_call(h, &tst_v1_1_s_ifspec, 9, args, nullptr);
    return n;
}

// A conformant buffer of n bytes.
std::unique_ptr<tst_Buffer_t, void (*)(void *)> buffer(const std::string &bytes) {
    auto *b = static_cast<tst_Buffer_t *>(std::calloc(1, sizeof(unsigned32) + bytes.size() + 1));
    b->length = unsigned32(bytes.size());
    std::memcpy(b->data, bytes.data(), bytes.size());
    return {b, std::free};
}

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 7 + 3) & 0xFF);
    return s;
}

// Waits, at most 10 s, until the server's managers have been entered `calls` times.
bool awaitCalls(rpc_binding_handle_t h, unsigned32 calls) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (Count(h) >= calls) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Waits, at most millis, until a Sleep(0) finds no other manager running.
bool awaitAlone(rpc_binding_handle_t h, int millis) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(millis);
    while (Clock::now() < deadline) {
        if (Sleep(h, 0) == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Whether a TCP socket listens on port at 127.0.0.1 only (from /proc/net/tcp).
std::string listeningAddress(const std::string &port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, "%04X", unsigned(std::stoul(port)));
    while (std::getline(in, line)) {
        char local[64] = {}, remote[64] = {}, state[8] = {};
        if (std::sscanf(line.c_str(), "%*d: %63s %63s %7s", local, remote, state) != 3) continue;
        const std::string l = local;
        if (std::string(state) == "0A" && l.size() > 5 && l.substr(l.size() - 4) == portHex)
            return l.substr(0, 8);
    }
    return std::string();
}

std::string endpointOf(const std::string &binding) {
    const size_t open = binding.find('['), close = binding.find(']');
    return binding.substr(open + 1, close - open - 1);
}

// A server written from the wire format that answers Count with the connection's number (1 up) and closes
// each connection after its one reply, as a server does at its idle limit or a stop. closed() counts the
// connections it has closed; stopListening() closes its listening socket, so that nobody answers.
class OneCallServer {
  public:
    explicit OneCallServer(bool ipc, const std::string &dir) {
        if (ipc) {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            path_ = dir + "/onecall";
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
            listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return;
            binding_ = "ncacn_kova_ipc:[onecall]";
        } else {
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            socklen_t len = sizeof addr;
            if (bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
                getsockname(listen_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
                return;
            binding_ = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(ntohs(addr.sin_port)) + "]";
        }
        if (::listen(listen_, 4) != 0) return;
        thread_ = std::thread([this] { run(); });
    }
    ~OneCallServer() {
        stopListening();
        if (thread_.joinable()) thread_.join();
        if (!path_.empty()) unlink(path_.c_str());
    }
    const std::string &binding() const { return binding_; }
    unsigned closed() const { return closed_.load(); }
    void stopListening() {
        if (!stop_.exchange(true) && listen_ >= 0) shutdown(listen_, SHUT_RDWR);
    }

  private:
    static bool readFrame(int fd, uint16_t *type, std::string *payload) {
        unsigned char header[16];
        if (!readAll(fd, header, sizeof header)) return false;
        *type = uint16_t(header[4] | header[5] << 8);
        const uint32_t length = header[12] | header[13] << 8 | header[14] << 16 | uint32_t(header[15]) << 24;
        payload->assign(length, '\0');
        return length == 0 || readAll(fd, payload->data(), length);
    }
    static bool readAll(int fd, void *to, size_t n) {
        auto *p = static_cast<char *>(to);
        while (n > 0) {
            pollfd w{fd, POLLIN, 0};
            if (poll(&w, 1, 5000) != 1) return false;
            const ssize_t got = recv(fd, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= size_t(got);
        }
        return true;
    }
    static bool sendAll(int fd, const std::string &bytes) {
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    void run() {
        for (unsigned n = 1; !stop_.load(); ++n) {
            pollfd w{listen_, POLLIN, 0};
            if (poll(&w, 1, 10000) != 1 || stop_.load()) break;
            const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            uint16_t type = 0;
            std::string in;
            if (readFrame(fd, &type, &in) && type == 5 &&
                sendAll(fd, frame(6, 0, le32(2) + std::string(32, 'n') + le32(~0u))) &&
                readFrame(fd, &type, &in) && type == 7 && sendAll(fd, frame(8, 0, std::string(36, '\0'))) &&
                readFrame(fd, &type, &in) && type == 9 && in.size() >= 4)
                sendAll(fd, frame(10, 0, in.substr(0, 4) + std::string("\x10\0\0\0", 4) + le32(n)));
            close(fd);
            closed_.fetch_add(1);
        }
        close(listen_);
    }

    int listen_ = -1;
    std::string path_, binding_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> closed_{0};
    std::thread thread_;
};

// Waits, at most 5 s, until f() holds.
template <typename F> bool awaitTrue(F f) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!f()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void onTestSignal(int) {}

class NclCall : public ::testing::Test {
  protected:
    RuntimeDir dir;
};

} // namespace

// The endpoint map listens on the loopback address unless its setting names another.
TEST_F(NclCall, TheEndpointMapListensOnTheLoopbackUnlessItsSettingNamesAnother) {
    struct Case {
        const char *setting, *listening;
    };
    for (const Case &c :
         {Case{nullptr, "0100007F"}, Case{"0.0.0.0", "00000000"}, Case{"127.0.0.1", "0100007F"}}) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "no setting");
        if (c.setting != nullptr)
            setenv("KOVA_EPMAP_ADDRESS", c.setting, 1);
        else
            unsetenv("KOVA_EPMAP_ADDRESS");
        Service map(dir.makeSub(std::string("map") + (c.setting != nullptr ? c.setting : "")), "");
        unsetenv("KOVA_EPMAP_ADDRESS");
        ASSERT_TRUE(map.running());
        EXPECT_EQ(listeningAddress(std::to_string(map.port())), c.listening);
    }
}

TEST_F(NclCall, ServerOnLoopbackIsFoundInTheMapAndDataReachesTheManagerByteForByte) {
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(listeningAddress(endpointOf(server.tcp())), "0100007F") << server.tcp();
    EXPECT_NE(server.tcp().find(":127.0.0.1["), std::string::npos) << server.tcp();

    // Both endpoints come back from the map under the annotation.
    rpc_binding_handle_t local = nullptr;
    unsigned32 st;
    rpc_binding_from_string_binding(uc("ncacn_ip_tcp:"), &local, &st);
    rpc_if_id_t id;
    rpc_if_inq_id(&tst_v1_1_s_ifspec, &id, &st);
    rpc_ep_inq_handle_t inquiry = nullptr;
    rpc_mgmt_ep_elt_inq_begin(local, rpc_c_ep_match_by_if, &id, rpc_c_vers_compatible, nullptr, &inquiry,
                              &st);
    ASSERT_EQ(st, rpc_s_ok);
    std::vector<rpc_binding_handle_t> found;
    for (;;) {
        rpc_binding_handle_t b = nullptr;
        unsigned_char_p_t annotation = nullptr;
        rpc_mgmt_ep_elt_inq_next(inquiry, nullptr, &b, nullptr, &annotation, &st);
        if (st != rpc_s_ok) break;
        EXPECT_STREQ(reinterpret_cast<char *>(annotation), "/.:/kova/T1/ts Test region");
        rpc_string_free(&annotation, nullptr);
        found.push_back(b);
    }
    EXPECT_EQ(st, rpc_s_no_more_elements);
    rpc_mgmt_ep_elt_inq_done(&inquiry, nullptr);
    rpc_binding_free(&local, nullptr);
    ASSERT_EQ(found.size(), 2u);

    struct Row {
        const char *text;
        size_t length;
    } rows[] = {{"", 0}, {"", 1}, {"HELO", 32767}, {"x", 200}};
    for (rpc_binding_handle_t b : found) {
        EXPECT_EQ(rpc_mgmt_is_server_listening(b, &st), 1u);
        EXPECT_EQ(st, rpc_s_ok);
        for (const Row &row : rows) {
            const std::string bytes = pattern(row.length);
            auto in = buffer(bytes);
            auto out = std::make_unique<tst_Data32K_t>();
            unsigned32 textLength = 99;
            EXPECT_EQ(Echo(b, tst_v1_1_s_ifspec, row.text, in.get(), &textLength, out.get()), row.length);
            EXPECT_EQ(textLength, std::strlen(row.text));
            ASSERT_EQ(out->length, row.length);
            EXPECT_EQ(std::string(out->data, out->length), bytes) << row.length;
        }
        rpc_binding_free(&b, nullptr);
    }
}

TEST_F(NclCall, BoundsVersionsAndOperationsWithoutManagers) {
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    Binding b(server.ipc());
    const unsigned32 before = Count(b.get());

    // A client built with looser tables sends what the server's tables refuse: faults, no manager call.
    auto small = std::make_unique<tst_Loose1K_t>();
    auto big = std::make_unique<tst_Loose32K_t>();
    struct Over {
        unsigned32 small, big;
    } overs[] = {{1025, 0}, {0, 32768}, {2000, 40000}};
    for (const Over &o : overs) {
        small->length = o.small;
        big->length = o.big;
        EXPECT_EQ(raisedBy([&] { RunTran(b.get(), tst_loose_c_ifspec, small.get(), big.get()); }),
                  rpc_s_invalid_bound)
            << o.small << " " << o.big;
    }
    const std::string longText(300, 'u');
    auto in = buffer("");
    auto out = std::make_unique<tst_Data32K_t>();
    unsigned32 textLength = 0;
    EXPECT_EQ(raisedBy([&] {
                  Echo(b.get(), tst_loose_c_ifspec, longText.c_str(), in.get(), &textLength, out.get());
              }),
              rpc_s_invalid_bound);
    EXPECT_EQ(Count(b.get()), before);
    // The largest lengths the bounds allow go through.
    small->length = 1024;
    big->length = 32767;
    EXPECT_EQ(RunTran(b.get(), tst_loose_c_ifspec, small.get(), big.get()), 1024u + 32767u);

    // A 1.0 client of the first operations is served by the 1.1 registration.
    auto in3 = buffer("abc");
    EXPECT_EQ(Echo(b.get(), tst_v1_0_c_ifspec, "T", in3.get(), &textLength, out.get()), 3u);
    EXPECT_EQ(std::string(out->data, out->length), "abc");

    // "nul" has no managers: every operation is a fault and the next call is served.
    for (unsigned32 op : {0u, 17u, 37u}) {
        const char *text = "x";
        void *args[] = {&text};
        unsigned32 result;
        EXPECT_EQ(raisedBy([&] { ncl_call(b.get(), &nul_v1_0_s_ifspec, op, args, &result); }),
                  rpc_s_unknown_mgr_type)
            << op;
        EXPECT_EQ(Sleep(b.get(), 0), 1u);
    }
    // An interface the server does not know, and an operation past a table's end.
    rpc_if_rep_t other = tst_v1_1_s_ifspec;
    other.vers_major = 2;
    unsigned32 n = 0, *p = &n;
    void *args[] = {&p};
    EXPECT_EQ(raisedBy([&] { ncl_call(b.get(), &other, 1, args, nullptr); }), rpc_s_unknown_if);
    EXPECT_EQ(raisedBy([&] { ncl_call(b.get(), &tst_v1_1_s_ifspec, 15, args, nullptr); }),
              rpc_s_op_rng_error);
}

TEST_F(NclCall, RecordsTravelAsTheirTablesDeclare) {
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    Binding b(server.tcp());
    // A counted buffer of length 0 travels with a null pointer both ways.
    tst_Counted_t request{0, nullptr}, reply{7, reinterpret_cast<unsigned8 *>(&request)};
    EXPECT_EQ(Converse(b.get(), &request, &reply), 0u);
    EXPECT_EQ(reply.length, 0u);
    EXPECT_EQ(reply.data, nullptr);
    std::string bytes = pattern(1000);
    request = {1000, reinterpret_cast<unsigned8 *>(bytes.data())};
    EXPECT_EQ(Converse(b.get(), &request, &reply), 1000u);
    ASSERT_EQ(reply.length, 1000u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(reply.data), 1000),
              std::string(bytes.rbegin(), bytes.rend()));
    rpc_sm_client_free(reply.data);
    // A length with no data is refused before anything is sent.
    request = {5, nullptr};
    EXPECT_EQ(raisedBy([&] { Converse(b.get(), &request, &reply); }), rpc_s_invalid_arg);

    // 16-bit enums: the manager's -1 arrives as 0xFFFF. Fields a manager leaves are zero, also where the
    // connection's call before had set them.
    struct Row {
        int kind, result, state;
        const char *locale, *message;
    } rows[] = {{0, 0, 3, "", ""},
                {1, 0, 0, "C.UTF-8", ""},
                {2, 0xFFFF, 0, "", "Server Got Unkown request"},
                {0, 0, 3, "", ""}};
    for (const Row &row : rows) {
        tst_Reply_t r;
        std::memset(&r, 0x55, sizeof r);
        unsigned32 error = 9;
        Query(b.get(), row.kind, &r, &error);
        EXPECT_EQ(r.result, row.result) << row.kind;
        EXPECT_EQ(r.state, row.state) << row.kind;
        EXPECT_STREQ(r.locale, row.locale);
        EXPECT_STREQ(r.message, row.message);
        EXPECT_EQ(r.zero, 0u);
        EXPECT_EQ(error, 0u);
    }
    // An array sized by another parameter.
    EXPECT_EQ(Invoke(b.get(), "TPN1", 3, "\x01\x02\x03"), 6u);
    EXPECT_EQ(Invoke(b.get(), "TPN1", 0, ""), 0u);
}

// Calls of operations 10-12: the sized varying record, the returned list and the sized array.
unsigned32 callOp(rpc_binding_handle_t b, unsigned32 op, void **args) {
    unsigned32 result = 0;
    ncl_call(b, &tst_v1_1_s_ifspec, op, args, &result);
    return result;
}

TEST_F(NclCall, SizedRecordsListsAndArrays) {
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    Binding b(server.ipc());
    // A sized record: the server gets the caller's room and the reply comes back into it.
    std::string room(8 + 16, 'g');
    auto *sized = reinterpret_cast<tst_Sized_t *>(room.data());
    sized->size = 16;
    sized->length = 5;
    std::memcpy(sized->data, "abcde", 5);
    void *sizedArgs[] = {&sized};
    EXPECT_EQ(callOp(b.get(), 10, sizedArgs), 16u);
    EXPECT_EQ(sized->length, 5u);
    EXPECT_EQ(std::string(sized->data, 5), "edcba");
    EXPECT_EQ(room.substr(8 + 5), std::string(11, 'g'));
    // A length over the size, or a size over the bound, is refused before anything is sent.
    sized->length = 17;
    EXPECT_EQ(raisedBy([&] { callOp(b.get(), 10, sizedArgs); }), rpc_s_invalid_arg);
    std::string big(8 + 5000, '\0');
    auto *large = reinterpret_cast<tst_Sized_t *>(big.data());
    large->size = 5000;
    void *largeArgs[] = {&large};
    EXPECT_EQ(raisedBy([&] { callOp(b.get(), 10, largeArgs); }), rpc_s_invalid_bound);

    // Lists: some entries, none, null.
    for (unsigned32 count : {3u, 0u, 7777u}) {
        tst_List_t *list = reinterpret_cast<tst_List_t *>(&room); // overwritten by the reply
        tst_List_t **listOut = &list;
        void *listArgs[] = {&count, &listOut};
        EXPECT_EQ(callOp(b.get(), 11, listArgs), count);
        if (count == 7777) {
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->count, count);
        if (count == 3) {
            EXPECT_STREQ(list->entries[2].name, "e2");
        }
        rpc_sm_client_free(list);
    }
    // A list over its bound is the server's to refuse: it faults rather than sending it.
    unsigned32 tooMany = 101;
    tst_List_t *none = nullptr, **noneOut = &none;
    void *tooManyArgs[] = {&tooMany, &noneOut};
    EXPECT_EQ(raisedBy([&] { callOp(b.get(), 11, tooManyArgs); }), rpc_s_invalid_bound);
    EXPECT_EQ(none, nullptr);

    // Arrays: the same count comes back, an empty one too.
    unsigned32 values[] = {1, 2, 3};
    unsigned32 *valuesOut = values;
    for (unsigned32 count : {3u, 0u}) {
        void *arrayArgs[] = {&count, &valuesOut};
        EXPECT_EQ(callOp(b.get(), 12, arrayArgs), count == 3 ? 6u : 0u);
    }
    EXPECT_EQ(values[2], 6u);
}

// A record declared written within its length is cleared after a call only as far as its data came in or
// was answered: nothing of either, nor of a manager's allocation, is in what the connection's next call
// gets. The first call is served before the connection has a room; the others from it.
TEST_F(NclCall, ACallGetsNothingOfTheCallBeforeIt) {
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    Binding b(server.ipc());
    struct Row {
        unsigned32 sent, fill, answer, fault;
    } rows[] = {
        {0, 0, 0, 0},
        {30000, 0, 0, 0},                              // the data that came in, answered shorter
        {0, 20000, 20000, 0},                          // a long answer
        {100, 100, 32767, 0},                          // the whole bound answered
        {10, 5000, 40000, rpc_s_invalid_bound},        // a length over the bound: its reply fails
        {0, 3000, tst_dirty_raise, tst_raised_status}, // written, then an exception before the answer
        {32767, 32767, 1, 0},
    };
    auto data = std::make_unique<tst_Data32K_t>();
    for (const Row &row : rows) {
        for (bool probe : {false, true}) {
            unsigned32 fill = probe ? 0 : row.fill, answer = probe ? 0 : row.answer;
            data->length = probe ? 0 : row.sent;
            std::memset(data->data, 'x', data->length);
            tst_Data32K_t *record = data.get();
            void *args[] = {&fill, &answer, &record};
            unsigned32 seen = ~0u;
            if (!probe && row.fault != 0) {
                EXPECT_EQ(raisedBy([&] { seen = callOp(b.get(), 13, args); }), row.fault);
                continue;
            }
            seen = callOp(b.get(), 13, args);
            EXPECT_EQ(seen, 0u) << row.sent << " " << row.fill << " " << row.answer
                                << (probe ? " (next)" : "");
            if (probe) continue;
            ASSERT_EQ(data->length, row.answer);
            EXPECT_EQ(std::count(data->data, data->data + std::min(row.fill, row.answer), char(0xA5)),
                      std::min(row.fill, row.answer));
        }
    }
}

TEST_F(NclCall, HandMadeFramesFollowTheWireFormat) {
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    RawConnection c(server.ipc());
    ASSERT_TRUE(c.connected());
    ASSERT_EQ(c.handshake(), long(rpc_s_ok));
    // Echo("", {3, "abc"}, out, {0}): an empty string is one NUL; counts and alignment as README.md says.
    const std::string request = le32(1) + le32(0) + le32(1) + std::string(1, '\0') + std::string(3, '\0') +
                                le32(3) + le32(3) + "abc" + std::string(1, '\0') + le32(0) + le32(0) +
                                le32(0);
    ASSERT_TRUE(c.send(frame(9, 0, callPayload(41, 0, tst_v1_1_s_ifspec, request))));
    uint16_t type;
    uint32_t status;
    std::string reply;
    ASSERT_TRUE(c.read(&type, &status, &reply));
    EXPECT_EQ(type, 10);
    EXPECT_EQ(status, 0u);
    const std::string expected = le32(41) + std::string{0x10, 0, 0, 0} + le32(0) + le32(3) + le32(0) +
                                 le32(3) + "abc" + std::string(1, '\0') + le32(3);
    EXPECT_EQ(reply, expected);
    // The same call with big-endian integers is read in that order.
    const auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    const std::string bigEndian = be32(1) + be32(0) + be32(1) + std::string(1, '\0') + std::string(3, '\0') +
                                  be32(2) + be32(2) + "ab" + std::string(2, '\0') + be32(0) + be32(0) +
                                  be32(0);
    ASSERT_TRUE(c.send(frame(9, 0, callPayload(42, 0, tst_v1_1_s_ifspec, bigEndian, 0x00))));
    ASSERT_TRUE(c.read(&type, &status, &reply));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(reply.substr(reply.size() - 4), le32(2));
    // EBCDIC characters are not served.
    ASSERT_TRUE(c.send(frame(9, 0, callPayload(43, 0, tst_v1_1_s_ifspec, request, 0x11))));
    ASSERT_TRUE(c.read(&type, &status, &reply));
    EXPECT_EQ(status, unsigned32(rpc_s_unsupported_type));
}

// Replies of many sizes, byte for byte: the reply's words and padding where its room grows (every 256
// bytes) and after long data, on one connection whose kept reply a longer call had filled before.
TEST_F(NclCall, RepliesOfEverySizeKeepTheirWordsAndPadding) {
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    RawConnection c(server.ipc());
    ASSERT_TRUE(c.connected());
    ASSERT_EQ(c.handshake(), long(rpc_s_ok));
    uint32_t callId = 100;
    for (uint32_t length :
         {1000u, 1u, 2u, 3u, 4u, 229u, 230u, 231u, 232u, 233u, 255u, 256u, 257u, 485u, 511u, 4097u, 0u}) {
        const std::string data = pattern(length), pad(3 - (length + 3) % 4, '\0');
        // Echo("ab", {length, data}, out, {0}).
        const std::string request = le32(3) + le32(0) + le32(3) + std::string("ab", 3) +
                                    std::string(1, '\0') + le32(length) + le32(length) + data + pad +
                                    le32(0) + le32(0) + le32(0);
        ASSERT_TRUE(c.send(frame(9, 0, callPayload(++callId, 0, tst_v1_1_s_ifspec, request))));
        uint16_t type;
        uint32_t status;
        std::string reply;
        ASSERT_TRUE(c.read(&type, &status, &reply));
        EXPECT_EQ(status, 0u) << length;
        const std::string expected = le32(callId) + std::string{0x10, 0, 0, 0} + le32(2) + le32(length) +
                                     le32(0) + le32(length) + data + pad + le32(length);
        EXPECT_EQ(reply, expected) << length;
    }
}

TEST_F(NclCall, CallThreadsAreLimitedAndAStopWaitsForTheCallsInFlight) {
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    // Five calls at once with four call threads: one waits for a slot.
    std::vector<std::thread> callers;
    std::atomic<unsigned32> most{0}, failed{0};
    const auto start = Clock::now();
    for (int i = 0; i < 5; ++i)
        callers.emplace_back([&, i] {
            Binding b(i % 2 ? server.tcp() : server.ipc());
            unsigned32 seen = 0;
            if (raisedBy([&] { seen = Sleep(b.get(), 300); }) != 0) failed.fetch_add(1);
            for (unsigned32 m = most.load(); seen > m && !most.compare_exchange_weak(m, seen);) {
            }
        });
    for (std::thread &t : callers)
        t.join();
    EXPECT_EQ(failed.load(), 0u);
    EXPECT_LE(most.load(), 4u);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(590)); // the fifth ran after one of the others

    // A stop while two calls run: both get their replies, then listening returns.
    Binding probe(server.ipc());
    const unsigned32 before = Count(probe.get());
    std::atomic<unsigned32> served{0};
    callers.clear();
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&] {
            Binding b(server.ipc());
            if (raisedBy([&] { Sleep(b.get(), 300); }) == 0) served.fetch_add(1);
        });
    ASSERT_TRUE(awaitCalls(probe.get(), before + 2));
    const long took = server.stop();
    for (std::thread &t : callers)
        t.join();
    EXPECT_EQ(served.load(), 2u);
    EXPECT_GE(took, 0);
    EXPECT_LT(took, 1000 + 300);
    EXPECT_NE(raisedBy([&] { Count(probe.get()); }), 0u); // nobody serves any more
}

TEST_F(NclCall, CallerIdentityComesFromTheTransport) {
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    passwd *me = getpwuid(geteuid());
    ASSERT_NE(me, nullptr);
    const std::string login = me->pw_name;

    Binding ipc(server.ipc());
    Caller c = WhoAmI(ipc.get());
    EXPECT_EQ(c.status, unsigned32(rpc_s_ok));
    EXPECT_EQ(c.uid, geteuid());
    EXPECT_EQ(c.pid, unsigned32(getpid()));
    EXPECT_EQ(c.authenticated, 1u);
    EXPECT_EQ(std::string(c.principal), login);

    Binding tcp(server.tcp());
    c = WhoAmI(tcp.get());
    EXPECT_EQ(c.status, unsigned32(rpc_s_ok));
    EXPECT_EQ(c.uid, geteuid());
    EXPECT_EQ(c.pid, 0u);
    EXPECT_EQ(c.authenticated, 1u);
    EXPECT_EQ(std::string(c.principal), login);

    // A client without the user's key proves nothing: served, but not authenticated.
    const std::string elsewhere = dir.makeSub("nokey");
    withMapDir(elsewhere, [&] {
        Binding bare(server.tcp());
        const Caller none = WhoAmI(bare.get());
        EXPECT_EQ(none.status, unsigned32(rpc_s_binding_has_no_auth));
        EXPECT_EQ(none.authenticated, 0u);
        EXPECT_EQ(none.principal[0], '\0');
    });

    // A proof that does not verify is refused before any call.
    const unsigned32 before = Count(ipc.get());
    RawConnection wrong(server.tcp());
    ASSERT_TRUE(wrong.connected());
    EXPECT_EQ(wrong.handshake(true, std::string(32, 'k')), long(rpc_s_auth_bad_integrity));
    EXPECT_TRUE(wrong.closedByPeer());
    EXPECT_EQ(Count(ipc.get()), before);
}

// The caller's stamp and name stay over the calls of one connection, also when the account files change
// between them, and the stamp differs for every other connection, however like its caller; a caller that
// proved nothing gets none.
TEST_F(NclCall, TheCallersStampIsTheConnectionsOwn) {
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    Binding ipc(server.ipc());
    const Stamp first = StampOf(ipc.get());
    EXPECT_EQ(first.status, unsigned32(rpc_s_ok));
    EXPECT_NE(first.connection, 0u);
    const Caller named = WhoAmI(ipc.get());
    EXPECT_EQ(named.status, unsigned32(rpc_s_ok));
    {
        // A user made and removed again: the account files are written twice.
        std::unique_ptr<kovatest::TestUser> user;
        if (geteuid() == 0) user = std::make_unique<kovatest::TestUser>();
        EXPECT_TRUE(user == nullptr || user->ok());
    }
    const Stamp again = StampOf(ipc.get());
    EXPECT_EQ(again.status, unsigned32(rpc_s_ok));
    EXPECT_EQ(again.connection, first.connection);
    EXPECT_EQ(std::string(WhoAmI(ipc.get()).principal), named.principal);

    std::vector<unsigned32> seen{first.connection};
    for (const std::string &where : {server.ipc(), server.tcp(), server.ipc()}) {
        Binding other(where);
        const Stamp s = StampOf(other.get());
        EXPECT_EQ(s.status, unsigned32(rpc_s_ok)) << where;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), s.connection), 0) << where;
        seen.push_back(s.connection);
    }
    withMapDir(dir.makeSub("nokey"), [&] {
        Binding bare(server.tcp());
        const Stamp none = StampOf(bare.get());
        EXPECT_EQ(none.status, unsigned32(rpc_s_ok));
        EXPECT_EQ(none.connection, 0u);
    });
}

// Another user proves itself with a key the server registered: its caller is the registered principal, with
// no uid. A handshake relayed through another port fails, for that user and the server's own alike; a key
// others could read proves nothing; and a server that says it proved a claim without knowing the key is
// refused by the client.
TEST_F(NclCall, ARegisteredKeyProvesItsPrincipalAndARelayedOrForgedProofFails) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    kovatest::TestUser user;
    ASSERT_TRUE(user.ok());
    const std::string key = user.makeRpcKey();
    ASSERT_EQ(key.size(), 64u);
    const std::string keys = dir.path() + "/trusted";
    {
        std::ofstream f(keys);
        f << "# the test's user\ntester " << key << "\n";
    }
    ASSERT_EQ(chmod(keys.c_str(), 0600), 0);
    setenv("NCL_TEST_TRUSTED_KEYS", keys.c_str(), 1);
    ServerProcess server(4);
    unsetenv("NCL_TEST_TRUSTED_KEYS");
    ASSERT_TRUE(server.ready());
    const std::string tcp = server.tcp();
    const size_t open = tcp.find('['), close = tcp.find(']');
    const int port = std::stoi(tcp.substr(open + 1, close - open - 1));
    const auto at = [&](int p) { return tcp.substr(0, open + 1) + std::to_string(p) + tcp.substr(close); };

    struct Seen {
        Caller caller;
        unsigned32 raised = 0xFFFFFFFFu;
    };
    // What the server saw of a call from a child that becomes the user (or stays root). The child is forked
    // before the parent starts any thread (then runs `started`): a lock another thread held at the fork would
    // stay held in the child.
    const auto call = [&](const std::string &binding, bool asUser,
                          const std::function<void()> &started = {}) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(out[0]);
            Seen seen;
            if (!asUser || user.become()) {
                Binding b(binding);
                seen.raised = raisedBy([&] { seen.caller = WhoAmI(b.get()); });
            }
            _exit(write(out[1], &seen, sizeof seen) == ssize_t(sizeof seen) ? 0 : 1);
        }
        ::close(out[1]);
        if (started) started();
        Seen seen;
        EXPECT_EQ(read(out[0], &seen, sizeof seen), ssize_t(sizeof seen));
        ::close(out[0]);
        waitpid(pid, nullptr, 0);
        return seen;
    };
    const auto relayed = [&](bool asUser) {
        kovatest::TcpRelay relay(port);
        EXPECT_TRUE(relay.ok());
        bool passed = false;
        std::thread t;
        const Seen seen =
            call(at(relay.port()), asUser, [&] { t = std::thread([&] { passed = relay.serveOne(10000); }); });
        t.join();
        EXPECT_TRUE(passed) << "the relay passed the client's bytes on";
        return seen;
    };

    Seen seen = call(tcp, true);
    EXPECT_EQ(seen.raised, 0u);
    EXPECT_EQ(seen.caller.status, unsigned32(rpc_s_ok));
    EXPECT_EQ(seen.caller.authenticated, 1u);
    EXPECT_EQ(seen.caller.uid, 0xFFFFFFFFu);
    EXPECT_STREQ(seen.caller.principal, "tester");
    EXPECT_EQ(relayed(true).raised, unsigned32(rpc_s_auth_bad_integrity));
    EXPECT_EQ(relayed(false).raised, unsigned32(rpc_s_auth_bad_integrity));
    EXPECT_EQ(call(tcp, false).caller.uid, geteuid()) << "straight, the server's own user is proven";

    ASSERT_EQ(chmod((user.home() + "/.kova/rpc.key").c_str(), 0640), 0);
    seen = call(tcp, true);
    EXPECT_EQ(seen.raised, 0u);
    EXPECT_EQ(seen.caller.status, unsigned32(rpc_s_binding_has_no_auth));

    // A server without the key that answers the claim as proven.
    const int fake = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fake, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fake, 1), 0);
    ASSERT_EQ(getsockname(fake, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    std::atomic<bool> callArrived{false};
    std::thread impostor([&] {
        pollfd w{fake, POLLIN, 0};
        if (poll(&w, 1, 10000) != 1) return;
        const int fd = accept(fake, nullptr, nullptr);
        const auto frameIn = [fd](uint16_t *type) {
            unsigned char header[16];
            if (recv(fd, header, sizeof header, MSG_WAITALL) != 16) return false;
            *type = uint16_t(header[4] | header[5] << 8);
            std::string payload(header[12] | header[13] << 8, '\0');
            return payload.empty() || recv(fd, payload.data(), payload.size(), MSG_WAITALL) > 0;
        };
        uint16_t type = 0;
        const std::string challenge = frame(6, 0, le32(2) + std::string(32, 'n') + le32(geteuid()));
        const std::string ack = frame(8, 0, le32(1) + std::string(32, 'p'));
        if (frameIn(&type) && type == 5 && send(fd, challenge.data(), challenge.size(), 0) > 0 &&
            frameIn(&type) && type == 7 && send(fd, ack.data(), ack.size(), 0) > 0)
            callArrived = frameIn(&type) && type == 9;
        ::close(fd);
    });
    seen = call("ncacn_ip_tcp:127.0.0.1[" + std::to_string(ntohs(addr.sin_port)) + "]", false);
    impostor.join();
    ::close(fake);
    EXPECT_EQ(seen.raised, unsigned32(rpc_s_auth_bad_integrity));
    EXPECT_FALSE(callArrived.load()) << "no call goes to a server that did not prove itself";
}

TEST_F(NclCall, WildFramesEndOnlyTheirConnection) {
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    Binding good(server.ipc());
    const unsigned32 before = Count(good.get());
    const long rssBefore = server.rssKiB();

    // A frame announcing 64 MiB is refused from its header.
    {
        RawConnection c(server.tcp());
        ASSERT_EQ(c.handshake(), long(rpc_s_ok));
        ASSERT_TRUE(c.send("KNC1" + le16(9) + le16(0) + le32(0) + le32(64u << 20) + std::string(4096, 'z')));
        uint16_t type;
        uint32_t status;
        std::string payload;
        ASSERT_TRUE(c.read(&type, &status, &payload));
        EXPECT_EQ(type, 11);
        EXPECT_EQ(status, unsigned32(rpc_s_in_args_too_big));
        EXPECT_TRUE(c.closedByPeer());
    }
    EXPECT_LT(server.rssKiB() - rssBefore, 1024);

    struct Row {
        const char *what;
        std::string bytes;
        bool handshake;
    } rows[] = {
        {"bad magic", "KNX1" + std::string(12, '\0'), true},
        {"bad magic before hello", "XXXX" + std::string(12, '\0'), false},
        {"unknown frame type", frame(77, 0, ""), true},
        {"short call header", frame(9, 0, std::string(20, '\0')), true},
        {"call before hello", frame(9, 0, callPayload(1, 1, tst_v1_1_s_ifspec, "")), false},
        {"hello of another version", frame(5, 0, le32(9)), false},
        {"truncated NDR", frame(9, 0, callPayload(1, 0, tst_v1_1_s_ifspec, le32(1) + le32(0))), true},
        {"string without its NUL",
         frame(9, 0, callPayload(1, 0, tst_v1_1_s_ifspec, le32(1) + le32(0) + le32(1) + "x")), true},
        {"count above what follows",
         frame(9, 0, callPayload(1, 6, tst_v1_1_s_ifspec, le32(1000) + le32(1) + le32(1000) + "abc")), true},
    };
    for (const Row &row : rows) {
        RawConnection c(server.ipc());
        ASSERT_TRUE(c.connected()) << row.what;
        if (row.handshake) {
            ASSERT_EQ(c.handshake(), long(rpc_s_ok)) << row.what;
        }
        ASSERT_TRUE(c.send(row.bytes)) << row.what;
        uint16_t type = 0;
        uint32_t status = 0;
        std::string payload;
        // Either a fault for the call (the connection stays) or a refusal that ends the connection.
        if (c.read(&type, &status, &payload, 6000)) {
            EXPECT_NE(status, 0u) << row.what;
            if (type == 11) {
                EXPECT_TRUE(c.closedByPeer()) << row.what;
            }
        }
    }
    // A frame cut short: the server waits for the rest a bounded time, then ends the connection.
    {
        RawConnection c(server.ipc());
        ASSERT_EQ(c.handshake(), long(rpc_s_ok));
        ASSERT_TRUE(c.send("KNC1" + le16(9) + le16(0) + le32(0) + le32(100) + std::string(10, 'q')));
        EXPECT_TRUE(c.closedByPeer(8000));
    }
    EXPECT_EQ(Count(good.get()), before);
    auto in = buffer("still");
    auto out = std::make_unique<tst_Data32K_t>();
    unsigned32 textLength;
    EXPECT_EQ(Echo(good.get(), tst_v1_1_s_ifspec, "", in.get(), &textLength, out.get()), 5u);
}

TEST_F(NclCall, TimeOutAndCancelEndTheCallAndTheBindingCallsAgain) {
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    Binding b(server.tcp());
    unsigned32 st;
    rpc_mgmt_set_com_timeout(b.get(), 2, &st);
    ASSERT_EQ(st, rpc_s_ok);
    const auto start = Clock::now();
    EXPECT_EQ(raisedBy([&] { Sleep(b.get(), 10000); }), rpc_s_comm_failure);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(took, 2900);
    EXPECT_LE(took, 4000);
    // The binding calls again on a new connection, and the abandoned call's manager was cancelled: it does
    // not sleep out its 10 s.
    EXPECT_TRUE(awaitAlone(b.get(), 5000));

    // A cancel of the waiting thread ends its call with the cancel exception, and the server's call too.
    Binding probe(server.ipc());
    const unsigned32 before = Count(probe.get());
    std::atomic<pid_t> tid{0};
    std::atomic<unsigned32> got{0};
    std::thread waiter([&] {
        Binding w(server.ipc());
        tid = dce_thread_id();
        got = raisedBy([&] { Sleep(w.get(), 5000); });
    });
    ASSERT_TRUE(awaitCalls(probe.get(), before + 1));
    ASSERT_EQ(dce_cancel(tid.load()), 0);
    waiter.join();
    EXPECT_EQ(got.load(), pthread_cancel_e.value);
    EXPECT_TRUE(awaitAlone(probe.get(), 4000));
}

TEST_F(NclCall, ARaisingManagerGivesTheClientAFault) {
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    Binding b(server.ipc());
    volatile bool caught = false;
    TRY {
        Sleep(b.get(), 0, 5);
    }
    CATCH(exc_illaddr_e) {
        caught = true;
    }
    ENDTRY
    EXPECT_TRUE(caught);
    EXPECT_EQ(raisedBy([&] { Sleep(b.get(), 1, 5); }), tst_raised_status);
    // A manager that ends its thread ends only its own call.
    EXPECT_EQ(raisedBy([&] { Sleep(b.get(), 2, 5); }), rpc_s_comm_failure);
    EXPECT_EQ(Sleep(b.get(), 0), 1u);
}

TEST_F(NclCall, TenCallsOnOneBindingUseOneConnection) {
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    for (const std::string &text : {server.ipc(), server.tcp()}) {
        Binding b(text);
        const unsigned32 first = Connections(b.get());
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(Sleep(b.get(), 0), 1u);
        EXPECT_EQ(Connections(b.get()), first) << text;
    }
}

TEST_F(NclCall, AKeptConnectionTheServerClosedIsOpenedAgainAndAGoneServerFailsTheCall) {
    for (const bool ipc : {true, false}) {
        SCOPED_TRACE(ipc ? "ncacn_kova_ipc" : "ncacn_ip_tcp");
        OneCallServer server(ipc, dir.path());
        ASSERT_FALSE(server.binding().empty());
        Binding b(server.binding());
        for (unsigned n = 1; n <= 3; ++n) {
            // Each call finds the connection of the one before closed by the server, and goes out on a new
            // one: the server numbers them.
            volatile unsigned32 got = 0;
            EXPECT_EQ(raisedBy([&] { got = Count(b.get()); }), 0u);
            EXPECT_EQ(got, n);
            ASSERT_TRUE(awaitTrue([&] { return server.closed() == n; }));
        }
        server.stopListening();
        ASSERT_TRUE(awaitTrue([&] { return server.closed() >= 3; }));
        const unsigned32 st = raisedBy([&] { Count(b.get()); });
        EXPECT_TRUE(st == rpc_s_comm_failure || st == rpc_s_connect_rejected) << st;
    }
}

TEST_F(NclCall, SignalsWhileAReplyIsAwaitedLeaveTheCallWhole) {
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    // A handler without SA_RESTART: each signal ends the wait's system call early.
    struct sigaction handler {
    }, old{};
    handler.sa_handler = onTestSignal;
    sigemptyset(&handler.sa_mask);
    ASSERT_EQ(sigaction(SIGWINCH, &handler, &old), 0);
    for (const std::string &text : {server.ipc(), server.tcp()}) {
        Binding b(text);
        EXPECT_EQ(Sleep(b.get(), 0), 1u) << text; // the connection is open before the signals start
        const pthread_t caller = pthread_self();
        std::atomic<bool> done{false};
        std::thread sender([&] {
            while (!done.load()) {
                pthread_kill(caller, SIGWINCH);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const auto start = Clock::now();
        volatile unsigned32 got = 0;
        EXPECT_EQ(raisedBy([&] { got = Sleep(b.get(), 250); }), 0u) << text;
        EXPECT_EQ(got, 1u) << text;
        done = true;
        sender.join();
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250)) << text;
        EXPECT_EQ(Sleep(b.get(), 0), 1u) << text;
    }
    sigaction(SIGWINCH, &old, nullptr);
}
