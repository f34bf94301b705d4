// The TCP/IP flows' bytes, the region area's session ids and net names. The readers take what a partner
// sent: a bounded fuzz run damages attaches, PIP data, segments and FMH-7s of every shape, and no reader may
// read past the bytes it was given.
#include "com/ip/comip.h"
#include "com/ip/comip_flows.h"
#include "com/ip/comip_session.h"
#include "com/ip/src/comip_listener.h"
#include "com/su/test/comsu_xp_test.h"
#include "sup/os/supos_icnv.h"

#include <arpa/inet.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Fixture for the tests that draw session ids or build attaches: the ids live in the region's
// area, and an attach's names cross between ASCII and EBCDIC. The plain TEST cases, for net names,
// GDS records and headers, work on local buffers alone and need none of this.
class ComIPFlows : public xptest::XPRegion {
  protected:
    // The base region comes up first and the converters last. A failed converter start is fatal
    // here, because attaches built without it could not be compared with their EBCDIC bytes.
    void SetUp() override {
        XPRegion::SetUp();
        SupOS_IcnvInit();
        ComIP_Initialise();
        ASSERT_EQ(ComSU_ConvertA2EInit(), QMV_OK);
    }
    // Runs in reverse order of SetUp, so each test gives back its converters before the region
    // beneath them goes.
    void TearDown() override {
        ComSU_ConvertEnd(); // a process has few converters
        XPRegion::TearDown();
    }
};

// An attach with a user and password (security kind 3).
ComIP_Attach attachOf(const char *tpn, uint8_t sync, const char *user, const char *password) {
    // Zeroing first leaves the fields not set here empty. The strcpy calls below have no bound, so
    // callers must pass strings that fit the fields.
    ComIP_Attach a{};
    std::strcpy(a.Tpn, tpn);
    a.SyncLevel = sync;
    a.SecurityKind = COMIP_SECURITY_PASSWORD;
    std::strcpy(a.UserId, user);
    std::strcpy(a.Password, password);
    return a;
}

// Values must lie within 0 to 255, since the narrowing to uint8_t drops higher bits.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    return std::vector<uint8_t>(list.begin(), list.end());
}

} // namespace

TEST(ComIPNetName, AddressAndLowNineBitsOfThePortInBase36) {
    struct Row {
        const char *address;
        uint16_t port;
        const char *name;
    } rows[] = {{"127.0.0.1", 1435, "HMA7SWPN"},
                {"127.0.0.1", 1947, "HMA7SWPN"}, // 1947 = 1435 + 512
                {"255.255.255.255", 65535, "ZIK0ZJSF"},
                {"0.0.0.0", 0, "00000000"}};
    for (const Row &r : rows) {
        in_addr a{};
        ASSERT_EQ(inet_pton(AF_INET, r.address, &a), 1);
        // Eight digits and the terminating null. The address and port go in as network-order
        // values, as a socket address holds them.
        char name[9];
        EXPECT_STREQ(ComIP_GetNetName(a.s_addr, htons(r.port), name), r.name) << r.address << ":" << r.port;
    }
}

TEST_F(ComIPFlows, SessionIdsRunPerConnectionFromOneAndWrapToZero) {
    // A value that no draw below yields, so an id left unwritten would show.
    uint32_t id = 99;
    ASSERT_EQ(ComIP_AllocateSessionID(500, 7, &id), 0u);
    EXPECT_EQ(id, 1u);
    ASSERT_EQ(ComIP_AllocateSessionID(500, 8, &id), 0u);
    EXPECT_EQ(id, 1u) << "a new connection starts at 1";
    ASSERT_EQ(ComIP_AllocateSessionID(501, 7, &id), 0u);
    EXPECT_EQ(id, 1u) << "so does another listener's";
    // The first draw gave 1, so these 32766 draws end at 32767, the highest id. The next one is 0,
    // and 1 follows it again.
    for (uint32_t n = 2; n <= 32767; ++n)
        ASSERT_EQ(ComIP_AllocateSessionID(500, 7, &id), 0u);
    EXPECT_EQ(id, 32767u);
    ASSERT_EQ(ComIP_AllocateSessionID(500, 7, &id), 0u);
    EXPECT_EQ(id, 0u);
    ASSERT_EQ(ComIP_AllocateSessionID(500, 7, &id), 0u);
    EXPECT_EQ(id, 1u);
    // Connection 8 last drew 1 and now gets 2: the long run on connection 7 of the same listener
    // did not move its counter.
    ASSERT_EQ(ComIP_AllocateSessionID(500, 8, &id), 0u);
    EXPECT_EQ(id, 2u);
}

