// User journals in a real region, C programs as transactions: journal 07's records written with WAIT and
// forced by WAIT JOURNAL land in its file behind their 20-byte big-endian headers, a task that did not write
// the last record gets INVREQ from WAIT JOURNAL, and a crucial journal whose file cannot be written halts
// the region.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;
using kovatest::journalStanza;

uint32_t big(const std::string &bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 8 | uint8_t(bytes[at + 1]);
}

class JournalRegion : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_DAMJO_PROGRAMS);
        addStanza("TD", kovatest::transactionStanza("JNLB", "JNLB"));
        addStanza("JD", journalStanza("07", "", false));
        // A directory where the crucial journal's file should be: the journal opens, its first write fails.
        addStanza("JD", journalStanza("06", "jnl06", true));
        std::filesystem::create_directories(dir() + "/data/jnl06");
    }
    std::string read(const std::string &name) const { return kovatest::readFile(dir() + "/data/" + name); }
};

TEST_F(JournalRegion, RecordsCarryTheirHeadersAndOnlyTheLastWriterWaitsForThem) {
    const int year = [] {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        return utc.tm_year + 1900;
    }();
    startWith("JNLA");
    ASSERT_TRUE(noted("a.done")) << console();
    ASSERT_TRUE(noted("b.done")) << console();
    auto n = notes();
    EXPECT_EQ(n["a.wait"], "0");
    EXPECT_EQ(n["a.reqid1"], std::to_string(2 + 20 + 12));
    EXPECT_EQ(n["a.nowait"], "0");
    EXPECT_EQ(n["a.reqid2"], std::to_string(2 + 20 + 12 + 2 + 20 + 6));
    EXPECT_EQ(n["a.waitj"], "0");
    EXPECT_EQ(n["a.jiderr"], "43");
    EXPECT_EQ(n["a.start"], "0");
    EXPECT_EQ(n["b.other"], "16") << "INVREQ: another task wrote the last record";
    EXPECT_EQ(n["b.write"], "0");
    EXPECT_EQ(n["b.own"], "0");

    const std::string file = read("Cjrnl07A");
    struct Record {
        const char *type, *data;
    } records[] = {{"A1", "first record"}, {"A2", "second"}, {"B1", "third"}};
    size_t at = 0;
    for (const Record &r : records) {
        SCOPED_TRACE(r.type);
        const size_t length = std::strlen(r.data);
        ASSERT_GE(file.size(), at + 2 + 20 + length) << "the file holds " << file.size() << " bytes";
        EXPECT_EQ(big(file, at), 20 + length);
        const std::string record = file.substr(at + 2, 20 + length);
        EXPECT_EQ(big(record, 0), 7u);
        EXPECT_TRUE(big(record, 2) == uint32_t(year) || big(record, 2) == uint32_t(year + 1))
            << big(record, 2);
        EXPECT_GE(big(record, 4), 1u);
        EXPECT_LE(big(record, 4), 12u);
        EXPECT_LE(big(record, 8), 23u);
        EXPECT_EQ(record.substr(14, 2), r.type);
        EXPECT_EQ(big(record, 16), 0u);
        EXPECT_EQ(big(record, 18), length);
        EXPECT_EQ(record.substr(20), r.data);
        at += 2 + 20 + length;
    }
    EXPECT_EQ(file.size(), at);
}

TEST_F(JournalRegion, ACrucialJournalThatCannotBeWrittenHaltsTheRegion) {
    startWith("JNLC");
    ASSERT_TRUE(noted("c.before")) << console();
    EXPECT_TRUE(kovatest::eventually([&] { return exited(); }, 60s)) << console();
    const int code = exitCode();
    EXPECT_TRUE(code == 666 % 256 || code == 999 % 256) << code << console();
    EXPECT_EQ(notes().count("c.after"), 0u) << "nothing is returned to the program";
    const std::string all = messages();
    EXPECT_NE(all.find(kovatest::messageName(0x0602412Du)), std::string::npos) << all;
    EXPECT_NE(all.find("U2475"), std::string::npos) << all;
}

} // namespace
