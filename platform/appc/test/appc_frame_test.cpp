// The node protocol's frames: every type written and read back alike, what a peer may not send refused
// before any field of it is used, and bytes of any kind read within their length.
#include "platform/appc/appc_frame.h"
#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> encoded(const AppcFrame &f) {
    std::vector<uint8_t> out(APPC_FRAME_HEADER + APPC_FRAME_MAX_BODY);
    uint32_t length = 0;
    EXPECT_EQ(AppcFrame_Encode(&f, out.data(), uint32_t(out.size()), &length), APPC_FRAME_OK) << int(f.Type);
    out.resize(length);
    return out;
}

AppcFrame frame(uint8_t type) {
    AppcFrame f{};
    f.Type = type;
    f.Session = 0x01020304;
    return f;
}

std::vector<AppcFrame> everyType(const std::vector<uint8_t> &data) {
    std::vector<AppcFrame> all;
    AppcFrame f = frame(APPC_FRAME_HELLO);
    std::strcpy(f.Node, "NODEA");
    std::memset(f.Nonce, 0x11, sizeof f.Nonce);
    all.push_back(f);
    f = frame(APPC_FRAME_CHALLENGE);
    std::memset(f.Nonce, 0x22, sizeof f.Nonce);
    std::memset(f.Proof, 0x33, sizeof f.Proof);
    all.push_back(f);
    f = frame(APPC_FRAME_PROVE);
    std::memset(f.Proof, 0x44, sizeof f.Proof);
    all.push_back(f);
    f = frame(APPC_FRAME_REGISTER);
    std::strcpy(f.Lu, "NET1.LUA");
    all.push_back(f);
    f = frame(APPC_FRAME_RESULT);
    f.Code = 0x08640000;
    all.push_back(f);
    f = frame(APPC_FRAME_ALLOCATE);
    f.SyncLevel = 1;
    f.ConvType = 1;
    std::strcpy(f.Lu, "LUA");
    std::strcpy(f.Partner, "NET1.LUB");
    std::strcpy(f.Tpn, "CSMI");
    std::strcpy(f.Mode, "LU62");
    std::strcpy(f.User, "OPER1");
    f.Pip = data.data();
    f.PipLength = 40;
    all.push_back(f);
    f = frame(APPC_FRAME_DATA);
    f.Flags = APPC_DATA_TURN;
    f.Data = data.data();
    f.DataLength = uint32_t(data.size());
    all.push_back(f);
    f = frame(APPC_FRAME_CONFIRM);
    f.Flags = APPC_CONFIRM_LAST;
    all.push_back(f);
    all.push_back(frame(APPC_FRAME_CONFIRMED));
    all.push_back(frame(APPC_FRAME_REQUEST_TO_SEND));
    f = frame(APPC_FRAME_SEND_ERROR);
    f.Code = 7;
    all.push_back(f);
    f = frame(APPC_FRAME_DEALLOCATE);
    f.Flags = APPC_DEALLOCATE_FAILED;
    f.Code = 0x08640000;
    all.push_back(f);
    return all;
}

TEST(AppcFrame, EveryTypeIsReadAsWritten) {
    const std::vector<uint8_t> data(300, 0x5A);
    for (const AppcFrame &f : everyType(data)) {
        const std::vector<uint8_t> bytes = encoded(f);
        AppcFrame g{};
        uint32_t used = 0;
        ASSERT_EQ(AppcFrame_Parse(bytes.data(), uint32_t(bytes.size()), &g, &used), APPC_FRAME_OK)
            << int(f.Type);
        EXPECT_EQ(used, bytes.size());
        EXPECT_EQ(g.Type, f.Type);
        EXPECT_EQ(g.Session, f.Session);
        EXPECT_EQ(g.Flags, f.Flags);
        EXPECT_EQ(g.SyncLevel, f.SyncLevel);
        EXPECT_EQ(g.ConvType, f.ConvType);
        EXPECT_EQ(g.Code, f.Code);
        EXPECT_STREQ(g.Node, f.Node);
        EXPECT_STREQ(g.Lu, f.Lu);
        EXPECT_STREQ(g.Partner, f.Partner);
        EXPECT_STREQ(g.Tpn, f.Tpn);
        EXPECT_STREQ(g.Mode, f.Mode);
        EXPECT_STREQ(g.User, f.User);
        EXPECT_EQ(0, std::memcmp(g.Nonce, f.Nonce, sizeof f.Nonce));
        EXPECT_EQ(0, std::memcmp(g.Proof, f.Proof, sizeof f.Proof));
        ASSERT_EQ(g.PipLength, f.PipLength);
        ASSERT_EQ(g.DataLength, f.DataLength);
        if (f.PipLength) {
            EXPECT_EQ(0, std::memcmp(g.Pip, f.Pip, f.PipLength));
        }
        if (f.DataLength) {
            EXPECT_EQ(0, std::memcmp(g.Data, f.Data, f.DataLength));
        }
    }
}