TEST_F(ComIPFlows, AFullListenerTableGivesNoIdAndAFailure) {
    uint32_t id = 0;
    // Each new pid takes one listener block, so this loop fills the table exactly.
    for (uint32_t pid = 1; pid <= COMIP_LISTENER_BLOCKS; ++pid)
        ASSERT_EQ(ComIP_AllocateSessionID(pid, 0, &id), 0u) << pid;
    // Set to nonzero so that the 0 expected below proves the failing call writes the id.
    id = 5;
    EXPECT_EQ(ComIP_AllocateSessionID(COMIP_LISTENER_BLOCKS + 1, 0, &id), COMIP_ENO_SESSION_ID);
    EXPECT_EQ(id, 0u);
    // Listener 3 drew its first id in the loop, so its second is 2; the refused listener disturbed
    // no block.
    ASSERT_EQ(ComIP_AllocateSessionID(3, 0, &id), 0u) << "listeners in the table still draw";
    EXPECT_EQ(id, 2u);
}

TEST_F(ComIPFlows, TheAttachCarriesTPNSyncLevelAndTheScrambledPassword) {
    ComIP_Attach a = attachOf("CPMI", COMIP_SYNC_CONFIRM, "USER1", "PW");
    uint8_t out[64];
    uint32_t length = 0;
    ASSERT_EQ(ComIP_BuildFMH5(&a, out, sizeof out, &length), 0u);
    // 0x1A is the whole length, 26. The fixed part and its name length byte take 10 bytes and CPMI
    // 4; then 0x0B counts the 11 security bytes after itself. The user subfield is 06 02 and five
    // characters, the password subfield 03 01 and two scrambled bytes. A subfield's length counts
    // its type and data but not itself.
    const auto head = bytes({0x1A, 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, 0x40, 0x04, 0xC3, 0xD7,
                             0xD4, 0xC9, 0x0B, 0x06, 0x02, 0xE4, 0xE2, 0xC5, 0xD9, 0xF1, 0x03, 0x01});
    ASSERT_EQ(length, 26u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 24), head);
    // The password's bytes are neither its EBCDIC form nor readable without the scramble.
    EXPECT_NE(out[24], 0xD7);
    ComIP_Attach back{};
    uint32_t read = 0;
    ASSERT_EQ(ComIP_ParseFMH5(out, length, &back, &read), 0u);
    EXPECT_EQ(read, 26u);
    EXPECT_STREQ(back.Tpn, "CPMI");
    EXPECT_EQ(back.SyncLevel, COMIP_SYNC_CONFIRM);
    EXPECT_EQ(back.SecurityKind, COMIP_SECURITY_PASSWORD);
    EXPECT_STREQ(back.UserId, "USER1");
    EXPECT_STREQ(back.Password, "PW");

    // Kind 2 sends the user alone, kind 1 and an empty user nothing: an FMH-5 of exactly 10 + n reads as
    // kind 1.
    struct Row {
        int32_t kind;
        const char *user;
        uint32_t length;
        int32_t read;
    } rows[] = {{COMIP_SECURITY_USER, "USER1", 22, COMIP_SECURITY_USER},
                {COMIP_SECURITY_NONE, "USER1", 14, COMIP_SECURITY_NONE},
                {COMIP_SECURITY_PASSWORD, "", 14, COMIP_SECURITY_NONE}};
    // The structure a is reused with only kind and user changed, and it still holds the password
    // PW. The lengths therefore show what the kind leaves out: 14 is 10 + 4 for the name, and 22
    // adds a length byte and the seven bytes of the user subfield.
    for (const Row &r : rows) {
        a.SecurityKind = r.kind;
        std::strcpy(a.UserId, r.user);
        ASSERT_EQ(ComIP_BuildFMH5(&a, out, sizeof out, &length), 0u);
        EXPECT_EQ(length, r.length) << r.kind;
        ASSERT_EQ(ComIP_ParseFMH5(out, length, &back, &read), 0u);
        EXPECT_EQ(back.SecurityKind, r.read) << r.kind;
        // back held PW from the first parse, so an empty password here shows that parsing clears
        // what the attach does not carry.
        EXPECT_EQ(back.Password[0], '\0');
    }
    // A name of 64 characters and its null. The FMH-5 would need 10 + 64 = 74 bytes and out has
    // 64, so building must fail instead of writing past it.
    std::memset(a.Tpn, 'A', 65);
    a.Tpn[65 - 1] = '\0';
    EXPECT_EQ(ComIP_BuildFMH5(&a, out, sizeof out, &length), COMIP_ETOO_LONG);
}

