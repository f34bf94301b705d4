// The IIOP listener kovacb of a real region: a client of a real ORB (omniORB) reads the region's gateway
// reference and runs C programs through the gateway object in the IIOP mirror, single calls and units of
// work that commit or abort; an abend comes back as the gateway's exception. A client speaking GIOP by hand
// shows that a malformed message ends only its own connection and that a peer's connections are limited.
#include "com/cb/test/giopframe.h"
#include "com/cb/test/langtree.h"
#include "test/support/kovatest.h"
#include "test/support/queuekinds.h"
#include "test/support/tcppartner.h"

#include <gtest/gtest.h>

#ifdef KOVA_HAVE_OMNIORB
#include "kova_gateway.hh"
#endif

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

class Gateway : public kovatest::QueueKindRegion {
  protected:
    void SetUp() override {
        QueueKindRegion::SetUp();
        if (HasFatalFailure()) return;
        port_ = kovatest::freeTcpPort();
        addPrograms(KOVA_COMCB_PROGRAMS);
        addStanza("TD", kovatest::transactionStanza("CIOD", "KJWMIRS"));
        addStanza("TSD", kovatest::recoverableTSStanza("CBQ"));
        addStanza("LD", kovatest::listenerStanza("IIOPL", "IIOP", 1, port_));
    }
    void start() {
        const std::string tree = installTreeWithLanguages(region_.dataPath() + "/install");
        startOn("", true,
                {"IIOPGroupUUID=kovagw", "IIOPGroupHost=127.0.0.1", "IIOPGroupPort=" + std::to_string(port_)},
                {{"KOVAPATH", tree}});
        ASSERT_TRUE(running()) << console();
        ASSERT_TRUE(consoleLine({"QMV115120I", "IIOPL", "127.0.0.1:" + std::to_string(port_)})) << console();
        ASSERT_EQ(reference().rfind("IOR:", 0), 0u) << dir() << "\n" << console();
    }
    // The reference the listener published in the region's directory.
    std::string reference() const {
        std::string ior = kovatest::readFile(dir() + "/gateway.ior");
        while (!ior.empty() && ior.back() == '\n')
            ior.pop_back();
        return ior;
    }
    // The gateway's object key: the end of the reference's only profile, which has no components.
    std::string objectKey() const {
        const std::string hex = reference().substr(4);
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return bytes.size() >= 38 ? bytes.substr(bytes.size() - 38) : "";
    }
    int connectToListener() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(uint16_t(port_));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
        return fd;
    }
    int port_ = 0;
};

// The next message from the listener within 30 s: "" when the connection closed first.
std::string receive(int fd) {
    std::string m;
    size_t want = COMCB_GIOP_HEADER;
    while (m.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) return "";
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, want - m.size()), 0);
        if (n <= 0) return "";
        m.append(buffer, size_t(n));
        if (m.size() == COMCB_GIOP_HEADER) {
            uint32_t size = 0;
            std::memcpy(&size, m.data() + 8, 4); // the listener writes little-endian
            want += size;
        }
    }
    return m;
}

bool closedByListener(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return false;
    char c;
    return recv(fd, &c, 1, 0) <= 0;
}

uint32_t word(const std::string &m, size_t at) {
    uint32_t w = 0;
    if (at + 4 <= m.size()) std::memcpy(&w, m.data() + at, 4);
    return w;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Gateway, testing::Values(kovatest::QueueKind::Relational),
                         kovatest::queueKindName);