TEST(AppcFrame, PartOfAFrameAsksForTheRest) {
    const std::vector<uint8_t> data(10, 1);
    AppcFrame f = frame(APPC_FRAME_DATA);
    f.Data = data.data();
    f.DataLength = 10;
    const std::vector<uint8_t> bytes = encoded(f);
    AppcFrame g{};
    uint32_t used = 0;
    EXPECT_EQ(AppcFrame_Parse(bytes.data(), 5, &g, &used), APPC_FRAME_SHORT);
    EXPECT_EQ(used, APPC_FRAME_HEADER);
    EXPECT_EQ(AppcFrame_Parse(bytes.data(), uint32_t(bytes.size() - 1), &g, &used), APPC_FRAME_SHORT);
    EXPECT_EQ(used, bytes.size());
}

// Each row changes one byte of a sound frame (or its length) into what a peer may not send.
TEST(AppcFrame, WhatAPeerMayNotSendIsRefused) {
    const std::vector<uint8_t> data(300, 0x5A);
    const std::vector<AppcFrame> all = everyType(data);
    auto of = [&](uint8_t type) {
        for (const AppcFrame &f : all)
            if (f.Type == type) return encoded(f);
        return std::vector<uint8_t>{};
    };
    struct Row {
        const char *what;
        uint8_t type;
        size_t at;
        int value; // -1: the body one byte longer than its fields
    };
    const Row rows[] = {
        {"another marker", APPC_FRAME_CONFIRMED, 1, 'W'},
        {"another version", APPC_FRAME_CONFIRMED, 2, 2},
        {"an unknown type", APPC_FRAME_CONFIRMED, 3, 99},
        {"a body longer than any", APPC_FRAME_CONFIRMED, 9, 0x02},
        {"a body longer than its fields", APPC_FRAME_CONFIRMED, 0, -1},
        {"a name longer than the body", APPC_FRAME_REGISTER, 12, 60},
        {"a name longer than a name", APPC_FRAME_REGISTER, 12, 18},
        {"an empty LU", APPC_FRAME_REGISTER, 12, 0},
        {"a blank in a name", APPC_FRAME_REGISTER, 13, ' '},
        {"a sync level past syncpoint", APPC_FRAME_ALLOCATE, 12, 3},
        {"an unknown conversation type", APPC_FRAME_ALLOCATE, 13, 2},
        {"a record longer than the body", APPC_FRAME_DATA, 16, 0x02},
        {"data flags unknown", APPC_FRAME_DATA, 12, 8},
        {"confirm flags unknown", APPC_FRAME_CONFIRM, 12, 4},
        {"an unknown deallocation", APPC_FRAME_DEALLOCATE, 12, 3},
        {"a hello's nonce cut", APPC_FRAME_HELLO, 11, 20},
    };
    for (const Row &row : rows) {
        std::vector<uint8_t> bytes = of(row.type);
        ASSERT_FALSE(bytes.empty()) << row.what;
        if (row.value < 0) {
            bytes.push_back(0);
            bytes[11] = uint8_t(bytes[11] + 1);
        } else {
            ASSERT_LT(row.at, bytes.size()) << row.what;
            bytes[row.at] = uint8_t(row.value);
        }
        AppcFrame g{};
        uint32_t used = 0;
        const uint32_t rc = AppcFrame_Parse(bytes.data(), uint32_t(bytes.size()), &g, &used);
        EXPECT_TRUE(rc == APPC_FRAME_BAD || (rc == APPC_FRAME_SHORT && row.at == 11))
            << row.what << " " << rc;
        EXPECT_EQ(g.Type, 0) << row.what;
    }
}