TEST_F(ComIPFlows, EveryPasswordUpToTenCharactersComesBackExactly) {
    for (const char *pw : {"A", "PW", "SECRET", "TENLETTERS"}) {
        ComIP_Attach a{};
        std::strcpy(a.Tpn, "T1");
        a.SecurityKind = COMIP_SECURITY_PASSWORD;
        std::strcpy(a.UserId, "U");
        std::strcpy(a.Password, pw);
        uint8_t out[64];
        uint32_t length = 0, read = 0;
        ASSERT_EQ(ComIP_BuildFMH5(&a, out, sizeof out, &length), 0u);
        // The terms are the fixed part, the name T1, the security length byte, the user subfield
        // with its one character, and the password subfield's length and type bytes. For
        // TENLETTERS that is 18 + 10 = 28.
        EXPECT_EQ(length, 10 + 2 + 1 + 3 + 2 + std::strlen(pw)) << "only the password's own length goes";
        ComIP_Attach back{};
        ASSERT_EQ(ComIP_ParseFMH5(out, length, &back, &read), 0u);
        EXPECT_STREQ(back.Password, pw);
    }
}

TEST_F(ComIPFlows, AReceiverRefusesAttachesThatDoNotHoldTogether) {
    // 0E 05 02FF 00 03 D1 00 40 04 "CCIN": the install request's attach.
    const auto good =
        bytes({0x0E, 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, 0x40, 0x04, 0xC3, 0xC3, 0xC9, 0xD5});
    // One byte of the good attach is changed per row. Length 9 is below the fixed ten bytes, 13
    // cuts the name short and 15 exceeds the 14 bytes given; a name length of 0x41 runs past the
    // FMH-5. The last row must pass: the top bit of the type byte is ignored.
    struct Row {
        size_t at;
        uint8_t value;
        uint32_t sense;
    } rows[] = {
        {0, 0x09, COMIP_SENSE_PROTOCOL},   {0, 0x0D, COMIP_SENSE_PROTOCOL}, {0, 0x0F, COMIP_SENSE_PROTOCOL},
        {1, 0x07, COMIP_SENSE_PROTOCOL},   {3, 0xFE, COMIP_SENSE_PROTOCOL}, {6, 0xD0, COMIP_SENSE_CONV_TYPE},
        {8, 0x80, COMIP_SENSE_SYNC_LEVEL}, {9, 0x41, COMIP_SENSE_PROTOCOL}, {1, 0x85, 0}};
    ComIP_Attach a{};
    uint32_t length = 0;
    ASSERT_EQ(ComIP_ParseFMH5(good.data(), uint32_t(good.size()), &a, &length), 0u);
    EXPECT_STREQ(a.Tpn, "CCIN");
    for (const Row &r : rows) {
        std::vector<uint8_t> bad = good;
        bad[r.at] = r.value;
        EXPECT_EQ(ComIP_ParseFMH5(bad.data(), uint32_t(bad.size()), &a, &length), r.sense) << r.at;
    }
    // Security subfields that run past the FMH-5, and one of length 0.
    auto sec = bytes({0x11, 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, 0x00, 0x02, 0xC1, 0xC2, 0x05, 0x04,
                      0x02, 0xE4, 0xE2});
    EXPECT_EQ(ComIP_ParseFMH5(sec.data(), uint32_t(sec.size()), &a, &length), COMIP_SENSE_PROTOCOL);
    // The security bytes start at offset 13 of 17. A length of 5 would end at 18, one past the
    // end, while 4 ends exactly there, so this time the subfield's own length of 0 is what gets
    // refused.
    sec[12] = 0x04;
    sec[13] = 0x00;
    EXPECT_EQ(ComIP_ParseFMH5(sec.data(), uint32_t(sec.size()), &a, &length), COMIP_SENSE_PROTOCOL);
    // Length 3 covers the type and two characters, which fills the area exactly and reads as the
    // user US.
    sec[13] = 0x03;
    ASSERT_EQ(ComIP_ParseFMH5(sec.data(), uint32_t(sec.size()), &a, &length), 0u);
    EXPECT_STREQ(a.UserId, "US");
}

