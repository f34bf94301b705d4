// The executive's frames: each type written and read back, the frames a reader must refuse, a frame read
// in pieces, and random and mangled bytes read only within their length.
#include "platform/wexa/wexa_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Everything starts at zero: pointers null, lengths 0, names empty. Tests compare fields a type
// does not use as well, so an unset field must hold a known value, not whatever was on the stack.
WexaFrame frameOf(uint8_t type, uint32_t conversation = 7) {
    WexaFrame f;
    std::memset(&f, 0, sizeof f);
    f.Type = type;
    f.Conversation = conversation;
    return f;
}

// The buffer holds the longest frame there can be, then is cut to the length the writer reports.
// EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
// returns one; if the writer refuses, the test is marked failed and goes on with whatever length
// was left.
std::vector<uint8_t> encoded(const WexaFrame &f) {
    std::vector<uint8_t> out(WEXA_FRAME_HEADER + WEXA_FRAME_MAX_BODY);
    uint32_t length = 0;
    EXPECT_EQ(WexaFrame_Encode(&f, out.data(), uint32_t(out.size()), &length), WEXA_FRAME_OK);
    out.resize(length);
    return out;
}

// Every type of frame with its fields set, as the executive sends them.
std::vector<WexaFrame> everyType(const std::vector<uint8_t> &pips, const std::vector<uint8_t> &data) {
    // The attach and data frames keep bare pointers into pips and data, so both vectors must
    // outlive the returned list and must not be resized meanwhile. pips must hold exactly two
    // items, because PipCount is set to 2 below whatever is passed.
    std::vector<WexaFrame> all;
    WexaFrame hello = frameOf(WEXA_FRAME_HELLO, 0);
    std::strcpy(hello.Lu, "KOVAA");
    std::memset(hello.Nonce, 0x11, sizeof hello.Nonce);
    all.push_back(hello);
    WexaFrame challenge = frameOf(WEXA_FRAME_CHALLENGE, 0);
    std::memset(challenge.Nonce, 0x22, sizeof challenge.Nonce);
    std::memset(challenge.Proof, 0x33, sizeof challenge.Proof);
    all.push_back(challenge);
    WexaFrame prove = frameOf(WEXA_FRAME_PROVE, 0);
    std::memset(prove.Proof, 0x44, sizeof prove.Proof);
    all.push_back(prove);
    WexaFrame attach = frameOf(WEXA_FRAME_ATTACH);
    attach.SyncLevel = 1;
    std::strcpy(attach.Lu, "NETA.KOVAA");
    std::strcpy(attach.Tpn, "PARTNER1");
    attach.PipCount = 2;
    attach.Pips = pips.data();
    attach.PipLength = uint32_t(pips.size());
    all.push_back(attach);
    WexaFrame record = frameOf(WEXA_FRAME_DATA);
    record.Flags = WEXA_DATA_TURN;
    record.Data = data.data();
    record.DataLength = uint32_t(data.size());
    all.push_back(record);
    all.push_back(frameOf(WEXA_FRAME_DATA)); // the turn's flag alone would be a prepare-to-receive
    WexaFrame confirm = frameOf(WEXA_FRAME_CONFIRM);
    confirm.Flags = WEXA_CONFIRM_LAST;
    all.push_back(confirm);
    all.push_back(frameOf(WEXA_FRAME_CONFIRMED));
    all.push_back(frameOf(WEXA_FRAME_REQUEST_TO_SEND));
    WexaFrame error = frameOf(WEXA_FRAME_SEND_ERROR);
    error.Code = 0x08890000u;
    all.push_back(error);
    // The highest conversation number, so that all four of its bytes are seen to survive the trip.
    WexaFrame deallocate = frameOf(WEXA_FRAME_DEALLOCATE, 0xFFFFFFFFu);
    deallocate.Flags = WEXA_DEALLOCATE_ABEND;
    deallocate.Code = 0x084C0000u;
    all.push_back(deallocate);
    // The two-phase-commit frames, each naming the unit of work (the longest id, the shortest).
    const struct {
        uint8_t Type, Flags, UowLength;
    } commits[] = {
        {WEXA_FRAME_PREPARE, 0, WEXA_FRAME_MAX_UOW},    {WEXA_FRAME_PREPARE, WEXA_PREPARE_LAST, 5},
        {WEXA_FRAME_VOTE, WEXA_VOTE_READ_ONLY, 9},      {WEXA_FRAME_VOTE, WEXA_VOTE_YES, 1},
        {WEXA_FRAME_COMMIT, WEXA_COMMIT_BACKOUT, 17},   {WEXA_FRAME_ACK, WEXA_ACK_HEURISTIC_BACKOUT, 20},
        {WEXA_FRAME_COMMIT, WEXA_COMMIT_UNKNOWN, 3},    {WEXA_FRAME_QUERY, 0, WEXA_FRAME_MAX_UOW},
        {WEXA_FRAME_QUERY, WEXA_QUERY_FORCED_COMMIT, 2}};
    for (const auto &c : commits) {
        WexaFrame f = frameOf(c.Type);
        f.Flags = c.Flags;
        f.UowLength = c.UowLength;
        // Each byte differs from its neighbours, so an id that is shifted, cut or filled with one
        // value does not compare equal.
        for (uint8_t i = 0; i < c.UowLength; ++i)
            f.Uow[i] = uint8_t(0xA0 + i);
        all.push_back(f);
    }
    return all;
}