TEST(AppcFrame, TheWriterRefusesWhatTheReaderWould) {
    const std::vector<uint8_t> data(APPC_FRAME_MAX_DATA + 1, 1);
    AppcFrame f = frame(APPC_FRAME_DATA);
    f.Data = data.data();
    f.DataLength = APPC_FRAME_MAX_DATA + 1;
    std::vector<uint8_t> out(APPC_FRAME_HEADER + APPC_FRAME_MAX_BODY);
    uint32_t length = 0;
    EXPECT_EQ(AppcFrame_Encode(&f, out.data(), uint32_t(out.size()), &length), APPC_FRAME_BAD);
    f.DataLength = 100;
    EXPECT_EQ(AppcFrame_Encode(&f, out.data(), 50, &length), APPC_FRAME_ROOM);
    EXPECT_EQ(length, 0u);
    AppcFrame r = frame(APPC_FRAME_REGISTER);
    EXPECT_EQ(AppcFrame_Encode(&r, out.data(), uint32_t(out.size()), &length), APPC_FRAME_BAD); // no LU
    std::strcpy(r.Lu, "LU A");
    EXPECT_EQ(AppcFrame_Encode(&r, out.data(), uint32_t(out.size()), &length), APPC_FRAME_BAD);
    AppcFrame flagged = frame(APPC_FRAME_DATA);
    flagged.Flags = 8;
    EXPECT_EQ(AppcFrame_Encode(&flagged, out.data(), uint32_t(out.size()), &length), APPC_FRAME_BAD);
    AppcFrame d = frame(APPC_FRAME_DEALLOCATE);
    d.Flags = 9;
    EXPECT_EQ(AppcFrame_Encode(&d, out.data(), uint32_t(out.size()), &length), APPC_FRAME_BAD);
    AppcFrame u = frame(77);
    EXPECT_EQ(AppcFrame_Encode(&u, out.data(), uint32_t(out.size()), &length), APPC_FRAME_BAD);
}

TEST(AppcFrameFuzz, BytesOfAnyKindAreReadWithinTheirLength) {
    std::mt19937 random(146);
    const std::vector<uint8_t> data(300, 0x5A);
    std::vector<std::string> seeds;
    for (const AppcFrame &f : everyType(data)) {
        const std::vector<uint8_t> e = encoded(f);
        seeds.emplace_back(e.begin(), e.end());
    }
    uint32_t taken = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string bytes;
        if (i % 4 == 0) {
            bytes.resize(random() % 80);
            for (auto &b : bytes)
                b = char(random());
            if (bytes.size() >= 3 && i % 8 == 0) bytes.replace(0, 3, "KS\x01");
        } else {
            bytes = kovatest::mutate(seeds[random() % seeds.size()], random);
        }
        // An exact copy on the heap, so that a read past its end is the sanitizer's to see.
        auto copy = std::make_unique<uint8_t[]>(bytes.size() + 1);
        if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
        AppcFrame f{};
        uint32_t used = 0;
        const uint32_t rc = AppcFrame_Parse(copy.get(), uint32_t(bytes.size()), &f, &used);
        ASSERT_TRUE(rc == APPC_FRAME_OK || rc == APPC_FRAME_SHORT || rc == APPC_FRAME_BAD);
        if (rc != APPC_FRAME_OK) continue;
        ++taken;
        ASSERT_LE(used, bytes.size());
        ASSERT_LE(f.DataLength, APPC_FRAME_MAX_DATA);
        if (f.DataLength) {
            ASSERT_GE(f.Data, copy.get());
            ASSERT_LE(f.Data + f.DataLength, copy.get() + used);
        }
        if (f.PipLength) {
            ASSERT_GE(f.Pip, copy.get());
            ASSERT_LE(f.Pip + f.PipLength, copy.get() + used);
        }
        // What was read is written back the same.
        std::vector<uint8_t> again = encoded(f);
        ASSERT_EQ(std::string(again.begin(), again.end()), bytes.substr(0, used));
    }
    EXPECT_GT(taken, 1000u);
}

} // namespace