TEST_F(ComIPFlows, PIPDataKeepsSixteenVariablesAndRefusesMore) {
    std::vector<uint8_t> pip(4);
    // Appends n variables of five bytes each: a length that counts itself, the id 0x12E2 and one
    // data byte. The outer length is rewritten on each call and counts its own header, so 16
    // variables make 4 + 16 * 5 = 84.
    auto add = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const uint8_t v[] = {0x00, 0x05, 0x12, 0xE2, uint8_t('a' + i)};
            pip.insert(pip.end(), v, v + sizeof v);
        }
        ComIP_Put16(pip.data(), uint16_t(pip.size()));
        ComIP_Put16(pip.data() + 2, COMIP_GDS_PIP);
    };
    add(16);
    ComIP_PipItem items[COMIP_PIP_MAX];
    uint32_t count = 0, length = 0;
    ASSERT_EQ(ComIP_ParsePIP(pip.data(), uint32_t(pip.size()), items, &count, &length), 0u);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(items[15].Length, 1u);
    EXPECT_EQ(items[15].Data[0], 'p');
    add(1);
    EXPECT_EQ(ComIP_ParsePIP(pip.data(), uint32_t(pip.size()), items, &count, &length),
              COMIP_SENSE_PIP_WRONG);
    // The buffer still holds 17 variables, yet the answer changes to a protocol error: the first
    // variable's bad id is met before the excess is counted.
    pip[6] = 0x12; // a variable of another id
    pip[7] = 0xE3;
    EXPECT_EQ(ComIP_ParsePIP(pip.data(), uint32_t(pip.size()), items, &count, &length), COMIP_SENSE_PROTOCOL);
}