// Each item is a two-byte length, high byte first, then that many bytes: 0, 3 leads "abc" and 0, 0
// is an empty item. The empty one comes last, so a reader that stops at the last byte of content
// would miss it.
const std::vector<uint8_t> twoPips = {0, 3, 'a', 'b', 'c', 0, 0};

TEST(WexaFrame, EveryTypeReadsBackAsWritten) {
    // The longest record allowed, so the first data frame is at the upper limit of its body: the
    // flag byte and WEXA_FRAME_MAX_DATA bytes.
    const std::vector<uint8_t> data(WEXA_FRAME_MAX_DATA, 0xC1);
    for (const WexaFrame &f : everyType(twoPips, data)) {
        SCOPED_TRACE(int(f.Type));
        const std::vector<uint8_t> bytes = encoded(f);
        ASSERT_GE(bytes.size(), WEXA_FRAME_HEADER);
        // The marker and the version are compared as bytes written out here, so a change to them
        // in both writer and reader still fails.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), std::string("KW\x01"));
        // Left unset on purpose: the comparisons below cover fields this type does not carry, so
        // they hold only if the reader clears those itself. A confirmed frame, for instance, must
        // come back with an all-zero Nonce and an empty Tpn.
        WexaFrame r;
        uint32_t used = 0;
        ASSERT_EQ(WexaFrame_Parse(bytes.data(), uint32_t(bytes.size()), &r, &used), WEXA_FRAME_OK);
        EXPECT_EQ(used, bytes.size());
        EXPECT_EQ(r.Type, f.Type);
        EXPECT_EQ(r.Conversation, f.Conversation);
        EXPECT_EQ(r.Flags, f.Flags);
        EXPECT_EQ(r.SyncLevel, f.SyncLevel);
        EXPECT_EQ(r.Code, f.Code);
        EXPECT_STREQ(r.Lu, f.Lu);
        EXPECT_STREQ(r.Tpn, f.Tpn);
        EXPECT_EQ(std::memcmp(r.Nonce, f.Nonce, sizeof r.Nonce), 0);
        EXPECT_EQ(std::memcmp(r.Proof, f.Proof, sizeof r.Proof), 0);
        // The lengths of the unit of work, the PIPs and the data are asserted, not just expected,
        // because the memcmp after each one trusts the length to hold for both sides.
        ASSERT_EQ(r.UowLength, f.UowLength);
        EXPECT_EQ(std::memcmp(r.Uow, f.Uow, f.UowLength), 0);
        EXPECT_EQ(r.PipCount, f.PipCount);
        ASSERT_EQ(r.PipLength, f.PipLength);
        // A frame without PIPs or data has a null pointer there, and memcmp may not be given null
        // even for a length of 0.
        if (f.PipLength > 0) {
            EXPECT_EQ(std::memcmp(r.Pips, f.Pips, f.PipLength), 0);
        }
        ASSERT_EQ(r.DataLength, f.DataLength);
        if (f.DataLength > 0) {
            EXPECT_EQ(std::memcmp(r.Data, f.Data, f.DataLength), 0);
        }
        // Fed a byte at a time, a reader asks for the header, then for the whole frame, and reads nothing
        // past.
        for (uint32_t have = 0; have < bytes.size();
             have = have < WEXA_FRAME_HEADER ? have + 1 : have + 997) {
            // Every length up to the header's 12 bytes is tried, then steps of 997 (12, 1009, 2006
            // and so on), which keeps the longest data frame quick to test. The copy holds just
            // the bytes that have arrived; with none, its pointer may be null and the reader must
            // still answer SHORT.
            std::vector<uint8_t> part(bytes.begin(), bytes.begin() + have);
            ASSERT_EQ(WexaFrame_Parse(part.data(), have, &r, &used), WEXA_FRAME_SHORT) << have;
            // With SHORT, used is the total length wanted, not the number of bytes missing. A
            // confirmed frame has no body, so 0 to 11 bytes all ask for 12; a frame with a body
            // asks for 12 first and for its full size once the header is there.
            EXPECT_EQ(used, have < WEXA_FRAME_HEADER ? size_t(WEXA_FRAME_HEADER) : bytes.size()) << have;
        }
    }
}

