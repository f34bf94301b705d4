// Statistics control in a real region at a pinned clock: the first CAUT at start, the statistics commands,
// the statistics file a production appends to, CAUT's interval and end-of-day runs, the settings an auto
// start keeps, the shutdown statistics, and a statistics file that cannot be made.
#include "inf/st/infst.h"
#include "test/support/execargs.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kovatest::messageName;

std::vector<InfST_Record> recordsOf(const std::string &bytes, bool *whole = nullptr) {
    std::vector<InfST_Record> out;
    size_t at = 0;
    InfST_Record r;
    int32_t got;
    while ((got = InfST_ReadRecord(bytes.data(), bytes.size(), &at, &r)) == 1)
        out.push_back(r);
    if (whole != nullptr) *whole = got == 0;
    return out;
}

uint32_t typeOf(const InfST_Record &r) {
    return r.RecordType >> 16;
}

class StatisticsRegion : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_INFCS_PROGRAMS);
        std::filesystem::create_directories(dir() + "/data");
    }
    std::string statFile() const { return dir() + "/data/statsfile"; }
    std::vector<InfST_Record> fileRecords(bool *whole = nullptr) const {
        return recordsOf(kovatest::readFile(statFile()), whole);
    }
    // Waits for a production whose header has type, then for its trailer.
    bool productionOf(uint32_t type) const {
        return kovatest::eventually(
            [&] {
                bool in = false;
                for (const InfST_Record &r : fileRecords()) {
                    if (typeOf(r) == type) in = true;
                    if (in && typeOf(r) == INFST_TYPE_TRAILER) return true;
                }
                return false;
            },
            60s);
    }
    void stop() {
        kill(main_, SIGHUP);
        EXPECT_EQ(exitCode(), 666 % 256) << console();
    }
    void forgetNotes() const { std::filesystem::remove(notes_); }
    void note(const std::string &line) const { std::ofstream(notes_, std::ios::app) << line << "\n"; }
};