TEST(ComIPGDS, ARecordIsCutAt32763DataBytes) {
    // A segment's length has 15 bits and counts its own header, so it is at most 32767. The first
    // header takes four bytes, leaving 32763 for data, and a later one takes two, leaving 32765.
    // The sizes give an empty record, one full segment, one byte over, and three segments.
    for (uint32_t size : {0u, 32763u, 32764u, 32763u + 32765u + 1u}) {
        std::vector<uint8_t> data(size, 0x5A), out(ComIP_GDSRecordSize(size));
        ASSERT_EQ(ComIP_PutGDSRecord(out.data(), COMIP_GDS_APPLICATION, data.data(), size), out.size())
            << size;
        // Read it back segment by segment.
        uint32_t at = 0, got = 0, head = 0, len = 0, segments = 0;
        bool more = true;
        uint16_t id = 0;
        while (more) {
            // Only the first segment carries an id, so the reader must be told which form of
            // header to expect.
            ASSERT_EQ(ComIP_ReadGDSSegment(out.data() + at, uint32_t(out.size() - at), segments == 0, &head,
                                           &len, &more, &id),
                      0u);
            if (segments == 0) {
                EXPECT_EQ(id, COMIP_GDS_APPLICATION);
            }
            at += head + len;
            got += len;
            ++segments;
        }
        EXPECT_EQ(at, out.size());
        EXPECT_EQ(got, size);
        // 0x7F as the first byte means the full length 0x7FFF without the continuation bit: a
        // record that fits exactly is not continued.
        if (size == 32763u) {
            EXPECT_EQ(out[0], 0x7F);
        }
        // One byte more sets the continuation bit on the full first segment, and a second of
        // length 3 follows: two header bytes and the single data byte.
        if (size == 32764u) {
            EXPECT_EQ(ComIP_Get16(out.data()), 0x8000u | 32767u);
            EXPECT_EQ(ComIP_Get16(out.data() + 32767), 3u);
        }
    }
    // Both lengths are smaller than the header they belong to, 3 below four and 1 below two, so
    // subtracting the header would wrap around.
    const auto shortFirst = bytes({0x00, 0x03, 0x12, 0xFF}), shortNext = bytes({0x00, 0x01});
    uint32_t head = 0, len = 0;
    bool more = false;
    EXPECT_EQ(ComIP_ReadGDSSegment(shortFirst.data(), 4, true, &head, &len, &more, nullptr),
              COMIP_SENSE_PROTOCOL);
    EXPECT_EQ(ComIP_ReadGDSSegment(shortNext.data(), 2, false, &head, &len, &more, nullptr),
              COMIP_SENSE_PROTOCOL);
}

TEST(ComIPHeader, FramingAndChainRules) {
    uint8_t h[12];
    ComIP_PutHeader(h, 12, 0, COMIP_CTL_PING, 0, 0);
    EXPECT_EQ(std::vector<uint8_t>(h, h + 12), bytes({0, 0, 0, 12, 0, 0, 0, 0, 2, 0, 0x90, 0}));
    EXPECT_TRUE(ComIP_HeaderFramed(h));
    // Each pair breaks one framing condition: bytes 4 and 5 must be zero, byte 10 must be 0x90,
    // and the total may not be below the 12 bytes of the header itself.
    for (auto [at, value] : {std::pair<int, uint8_t>{4, 1}, {5, 0x80}, {10, 0x91}, {3, 11}}) {
        uint8_t bad[12];
        std::memcpy(bad, h, 12);
        bad[at] = value;
        EXPECT_FALSE(ComIP_HeaderFramed(bad)) << at;
    }
    struct Row {
        bool open;
        uint8_t rh0, rh2;
        bool allowed, openAfter;
    } rows[] = {
        {false, 0x0A, 0x80, true, true},   // attach: begin chain and bracket
        {false, 0x08, 0x80, false, false}, // begin bracket without begin chain
        {true, 0x02, 0x00, false, true},   // begin chain inside a chain
        {true, 0x00, 0x00, true, true},    // middle of a chain
        {true, 0x00, 0x20, false, true},   // change direction without end chain
        {true, 0x01, 0x20, true, false},   // change direction ends the chain
        {true, 0x00, 0x01, false, true},   // conditional end bracket without end chain
        {false, 0x03, 0x01, true, false},  // a whole chain that ends the conversation
        {false, 0x00, 0x00, false, false}, // no begin chain where one must start
    };
    // In rh0, 0x02 begins a chain and 0x01 ends it. An allowed message leaves the chain open
    // unless it carries 0x01; a refused one must leave the state as it was.
    for (const Row &r : rows) {
        bool open = r.open;
        EXPECT_EQ(ComIP_ChainAllowed(&open, r.rh0, r.rh2), r.allowed) << int(r.rh0) << "/" << int(r.rh2);
        EXPECT_EQ(open, r.openAfter) << int(r.rh0) << "/" << int(r.rh2);
    }
}