// Frames a reader refuses: each is a valid frame with one thing changed.
TEST(WexaFrame, FramesOfAnotherProtocolOrOutOfTheirBoundsAreRefused) {
    const std::vector<uint8_t> data = {1, 2, 3};
    const std::vector<WexaFrame> all = everyType(twoPips, data);
    // Gives the first frame of that type, encoded, or an empty vector if the list has none. The
    // use below indexes into the header, so its type has to stay in everyType.
    const auto bytesOf = [&](uint8_t type) {
        for (const WexaFrame &f : all)
            if (f.Type == type) return encoded(f);
        return std::vector<uint8_t>();
    };
    // Writes the header by hand, since the writer would refuse most of these bodies. The length is
    // always the true one, so a case fails for what its body says and not for a wrong length. The
    // list is built before the insert changes body, so body.size() is still the body alone. Only
    // the low 16 bits are written: a body must stay under 65536 bytes.
    const auto withBody = [](uint8_t type, std::vector<uint8_t> body) {
        body.insert(body.begin(),
                    {'K', 'W', 1, type, 0, 0, 0, 7, 0, 0, uint8_t(body.size() >> 8), uint8_t(body.size())});
        return body;
    };
    struct Case {
        const char *What;
        std::vector<uint8_t> Bytes;
    };
    // The two oversized lengths, 65537 and 0xFFFFFFFF, come with no body. The reader must refuse
    // them from the header alone; answering SHORT would have its caller wait for, and make room
    // for, that many bytes. In the other cases the frame is whole, so a name or item running past
    // the body is also BAD and not SHORT: more bytes would not mend it.
    std::vector<Case> cases = {
        {"another marker", withBody(WEXA_FRAME_CONFIRMED, {})},
        {"another version", withBody(WEXA_FRAME_CONFIRMED, {})},
        {"no such type", withBody(0, {})},
        {"a type past the last", withBody(WEXA_FRAME_LAST + 1, {})},
        {"a body over the longest", {'K', 'W', 1, WEXA_FRAME_DATA, 0, 0, 0, 7, 0, 1, 0, 1}},
        {"a length of 4 GB", {'K', 'W', 1, WEXA_FRAME_DATA, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"confirmed with a body", withBody(WEXA_FRAME_CONFIRMED, {0})},
        {"a short proof", withBody(WEXA_FRAME_PROVE, std::vector<uint8_t>(31, 1))},
        {"a long challenge", withBody(WEXA_FRAME_CHALLENGE, std::vector<uint8_t>(49, 1))},
        {"hello without its LU", withBody(WEXA_FRAME_HELLO, std::vector<uint8_t>(17, 0))},
        {"hello with an LU past its body", withBody(WEXA_FRAME_HELLO, {9, 'A'})},
        {"hello with an LU too long", withBody(WEXA_FRAME_HELLO,
                                               [] {
                                                   // One element of value 18, the name's length. The 18
                                                   // letters and 16 bytes of nonce that follow are all
                                                   // there, so the name's length is the only thing
                                                   // wrong.
                                                   std::vector<uint8_t> b(1, 18);
                                                   b.insert(b.end(), 18 + 16, 'A');
                                                   return b;
                                               }())},
        {"hello with a blank in its LU", withBody(WEXA_FRAME_HELLO,
                                                  [] {
                                                      // A name of two characters, the second a blank, then
                                                      // a full nonce of 16 bytes, so nothing but the blank
                                                      // can cause the refusal.
                                                      std::vector<uint8_t> b = {2, 'A', ' '};
                                                      b.insert(b.end(), 16, 0);
                                                      return b;
                                                  }())},
        {"attach at sync level 3", withBody(WEXA_FRAME_ATTACH, {3, 1, 'A', 1, 'T', 0, 0})},
        {"attach without its TPN", withBody(WEXA_FRAME_ATTACH, {1, 1, 'A', 0, 0, 0})},
        {"attach without its PIP count", withBody(WEXA_FRAME_ATTACH, {1, 1, 'A', 1, 'T', 0})},
        {"attach with a PIP past its body",
         withBody(WEXA_FRAME_ATTACH, {1, 1, 'A', 1, 'T', 0, 1, 0, 4, 'x'})},
        {"attach with bytes after its PIPs",
         withBody(WEXA_FRAME_ATTACH, {1, 1, 'A', 1, 'T', 0, 1, 0, 0, 'x'})},
        {"attach with more PIPs than taken", withBody(WEXA_FRAME_ATTACH,
                                                      [] {
                                                          // The last two bytes are the item count, one over
                                                          // the limit. Each item is then given as an empty
                                                          // one, two zero bytes, so the list agrees with its
                                                          // count and only the limit is broken.
                                                          std::vector<uint8_t> b = {
                                                              1, 1, 'A', 1, 'T', 0, WEXA_FRAME_MAX_PIPS + 1};
                                                          b.insert(b.end(), 2 * (WEXA_FRAME_MAX_PIPS + 1), 0);
                                                          return b;
                                                      }())},
        {"data without its flags", withBody(WEXA_FRAME_DATA, {})},
        {"data with an unknown flag", withBody(WEXA_FRAME_DATA, {0x02, 'x'})},
        {"data over a record", withBody(WEXA_FRAME_DATA, std::vector<uint8_t>(WEXA_FRAME_MAX_DATA + 2, 0))},
        {"confirm both turn and last", withBody(WEXA_FRAME_CONFIRM, {WEXA_CONFIRM_TURN | WEXA_CONFIRM_LAST})},
        {"send-error with a short code", withBody(WEXA_FRAME_SEND_ERROR, {0, 0, 0})},
        {"deallocate of no such type", withBody(WEXA_FRAME_DEALLOCATE, {3, 0, 0, 0, 0})},
        {"deallocate without its code", withBody(WEXA_FRAME_DEALLOCATE, {0})},
        {"prepare without its flags", withBody(WEXA_FRAME_PREPARE, {})},
        {"prepare without its unit of work", withBody(WEXA_FRAME_PREPARE, {0})},
        {"prepare of no such kind", withBody(WEXA_FRAME_PREPARE, {WEXA_PREPARE_LAST + 1, 1, 'u'})},
        {"prepare with an empty unit of work", withBody(WEXA_FRAME_PREPARE, {0, 0})},
        {"prepare with a unit of work past its body", withBody(WEXA_FRAME_PREPARE, {0, 3, 'u', 'w'})},
        {"prepare with bytes after its unit of work", withBody(WEXA_FRAME_PREPARE, {0, 1, 'u', 'x'})},
        {"prepare with a unit of work too long", withBody(WEXA_FRAME_PREPARE,
                                                          [] {
                                                              // Braces make this two elements, flags 0 and length
                                                              // 33, unlike the parentheses used for the long LU
                                                              // name above. All 33 bytes follow, so the body is
                                                              // consistent.
                                                              std::vector<uint8_t> b{0, 33};
                                                              b.insert(b.end(), 33, 'u');
                                                              return b;
                                                          }())},
        {"a vote of no such kind", withBody(WEXA_FRAME_VOTE, {WEXA_VOTE_READ_ONLY + 1, 1, 'u'})},
        {"a vote without its unit of work", withBody(WEXA_FRAME_VOTE, {WEXA_VOTE_YES})},
        {"a decision of no such kind", withBody(WEXA_FRAME_COMMIT, {WEXA_COMMIT_UNKNOWN + 1, 1, 'u'})},
        {"a query of no such kind", withBody(WEXA_FRAME_QUERY, {WEXA_QUERY_FORCED_COMMIT + 1, 1, 'u'})},
        {"a query without its unit of work", withBody(WEXA_FRAME_QUERY, {0, 0})},
        {"an acknowledgement of no such kind",
         withBody(WEXA_FRAME_ACK, {WEXA_ACK_HEURISTIC_BACKOUT + 1, 1, 'u'})},
        {"an acknowledgement without its flags", withBody(WEXA_FRAME_ACK, {})},
    };
    // The first two cases were built as valid confirmed frames and are spoiled here by position,
    // so they must stay first in the list.
    cases[0].Bytes[1] = 'X';
    cases[1].Bytes[2] = 2;
    // The header's own length made one longer than the body a valid frame has: the next frame's first byte
    // would be read as this one's.
    std::vector<uint8_t> longer = bytesOf(WEXA_FRAME_SEND_ERROR);
    longer.push_back(0);
    // The code is 4 bytes, so the frame grows from 16 to 17 bytes and the length becomes 5.
    // Setting the lowest length byte is enough for a body this small.
    longer[11] = uint8_t(longer.size() - WEXA_FRAME_HEADER);
    cases.push_back({"send-error a byte longer", longer});
    for (const Case &c : cases) {
        WexaFrame r;
        uint32_t used = 0;
        // SHORT would fail here too: a stream reader given it would keep waiting on a frame that
        // can never become valid.
        EXPECT_EQ(WexaFrame_Parse(c.Bytes.data(), uint32_t(c.Bytes.size()), &r, &used), WEXA_FRAME_BAD)
            << c.What;
    }
}

TEST(WexaFrame, AWriterRefusesWhatAReaderWouldAndWhatDoesNotFit) {
    std::vector<uint8_t> out(WEXA_FRAME_HEADER + WEXA_FRAME_MAX_BODY);
    // A value no call here would produce, so the check for 0 below shows that a refused frame
    // resets the length.
    uint32_t length = 99;
    const std::vector<uint8_t> data(WEXA_FRAME_MAX_DATA + 1, 0);
    WexaFrame record = frameOf(WEXA_FRAME_DATA);
    record.Data = data.data();
    record.DataLength = uint32_t(data.size());
    // The record is one byte over the limit. The answer is BAD and not ROOM, as no larger buffer
    // would help.
    EXPECT_EQ(WexaFrame_Encode(&record, out.data(), uint32_t(out.size()), &length), WEXA_FRAME_BAD);
    EXPECT_EQ(length, 0u);
    record.DataLength = 10;
    // Ten bytes of data make a body of 11 with the flag byte. Room for 10 is one too few, and room
    // for exactly 11 must be enough.
    EXPECT_EQ(WexaFrame_Encode(&record, out.data(), WEXA_FRAME_HEADER + 10, &length), WEXA_FRAME_ROOM);
    EXPECT_EQ(WexaFrame_Encode(&record, out.data(), WEXA_FRAME_HEADER + 11, &length), WEXA_FRAME_OK);
    EXPECT_EQ(length, WEXA_FRAME_HEADER + 11);

    WexaFrame attach = frameOf(WEXA_FRAME_ATTACH);
    std::strcpy(attach.Lu, "KOVAA");
    std::strcpy(attach.Tpn, "PARTNER1");
    // The writer has to walk the items and compare their number with PipCount; taking the count on
    // trust would send a frame that the reader refuses.
    attach.PipCount = 3; // two items given
    attach.Pips = twoPips.data();
    attach.PipLength = uint32_t(twoPips.size());
    EXPECT_EQ(WexaFrame_Encode(&attach, out.data(), uint32_t(out.size()), &length), WEXA_FRAME_BAD);
    // The count is put right first, so that the empty TPN is the only fault left. Each step here
    // mends the last fault before making the next.
    attach.PipCount = 2;
    std::strcpy(attach.Tpn, "");
    EXPECT_EQ(WexaFrame_Encode(&attach, out.data(), uint32_t(out.size()), &length), WEXA_FRAME_BAD);
    // The writer must look for the terminator only within the field; a plain strlen would run on
    // into whatever follows it.
    std::memset(attach.Lu, 'A', sizeof attach.Lu); // no end within its field
    std::strcpy(attach.Tpn, "PARTNER1");
    EXPECT_EQ(WexaFrame_Encode(&attach, out.data(), uint32_t(out.size()), &length), WEXA_FRAME_BAD);
    WexaFrame unknown = frameOf(0);
    EXPECT_EQ(WexaFrame_Encode(&unknown, out.data(), uint32_t(out.size()), &length), WEXA_FRAME_BAD);
    // The cast gives both elements the type int, which the braced list needs to have one type.
    // Zero is an id that names nothing, and the other is one over the longest.
    for (const uint8_t uowLength : {0, int(WEXA_FRAME_MAX_UOW) + 1}) {
        WexaFrame prepare = frameOf(WEXA_FRAME_PREPARE);
        prepare.UowLength = uowLength;
        EXPECT_EQ(WexaFrame_Encode(&prepare, out.data(), uint32_t(out.size()), &length), WEXA_FRAME_BAD)
            << int(uowLength);
    }
    WexaFrame vote = frameOf(WEXA_FRAME_VOTE);
    // A valid length, so that the refusal can come only from the vote's kind.
    vote.UowLength = 1;
    vote.Flags = WEXA_VOTE_READ_ONLY + 1;
    EXPECT_EQ(WexaFrame_Encode(&vote, out.data(), uint32_t(out.size()), &length), WEXA_FRAME_BAD);
}

// Random bytes, and valid frames of every type with bytes changed, cut or added, each in a buffer of
// exactly its length: the reader reads within it, and a frame it takes is written back to the same bytes.
TEST(WexaFrameFuzz, BytesOfAnyKindAreReadWithinTheirLength) {
    // A fixed seed, and mt19937 gives the same numbers on every platform, so a failure can be
    // repeated. Values are cut down with % because the library's distributions may differ between
    // implementations.
    std::mt19937 random(150);
    // Short enough for many rounds, yet the body of 301 bytes (0x012D) still needs two bytes of
    // its length.
    const std::vector<uint8_t> data(300, 0x5A);
    std::vector<std::vector<uint8_t>> seeds;
    for (const WexaFrame &f : everyType(twoPips, data))
        seeds.push_back(encoded(f));
    uint32_t taken = 0;
    std::map<uint8_t, uint32_t> takenOf; // of the two-phase-commit frames, by type
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> bytes;
        // One round in four is pure noise of 0 to 79 bytes. Half of those get a right marker and
        // version, as otherwise nearly all would be refused at the first bytes.
        if (i % 4 == 0) {
            bytes.resize(random() % 80);
            for (auto &b : bytes)
                b = uint8_t(random());
            if (bytes.size() >= 3 && i % 8 == 0) {
                bytes[0] = 'K', bytes[1] = 'W', bytes[2] = 1;
            }
        } else {
            bytes = seeds[random() % seeds.size()];
            // One to four changes: a draw of 0 still runs once, and 3 runs four times.
            for (int k = int(random() % 4); k >= 0; --k) {
                switch (random() % 3) {
                case 0:
                    // An earlier cut may have left nothing, and a remainder by zero is undefined.
                    if (!bytes.empty()) bytes[random() % bytes.size()] = uint8_t(random());
                    break;
                case 1:
                    // The new length is anything from 0 to the present one, so a cut can also
                    // leave the frame whole.
                    bytes.resize(random() % (bytes.size() + 1));
                    break;
                default:
                    bytes.push_back(uint8_t(random()));
                }
            }
        }
        // A vector may own more memory than its size, which would hide a read past the end from a
        // memory checker. This block ends where the bytes do; only for no bytes at all is it one
        // longer, while the length passed stays 0.
        auto exact = std::make_unique<uint8_t[]>(bytes.empty() ? 1 : bytes.size());
        if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
        WexaFrame r;
        uint32_t used = 0;
        const uint32_t rc = WexaFrame_Parse(exact.get(), uint32_t(bytes.size()), &r, &used);
        ASSERT_TRUE(rc == WEXA_FRAME_OK || rc == WEXA_FRAME_SHORT || rc == WEXA_FRAME_BAD) << rc;
        if (rc == WEXA_FRAME_SHORT) {
            // A caller reads until it has used bytes, so a SHORT asking for no more than it was
            // given would loop forever, and one above the longest frame would overrun a buffer
            // sized for that.
            ASSERT_GT(used, bytes.size());
            ASSERT_LE(used, WEXA_FRAME_HEADER + WEXA_FRAME_MAX_BODY);
        }
        if (rc != WEXA_FRAME_OK) continue;
        ++taken;
        if (r.Type >= WEXA_FRAME_PREPARE) ++takenOf[r.Type];
        // used may be less than the length given: bytes added after a whole frame belong to the
        // next one and are left alone.
        ASSERT_LE(used, bytes.size());
        std::vector<uint8_t> again(WEXA_FRAME_HEADER + WEXA_FRAME_MAX_BODY);
        uint32_t length = 0;
        ASSERT_EQ(WexaFrame_Encode(&r, again.data(), uint32_t(again.size()), &length), WEXA_FRAME_OK);
        // Each accepted frame has just one form in bytes. If the reader overlooked a stray byte or
        // an odd flag, the rewritten frame would differ here.
        ASSERT_EQ(length, used);
        ASSERT_EQ(std::memcmp(again.data(), exact.get(), used), 0);
    }
    EXPECT_GT(taken, 1000u); // the mangled frames reach the bodies' checks, not only the header's
    // Relies on the commit types being numbered without a gap from WEXA_FRAME_PREPARE to
    // WEXA_FRAME_LAST. A type never accepted is created in the map with count 0 and so fails.
    // WEXA_FRAME_LAST must stay below 255, or the counter would wrap and never end.
    for (uint8_t type = WEXA_FRAME_PREPARE; type <= WEXA_FRAME_LAST; ++type)
        EXPECT_GT(takenOf[type], 50u) << int(type);
}

} // namespace
