// The start data of an SNA attach: its fixed part, its length word and the user data behind the block.
#include "com/sn/comsn_attach.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

TEST(AttachStartData, TheFixedPartIs514BytesAndTheLengthWordCountsFromTheTag) {
    ComSN_AttachData_t attach;
    std::memset(&attach, 0, sizeof attach);
    attach.Source = COMSN_SOURCE_RECEIVED_ALLOCATE;
    attach.ListenerPid = 0x01020304;
    std::memset(attach.TPName, 0x40, sizeof attach.TPName);
    attach.VerbBlock[0] = 0x16;
    attach.VerbBlock[175] = 0xEE;
    for (const uint32_t user : {0u, 3u}) {
        std::vector<uint8_t> b(COMSN_START_DATA_ALLOCATE + user, 0xAA);
        const char data[] = "xyz";
        EXPECT_EQ(ComSN_FillStartData(b.data(), &attach, data, user), 514u + user);
        uint32_t word;
        std::memcpy(&word, &b[0], 4);
        EXPECT_EQ(word, 1u);
        EXPECT_EQ(b[4], 0) << "the name is empty";
        std::memcpy(&word, &b[260], 4);
        EXPECT_EQ(word, 250u + user);
        EXPECT_EQ(b[264], 0);
        EXPECT_EQ(b[265], 'L');
        EXPECT_EQ(std::memcmp(&b[266], &attach, 248), 0);
        EXPECT_EQ(b[266 + 4], 0x04) << "little-endian pid";
        EXPECT_EQ(b[266 + 72], 0x16);
        EXPECT_EQ(b[513], 0xEE) << "the verb block ends the fixed part";
        EXPECT_EQ(std::memcmp(&b[514], data, user), 0);
        EXPECT_EQ(b[514 + user], 0xAA) << "nothing written past the user data";
    }
}

// From the attach manager's indication: source 0, the listener's pid, the TP name twice and a verb block that
// holds nothing but its operation code, byte 3 and the indication's eight bytes; a short indication is
// refused. From a completed RECEIVE_ALLOCATE: source 1 and the whole verb block.
TEST(AttachBlock, FromAnIndicationOnlyTheNamedFieldsFromAReceivedAllocateTheWholeVerb) {
    std::vector<uint8_t> indication(224, 0x11);
    for (int i = 0; i < 64; ++i)
        indication[28 + i] = uint8_t(0xC1 + i % 9); // EBCDIC letters
    for (int i = 0; i < 8; ++i)
        indication[20 + i] = uint8_t(0xA0 + i);
    ComSN_AttachData_t tmpl, a;
    ComSN_AttachTemplate(&tmpl);
    std::memset(&a, 0x55, sizeof a);
    ASSERT_EQ(ComSN_AttachFromIndication(&tmpl, indication.data(), uint32_t(indication.size()), &a), 0u);
    EXPECT_EQ(a.Source, uint32_t(COMSN_SOURCE_ATTACH_MANAGER));
    EXPECT_EQ(a.ListenerPid, uint32_t(getpid()));
    EXPECT_EQ(std::memcmp(a.TPName, &indication[28], 64), 0);
    std::vector<uint8_t> expected(176, 0);
    expected[0] = 0x16; // 0x0016, little-endian
    expected[3] = 1;
    std::memcpy(&expected[12], &indication[28], 64);
    std::memcpy(&expected[166], &indication[20], 8);
    EXPECT_EQ(std::memcmp(a.VerbBlock, expected.data(), 176), 0);

    ComSN_AttachData_t untouched;
    std::memset(&untouched, 0x77, sizeof untouched);
    ComSN_AttachData_t b = untouched;
    EXPECT_EQ(ComSN_AttachFromIndication(&tmpl, indication.data(), 91, &b), 0x15A00105u);
    EXPECT_EQ(std::memcmp(&b, &untouched, sizeof b), 0);

    std::vector<uint8_t> verb(176);
    for (size_t i = 0; i < verb.size(); ++i)
        verb[i] = uint8_t(i);
    ComSN_AttachData_t r;
    std::memset(&r, 0, sizeof r);
    ComSN_AttachFromReceived(verb.data(), &r);
    EXPECT_EQ(r.Source, uint32_t(COMSN_SOURCE_RECEIVED_ALLOCATE));
    EXPECT_EQ(r.ListenerPid, uint32_t(getpid()));
    EXPECT_EQ(std::memcmp(r.TPName, &verb[12], 64), 0);
    EXPECT_EQ(std::memcmp(r.VerbBlock, verb.data(), 176), 0);
}

// Indications of every length up to past the longest the node sends, in buffers of exactly that length: a
// short one is refused untouched, a long one read only within its bytes.
TEST(AttachFuzz, IndicationsOfAnyLengthAreReadWithinTheirBytes) {
    std::mt19937 random(114);
    ComSN_AttachData_t tmpl;
    ComSN_AttachTemplate(&tmpl);
    for (int i = 0; i < 5000; ++i) {
        const uint32_t length = random() % 300;
        auto bytes = std::make_unique<uint8_t[]>(length == 0 ? 1 : length);
        for (uint32_t k = 0; k < length; ++k)
            bytes[k] = uint8_t(random());
        ComSN_AttachData_t a;
        std::memset(&a, 0x5A, sizeof a);
        const uint32_t rc = ComSN_AttachFromIndication(&tmpl, bytes.get(), length, &a);
        ASSERT_EQ(rc, length < COMSN_INDICATION_MIN ? 0x15A00105u : 0u) << length;
        if (rc == 0) {
            ASSERT_EQ(std::memcmp(a.TPName, &bytes[28], 64), 0);
            std::vector<uint8_t> start(COMSN_START_DATA_ALLOCATE + length);
            ASSERT_EQ(ComSN_FillStartData(start.data(), &a, bytes.get(), length), 514u + length);
        }
    }
}