// A client speaking GIOP 1.2 by hand: its calls are answered on its connection while a malformed message,
// a fragment and another peer's connection over the limit each end only their own connection.
TEST_P(Gateway, AMalformedMessageEndsOnlyItsConnection) {
    start();
    if (HasFatalFailure()) return;
    const std::string key = objectKey();
    ASSERT_EQ(key.size(), 38u) << reference();
    const int client = connectToListener();
    auto call = [&](uint32_t id, const std::string &k, const std::string &op, const std::string &program,
                    const std::string &data) {
        const std::string m =
            giopframe::request(2, id % 2 == 0, id, k, op).string(program).octets(data).done();
        EXPECT_EQ(send(client, m.data(), m.size(), MSG_NOSIGNAL), ssize_t(m.size()));
        return receive(client);
    };
    std::string reply = call(1, key, "run", "OBJPGM", "abc");
    ASSERT_GE(reply.size(), 31u);
    EXPECT_EQ(reply[7], char(COMCB_GIOP_REPLY));
    EXPECT_EQ(word(reply, 12), 1u); // request id
    EXPECT_EQ(word(reply, 16), 0u); // NO_EXCEPTION
    EXPECT_EQ(word(reply, 24), 3u);
    EXPECT_EQ(reply.substr(28), "bcd");

    const struct {
        const char *what;
        std::string message;
    } bad[] = {
        {"no GIOP message", "GIOX this is not GIOP at all"},
        {"a fragment",
         [&] {
             std::string m = giopframe::request(1, true, 3, key, "run").string("OBJPGM").octets("x").done();
             m[6] |= 2;
             return m;
         }()},
        {"a request that does not parse", giopframe::Message(2, COMCB_GIOP_REQUEST, true).u32(5).done()},
        {"a reply sent to the server",
         giopframe::Message(1, COMCB_GIOP_REPLY, true).u32(0).u32(1).u32(0).done()},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.what);
        const int fd = connectToListener();
        ASSERT_EQ(send(fd, b.message.data(), b.message.size(), MSG_NOSIGNAL), ssize_t(b.message.size()));
        const std::string answer = receive(fd);
        ASSERT_EQ(answer.size(), COMCB_GIOP_HEADER);
        EXPECT_EQ(answer[7], char(COMCB_GIOP_ERROR));
        EXPECT_TRUE(closedByListener(fd));
        close(fd);
    }

    // A message that does not come whole: its connection is closed once its time is up, without an answer.
    const int slow = connectToListener();
    const std::string part = giopframe::request(2, true, 4, key, "run").string("OBJPGM").octets("abc").done();
    ASSERT_EQ(send(slow, part.data(), part.size() - 2, MSG_NOSIGNAL), ssize_t(part.size() - 2));
    EXPECT_TRUE(closedByListener(slow));
    close(slow);

    // Other answers on the same connection: the object located, a wrong key and an unknown operation.
    const std::string locate =
        giopframe::Message(2, COMCB_GIOP_LOCATE, false).u32(7).u16(0).octets(key).done();
    ASSERT_EQ(send(client, locate.data(), locate.size(), MSG_NOSIGNAL), ssize_t(locate.size()));
    reply = receive(client);
    EXPECT_EQ(reply[7], char(COMCB_GIOP_LOCATE_REPLY));
    EXPECT_EQ(word(reply, 16), 1u); // OBJECT_HERE
    reply = call(8, std::string(38, 'w'), "run", "OBJPGM", "abc");
    EXPECT_EQ(word(reply, 16), 2u); // SYSTEM_EXCEPTION
    EXPECT_NE(reply.find("OBJECT_NOT_EXIST"), std::string::npos);
    reply = call(9, key, "launch", "OBJPGM", "");
    EXPECT_NE(reply.find("BAD_OPERATION"), std::string::npos);
    reply = call(10, key, "run", "IIOPA", "");
    EXPECT_EQ(word(reply, 16), 1u); // USER_EXCEPTION
    EXPECT_NE(reply.find("CBAB"), std::string::npos);

    // A peer holds 16 connections at most: the 17th is closed at once, the others still served.
    std::vector<int> more;
    for (int i = 0; i < 15; ++i)
        more.push_back(connectToListener());
    const int over = connectToListener();
    EXPECT_TRUE(closedByListener(over));
    close(over);
    reply = call(11, key, "run", "OBJPGM", "x");
    EXPECT_EQ(reply.substr(reply.size() - 1), "y");
    for (int fd : more)
        close(fd);
    close(client);
    EXPECT_TRUE(consoleLine({"QMV115122W", "IIOPL"})) << console();
    EXPECT_TRUE(running()) << console();
}

#ifdef KOVA_HAVE_OMNIORB

class Orb {
  public:
    Orb() {
        int argc = 3;
        char name[] = "test_comcb", option[] = "-ORBmaxGIOPConnectionPerServer", value[] = "8";
        char *argv[] = {name, option, value, nullptr};
        orb_ = CORBA::ORB_init(argc, argv);
    }
    ~Orb() { orb_->destroy(); }
    kova::Gateway_ptr gateway(const std::string &ior) {
        CORBA::Object_var object = orb_->string_to_object(ior.c_str());
        return kova::Gateway::_narrow(object);
    }

