// The endpoint map: registration and removal, the inquiry types and version options on the local map,
// several registering processes at once, another host's map through the endpoint-map service, and what
// the service and the client do with malformed or hostile peers.
#include "ncl_test.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using ncltest::interfaceRecord;
using ncltest::registerElement;
using ncltest::uc;
using ncltest::uuidOf;

namespace {

// This value also serves below as an object UUID that no element carries, so a match by object has
// to tell it apart from the interface it names.
const char *kTs = "450bc92a-afc8-0000-02c0-36e210000000";
const char *kComrl = "00939856-b996-1cb2-a1d2-10005a4fa441";
const char *kObject = "11111111-2222-3333-4444-555555555555";

// The annotations an inquiry returns, in order, or the status that ended it early.
std::vector<std::string> inquire(const char *epBinding, unsigned32 type, const rpc_if_rep_t *ifSpec,
                                 unsigned32 versOption, const uuid_t *object, unsigned32 *status) {
    // Takes the outcome of the steps the caller doesn't ask about. Only the status of the begin
    // call reaches `*status`.
    unsigned32 st;
    rpc_binding_handle_t b = nullptr;
    rpc_binding_from_string_binding(uc(epBinding), &b, &st);
    EXPECT_EQ(st, rpc_s_ok);
    rpc_if_id_t id{};
    // Without an interface, `id` stays zero and its address is still passed. Those cases use
    // inquiry types that don't select by interface, or a type expected to be refused. `obj` below
    // works the same way.
    if (ifSpec != nullptr) rpc_if_inq_id(ifSpec, &id, &st);
    uuid_t obj = object != nullptr ? *object : uuid_t{};
    rpc_ep_inq_handle_t context = nullptr;
    rpc_mgmt_ep_elt_inq_begin(b, type, &id, versOption, &obj, &context, status);
    // Released before the status is looked at, so the early return doesn't leak it. The loop needs
    // only the context.
    rpc_binding_free(&b, &st);
    std::vector<std::string> seen;
    if (*status != rpc_s_ok) return seen;
    // An inquiry that matches nothing still begins well: the first next call reports the end and
    // the result is empty with an ok status. Any status other than the end of the elements fails
    // the test and also leaves the loop.
    for (;;) {
        rpc_binding_handle_t eb = nullptr;
        unsigned_char_p_t annotation = nullptr;
        rpc_mgmt_ep_elt_inq_next(context, nullptr, &eb, nullptr, &annotation, &st);
        if (st != rpc_s_ok) {
            EXPECT_EQ(st, rpc_s_no_more_elements);
            break;
        }
        EXPECT_NE(eb, nullptr);
        // Copied into a string first, because the annotation is freed on the next line.
        seen.push_back(reinterpret_cast<char *>(annotation));
        rpc_string_free(&annotation, &st);
        rpc_binding_free(&eb, &st);
    }
    rpc_mgmt_ep_elt_inq_done(&context, &st);
    EXPECT_EQ(st, rpc_s_ok);
    EXPECT_EQ(context, nullptr);
    return seen;
}

using Names = std::vector<std::string>;

class LocalMap : public ::testing::Test {
  protected:
    // The order of these registrations matters: the tests compare whole lists, and the inquiry is
    // expected to return elements in the order they were registered. Versions 1.0, 1.2 and 2.0 go
    // in. 1.1 is only asked for, so that the version options have a gap to decide on.
    void SetUp() override {
        ASSERT_EQ(registerElement(ts10, "ncacn_ip_tcp:127.0.0.2[4001]", "ts 1.0"), rpc_s_ok);
        ASSERT_EQ(registerElement(ts12, "ncacn_ip_tcp:127.0.0.2[4002]", "ts 1.2"), rpc_s_ok);
        ASSERT_EQ(registerElement(ts20, "ncacn_ip_tcp:127.0.0.2[4003]", "ts 2.0"), rpc_s_ok);
        const uuid_t object = uuidOf(kObject);
        ASSERT_EQ(registerElement(comrl11, "ncacn_kova_ipc:[r1]", "comrl with object", &object), rpc_s_ok);
    }
    // Declared first, so it exists before SetUp registers anything and goes last.
    ncltest::RuntimeDir dir;
    rpc_if_rep_t ts10 = interfaceRecord(kTs, 1, 0), ts11 = interfaceRecord(kTs, 1, 1),
                 ts12 = interfaceRecord(kTs, 1, 2), ts20 = interfaceRecord(kTs, 2, 0),
                 comrl11 = interfaceRecord(kComrl, 1, 1);
};

TEST_F(LocalMap, InquiryTypesAndVersionOptionsSelectTheirElements) {
    const uuid_t object = uuidOf(kObject), other = uuidOf(kTs);
    struct Case {
        // By interface uses only `ifSpec` and `vers`, by object only `object`, and by both needs
        // all three to match. The last row has the right interface with the wrong object and so
        // expects nothing.
        unsigned32 type;
        const rpc_if_rep_t *ifSpec;
        // Asked with 1.1, compatible wants the same major and at least that minor (1.2), major
        // only ignores the minor (1.0 and 1.2), and up to takes nothing newer (1.0). Asked with
        // 1.0, compatible also finds 1.2, while all ignores the version and adds 2.0.
        unsigned32 vers;
        const uuid_t *object;
        Names expected;
    } cases[] = {
        {rpc_c_ep_all_elts, nullptr, 0, nullptr, {"ts 1.0", "ts 1.2", "ts 2.0", "comrl with object"}},
        {rpc_c_ep_match_by_if, &ts11, rpc_c_vers_compatible, nullptr, {"ts 1.2"}},
        {rpc_c_ep_match_by_if, &ts10, rpc_c_vers_compatible, nullptr, {"ts 1.0", "ts 1.2"}},
        {rpc_c_ep_match_by_if, &ts12, rpc_c_vers_exact, nullptr, {"ts 1.2"}},
        {rpc_c_ep_match_by_if, &ts11, rpc_c_vers_major_only, nullptr, {"ts 1.0", "ts 1.2"}},
        {rpc_c_ep_match_by_if, &ts11, rpc_c_vers_upto, nullptr, {"ts 1.0"}},
        {rpc_c_ep_match_by_if, &ts10, rpc_c_vers_all, nullptr, {"ts 1.0", "ts 1.2", "ts 2.0"}},
        {rpc_c_ep_match_by_obj, nullptr, 0, &object, {"comrl with object"}},
        {rpc_c_ep_match_by_both, &comrl11, rpc_c_vers_compatible, &object, {"comrl with object"}},
        {rpc_c_ep_match_by_both, &comrl11, rpc_c_vers_compatible, &other, {}},
    };
    for (const Case &c : cases) {
        unsigned32 st;
        EXPECT_EQ(inquire("ncacn_ip_tcp:", c.type, c.ifSpec, c.vers, c.object, &st), c.expected)
            << "type " << c.type << " vers " << c.vers;
        EXPECT_EQ(st, rpc_s_ok);
    }
    unsigned32 st;
    // One argument is wrong at a time: here the type, with a valid version option, then the option
    // with a valid type. Each refusal can then have only one cause.
    inquire("ncacn_ip_tcp:", 7, &ts10, rpc_c_vers_all, nullptr, &st);
    EXPECT_EQ(st, rpc_s_invalid_inquiry_type);
    inquire("ncacn_ip_tcp:", rpc_c_ep_match_by_if, &ts10, 9, nullptr, &st);
    EXPECT_EQ(st, rpc_s_invalid_vers_option);
}

TEST_F(LocalMap, SameElementIsReplacedAndRemovalNeedsAnElement) {
    // Same interface, binding and absent object as the element from SetUp, with only the
    // annotation changed. The exact inquiry must then return one name, not two.
    ASSERT_EQ(registerElement(ts10, "ncacn_ip_tcp:127.0.0.2[4001]", "ts 1.0 again"), rpc_s_ok);
    unsigned32 st;
    EXPECT_EQ(inquire("ncacn_ip_tcp:", rpc_c_ep_match_by_if, &ts10, rpc_c_vers_exact, nullptr, &st),
              Names{"ts 1.0 again"});

    // On the heap because rpc_binding_vector_free below releases the vector together with its
    // handle. The type has room for one binding, which is all this test needs.
    auto *vec = static_cast<rpc_binding_vector_t *>(malloc(sizeof(rpc_binding_vector_t)));
    vec->count = 1;
    rpc_binding_from_string_binding(uc("ncacn_ip_tcp:127.0.0.2[4001]"), &vec->binding_h[0], &st);
    rpc_ep_unregister(&ts10, vec, nullptr, &st);
    EXPECT_EQ(st, rpc_s_ok);
    // The same call again: the element is gone by now, so this must be reported rather than pass
    // silently.
    rpc_ep_unregister(&ts10, vec, nullptr, &st);
    EXPECT_EQ(st, rpc_s_not_registered);
    rpc_binding_vector_free(&vec, &st);
    EXPECT_EQ(inquire("ncacn_ip_tcp:", rpc_c_ep_match_by_if, &ts10, rpc_c_vers_exact, nullptr, &st), Names{});
}

TEST_F(LocalMap, BadRegistrationsAreRefusedAndLeaveTheMapAlone) {
    // One character over the limit, the shortest annotation that must be refused.
    const std::string longAnnotation(NCL_ANNOTATION_MAX + 1, 'a');
    EXPECT_EQ(registerElement(ts10, "ncacn_ip_tcp:h[1]", longAnnotation.c_str()), rpc_s_string_too_long);
    unsigned32 st;
    rpc_ep_register(&ts10, nullptr, nullptr, uc("x"), &st);
    EXPECT_EQ(st, rpc_s_no_bindings);
    // Still the four from SetUp. The refused binding `h[1]` is not among theirs, so had it been
    // stored it would show up as a fifth element rather than replace one.
    EXPECT_EQ(inquire("ncacn_ip_tcp:", rpc_c_ep_all_elts, nullptr, 0, nullptr, &st).size(), 4u);
    rpc_ep_inq_handle_t context = nullptr;
    rpc_mgmt_ep_elt_inq_next(context, nullptr, nullptr, nullptr, nullptr, &st);
    EXPECT_EQ(st, rpc_s_invalid_inquiry_context);
}

TEST(EndpointMapDirectory, OneOpenToOthersIsRefused) {
    ncltest::RuntimeDir dir;
    // chmod isn't subject to the umask, so the directory really is open to everybody here. Writing
    // and reading the map must both refuse it.
    chmod(dir.path().c_str(), 0777);
    const rpc_if_rep_t ts = interfaceRecord(kTs, 1, 0);
    EXPECT_EQ(registerElement(ts, "ncacn_ip_tcp:h[1]", "x"), rpc_s_ep_map_unsafe);
    unsigned32 st;
    inquire("ncacn_ip_tcp:", rpc_c_ep_all_elts, nullptr, 0, nullptr, &st);
    EXPECT_EQ(st, rpc_s_ep_map_unsafe);
    // Closed again before the next step, which makes its directory inside this one.
    chmod(dir.path().c_str(), 0700);
    // A missing directory is made, closed to others.
    const std::string fresh = dir.path() + "/fresh";
    ncltest::withMapDir(fresh, [&] { EXPECT_EQ(registerElement(ts, "ncacn_ip_tcp:h[1]", "x"), rpc_s_ok); });
    struct stat sb;
    ASSERT_EQ(stat(fresh.c_str(), &sb), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
}

// Without KOVA_EPMAP_DIR the map lives in the user's runtime directory, else under the host state base (the
// data path's temporary directory): never in a shared directory whose name another user could take first.
TEST(EndpointMapDirectory, DefaultIsTheUsersRuntimeDirectoryElseUnderTheHostStateBase) {
    ncltest::RuntimeDir dir;
    const char *oldRuntime = getenv("XDG_RUNTIME_DIR");
    // Copied, since the pointer from getenv may no longer be valid once setenv has changed the
    // variable.
    const std::string savedRuntime = oldRuntime != nullptr ? oldRuntime : "";
    // This variable takes precedence over both defaults, so it has to be gone before either can be
    // seen.
    unsetenv("KOVA_EPMAP_DIR");
    const rpc_if_rep_t ts = interfaceRecord(kTs, 1, 0);
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(registerElement(ts, "ncacn_ip_tcp:h[1]", "x"), rpc_s_ok);
    struct stat sb;
    EXPECT_EQ(stat((dir.path() + "/kova-epmap/epmap").c_str(), &sb), 0);
    // With the runtime directory unset as well, the next registration has to fall through to the
    // state base.
    unsetenv("XDG_RUNTIME_DIR");
    const std::string base = dir.makeSub("kova_tmp");
    ncl_set_host_state_base(base.c_str());
    EXPECT_EQ(registerElement(ts, "ncacn_ip_tcp:h[1]", "x"), rpc_s_ok);
    // The effective user id is part of the name, so for user 1000 the directory is
    // `kova-epmap-1000` and users sharing the base don't collide.
    const std::string own = base + "/kova-epmap-" + std::to_string(geteuid());
    ASSERT_EQ(stat(own.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    EXPECT_EQ(stat((own + "/epmap").c_str(), &sb), 0);
    // The base is process-wide state, so it must not keep pointing into this test's directory.
    ncl_set_host_state_base("/var/kova_tmp");
    if (oldRuntime != nullptr) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
}

TEST(EndpointMapWriters, RegistrationsOfSeveralProcessesAllLand) {
    ncltest::RuntimeDir dir;
    const rpc_if_rep_t ts = interfaceRecord(kTs, 1, 0);
    std::vector<pid_t> children;
    // Each child registers its own ports, 5000 to 5024 for the first and 5300 to 5324 for the
    // last. They must not overlap, because an equal element replaces the earlier one and the total
    // would fall below 4 * 25 = 100.
    for (int p = 0; p < 4; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < 25; ++i) {
                const std::string binding =
                    "ncacn_ip_tcp:127.0.0.2[" + std::to_string(5000 + p * 100 + i) + "]";
                // _exit ends the child without running destructors or the rest of the test
                // program. A plain return would let the child clean up the directory object it
                // shares with its parent and carry on with the tests.
                if (registerElement(ts, binding.c_str(), "writer") != rpc_s_ok) _exit(1);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    // All the writers are waited for before the map is counted. An exit code of 1 means that a
    // registration was refused.
    for (pid_t pid : children) {
        int status;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    unsigned32 st;
    EXPECT_EQ(inquire("ncacn_ip_tcp:", rpc_c_ep_all_elts, nullptr, 0, nullptr, &st).size(), 100u);
}

// Another host: a second map behind the endpoint-map service on a loopback address.
class RemoteMap : public ::testing::Test {
  protected:
    // The service member is already constructed when this runs, so these elements are registered
    // after it was started and it has to find them all the same.
    void SetUp() override {
        ncltest::withMapDir(remoteDir, [&] {
            ASSERT_EQ(registerElement(ts10, "ncacn_ip_tcp:127.0.0.2[4001]", "remote ts"), rpc_s_ok);
            ASSERT_EQ(registerElement(comrl, "ncacn_kova_ipc:[r]", "remote comrl"), rpc_s_ok);
        });
        ASSERT_TRUE(service.running());
        epBinding = "ncacn_ip_tcp:127.0.0.2[" + std::to_string(service.port()) + "]";
    }
    // The order of these members matters: `remoteDir` is made inside `dir`, and `service` takes
    // both in its constructor. They are destroyed in reverse, the service before the directories.
    ncltest::RuntimeDir dir;
    std::string remoteDir = dir.makeSub("remote");
    // Port "0" leaves the choice to the system, so the tests ask `service.port()` for the real
    // one.
    ncltest::Service service{remoteDir, "127.0.0.2", "0", dir.path() + "/svc.sock"};
    std::string epBinding;
    rpc_if_rep_t ts10 = interfaceRecord(kTs, 1, 0), comrl = interfaceRecord(kComrl, 1, 1);
};

TEST_F(RemoteMap, InquiryReadsTheOtherHostsMapNotTheLocalOne) {
    // The same interface as in the remote map under another annotation, so an answer from the
    // wrong map would show in the name.
    ASSERT_EQ(registerElement(ts10, "ncacn_kova_ipc:[local]", "local ts"), rpc_s_ok);
    unsigned32 st;
    EXPECT_EQ(inquire(epBinding.c_str(), rpc_c_ep_match_by_if, &ts10, rpc_c_vers_compatible, nullptr, &st),
              Names{"remote ts"});
    EXPECT_EQ(st, rpc_s_ok);
    EXPECT_EQ(inquire(epBinding.c_str(), rpc_c_ep_all_elts, nullptr, 0, nullptr, &st),
              (Names{"remote ts", "remote comrl"}));
    // Without an endpoint the service's port comes from KOVA_EPMAP_PORT.
    setenv("KOVA_EPMAP_PORT", std::to_string(service.port()).c_str(), 1);
    EXPECT_EQ(inquire("ncacn_ip_tcp:127.0.0.2", rpc_c_ep_all_elts, nullptr, 0, nullptr, &st).size(), 2u);
    unsetenv("KOVA_EPMAP_PORT");
    inquire(epBinding.c_str(), 7, nullptr, 0, nullptr, &st);
    EXPECT_EQ(st, rpc_s_invalid_inquiry_type);
}

TEST_F(RemoteMap, ListeningIsAskedOfTheServerAtTheBinding) {
    // The last row takes the port next to the service's, stepping down from 65535 because 65536 is
    // not a port. Every binding here must parse, so a refusal comes from the listening call
    // itself.
    struct Case {
        std::string binding;
        boolean32 listening;
        unsigned32 status;
    } cases[] = {
        {epBinding, 1, rpc_s_ok},
        {"ncacn_kova_ipc:[" + dir.path() + "/svc.sock]", 1, rpc_s_ok},
        {"ncacn_kova_ipc:[" + dir.path() + "/nobody.sock]", 0, rpc_s_connect_rejected},
        {"ncacn_kova_ipc:otherhost[x]", 0, rpc_s_invalid_net_addr},
        {"ncacn_ip_tcp:127.0.0.2", 0, rpc_s_endpoint_not_found},
        {"ncacn_ip_tcp:127.0.0.2[" + std::to_string(service.port() == 65535 ? 65534 : service.port() + 1) +
             "]",
         0, rpc_s_connect_rejected},
    };
    for (const Case &c : cases) {
        unsigned32 st;
        rpc_binding_handle_t b = nullptr;
        rpc_binding_from_string_binding(uc(c.binding.c_str()), &b, &st);
        ASSERT_EQ(st, rpc_s_ok) << c.binding;
        EXPECT_EQ(rpc_mgmt_is_server_listening(b, &st), c.listening) << c.binding;
        EXPECT_EQ(st, c.status) << c.binding;
        rpc_binding_free(&b, &st);
    }
}

// The caller owns the descriptor and closes it.
int connectTo(unsigned port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.2", &addr.sin_addr);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // A service that never answers or closes ends the read after ten seconds instead of hanging
    // the test.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends raw bytes and returns what the service answers before it closes the connection.
std::string rawExchange(unsigned port, const std::string &bytes) {
    const int fd = connectTo(port);
    // The service may close early on bad input. MSG_NOSIGNAL turns the resulting SIGPIPE, which
    // would end the test process, into an error.
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Closes only the sending side: the service sees the end of the input, which the cut-short
    // request depends on, and its answer can still be read.
    shutdown(fd, SHUT_WR);
    std::string answer;
    char buf[512];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        answer.append(buf, size_t(n));
    close(fd);
    return answer;
}

// Builds a 16-byte frame header: four bytes of magic, the type, three zero bytes, a zero status at
// offset 8 and the body length at offset 12, lowest byte first. A length of 40 gives 28 00 00 00
// in hex.
std::string header(uint16_t type, uint32_t length) {
    std::string h("KNC1", 4);
    h.push_back(char(type));
    h.push_back(0);
    h.append(2, '\0');
    h.append(4, '\0');
    for (int i = 0; i < 4; ++i)
        h.push_back(char((length >> (8 * i)) & 0xFF));
    return h;
}

uint32_t statusOf(const std::string &reply) {
    // An answer shorter than a header has no status. The value returned instead differs from the
    // status the tests expect, so a missing reply fails them.
    if (reply.size() < 16) return 0xFFFFFFFF;
    uint32_t v;
    std::memcpy(&v, reply.data() + 8, 4);
    return v;
}

TEST_F(RemoteMap, MalformedRequestsEndTheirConnectionAndTheServiceGoesOn) {
    // Input that can't be read as a whole frame gets no answer, only the end of the connection.
    // The complete frames further down, with a bad size or type, get a reply carrying a status.
    EXPECT_EQ(rawExchange(service.port(), "GET / HTTP/1.0\r\n\r\n"), ""); // not a frame
    EXPECT_EQ(rawExchange(service.port(), header(3, 0x7FFFFFFF)), "");    // a length past every limit
    EXPECT_EQ(rawExchange(service.port(), header(3, 40) + std::string(10, 'x')), ""); // cut short
    EXPECT_EQ(statusOf(rawExchange(service.port(), header(3, 5) + "12345")),
              rpc_s_protocol_error);                                                      // wrong size
    EXPECT_EQ(statusOf(rawExchange(service.port(), header(9, 0))), rpc_s_protocol_error); // unknown request
    // A client that connects and sends nothing holds only its own connection.
    const int idle = connectTo(service.port());
    unsigned32 st;
    EXPECT_EQ(inquire(epBinding.c_str(), rpc_c_ep_all_elts, nullptr, 0, nullptr, &st).size(), 2u);
    EXPECT_EQ(st, rpc_s_ok);
    // Kept open until after the inquiry, which has to succeed while this connection is still
    // pending.
    close(idle);
}

TEST(RemoteMapPeer, AHostWithoutServiceOrWithAHostileOneGivesAStatus) {
    ncltest::RuntimeDir dir;
    unsigned32 st;
    // Nothing listens on this loopback port.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.3", &addr.sin_addr);
    // The port is zero here, so the system picks a free one. Binding without listening reserves it
    // while connections to it are refused.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &len);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    const std::string closed = "ncacn_ip_tcp:127.0.0.3[" + port + "]";
    inquire(closed.c_str(), rpc_c_ep_all_elts, nullptr, 0, nullptr, &st);
    EXPECT_EQ(st, rpc_s_connect_rejected);

    // A peer that claims a reply far beyond the limit is refused without reading it.
    ASSERT_EQ(listen(probe, 4), 0);
    // The peer needs its own thread because the inquiry below blocks until it is answered. The
    // socket listens before the thread starts, so a connection can queue even if accept comes
    // later.
    std::thread peer([&] {
        const int fd = accept(probe, nullptr, nullptr);
        char request[64];
        recv(fd, request, sizeof request, 0);
        // A header alone, claiming a body of 0x40000000 bytes (1 GiB) that is never sent. The
        // client has to decide from the length field.
        const std::string h = header(4, 0x40000000);
        send(fd, h.data(), h.size(), MSG_NOSIGNAL);
        close(fd);
    });
    inquire(closed.c_str(), rpc_c_ep_all_elts, nullptr, 0, nullptr, &st);
    EXPECT_EQ(st, rpc_s_protocol_error);
    // Joined before the socket is closed, since the thread uses `probe` by reference.
    peer.join();
    close(probe);
}

} // namespace
