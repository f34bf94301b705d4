// The start data of an SNA attach: its fixed part, its length word and the user data behind the block.
#include "com/sn/comsn_attach.h"

#include <gtest/gtest.h>

#include <cstring>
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
