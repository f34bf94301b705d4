// The IIOP listener's GIOP messages: requests of every version in both byte orders read as the gateway
// reads them, every length inside the message, and the replies a client's ORB reads; mutated messages never
// lead a read past their end.
#include "com/cb/comcb_giop.h"
#include "com/cb/test/giopframe.h"
#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using giopframe::Message;
using giopframe::request;

// The key is 38 bytes long, which is no multiple of 4, so in GIOP 1.0 and 1.1 the operation's
// length after it is reached only over two bytes of padding.
const std::string KEY = std::string(1, '\4') + std::string(37, 'k');

// Request id 42 is the one the first test expects to read back, and the program and the data are
// the arguments of "run" in that order.
std::string run(uint8_t minor, bool little, const std::string &program, const std::string &data) {
    return request(minor, little, 42, KEY, "run").string(program).octets(data).done();
}

// What the reader made of a message; the pointers of q and args point into bytes, which the result keeps (a
// vector's move leaves its storage where it is).
struct Parsed {
    // The start values mark steps that were not reached. The argument reader answers -1 when it
    // refuses, so op starts at -2 to keep "refused" and "never asked" apart.
    int32_t head = -1, request = -1, op = -2;
    ComCB_GiopRequest q;
    ComCB_GatewayArgs args;
    std::vector<uint8_t> message;
};

// Reads in three steps, head, request, arguments, and stops at the first that fails, leaving the
// later results at their start values. The message is copied into p first because the readers hand
// back pointers into the bytes they were given.
Parsed parse(const std::string &m) {
    Parsed p;
    p.message.assign(m.begin(), m.end());
    ComCB_GiopHead h{};
    // The head reader is given no length, so a message shorter than a header must not reach it.
    if (m.size() < COMCB_GIOP_HEADER) return p;
    const uint8_t *bytes = p.message.data();
    p.head = ComCB_GiopReadHead(bytes, &h);
    // The request reader takes the body's length from the head alone. A message whose real length
    // differs from the announced one therefore goes no further, and request stays -1 although head
    // is 0.
    if (p.head != 0 || COMCB_GIOP_HEADER + size_t(h.Size) != m.size()) return p;
    p.request = ComCB_GiopReadRequest(bytes, h, &p.q);
    // A LocateRequest carries no operation, so its op stays -2.
    if (p.request == 0 && h.Type == COMCB_GIOP_REQUEST) p.op = ComCB_GatewayReadArgs(bytes, h, p.q, &p.args);
    return p;
}

TEST(Giop, RequestsOfEveryVersionAndByteOrderAreRead) {
    for (uint8_t minor = 0; minor <= 2; ++minor) {
        for (bool little : {false, true}) {
            SCOPED_TRACE(testing::Message() << "GIOP 1." << int(minor) << (little ? " little" : " big"));
            const Parsed p = parse(run(minor, little, "OBJPGM", std::string(200, 'x')));
            ASSERT_EQ(p.request, 0);
            EXPECT_EQ(p.q.RequestId, 42u);
            EXPECT_TRUE(p.q.ResponseExpected);
            ASSERT_EQ(p.q.KeyLength, KEY.size());
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.q.Key), p.q.KeyLength), KEY);
            EXPECT_STREQ(p.q.Operation, "run");
            ASSERT_EQ(p.op, COMCB_GW_RUN);
            EXPECT_STREQ(p.args.Program, "OBJPGM");
            EXPECT_EQ(p.args.DataLength, 200u);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.args.Data), 200), std::string(200, 'x'));

            // The unit comes before the program and data in "work", otherwise the arguments are
            // those of "run".
            const Parsed work =
                parse(request(minor, little, 1, KEY, "work").u32(77).string("P").octets("ab").done());
            EXPECT_EQ(work.op, COMCB_GW_WORK);
            EXPECT_EQ(work.args.Unit, 77u);
            EXPECT_EQ(parse(request(minor, little, 1, KEY, "commit").u32(9).done()).args.Unit, 9u);
            EXPECT_EQ(parse(request(minor, little, 1, KEY, "begin").done()).op, COMCB_GW_BEGIN);
            const Parsed isA =
                parse(request(minor, little, 1, KEY, "_is_a").string(COMCB_GATEWAY_TYPE_ID).done());
            EXPECT_EQ(isA.op, COMCB_GW_IS_A);
            EXPECT_STREQ(isA.args.TypeId, COMCB_GATEWAY_TYPE_ID);
            // An unknown operation still gives a well-formed request and gets a result of its own;
            // in the gateway test a client calling "launch" is answered with BAD_OPERATION.
            EXPECT_EQ(parse(request(minor, little, 1, KEY, "launch").done()).op, COMCB_GW_UNKNOWN);

            Message locate(minor, COMCB_GIOP_LOCATE, little);
            locate.u32(5);
            // GIOP 1.2 puts an addressing kind before the key, 0 meaning the key itself. The
            // earlier versions have the key's length directly after the request id.
            if (minor == 2) locate.u16(0);
            const Parsed l = parse(locate.octets(KEY).done());
            EXPECT_EQ(l.request, 0);
            EXPECT_EQ(l.q.RequestId, 5u);
            EXPECT_EQ(l.q.KeyLength, KEY.size());
        }
    }
}