TEST(ComIPHeader, ConnectionLevelMessagesAndTheListenersFMH7) {
    uint8_t m[20];
    ComIP_PutPurgeRequest(m, 7, 0x01020304);
    EXPECT_EQ(std::vector<uint8_t>(m, m + 20),
              bytes({0, 0, 0, 20, 0, 0, 0, 0, 2, 0, 0x90, 0, 1, 0, 7, 1, 2, 3, 4, 1}));
    uint8_t f[19];
    ComIP_PutListenerFMH7(f, 0x1234, true, COMIP_SENSE_TPN_UNKNOWN);
    // The total 0x13 is 12 header bytes and a 7-byte FMH-7. Flags 0x0B include both begin and end
    // chain, so the message is a chain by itself.
    EXPECT_EQ(std::vector<uint8_t>(f, f + 19),
              bytes({0, 0, 0, 0x13, 0, 0, 0x12, 0x34, 0, 0x0B, 0x90, 0x01, 7, 7, 0x10, 0x08, 0x60, 0x21, 0}));
    uint32_t sense = 0;
    ASSERT_EQ(ComIP_ReadFMH7(f + 12, 7, &sense), 0u);
    EXPECT_EQ(ComIP_SenseToCode(sense), COMIP_SENSE_TPN_UNKNOWN);
    EXPECT_EQ(ComIP_SenseToCode(COMIP_SENSE_PROGRAM_ERROR_PURGING), COMIP_SENSE_PROGRAM_ERROR);
    // The FMH-7 states its length as 7, so with only six bytes given it must be refused.
    EXPECT_EQ(ComIP_ReadFMH7(f + 12, 6, &sense), COMIP_SENSE_PROTOCOL);
}

// Damaged attaches, PIP data, segments and FMH-7s, each in a buffer of exactly its own size.
TEST_F(ComIPFlows, Fuzzed) {
    // A fixed seed, so that a failing round comes back on the next run.
    std::mt19937 random(20261230u);
    const ComIP_Attach a = attachOf("TRAN", COMIP_SYNC_NONE, "USERID", "PASS");
    uint8_t seed[64];
    uint32_t seedLength = 0;
    ASSERT_EQ(ComIP_BuildFMH5(&a, seed, sizeof seed, &seedLength), 0u);
    for (int round = 0; round < 20000; ++round) {
        const size_t size = random() % 48;
        // A prefix of the valid attach, padded when size is larger, with one to four bytes then
        // overwritten. Staying near a valid message gets inputs past the first checks, where
        // random bytes alone would mostly stop.
        std::vector<uint8_t> in(seed, seed + std::min<size_t>(size, seedLength));
        in.resize(size, uint8_t(random()));
        for (int flips = int(random() % 4); flips >= 0 && size > 0; --flips)
            in[random() % size] = uint8_t(random());
        ComIP_Attach out{};
        uint32_t length = 0;
        if (ComIP_ParseFMH5(in.data(), uint32_t(size), &out, &length) == 0) {
            ASSERT_LE(length, size);
            ASSERT_LE(std::strlen(out.Tpn), COMIP_TPN_MAX);
        }
        ComIP_PipItem items[COMIP_PIP_MAX];
        uint32_t count = 0;
        if (ComIP_ParsePIP(in.data(), uint32_t(size), items, &count, &length) == 0) {
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_LE(items[i].Data + items[i].Length, in.data() + size);
        }
        uint32_t head = 0, len = 0, sense = 0;
        bool more = false;
        uint16_t id = 0;
        // Odd rounds read the bytes as a first segment and even rounds as a later one, so both
        // header forms are covered.
        if (ComIP_ReadGDSSegment(in.data(), uint32_t(size), (round & 1) != 0, &head, &len, &more, &id) == 0) {
            ASSERT_GE(head + len, head);
        }
        // The result is ignored: both acceptance and refusal are fine here, and only the reading
        // itself is under test.
        ComIP_ReadFMH7(in.data(), uint32_t(size), &sense);
    }
}

