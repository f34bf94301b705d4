// Extrapartition queues through WRITEQ TD and READQ TD: the five record formats byte for byte on disk and
// read back across the 512-byte block, the read rules of short and long areas and of SET, the end of an
// input file and a record appended after it, the option rules and conditions, a file name a definition
// may not name, the MaxSize move, a file removed from outside, positions that would pass 4 GiB, the set
// buffer, and a monitored task's counts and clock.
#include "dam/td/test/damtd_region.h"

#include "inf/ev/infev.h"
#include "sto/re/store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<bool> clocks; // the transient-data clock started (true) and stopped
std::map<uint32_t, uint32_t> counts;

} // namespace

// This program's monitoring records what transient data asks of it.
KOVA_EXPORT void InfEV_StartClock(TCA_Task *task, InfEV_Timer *timer) {
    if (timer == InfEV_FieldTimer(task, INFEV_F_TD_CLOCK)) clocks.push_back(true);
}
KOVA_EXPORT void InfEV_StopClock(TCA_Task *task, InfEV_Timer *timer) {
    if (timer == InfEV_FieldTimer(task, INFEV_F_TD_CLOCK)) clocks.push_back(false);
}
KOVA_EXPORT void InfEV_AddCount(TCA_Task *, uint32_t count, uint32_t delta) {
    counts[count] += delta;
}