  private:
    CORBA::ORB_var orb_;
};

kova::Data octets(const std::string &bytes) {
    kova::Data d;
    d.length(CORBA::ULong(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i)
        d[CORBA::ULong(i)] = CORBA::Octet(bytes[i]);
    return d;
}

std::string bytes(const kova::Data &d) {
    std::string s;
    for (CORBA::ULong i = 0; i < d.length(); ++i)
        s.push_back(char(d[i]));
    return s;
}

// The abend code of a call's Abend exception, "" when the call returned.
template <class Call> std::string abendOf(Call call) {
    try {
        call();
    } catch (const kova::Gateway::Abend &e) {
        return static_cast<const char *>(e.code);
    }
    return "";
}

// A real ORB's client: the gateway narrowed by the listener's _is_a, a C program run with 200 bytes, its
// abend and a missing program as the Abend exception, and units of work whose abort rolls back the queue
// item their program wrote and whose commit keeps it.
TEST_P(Gateway, ARealORBRunsProgramsThroughTheGateway) {
    start();
    if (HasFatalFailure()) return;
    Orb orb;
    kova::Gateway_var gw = orb.gateway(reference());
    ASSERT_FALSE(CORBA::is_nil(gw)) << reference();

    std::string sent, expected;
    for (int i = 0; i < 200; ++i) {
        sent.push_back(char(i));
        expected.push_back(char(i + 1));
    }
    kova::Data_var back = gw->run("OBJPGM", octets(sent));
    EXPECT_EQ(bytes(back.in()), expected);
    EXPECT_EQ(abendOf([&] { kova::Data_var d = gw->run("IIOPA", octets("")); }), "CBAB");
    EXPECT_EQ(abendOf([&] { kova::Data_var d = gw->run("NOSUCH", octets("")); }), "AEI0");

    // An aborted unit of work, then a committed one: one queue item stays.
    CORBA::ULong unit = gw->begin();
    kova::Data_var d = gw->work(unit, "OBJTS", octets(""));
    gw->abort(unit);
    unit = gw->begin();
    d = gw->work(unit, "OBJTS", octets(""));
    d = gw->work(unit, "OBJTS", octets(""));
    EXPECT_TRUE(gw->commit(unit));
    d = gw->run("OBJTS", octets("??"));
    ASSERT_EQ(d->length(), 2u);
    EXPECT_EQ(int(d[0]), 2) << "the committed unit's two items";
    // A unit that ended, and one never begun, take no more calls.
    EXPECT_THROW(gw->commit(unit), CORBA::BAD_INV_ORDER);
    EXPECT_THROW(gw->work(12345, "OBJPGM", octets("")), CORBA::BAD_INV_ORDER);
    // An abend inside a unit of work is answered and the unit goes on.
    unit = gw->begin();
    EXPECT_EQ(abendOf([&] { kova::Data_var a = gw->work(unit, "IIOPA", octets("")); }), "CBAB");
    d = gw->work(unit, "OBJPGM", octets("a"));
    EXPECT_EQ(bytes(d.in()), "b");
    gw->abort(unit);
    EXPECT_TRUE(running()) << console();
}

// Eight clients for 30 s: every call answered once, with its own data.
TEST_P(Gateway, EightClientsAreEachAnsweredWithTheirOwnData) {
    start();
    if (HasFatalFailure()) return;
    Orb orb;
    const std::string ior = reference();
    std::atomic<int> calls{0}, wrong{0};
    std::vector<std::thread> clients;
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&, c] {
            kova::Gateway_var gw = orb.gateway(ior);
            for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
                const std::string mine = "client " + std::to_string(c) + " call " + std::to_string(i);
                std::string expected;
                for (char ch : mine)
                    expected.push_back(char(ch + 1));
                try {
                    kova::Data_var back = gw->run("OBJPGM", octets(mine));
                    if (bytes(back.in()) != expected) ++wrong;
                } catch (const CORBA::Exception &) {
                    ++wrong;
                }
                ++calls;
            }
        });
    }
    for (std::thread &t : clients)
        t.join();
    EXPECT_EQ(wrong.load(), 0) << calls.load() << " calls";
    EXPECT_GE(calls.load(), 8);
    EXPECT_TRUE(running()) << console();
}

#endif

} // namespace