TEST(Giop, MessagesThatDoNotParseAreRefused) {
    const std::string good = run(1, true, "OBJPGM", "abc");
    // Changes one header byte of a good message, so only that byte can cause the refusal: 0 is in
    // the magic, 4 and 5 are the version, 6 the flags, 7 the type. Flags of 3 are little-endian
    // (1) plus more fragments (2).
    auto withHead = [&](size_t at, char value) {
        std::string m = good;
        m[at] = value;
        return m;
    };
    // The three numbers tell which step refuses: 1, -1, -2 is the head, 0, 1, -2 the request and
    // 0, 0, -1 the arguments. The huge lengths also probe the arithmetic: the key would start at
    // offset 28, and 28 + 0xFFFFFFF0 wraps to 12 in 32 bits, which would look like a place inside
    // the message.
    const struct {
        const char *what;
        std::string message;
        int32_t head, request, op;
    } cases[] = {
        {"no GIOP magic", withHead(0, 'X'), 1, -1, -2},
        {"GIOP 2.0", withHead(4, 2), 1, -1, -2},
        {"GIOP 1.3", withHead(5, 3), 1, -1, -2},
        {"a fragment flag", withHead(6, 3), 1, -1, -2},
        {"a Fragment message", withHead(7, COMCB_GIOP_FRAGMENT), 1, -1, -2},
        {"an unknown message type", withHead(7, 9), 1, -1, -2},
        {"a body over the limit",
         [] {
             std::string m = Message(2, COMCB_GIOP_REQUEST, true).done();
             // One byte over the limit, announced but not sent: the head alone has to refuse it,
             // before a body of that size is awaited.
             const uint32_t size = COMCB_GIOP_MAX_MESSAGE + 1;
             std::memcpy(&m[8], &size, 4);
             return m;
         }(),
         1, -1, -2},
        {"a service context count past the message",
         Message(1, COMCB_GIOP_REQUEST, true).u32(0x10000000u).done(), 0, 1, -2},
        {"an object key longer than the message",
         Message(1, COMCB_GIOP_REQUEST, true)
             .u32(0)
             .u32(1)
             .octet(1)
             .octet(0)
             .octet(0)
             .octet(0)
             .u32(0xFFFFFFF0u)
             .done(),
         0, 1, -2},
        {"an operation without its NUL",
         Message(0, COMCB_GIOP_REQUEST, false)
             .u32(0)
             .u32(1)
             .octet(1)
             .octets(KEY)
             .octets("run")
             .octets("")
             .done(),
         0, 1, -2},
        {"GIOP 1.2 addressing of an unknown kind",
         Message(2, COMCB_GIOP_REQUEST, true).u32(1).octet(3).octet(0).octet(0).octet(0).u16(7).done(), 0, 1,
         -2},
        {"a program name of nine characters", run(2, true, "OBJPGMXYZ", "abc"), 0, 0, -1},
        {"data longer than the message", request(1, false, 1, KEY, "run").string("OBJPGM").u32(1000).done(),
         0, 0, -1},
        {"a commit without its unit", request(2, true, 1, KEY, "commit").done(), 0, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Parsed p = parse(c.message);
        EXPECT_EQ(p.head, c.head);
        EXPECT_EQ(p.request, c.request);
        EXPECT_EQ(p.op, c.op);
    }
}

// A GIOP 1.2 request addressed by profile is read over, to be answered with the addressing the gateway
// wants.
TEST(Giop, ProfileAddressingIsReadOverAndAnsweredWithTheKeyWanted) {
    // After the id, flags and reserved octets comes addressing kind 1, a profile: its tag 0 and
    // its data "prof". The operation and an empty service context list follow, so reading "run"
    // depends on stepping over the profile correctly.
    const Parsed p = parse(Message(2, COMCB_GIOP_REQUEST, true)
                               .u32(3)
                               .octet(3)
                               .octet(0)
                               .octet(0)
                               .octet(0)
                               .u16(1)
                               .u32(0)
                               .octets("prof")
                               .string("run")
                               .u32(0)
                               .done());
    ASSERT_EQ(p.request, 0);
    EXPECT_FALSE(p.q.KeyAddressed);
    // Takes the request id but no version, since only GIOP 1.2 has a choice of addressing.
    const std::string reply = ComCB_GiopNeedsKey(3);
    ComCB_GiopHead h{};
    ASSERT_EQ(ComCB_GiopReadHead(reinterpret_cast<const uint8_t *>(reply.data()), &h), 0);
    EXPECT_EQ(h.Type, COMCB_GIOP_REPLY);
    EXPECT_EQ(h.Size, reply.size() - COMCB_GIOP_HEADER);
}

// Replies: the head's size is the body's, the body 8-aligned, and the values where a client reads them.
TEST(Giop, RepliesCarryTheirSizeAndStatus) {
    const std::string data = "\x02\x03";
    for (uint8_t minor = 0; minor <= 2; ++minor) {
        SCOPED_TRACE(int(minor));
        const std::string reply =
            ComCB_GiopReply(minor, 42, ComCB_CdrOctets(reinterpret_cast<const uint8_t *>(data.data()), 2));
        ComCB_GiopHead h{};
        ASSERT_EQ(ComCB_GiopReadHead(reinterpret_cast<const uint8_t *>(reply.data()), &h), 0);
        EXPECT_TRUE(h.Little);
        EXPECT_EQ(h.Minor, minor);
        ASSERT_EQ(reply.size(), COMCB_GIOP_HEADER + size_t(h.Size));
        uint32_t words[3];
        std::memcpy(words, reply.data() + 12, sizeof words);
        // GIOP 1.0 and 1.1 begin a reply with the service contexts, then id and status; 1.2 has id
        // and status first and the contexts last.
        if (minor < 2) {
            EXPECT_EQ(words[0], 0u); // no service contexts
            EXPECT_EQ(words[1], 42u);
            EXPECT_EQ(words[2], 0u);
        } else {
            EXPECT_EQ(words[0], 42u);
            EXPECT_EQ(words[1], 0u);
            EXPECT_EQ(words[2], 0u);
        }
        // The 12-byte header and three words end at 24, already a multiple of 8, so the body needs
        // no padding in any version: 4 bytes of length and 2 of data make 30.
        ASSERT_EQ(reply.size(), 24u + 4 + 2);
        // The explicit length 4 keeps the NULs; without it the string would end after its first
        // byte.
        EXPECT_EQ(reply.substr(24), std::string("\x02\0\0\0", 4) + data);
        const std::string abend = ComCB_GiopAbend(minor, 42, "ASRA");
        EXPECT_NE(abend.find("IDL:kova/Gateway/Abend:1.0"), std::string::npos);
        EXPECT_EQ(abend.substr(abend.size() - 5), std::string("ASRA\0", 5));
        EXPECT_EQ(ComCB_GiopBare(minor, COMCB_GIOP_ERROR).size(), COMCB_GIOP_HEADER);
    }
}

// Mutated messages: whatever is accepted lies inside the message.
TEST(Giop, Fuzz) {
    const std::string seeds[] = {
        run(0, false, "OBJPGM", std::string(20, 'a')),
        run(1, true, "OBJPGM", "b"),
        run(2, false, "P", ""),
        request(2, true, 9, KEY, "work").u32(5).string("OBJTS").octets("xyz").done(),
        request(1, false, 9, KEY, "_is_a").string(COMCB_GATEWAY_TYPE_ID).done(),
        Message(2, COMCB_GIOP_LOCATE, true).u32(1).u16(0).octets(KEY).done(),
        Message(2, COMCB_GIOP_REQUEST, false)
            .u32(3)
            .octet(3)
            .octet(0)
            .octet(0)
            .octet(0)
            .u16(2)
            .u32(0)
            .string("X")
            .u32(1)
            .u32(0)
            .octets("profile")
            .string("run")
            .u32(0)
            .done(),
    };
    // A fixed seed draws the same numbers on each run, so a failure can be repeated.
    std::mt19937 random(150);
    for (int i = 0; i < 20000; ++i) {
        // With seven seeds, an odd number, each seed meets both values of the last argument: seed
        // 0 gets false at i = 0 and true at i = 7. An even number of seeds would tie each to one
        // value.
        const std::string m = kovatest::mutate(seeds[size_t(i) % std::size(seeds)], random, i % 2 == 1);
        if (m.size() < COMCB_GIOP_HEADER) continue;
        const auto *bytes = reinterpret_cast<const uint8_t *>(m.data());
        ComCB_GiopHead h{};
        if (ComCB_GiopReadHead(bytes, &h) != 0) continue;
        // Checked before the resize below, which allocates as much as the head announces.
        ASSERT_LE(h.Size, COMCB_GIOP_MAX_MESSAGE);
        // The listener reads exactly the announced size; a shorter mutation is given that many bytes.
        std::string whole = m;
        whole.resize(COMCB_GIOP_HEADER + size_t(h.Size));
        // The pointer still refers to m; the range checks below hold only for pointers into whole,
        // so it is taken anew after the resize.
        bytes = reinterpret_cast<const uint8_t *>(whole.data());
        const uint8_t *end = bytes + whole.size();
        ComCB_GiopRequest q;
        uint32_t id = 0;
        // Called for whatever type the head has, with neither result nor id checked: only the
        // reading itself is exercised.
        ComCB_GiopReadCancel(bytes, h, &id);
        if (ComCB_GiopReadRequest(bytes, h, &q) != 0) continue;
        if (q.Key != nullptr) {
            ASSERT_GE(q.Key, bytes);
            // Equality is allowed because end is one past the last byte, so a key may finish
            // exactly with the message.
            ASSERT_LE(q.Key + q.KeyLength, end);
        }
        // A request without arguments, such as "begin", may have its body start right at the end.
        ASSERT_LE(q.BodyAt, whole.size());
        ASSERT_NE(std::memchr(q.Operation, 0, sizeof q.Operation), nullptr);
        ComCB_GatewayArgs args;
        if (ComCB_GatewayReadArgs(bytes, h, q, &args) < 0) continue;
        if (args.Data != nullptr) {
            ASSERT_GE(args.Data, bytes);
            ASSERT_LE(args.Data + args.DataLength, end);
        }
        // Eight characters is the longest program name accepted; the nine of OBJPGMXYZ are refused
        // above.
        ASSERT_LE(std::strlen(args.Program), 8u);
    }
}

} // namespace