namespace {

using namespace damtdtest;

class TDExtra : public TDCommands {
  protected:
    std::vector<Def> definitions() const override {
        std::vector<Def> d = TDRegionBase::definitions();
        const std::map<std::string, std::string> more = {{"RecordLen", "5"}, {"RecordTerminator", "124"}};
        const char *rows[][4] = {{"OF", "IF", "F.dat", "fixed_length"},
                                 {"OV", "IV", "V.dat", "variable_length"},
                                 {"OL", "IL", "L.dat", "line_oriented"},
                                 {"ON", "IN", "N.dat", "null_terminated"},
                                 {"OB", "IB", "B.dat", "byte_terminated"}};
        for (const auto &r : rows) {
            d.push_back(extra(r[0], r[2], "output", r[3], more));
            d.push_back(extra(r[1], r[2], "input", r[3], more));
        }
        d.push_back(indirect("IND", "OV"));
        d.push_back(extra("MAXQ", "max.dat", "output", "line_oriented", {{"MaxSize", "100"}}));
        d.push_back(extra("ABSQ", "/tmp/kova-td-abs.dat", "output", "line_oriented"));
        d.push_back(extra("DOTQ", "../escape.dat", "output", "line_oriented"));
        d.push_back({"TDD",
                     "RQ",
                     {{"GroupName", "\"DEMO\""},
                      {"DestType", "remote"},
                      {"RemoteSysId", "\"REMS\""},
                      {"RemoteName", "\"RQ2\""}}});
        return d;
    }
    // Writes through the output queue O<key>, then reads the same file through I<key>.
    static std::string q(char dir, char key) { return std::string(1, dir) + key; }
};

TEST_F(TDExtra, EachFormatIsWrittenByteForByteAndReadBackAcrossTheBlock) {
    const std::string big(700, 'x'); // a record that crosses the 512-byte read block
    struct Case {
        char key;
        std::string bytes; // of "abc", then of big
    };
    const std::vector<Case> cases = {
        {'V', std::string("\0\x03"
                          "abc",
                          5) +
                  std::string("\x02\xBC", 2) + big},
        {'L', "abc\r\n" + big + "\r\n"},
        {'N', std::string("abc\0", 4) + big + std::string(1, '\0')},
        {'B', "abc|" + big + "|"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(writeq(q('O', c.key).c_str(), "abc"), 0u);
        ASSERT_EQ(writeq(q('O', c.key).c_str(), big), 0u);
        EXPECT_EQ(file(std::string(1, c.key) + ".dat"), c.bytes);
        EXPECT_EQ(readq(q('I', c.key).c_str()), 0u);
        EXPECT_EQ(read(), "abc");
        EXPECT_EQ(readq(q('I', c.key).c_str(), 0, true), 0u) << "SET";
        EXPECT_EQ(length_, 700);
        EXPECT_EQ(std::string(static_cast<char *>(set_), 700), big);
        EXPECT_EQ(readq(q('I', c.key).c_str()), uint32_t(KOVA_RESP_QZERO)) << "past the end";
    }
    // Fixed length: WRITEQ must give the record's length (or none); the region's own writes pad.
    EXPECT_EQ(writeq("OF", "abc"), uint32_t(KOVA_RESP_LENGERR));
    EXPECT_EQ(writeq("OF", "abcde"), 0u);
    EXPECT_EQ(writeq("OF", "vwxyz", -1), 0u) << "no LENGTH writes RecordLen bytes";
    EXPECT_EQ(DamTD_InternalWrite("OF", "ab", 2, 0, nullptr), 0u);
    EXPECT_EQ(file("F.dat"), "abcdevwxyzab   ");
    EXPECT_EQ(readq("IF", 3), uint32_t(KOVA_RESP_LENGERR)) << "an area shorter than the record";
    EXPECT_EQ(std::string(into_, 4), std::string("abc\0", 4));
    EXPECT_EQ(length_, 5);
    EXPECT_EQ(readq("IF", 8), uint32_t(KOVA_RESP_LENGERR)) << "an area longer than the record";
    EXPECT_EQ(std::string(into_, 5), "vwxyz");
    EXPECT_EQ(readq("IF", 5), 0u);
    EXPECT_EQ(read(), "ab   ");

    // A record too long to be gathered into one buffer goes in its pieces, still whole.
    const std::string huge(5000, 'y');
    const size_t before = file("V.dat").size();
    ASSERT_EQ(writeq("OV", huge), 0u);
    EXPECT_EQ(file("V.dat").substr(before), std::string("\x13\x88", 2) + huge);
}

// A monitored task's extrapartition writes and reads are its TD requests, each timed on its transient-data
// clock; an unmonitored task's are neither.
TEST_F(TDExtra, AMonitoredTasksWritesAndReadsCountAsTDRequestsOnItsTransientDataClock) {
    clocks.clear();
    counts.clear();
    ASSERT_EQ(writeq("OV", "abc"), 0u);
    EXPECT_TRUE(clocks.empty() && counts.empty());
    void *area = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(1024, nullptr, 22, &area), QMV_OK);
    std::memset(area, 0, 1024);           // a whole monitoring area
    static_cast<uint32_t *>(area)[2] = 1; // active
    TasTA_TheTCA->Task.MonitorArea = area;
    EXPECT_EQ(writeq("OV", "def"), 0u);
    EXPECT_EQ(readq("IV"), 0u);
    EXPECT_EQ(readq("IV"), 0u);
    EXPECT_EQ(readq("IV"), uint32_t(KOVA_RESP_QZERO)) << "no record read: no count";
    TasTA_TheTCA->Task.MonitorArea = nullptr;
    StoRE_RegionDeallocate(area, 1);
    EXPECT_EQ(counts,
              (std::map<uint32_t, uint32_t>{
                  {INFEV_COUNT_TD_REQUESTS, 3}, {INFEV_COUNT_TD_READS, 2}, {INFEV_COUNT_TD_WRITES, 1}}));
    EXPECT_EQ(clocks, std::vector<bool>({true, false, true, false, true, false, true, false}))
        << "every format operation, the read that met the end too";
}

TEST_F(TDExtra, ReadsFollowOneSharedPositionAndCutRecordsStillMoveOn) {
    const std::string long1500(1500, 'n');
    put("N.dat", long1500 + std::string(1, '\0') + "next" + std::string(1, '\0'));
    EXPECT_EQ(readq("IN", 600), uint32_t(KOVA_RESP_LENGERR));
    EXPECT_EQ(length_, 1500);
    EXPECT_EQ(std::string(into_, 600), std::string(600, 'n'));
    EXPECT_EQ(readq("IN"), 0u) << "the next read starts after the terminator";
    EXPECT_EQ(read(), "next");
    EXPECT_EQ(readq("IN"), uint32_t(KOVA_RESP_QZERO));
    put("N.dat", file("N.dat") + "late" + std::string(1, '\0'));
    EXPECT_EQ(readq("IN"), 0u) << "a record appended after the end is read next";
    EXPECT_EQ(read(), "late");

    put("L.dat", std::string("ab\r\ncd\r\n") + std::string(512, 'z') + "\r\n");
    EXPECT_EQ(readq("IL"), 0u);
    EXPECT_EQ(read(), "ab");
    EXPECT_EQ(readq("IL"), 0u);
    EXPECT_EQ(read(), "cd");
    EXPECT_EQ(readq("IL", 512), uint32_t(KOVA_RESP_LENGERR))
        << "a full block that fills the area overflows it";
    EXPECT_EQ(length_, 512);
    EXPECT_EQ(readq("IL"), uint32_t(KOVA_RESP_QZERO));

    put("V.dat", std::string("\x80\x00", 2));
    EXPECT_EQ(readq("IV"), uint32_t(KOVA_RESP_IOERR)) << "a length above 32767";
    EXPECT_EQ(readq("IV"), uint32_t(KOVA_RESP_DISABLED)) << "an I/O error disables the queue";
    put("B.dat", "no terminator");
    EXPECT_EQ(readq("IB"), uint32_t(KOVA_RESP_IOERR));
}

TEST_F(TDExtra, TheCommandsRulesAndConditions) {
    EXPECT_EQ(writeq("NONE", "x"), uint32_t(KOVA_RESP_QIDERR));
    EXPECT_EQ(writeq("OV", "x", 0), uint32_t(KOVA_RESP_LENGERR));
    EXPECT_EQ(writeq("OV", "x", -1), uint32_t(KOVA_RESP_LENGERR)) << "no LENGTH on a variable-length queue";
    EXPECT_EQ(writeq("IV", "x"), uint32_t(KOVA_RESP_IOERR)) << "an input queue";
    EXPECT_EQ(readq("OV"), uint32_t(KOVA_RESP_IOERR)) << "an output queue";
    EXPECT_EQ(readq("IV", 10, false, false), uint32_t(KOVA_RESP_LENGERR)) << "INTO without LENGTH";
    EXPECT_EQ(writeq("IND", "through"), 0u) << "an indirect queue leads to its target";
    EXPECT_EQ(file("V.dat"), std::string("\0\x07through", 9));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(eib_) + KOVA_EIB_RSRCE, 8), "IND     ");
    EXPECT_EQ(deleteq("OV"), 0u) << "abends A229";
    EXPECT_EQ(branch_, 1);
    EXPECT_EQ(DamTD_InternalWrite("OV", "x", 0, 0, nullptr), DAMTD_ELENGERR);
    EXPECT_EQ(DamTD_InternalWrite("NONE", "x", 1, 0, nullptr), DAMTD_EQIDERR);
    uint32_t position = 0;
    EXPECT_EQ(DamTD_InternalWrite("OV", "abc", 3, 1, &position), 0u);
    EXPECT_EQ(position, 14u) << "the position after the record";
    EXPECT_EQ(privateOf("OV")->Extra.SyncedPosition, 14u);
    EXPECT_EQ(DamTD_Area()->GlobalStats[DAMTD_STAT_EP_WRITES].Count, 2u);
    privateOf("OV")->TDFlags |= DAMTD_FLAG_DISABLED;
    EXPECT_EQ(writeq("OV", "x"), uint32_t(KOVA_RESP_DISABLED));
    privateOf("OV")->TDFlags &= uint16_t(~DAMTD_FLAG_DISABLED);
    EXPECT_EQ(writeq("RQ", "x"), uint32_t(KOVA_RESP_SYSIDERR)) << "a queue of a system not defined";
    // Refused or done, each request let go of every queue it looked at.
    const RegDC_ClassDB *db = ConCO_RCAptr->RegDC_RCARunControl.ClassDB[REGDC_CLASS_TD];
    for (uint32_t i = 0; i < db->TableEntries; ++i)
        EXPECT_EQ(db->Buckets[i].HashUseCount, 0u) << "bucket " << i;
    for (const char *q : {"OV", "IV", "IND", "RQ"})
        EXPECT_EQ(reinterpret_cast<RegDC_Private_t *>(entry(q))->RecordUseCount, 0) << q;
    EXPECT_FALSE(TasTA_TheTCA->Task.RegDC.UseList);
    EXPECT_NE(std::memcmp(TasTA_TheTCA->Task.RegDC_UseControl, REGDC_USE_SIGNATURE, 8), 0);
}

