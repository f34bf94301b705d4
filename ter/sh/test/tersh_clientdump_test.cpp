// A client terminal's own dump in the region's dump, and the writers' handling of what a client sends: the
// sections and records cut by the bytes that came, the words the region knows in the host's order.
#include "ter/sh/test/tersh_clientterminal.h"

#include "inf/du/test/dumpfile.h"
#include "ter/sh/tersh.h"
#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using tershtest::ClientTerminal;
using namespace std::chrono_literals;
using kovatest::TermClient;
using kovatest::TermClientScript;

void putBE(std::string &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (24 - 8 * i));
}

// A client record {type, length, data}: the header in big-endian (version 1) or the host's order.
std::string clientRecord(uint32_t type, const std::string &data, bool bigEndian) {
    std::string r(8, '\0');
    if (bigEndian) {
        putBE(r, 0, type);
        putBE(r, 4, uint32_t(data.size()));
    } else {
        const uint32_t length = uint32_t(data.size());
        std::memcpy(&r[0], &type, 4);
        std::memcpy(&r[4], &length, 4);
    }
    return r + data;
}

// A version-2 buffer: 8 ignored bytes, the two sections with a known big-endian word in each, then records.
std::string version2(const std::vector<std::string> &records) {
    std::string b(1208, '\0');
    putBE(b, 8 + 8, 0x01020304u);     // the first section's word at 8
    putBE(b, 680 + 520, 0x0A0B0C0Du); // the second section's word at 520
    for (const std::string &r : records)
        b += r;
    return b;
}

class ClientDump : public ClientTerminal {
  protected:
    std::vector<std::string> dumpFiles() const {
        std::vector<std::string> out;
        for (const char *sub : {"dir1", "dir2"}) {
            std::error_code ec;
            for (const auto &e : std::filesystem::directory_iterator(dir() + "/dumps/" + sub, ec))
                out.push_back(e.path().string());
        }
        return out;
    }
};

// A task dump at the test client's terminal holds its TIOA's entry and the client's version-2 dump: the
// kind, both sections with their words in the host's order, and each record as 2796 + kind.
TEST_F(ClientDump, ATaskDumpHoldsTheClientsOwnDump) {
    addStanza("TD", kovatest::transactionStanza("TCDM", "TCDM"));
    TermClient client(clientDir_);
    TermClientScript script;
    const std::string one = clientRecord(7, "first record", false), two = clientRecord(8, "second", false);
    script.dump = version2({one, clientRecord(9, "", false), two});
    script.dumpKind = 3;
    startRegion({"MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(startClient(client, script));
    host(client, {"TCDM"});
    ASSERT_TRUE(noted("dm_resp")) << messages();
    EXPECT_EQ(notes().at("dm_resp"), "0");
    std::vector<dumptest::Record> records;
    ASSERT_TRUE(kovatest::eventually(
        [&] {
            for (const std::string &f : dumpFiles()) {
                records = dumptest::readRecords(f);
                for (const auto &r : records)
                    if (r.Id == 2794) return true;
            }
            return false;
        },
        60s))
        << messages();
    std::vector<const dumptest::Record *> client2796;
    const dumptest::Record *kind = nullptr, *first = nullptr, *second = nullptr;
    bool screenMapping = false;
    for (const auto &r : records) {
        if (r.Id == 3497) screenMapping = true;
        if (r.Id == 2792) kind = &r;
        if (r.Id == 2793) first = &r;
        if (r.Id == 2794) second = &r;
        if (r.Id == 2796 + 3) client2796.push_back(&r);
    }
    EXPECT_TRUE(screenMapping);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->Data, std::string("\x03\x00", 2));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->Data.size(), 672u);
    uint32_t word = 0;
    std::memcpy(&word, first->Data.data() + 8, 4);
    EXPECT_EQ(word, 0x01020304u);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->Data.size(), 528u);
    std::memcpy(&word, second->Data.data() + 520, 4);
    EXPECT_EQ(word, 0x0A0B0C0Du);
    ASSERT_EQ(client2796.size(), 2u) << "the empty record is passed over";
    EXPECT_EQ(client2796[0]->Data, one);
    EXPECT_EQ(client2796[1]->Data, two);
    ASSERT_TRUE(client.waitCalls(1, 30s));
    EXPECT_EQ(client.calls().at(0).at("op"), "10");
}

} // namespace