// The receive thread's framing over a real socket: messages of random totals and damaged headers, cut short
// at random and written in pieces of random sizes. Every message read whole holds its total, none is longer
// than the transport allows, and the reader stops once the frame is lost or the bytes end; a reader with room
// to read ahead (a receive thread's, and rooms that split headers and bodies) reads the very messages that
// one reading exactly what it asks does.
TEST_F(ComIPFlows, FramingFuzzed) {
    std::mt19937 random(7031u);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> stream;
        for (int m = int(random() % 4); m >= 0; --m) {
            uint32_t total = random() % 3 == 0 ? uint32_t(random()) : 12 + random() % 200;
            if (random() % 50 == 0) total = 75001;
            uint8_t h[12];
            ComIP_PutHeader(h, total, uint16_t(random()), uint8_t(random() % 8), uint8_t(random()),
                            uint8_t(random()));
            // Damages a byte from 4 to 10, never the total in bytes 0 to 3, so the bodies stay
            // lined up with the totals in the headers.
            if (random() % 8 == 0) h[4 + random() % 7] = uint8_t(random());
            stream.insert(stream.end(), h, h + 12);
            // A random total can be near 4 GB, so the body is capped; such a message ends early
            // and the reader meets the end of the bytes inside it. A total below 12 gets no body.
            const uint32_t body = total >= 12 ? std::min<uint32_t>(total - 12, 80000) : 0;
            const size_t at = stream.size();
            stream.resize(at + body);
            for (size_t i = at; i < stream.size(); ++i)
                stream[i] = uint8_t(random());
        }
        stream.resize(stream.size() - std::min<size_t>(stream.size(), random() % 16));
        const uint32_t pieces = 1 + random() % 300;
        std::vector<std::string> exactly;
        // Room 0 must come first, because its result is what the other rooms are compared with.
        for (const uint32_t room : {0u, 1 + uint32_t(random() % 40), comip::READ_AHEAD}) {
            int pair[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            // Writing needs its own thread, since a stream larger than the socket's buffer would
            // block a writer that nobody reads from.
            std::thread writer([&] {
                size_t at = 0;
                while (at < stream.size()) {
                    const size_t part =
                        std::min<size_t>(stream.size() - at, round % 2 == 0 ? pieces : 1 << 20);
                    // Without MSG_NOSIGNAL, a send after the reader has closed would raise SIGPIPE
                    // and end the process; with it, send fails and the loop stops.
                    const ssize_t n = send(pair[1], stream.data() + at, part, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    at += size_t(n);
                }
                shutdown(pair[1], SHUT_WR);
            });
            // One reader serves the whole connection, because bytes it has read ahead belong to
            // the next message.
            comip::Incoming from(pair[0], room);
            std::vector<std::string> read;
            bool ok = true;
            // At most four messages were written, so ten turns are enough and also bound a reader
            // that never reports the end.
            for (int messages = 0; ok && messages < 10; ++messages) {
                uint8_t header[12];
                ComSU_XPBuffer buffer;
                uint32_t total = 0;
                bool error = false;
                comip::readMsg(from, &buffer, &total, &ok, &error, header);
                if (ok && !error) {
                    ASSERT_TRUE(buffer);
                    ASSERT_EQ(ComIP_Get32(buffer.data()), total);
                    ASSERT_LE(total, COMSU_XP_MAX_BUFFER);
                    read.emplace_back(buffer.data<char>(), total);
                }
                // A discarded message leaves the frame intact, so reading goes on after it. Its
                // total is recorded so that the other rooms must discard the same message at the
                // same place.
                if (ok && error) {
                    ASSERT_FALSE(buffer);
                    ASSERT_TRUE(ComIP_HeaderFramed(header));
                    read.push_back("discarded " + std::to_string(total));
                }
            }
            // The close must precede the join: a writer blocked on a full socket would otherwise
            // wait forever for a reader that has stopped early.
            close(pair[0]); // a writer still writing sees its reader gone
            writer.join();
            close(pair[1]);
            if (room == 0)
                exactly = read;
            else
                EXPECT_EQ(read, exactly) << "round " << round << ", room " << room;
        }
    }
    // Messages read, discarded and cut short must all have given their buffers back.
    EXPECT_EQ(ComSU_XPBufferCount(), buffers_);
}