TEST_F(TDExtra, AFileOutsideTheRegionIsRefusedAndAFullOneMovedAside) {
    EXPECT_EQ(writeq("ABSQ", "x"), uint32_t(KOVA_RESP_IOERR)) << "an absolute name nobody allowed";
    EXPECT_NE(privateOf("ABSQ")->TDFlags & DAMTD_FLAG_DISABLED, 0);
    EXPECT_EQ(writeq("DOTQ", "x"), uint32_t(KOVA_RESP_IOERR));
    struct stat st {};
    EXPECT_NE(stat((region_.regionDir() + "/escape.dat").c_str(), &st), 0) << "nothing made outside";
    EXPECT_NE(stat("/tmp/kova-td-abs.dat", &st), 0);

    const std::string line(60, 'm');
    ASSERT_EQ(writeq("MAXQ", line), 0u);
    ASSERT_EQ(writeq("MAXQ", line), 0u); // 124 bytes: full
    ASSERT_EQ(writeq("MAXQ", "new"), 0u);
    EXPECT_EQ(file("max.dat"), "new\r\n") << "the next record starts a new file";
    std::vector<std::string> moved;
    if (DIR *d = opendir(dataDir().c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind("max.dat.", 0) == 0) moved.emplace_back(e->d_name);
        closedir(d);
    }
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(file(moved[0]), line + "\r\n" + line + "\r\n");
    EXPECT_NE(moved[0].find(':'), std::string::npos) << moved[0];

    // Two descriptors of the queue, the task's and the process's own: the one that finds the file full moves
    // it aside, and the other's next record goes to the new file too, never to the moved one.
    ASSERT_EQ(DamTD_ProcessWrite("MAXQ", line.data(), int16_t(line.size())), 0u);
    ASSERT_EQ(writeq("MAXQ", line), 0u); // 128 bytes: full
    ASSERT_EQ(DamTD_ProcessWrite("MAXQ", "own", 3), 0u);
    ASSERT_EQ(writeq("MAXQ", "task"), 0u);
    EXPECT_EQ(file("max.dat"), "own\r\ntask\r\n");
    moved.clear();
    if (DIR *d = opendir(dataDir().c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind("max.dat.", 0) == 0) moved.emplace_back(e->d_name);
        closedir(d);
    }
    ASSERT_EQ(moved.size(), 2u);
    const std::string twoLines = line + "\r\n" + line + "\r\n";
    EXPECT_EQ((std::set<std::string>{file(moved[0]), file(moved[1])}),
              (std::set<std::string>{twoLines, "new\r\n" + twoLines}));

    // A write that would pass 4 GiB of positions is refused and writes nothing.
    ASSERT_EQ(writeq("OL", "x"), 0u);
    privateOf("OL")->Extra.LastPosition = 0xFFFFFFF0u;
    EXPECT_EQ(writeq("OL", line), uint32_t(KOVA_RESP_NOSPACE));
    EXPECT_EQ(file("L.dat"), "x\r\n");
}