// A cold start at 10:15:00 with an interval of 3:00:00 and the end of day at 0:00:00: CAUT is requested for
// 12:00:00; the statistics commands; the production PERFORM asks for; the shutdown statistics.
TEST_F(StatisticsRegion, ColdStartAtAPinnedClockAndTheStatisticsCommands) {
    std::ofstream(statFile()) << "left from before";
    const auto started = std::chrono::steady_clock::now();
    startWith("STA1", {}, {{"KOVA_STATS_CLOCK", "10:15:00"}});
    ASSERT_TRUE(noted("done")) << console();
    const long elapsed = long(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
    auto n = notes();
    EXPECT_TRUE(consoleLine({messageName(0x0D40300Cu), "3:00:00", "0:00:00"})) << "recording off\n"
                                                                               << messages();
    const long delay = std::stol(n["caut.delay"]);
    EXPECT_LE(delay, 6300);
    EXPECT_GE(delay, 6300 - elapsed - 1);
    EXPECT_EQ(n["start.next"], "0120000C") << "the 12:00:00 run";
    EXPECT_EQ(n["start.interval"], "3:0:0");
    EXPECT_EQ(n["start.recording"], "200");

    // The file was emptied at the start and holds PERFORM's production: header 19 with its start time,
    // per category its sections and records, the trailer with the end time.
    EXPECT_EQ(n["perform.resp"], "0");
    bool whole = false;
    std::vector<InfST_Record> all = fileRecords(&whole);
    ASSERT_TRUE(whole);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(typeOf(all.front()), INFST_TYPE_REQUESTED);
    ASSERT_EQ(all.front().ItemCount, 1u);
    EXPECT_EQ(all.front().Items[0].Id, uint32_t(INFST_ITEM_START_TIME) << 16);
    EXPECT_EQ(all.front().Items[0].Label, 0x2CC01000u);
    const uint32_t at = all.front().Items[0].Value;
    EXPECT_EQ(typeOf(all.back()), INFST_TYPE_TRAILER);
    EXPECT_EQ(all.back().Items[0].Id, uint32_t(INFST_ITEM_END_TIME) << 16);
    EXPECT_EQ(all.back().Items[0].Label, 0x2CC02000u);
    EXPECT_GE(all.back().Items[0].Value, at);
    // Sections: a summary section (25) only where the category has a summary producer; transactions (13)
    // have none, so their records follow an all-details section (26) directly; dumps write their summary.
    uint32_t previousType = 0, transactions = 0, dumps = 0;
    for (const InfST_Record &r : all) {
        const uint32_t t = typeOf(r);
        if (t == 13) {
            ++transactions;
            EXPECT_TRUE(previousType == 13 || previousType == INFST_TYPE_SECTION_ALL) << previousType;
        }
        if (t == 1) ++dumps;
        if (t == INFST_TYPE_SECTION_SUMMARY || t == INFST_TYPE_SECTION_ALL) {
            EXPECT_EQ(r.ItemCount, 0u);
        }
        previousType = t;
    }
    EXPECT_GT(transactions, 3u) << "the template's transactions";
    EXPECT_EQ(dumps, 1u) << "the dump summary";

    const kovatest::Ran text = kovatest::runCaptured({stage_ + "/bin/kovastat", statFile()});
    EXPECT_EQ(text.exit, 0) << text.err;
    for (const char *title :
         {"0x2CC05000", "0x2CC0B000", "0x2CC0C000", "0x2CC1A000", "0x2CC0A000", "0x2CC01000"})
        EXPECT_EQ(text.out.find(title), std::string::npos) << title << " from the catalogue\n" << text.out;
    const kovatest::Ran csv = kovatest::runCaptured({stage_ + "/bin/kovastat", "--csv", statFile()});
    EXPECT_EQ(csv.exit, 0) << csv.err;
    EXPECT_NE(csv.out.find("\n1,19,"), std::string::npos) << csv.out.substr(0, 400);

    // COLLECT: the program summary, twice in the same buffer; a name that is not there is NOTFND.
    EXPECT_EQ(n["c1.resp"], "0");
    EXPECT_EQ(n["c1.type"], "6");
    EXPECT_EQ(n["c1.title"], std::to_string(0x2CC13000u));
    EXPECT_EQ(n["c1.name"], "");
    EXPECT_EQ(n["c2.count"], n["c1.count"]) << "counted from 0 again";
    EXPECT_EQ(n["c.reused"], "1");
    EXPECT_EQ(n["noprog.resp"], "13");
    EXPECT_EQ(n["oneprog.resp"], "0");
    EXPECT_EQ(n["oneprog.count"], "1");
    EXPECT_EQ(n["oneprog.name"], "STA1");
    EXPECT_EQ(n["noterm.resp"], "13");

    // SET: good values take effect, bad ones are INVREQ with the group's EIBRESP2 and change nothing.
    const struct {
        const char *name;
        const char *resp, *resp2;
    } sets[] = {{"s90", "0", "0"},    {"s30", "16", "1"},    {"h24", "0", "0"}, {"h25", "16", "1"},
                {"e86399", "0", "0"}, {"e86400", "16", "2"}, {"pm", "16", "1"}, {"mp", "16", "1"},
                {"r1", "0", "0"},     {"r7", "16", "3"}};
    for (const auto &s : sets) {
        EXPECT_EQ(n[std::string(s.name) + ".resp"], s.resp) << s.name;
        EXPECT_EQ(n[std::string(s.name) + ".resp2"], s.resp2) << s.name;
    }
    EXPECT_EQ(n["after90.interval"], "0:1:30");
    EXPECT_TRUE(consoleLine({messageName(0x0D404010u), "0:01:30"})) << messages();
    EXPECT_TRUE(consoleLine({messageName(0x0D405014u), "23:59:59"})) << messages();
    EXPECT_EQ(n["end.interval"], "24:0:0");
    EXPECT_EQ(n["end.recording"], "200") << "RECORDING 1 changed nothing";
    EXPECT_EQ(n["end.next"], "0235959C") << "the end-of-day run";

    // The shutdown statistics are written whatever the recording setting.
    stop();
    all = fileRecords(&whole);
    EXPECT_TRUE(whole);
    size_t shutdowns = 0;
    for (const InfST_Record &r : all)
        shutdowns += typeOf(r) == INFST_TYPE_SHUTDOWN;
    EXPECT_EQ(shutdowns, 1u);
    EXPECT_EQ(typeOf(all.back()), INFST_TYPE_TRAILER);
}

// CAUT due 3 s after the start: with recording on it writes interval statistics.
TEST_F(StatisticsRegion, CautWritesIntervalStatisticsWhenRecordingIsOn) {
    startWith("STAI", {"StatsRecord=yes"}, {{"KOVA_STATS_CLOCK", "11:59:57"}});
    ASSERT_TRUE(noted("i.done")) << console();
    EXPECT_EQ(notes()["i.recording"], "201");
    EXPECT_TRUE(consoleLine({messageName(0x0D402008u), "3:00:00", "0:00:00"})) << messages();
    EXPECT_TRUE(productionOf(INFST_TYPE_INTERVAL)) << messages();
    for (const InfST_Record &r : fileRecords())
        EXPECT_NE(typeOf(r), INFST_TYPE_END_OF_DAY);
}

// CAUT due at the end of day writes end-of-day statistics with recording off.
TEST_F(StatisticsRegion, CautWritesEndOfDayStatisticsWithRecordingOff) {
    startWith("STAI", {}, {{"KOVA_STATS_CLOCK", "23:59:57"}});
    ASSERT_TRUE(noted("i.done")) << console();
    EXPECT_EQ(notes()["i.recording"], "200");
    EXPECT_TRUE(productionOf(INFST_TYPE_END_OF_DAY)) << messages();
    for (const InfST_Record &r : fileRecords())
        EXPECT_NE(typeOf(r), INFST_TYPE_INTERVAL);
}

// Deleting a definition while recording is on writes its unsolicited statistics: a production of type 17
// with the one-resource section and the definition's record; with recording off nothing.
TEST_F(StatisticsRegion, ADeletedDefinitionsStatisticsAreWrittenWhileRecordingIsOn) {
    for (const bool recording : {true, false}) {
        SCOPED_TRACE(recording);
        forgetNotes();
        note("delete=1");
        startWith("STAI", {recording ? "StatsRecord=yes" : "StatsRecord=no"});
        ASSERT_TRUE(noted("i.done")) << console();
        EXPECT_EQ(notes()["i.deleted"], "0");
        std::vector<uint32_t> types;
        std::string name;
        for (const InfST_Record &r : fileRecords()) {
            types.push_back(typeOf(r));
            if (typeOf(r) == 6) name = std::string(r.Key, strnlen(r.Key, 13));
        }
        if (recording) {
            EXPECT_EQ(types, (std::vector<uint32_t>{INFST_TYPE_UNSOLICITED, INFST_TYPE_SECTION_ONE, 6,
                                                    INFST_TYPE_TRAILER}));
            EXPECT_EQ(name, "STAS");
        } else {
            EXPECT_TRUE(types.empty()) << types.size();
        }
        stop();
    }
}

// An auto start keeps the settings SET saved and the statistics file; a damaged record gives the defaults
// of a cold start, the file emptied.
TEST_F(StatisticsRegion, AnAutoStartKeepsTheSettingsUnlessTheirRecordIsDamaged) {
    startWith("STAS");
    ASSERT_TRUE(noted("s.done")) << console();
    EXPECT_EQ(notes()["s.set"], "0");
    stop();
    const size_t kept = fileRecords().size();
    ASSERT_GT(kept, 0u);

    forgetNotes();
    note("damage=1");
    autoStartWith("STAI");
    ASSERT_TRUE(noted("i.done")) << console();
    auto n = notes();
    EXPECT_EQ(n["i.interval"], "2:0");
    EXPECT_EQ(n["i.recording"], "201");
    EXPECT_EQ(n["i.damaged"], "0");
    EXPECT_GE(fileRecords().size(), kept) << "not emptied";
    stop();

    forgetNotes();
    autoStartWith("STAI");
    ASSERT_TRUE(noted("i.done")) << console();
    n = notes();
    EXPECT_TRUE(consoleLine({messageName(0x0D40C031u)})) << messages();
    EXPECT_EQ(n["i.interval"], "3:0");
    EXPECT_EQ(n["i.recording"], "200");
    EXPECT_TRUE(fileRecords().empty()) << "emptied as at a cold start";
    stop();

    // A record of the right length with settings SET could not have made is refused alike.
    forgetNotes();
    note("badvalues=1");
    autoStartWith("STAI");
    ASSERT_TRUE(noted("i.done")) << console();
    EXPECT_EQ(notes()["i.damaged"], "0");
    stop();
    const size_t before = messageCount(0, messageName(0x0D40C031u));
    forgetNotes();
    autoStartWith("STAI");
    ASSERT_TRUE(noted("i.done")) << console();
    EXPECT_EQ(notes()["i.interval"], "3:0");
    EXPECT_EQ(messageCount(0, messageName(0x0D40C031u)), before + 1) << messages();
    stop();
}

// A cold start empties the statistics file after it has copied the last run's records to a backup beside it,
// as the message queue's file is kept.
TEST_F(StatisticsRegion, AColdStartKeepsTheLastRunsStatisticsInABackupBesideTheFile) {
    startWith("STAS");
    ASSERT_TRUE(noted("s.done")) << console();
    stop();
    const std::string last = kovatest::readFile(statFile());
    ASSERT_FALSE(last.empty());
    const size_t lastRecords = fileRecords().size();

    forgetNotes();
    startWith("STAI");
    ASSERT_TRUE(noted("i.done")) << console();
    std::vector<std::string> backups;
    for (const auto &e : std::filesystem::directory_iterator(dir() + "/data"))
        if (e.path().filename().string().rfind("statsfile.", 0) == 0) backups.push_back(e.path());
    ASSERT_EQ(backups.size(), 1u) << messages();
    EXPECT_EQ(kovatest::readFile(backups[0]), last) << "the last run's records, whole";
    EXPECT_EQ(std::filesystem::status(backups[0]).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none)
        << "the region's user's and group's only";
    EXPECT_LT(fileRecords().size(), lastRecords) << "the file itself starts afresh";
    stop();
    EXPECT_EQ(messages().find(messageName(0x0D410041u)), std::string::npos) << messages();
}

// A statistics file that cannot be made at a cold start halts the region with U5104.
TEST_F(StatisticsRegion, AStatisticsFileThatCannotBeMadeHaltsTheRegion) {
    std::ofstream(dir() + "/data/plain") << "a file, not a directory";
    startWith("STAI", {"StatFile=" + dir() + "/data/plain/statsfile"});
    EXPECT_NE(exitCode(), 0);
    EXPECT_NE(messages().find(messageName(0x0CC03011u)), std::string::npos) << messages();
    EXPECT_NE(messages().find("U5104"), std::string::npos) << messages();
}

} // namespace