namespace {

std::vector<uint16_t> idsOf(const std::vector<dumptest::Record> &records) {
    std::vector<uint16_t> out;
    for (const auto &r : records)
        out.push_back(r.Id);
    return out;
}

// Version 1: big-endian headers converted; the first record's known words in the host's order; an empty
// record passed over; later records 2268 + kind.
TEST(ClientDumpWriters, VersionOneRecordsAreNumberedAfterTheFirstWrittenOne) {
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    std::string first(376, '\0');
    putBE(first, 24, 0x11223344u);
    putBE(first, 372, 0x55667788u);
    std::string b = clientRecord(2, first, true) + clientRecord(1, "", true) + clientRecord(3, "abc", true) +
                    clientRecord(4, "de", true);
    ASSERT_EQ(TerSH_WriteDump(b.data(), uint16_t(b.size()), 5), QMV_OK);
    const auto recs = dir.records();
    EXPECT_EQ(idsOf(recs), (std::vector<uint16_t>{2264, 2265, 2273, 2273}));
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].Data, std::string("\x05\x00", 2));
    uint32_t w = 0, length = 0;
    std::memcpy(&length, recs[1].Data.data() + 4, 4);
    EXPECT_EQ(length, 376u) << "the header in the host's order";
    std::memcpy(&w, recs[1].Data.data() + 8 + 24, 4);
    EXPECT_EQ(w, 0x11223344u);
    std::memcpy(&w, recs[1].Data.data() + 8 + 372, 4);
    EXPECT_EQ(w, 0x55667788u);
    EXPECT_EQ(recs[2].Data.substr(8), "abc");
}

// What a client sends that does not fit: the writing stops with the records before it written; a buffer
// of fewer than 9 bytes (version 1) holds no record; a version-2 buffer without its sections is refused.
TEST(ClientDumpWriters, RecordsThatDoNotFitEndTheWritingWithoutAnAbend) {
    const struct {
        const char *what;
        bool version2;
        std::string buffer;
        uint32_t rc;
        std::vector<uint16_t> ids;
    } cases[] = {
        {"eight bytes", false, std::string(8, '\x01'), QMV_OK, {2264}},
        {"empty first record",
         false,
         clientRecord(1, "", true) + clientRecord(2, "ab", true),
         QMV_OK,
         {2264, 2265}},
        {"length past the end",
         false,
         clientRecord(1, "ok", true) + clientRecord(2, "cut", true).substr(0, 10),
         TERSH_EDUMP_REFUSED,
         {2264, 2265}},
        {"length that wraps",
         false,
         clientRecord(1, "x", true) + std::string("\0\0\0\2\xFF\xFF\xFF\xFC....", 12),
         TERSH_EDUMP_REFUSED,
         {2264, 2265}},
        {"sections cut", true, std::string(1207, '\0'), TERSH_EDUMP_REFUSED, {2792}},
        {"version-2 record past the end",
         true,
         version2({clientRecord(1, "ok", false), std::string(9, '\x7F')}),
         TERSH_EDUMP_REFUSED,
         {2792, 2793, 2794, 2797}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(2), 0u);
        std::string b = c.buffer;
        const uint32_t rc = c.version2 ? TerEP_WriteDump(b.data(), uint16_t(b.size()), 1)
                                       : TerSH_WriteDump(b.data(), uint16_t(b.size()), 1);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(idsOf(dir.records()), c.ids);
    }
}

// Mutated client dumps of both versions, each in a buffer of exactly its size: every outcome is a result.
TEST(TerSHDumpFuzz, MutatedClientDumpsAreWrittenOrRefused) {
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(3), 0u);
    std::mt19937 random(20261230);
    const std::string seeds[2] = {clientRecord(1, std::string(376, 'a'), true) + clientRecord(2, "bc", true) +
                                      clientRecord(3, "", true),
                                  version2({clientRecord(1, "first", false), clientRecord(2, "", false),
                                            clientRecord(3, "xyz", false)})};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int round = 0; round < 4000 && std::chrono::steady_clock::now() < until; ++round) {
        std::string b = kovatest::mutate(seeds[round % 2], random);
        if (b.size() > TERSHRPC_BUFFER_MAX) b.resize(TERSHRPC_BUFFER_MAX);
        auto exact = std::make_unique<uint8_t[]>(b.size() + 1);
        std::memcpy(exact.get(), b.data(), b.size());
        const uint32_t rc = round % 2 == 0 ? TerSH_WriteDump(exact.get(), uint16_t(b.size()), 1)
                                           : TerEP_WriteDump(exact.get(), uint16_t(b.size()), 1);
        ASSERT_TRUE(rc == QMV_OK || rc == TERSH_EDUMP_REFUSED) << std::hex << rc;
    }
}

} // namespace