// The process's own descriptor serves task after task (a monitored task's record at its end): a file removed
// from outside the region, by this process or another, gets the process's next record in a new file, not in
// the removed one, however many records the descriptor wrote before.
TEST_F(TDExtra, AFileRemovedFromOutsideGetsTheProcesssNextRecordInANewFile) {
    const std::string path = dataDir() + "/L.dat";
    const auto byAChild = [&] {
        const pid_t child = fork();
        if (child == 0) _exit(unlink(path.c_str()) == 0 ? 0 : 1);
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    };
    const std::function<bool()> removers[] = {[&] { return unlink(path.c_str()) == 0; }, byAChild};
    for (int round = 0; round < 2; ++round) {
        for (const auto &remove : removers) {
            std::string expected;
            for (const char *r : {"one", "two", "three"}) {
                ASSERT_EQ(DamTD_ProcessWrite("OL", r, int16_t(std::strlen(r))), 0u);
                expected += std::string(r) + "\r\n";
            }
            ASSERT_EQ(file("L.dat"), expected);
            ASSERT_TRUE(remove());
            ASSERT_EQ(DamTD_ProcessWrite("OL", "four", 4), 0u);
            EXPECT_EQ(file("L.dat"), "four\r\n");
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
    }
}

// The process's records find their queue again from record to record, until the queue is changed or goes: a
// disabled queue refuses the next record, a queue discarded and installed anew gets it in its new file, a
// discarded one answers QIDERR, and an indirect one leads to its target of the moment. Each record lets go of
// the queue.
TEST_F(TDExtra, TheProcesssRecordsFollowTheQueuesDiscardAndInstall) {
    auto write = [](const char *queue, const char *r) {
        return DamTD_ProcessWrite(queue, r, int16_t(std::strlen(r)));
    };
    auto letGo = [] {
        const RegDC_ClassDB *db = ConCO_RCAptr->RegDC_RCARunControl.ClassDB[REGDC_CLASS_TD];
        for (uint32_t i = 0; i < db->TableEntries; ++i)
            EXPECT_EQ(db->Buckets[i].HashUseCount, 0u) << "bucket " << i;
        EXPECT_FALSE(TasTA_TheTCA->Task.RegDC.UseList);
        EXPECT_NE(std::memcmp(TasTA_TheTCA->Task.RegDC_UseControl, REGDC_USE_SIGNATURE, 8), 0);
    };
    ASSERT_EQ(write("OL", "one"), 0u);
    ASSERT_EQ(write("OL", "two"), 0u);
    EXPECT_EQ(file("L.dat"), "one\r\ntwo\r\n");
    EXPECT_EQ(reinterpret_cast<RegDC_Private_t *>(entry("OL"))->RecordUseCount, 0);
    letGo();

    privateOf("OL")->TDFlags |= DAMTD_FLAG_DISABLED;
    EXPECT_EQ(write("OL", "no"), DAMTD_EDISABLED);
    letGo();

    RegTD_IEntry e{};
    std::memcpy(static_cast<void *>(&e), entry("OL"), sizeof e);
    std::memset(e.DamTDPrivate, 0, sizeof e.DamTDPrivate);
    std::memset(e.ExtrapartitionFile, 0, sizeof e.ExtrapartitionFile);
    std::strcpy(e.ExtrapartitionFile, "L2.dat");
    privateOf("OL")->TDFlags |= DAMTD_FLAG_CLOSED;
    ASSERT_EQ(RegTD_DeleteRun("OL"), QMV_OK) << "no use of it kept between records";
    ASSERT_EQ(RegTD_InsertRun("OL", &e), QMV_OK);
    ASSERT_EQ(write("OL", "three"), 0u);
    EXPECT_EQ(file("L2.dat"), "three\r\n");
    EXPECT_EQ(file("L.dat"), "one\r\ntwo\r\n");
    letGo();

    privateOf("OL")->TDFlags |= DAMTD_FLAG_DISABLED | DAMTD_FLAG_CLOSED;
    ASSERT_EQ(RegTD_DeleteRun("OL"), QMV_OK);
    EXPECT_EQ(write("OL", "four"), DAMTD_EQIDERR);
    letGo();

    ASSERT_EQ(write("IND", "five"), 0u);
    ASSERT_EQ(write("IND", "six"), 0u);
    EXPECT_EQ(file("V.dat"), std::string("\0\x04"
                                         "five\0\x03six",
                                         11));
    std::memcpy(entry("IND")->IndirectQueueId, "OB\0", 3); // led elsewhere: no kept final queue
    ASSERT_EQ(write("IND", "seven"), 0u);
    EXPECT_EQ(file("B.dat"), "seven|");
    letGo();
}

TEST_F(TDExtra, TheSetBufferGrowsToTheLengthAskedAndKeepsItsData) {
    char *first = static_cast<char *>(DamTD_AllocateSetBuffer(12, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(DamTD_TaskData()->SetBufferLength, 2048);
    EXPECT_EQ(DamTD_AllocateSetBuffer(2000, 0), first);
    std::memset(first, 'k', 2048);
    char *grown = static_cast<char *>(DamTD_AllocateSetBuffer(5000, 2048));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(DamTD_TaskData()->SetBufferLength, 5000);
    EXPECT_EQ(std::string(grown, 2048), std::string(2048, 'k'));
    EXPECT_EQ(DamTD_AllocateSetBuffer(4000, 0), grown);
}

} // namespace
