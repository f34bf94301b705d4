// User journals as pairs of extrapartition queues in a region started in this process: a journal marked
// for it opens at region start with its default files and queues CA07 and CB07, records written through
// its queue land in its file with their positions, switch and close, a definition whose two files are one
// refused, and an open journal that cannot be deleted.
#include "dam/jo/damjo.h"
#include "dam/td/test/damtd_region.h"
#include "inf/st/test/statsink.h"
#include "reg/jo/regjo.h"
#include "test/support/realregion.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace damtdtest;

// The map arrives by value, so the defaults are filled into a private copy. GroupName is
// overwritten whatever the caller passed, while DiskBStatus and CrucialFlag keep a value the
// caller gave. String values carry their own quotes inside the text; keywords such as yes or ready
// do not.
Def journal(const char *key, std::map<std::string, std::string> values) {
    values["GroupName"] = "\"DEMO\"";
    // The right side of the assignment is evaluated before the left, so count looks at the map
    // before operator[] can insert an empty entry for the key.
    values["DiskBStatus"] = values.count("DiskBStatus") ? values["DiskBStatus"] : "ready";
    values["CrucialFlag"] = values.count("CrucialFlag") ? values["CrucialFlag"] : "no";
    return {"JD", key, values};
}

class UserJournals : public TDCommands {
  protected:
    // The base class's definitions stay in place because these tests use its queue helpers as
    // well. The three journals differ in one point each: 07 is opened at start, 08 names one file
    // twice and is refused, 09 is accepted but stays closed until a test opens it.
    std::vector<Def> definitions() const override {
        std::vector<Def> d = TDRegionBase::definitions();
        d.push_back(journal("07", {{"InitialOpenFlag", "yes"}}));
        d.push_back(journal("08", {{"DiskA", "\"same.dat\""}, {"DiskB", "\"same.dat\""}}));
        d.push_back(journal("09", {}));
        return d;
    }
    // This hides TDRegionBase::entry, so a lookup of a queue has to be written with the base
    // class's name. A failed lookup gives nullptr, which is how the tests see a refused journal.
    // The second call hands the entry back in the same mode before the pointer is returned, so
    // callers have nothing to undo.
    static RegJO_IEntry *entry(const char *key) {
        void *e = nullptr;
        if (RegJO_GetPtrRun(key, &e, REGDC_DELTAMODE_QUICK) != QMV_OK) return nullptr;
        RegJO_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
        return static_cast<RegJO_IEntry *>(e);
    }
};

TEST_F(UserJournals, AJournalOpensAtStartAsItsTwoQueuesAndItsRecordsCarryTheirPositions) {
    RegJO_IEntry *j = entry("07");
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->OpenStatus, 1);
    EXPECT_STREQ(j->DiskA, "Cjrnl07A");
    EXPECT_STREQ(j->DiskB, "Cjrnl07B");
    EXPECT_EQ(j->CurrentDest, 0);
    for (const char *q : {"CA07", "CB07"}) {
        SCOPED_TRACE(q);
        // Qualified because the unqualified name would look for a journal called CA07, not for the
        // queue.
        RegTD_IEntry *e = TDRegionBase::entry(q);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(DamTD_PrivateOf(e)->DestType, DAMTD_DESTTYPE_EXTRA);
        EXPECT_EQ(DamTD_PrivateOf(e)->JournalQueueMark, 1u);
        EXPECT_EQ(e->RecordType, 1u);
    }
    EXPECT_NE(startConsole_.find(kovatest::messageName(100909500u)), std::string::npos)
        << "one journal opened";
    EXPECT_EQ(entry("08"), nullptr) << "both files the same: refused";
    EXPECT_EQ(entry("09")->OpenStatus, 0) << "not marked for opening";

    const std::string record(100, 'j');
    uint32_t position = 0;
    ASSERT_EQ(DamTD_InternalWrite("CA07", record.data(), 100, 1, &position), 0u);
    // A two-byte length precedes the 100 data bytes, so the position after the first record is 102
    // and after the second 204.
    EXPECT_EQ(position, 102u);
    // The explicit count of 2 is needed because the literal begins with a zero byte, at which the
    // plain constructor would stop. 0x64 is 100, the record's length.
    EXPECT_EQ(file("Cjrnl07A"), std::string("\0\x64", 2) + record);
    ASSERT_EQ(DamTD_InternalWrite("CA07", record.data(), 100, 0, &position), 0u);
    EXPECT_EQ(position, 204u);
    EXPECT_EQ(privateOf("CA07")->Extra.SyncedPosition, 102u) << "a journal's unforced record is not synced";
    // 150 lies inside the second record, which runs from 102 to 204. The flush covers that whole
    // record, so the synced position becomes 204, not 150.
    EXPECT_EQ(DamTD_Flush("CA07", 150), 0u);
    EXPECT_EQ(privateOf("CA07")->Extra.SyncedPosition, 204u);
}

TEST_F(UserJournals, SwitchCloseAndDeleteFollowTheJournalsState) {
    // CurrentDest is the index of the file in use, 0 for DiskA and 1 for DiskB, so each switch
    // toggles it.
    EXPECT_EQ(DamJO_SwitchJournal("07"), QMV_OK);
    EXPECT_EQ(entry("07")->CurrentDest, 1);
    EXPECT_EQ(entry("07")->DiskBStatus, uint32_t(REGJO_DISK_CURRENT));
    EXPECT_EQ(DamJO_SwitchJournal("07"), QMV_OK);
    EXPECT_EQ(entry("07")->CurrentDest, 0) << "two switches come back";
    EXPECT_NE(RegJO_DeleteRun("07"), QMV_OK) << "an open journal stays";

    EXPECT_EQ(DamJO_CloseJournal("07"), QMV_OK);
    EXPECT_EQ(entry("07")->OpenStatus, 0);
    EXPECT_EQ(TDRegionBase::entry("CA07"), nullptr);
    EXPECT_EQ(TDRegionBase::entry("CB07"), nullptr);
    EXPECT_EQ(DamJO_CloseJournal("07"), QMV_OK) << "closing a closed journal";
    // The return value says just that a condition was raised; which one it was has to be read from
    // resp and resp2 before another call replaces them.
    EXPECT_EQ(DamJO_SwitchJournal("07"), uint32_t(QMV_CONDITION));
    EXPECT_EQ(resp(), 21u) << "ILLOGIC";
    EXPECT_EQ(resp2(), 6u);
    EXPECT_EQ(DamJO_CloseJournal("55"), uint32_t(QMV_CONDITION));
    EXPECT_EQ(resp(), 43u) << "JIDERR";

    EXPECT_EQ(DamJO_OpenJournal("09"), QMV_OK);
    EXPECT_NE(TDRegionBase::entry("CA09"), nullptr);
    EXPECT_EQ(DamJO_OpenJournal("09"), QMV_OK) << "opening an open journal";
    // The journal is already open, so the call must succeed even though another holder has the
    // entry of CA09.
    EXPECT_EQ(dctest::whileHeldElsewhere(REGDC_CLASS_TD, "CA09", [] { return DamJO_OpenJournal("09"); }),
              QMV_OK)
        << "opening it again while its queue's entry is held";
    // An unknown journal is reported differently here than by the close above: a return code of
    // its own and not a raised condition.
    EXPECT_EQ(DamJO_OpenJournal("55"), DAMJO_EINVALID);
    // The same deletion was refused while the journal was open; closing it is what makes the
    // difference.
    EXPECT_EQ(RegJO_DeleteRun("07"), QMV_OK) << "a closed journal goes";
}

// JOURNAL and WAIT JOURNAL issued by the region's task through the command interface.
class JournalCommands : public UserJournals {
  protected:
    // The defaults describe a valid record of 100 bytes for journal 07, so a test names just the
    // fields it varies. The lengths use -1 for "not given" because 0 is itself a case under test.
    struct Journal {
        int16_t id = 7;
        std::string data = std::string(100, 'd');
        int32_t length = -1; // -1: the data's
        const char *prefix = nullptr;
        int32_t prefixLength = -1; // -1: no PFXLENG
        bool wait = false;
        bool nosuspend = false;
    };
    // Issues one JOURNAL command and returns its response code, leaving the request id in reqId_.
    // The mask tells which arguments are present, so an optional slot is filled under the same
    // test that sets its bit. NOHANDLE makes a condition come back as a response code instead of
    // being handled elsewhere.
    uint32_t journal(const Journal &j) {
        const uint32_t mask =
            1u << KOVA_BIT_JOURNAL_JFILEID | 1u << KOVA_BIT_JOURNAL_JTYPEID | 1u << KOVA_BIT_JOURNAL_FROM |
            1u << KOVA_BIT_JOURNAL_LENGTH | 1u << KOVA_BIT_JOURNAL_REQID | 1u << KOVA_BIT_NOHANDLE |
            (j.prefix != nullptr ? 1u << KOVA_BIT_JOURNAL_PREFIX : 0) |
            (j.prefixLength >= 0 ? 1u << KOVA_BIT_JOURNAL_PFXLENG : 0) |
            (j.wait ? 1u << KOVA_BIT_JOURNAL_WAIT : 0) | (j.nosuspend ? 1u << KOVA_BIT_JOURNAL_NOSUSPEND : 0);
        PinCA_ArgBlock b = kova_block(KOVA_FN_JOURNAL, mask);
        kova_slot_set16(b.ArgValues[KOVA_BIT_JOURNAL_JFILEID], j.id);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_JOURNAL_JTYPEID], "XY");
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_JOURNAL_FROM], j.data.data());
        kova_slot_set16(b.ArgValues[KOVA_BIT_JOURNAL_LENGTH],
                        int16_t(j.length >= 0 ? j.length : int32_t(j.data.size())));
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_JOURNAL_REQID], &reqId_);
        if (j.prefix != nullptr) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_JOURNAL_PREFIX], j.prefix);
        if (j.prefixLength >= 0)
            kova_slot_set16(b.ArgValues[KOVA_BIT_JOURNAL_PFXLENG], int16_t(j.prefixLength));
        // Cleared so that an id left by an earlier command cannot pass for this one's result.
        reqId_ = 0;
        EXPECT_EQ(issue(&b), 0);
        return resp();
    }
    // The id is a 64-bit argument so that -1 can mean "no REQID" while the whole unsigned 32-bit
    // range remains usable.
    uint32_t waitJournal(int16_t id, int64_t reqId = -1) {
        PinCA_ArgBlock b =
            kova_block(KOVA_FN_WAIT_JOURNAL, 1u << KOVA_BIT_WAIT_JOURNAL_JFILEID | 1u << KOVA_BIT_NOHANDLE |
                                                 (reqId >= 0 ? 1u << KOVA_BIT_WAIT_JOURNAL_REQID : 0));
        kova_slot_set16(b.ArgValues[KOVA_BIT_WAIT_JOURNAL_JFILEID], id);
        if (reqId >= 0) kova_slot_set32(b.ArgValues[KOVA_BIT_WAIT_JOURNAL_REQID], uint32_t(reqId));
        EXPECT_EQ(issue(&b), 0);
        return resp();
    }
    // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended where char is
    // signed. The bytes 07 E8 give 7 * 256 + 232 = 2024. The caller must make sure that at + 1 is
    // inside the string.
    static uint32_t big(const std::string &bytes, size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 8 | uint8_t(bytes[at + 1]);
    }
    uint32_t reqId_ = 0;
};

TEST_F(JournalCommands, ARecordIsItsBigEndianUtcHeaderPrefixAndDataAndWaitForcesIt) {
    // The clock is read on both sides of the command because the second may change in between; the
    // header has to match one of the two readings in all six fields.
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(journal({.prefix = "PREFX", .prefixLength = 5, .wait = true}), 0u);
    const std::time_t after = std::time(nullptr);
    const std::string file = this->file("Cjrnl07A");
    ASSERT_EQ(file.size(), 2u + 20 + 5 + 100);
    EXPECT_EQ(reqId_, uint32_t(file.size())) << "the request id is the file position after the record";
    // The framing counts the header, prefix and data, 20 + 5 + 100, but not its own two bytes; the
    // file is therefore 127 bytes long.
    EXPECT_EQ(big(file, 0), 125u) << "the variable-length framing";
    const std::string r = file.substr(2);
    EXPECT_EQ(big(r, 0), 7u);
    bool timeMatches = false;
    for (std::time_t t : {before, after}) {
        std::tm utc{};
        gmtime_r(&t, &utc);
        timeMatches = timeMatches ||
                      (big(r, 2) == uint32_t(utc.tm_year + 1900) && big(r, 4) == uint32_t(utc.tm_mon + 1) &&
                       big(r, 6) == uint32_t(utc.tm_mday) && big(r, 8) == uint32_t(utc.tm_hour) &&
                       big(r, 10) == uint32_t(utc.tm_min) && big(r, 12) == uint32_t(utc.tm_sec));
    }
    EXPECT_TRUE(timeMatches) << "year " << big(r, 2) << " second " << big(r, 12);
    EXPECT_EQ(r.substr(14, 2), "XY");
    EXPECT_EQ(big(r, 16), 5u);
    EXPECT_EQ(big(r, 18), 100u);
    EXPECT_EQ(r.substr(20, 5), "PREFX");
    EXPECT_EQ(r.substr(25), std::string(100, 'd'));
    RegJO_IEntry *e = entry("07");
    EXPECT_EQ(e->LastReqId[0], reqId_);
    EXPECT_EQ(e->LastWaitedReqId[0], reqId_);
    EXPECT_EQ(e->LastWriter, uint32_t(TasTA_TheTCA->TaskNumber));
    EXPECT_EQ(privateOf("CA07")->Extra.SyncedPosition, reqId_) << "forced before the command returned";
    EXPECT_EQ(e->Stats[1].Value, 1u) << "written with WAIT";

    // A prefix without its length is no prefix.
    ASSERT_EQ(journal({.data = "abc", .prefix = "PREFX"}), 0u);
    // Skips the whole first record and the second one's two length bytes, so offsets count from
    // the header again.
    const std::string second = this->file("Cjrnl07A").substr(file.size() + 2);
    EXPECT_EQ(big(second, 16), 0u);
    EXPECT_EQ(second.substr(20), "abc");
    EXPECT_EQ(entry("07")->Stats[0].Value, 1u) << "written without WAIT";
    EXPECT_LT(privateOf("CA07")->Extra.SyncedPosition, reqId_) << "not forced";
}

TEST_F(JournalCommands, LengthsJournalIdsAndClosedOrUnknownJournalsRaiseTheirConditions) {
    const char *prefix = "p";
    const std::string big(32767, 'b');
    // The limit applies to header, prefix and data together: 20 + 32747 = 32767 is accepted, 20 +
    // 32748 = 32768 is not. With a prefix, 20 + 32648 + 100 is also 32768 and refused, although
    // each part alone would fit.
    struct Row {
        const char *what;
        Journal j;
        uint32_t resp;
    } rows[] = {
        {"the longest record", {.data = big, .length = 32747}, 0},
        {"one byte too long", {.data = big, .length = 32748}, 22},
        {"too long with its prefix",
         {.data = big, .length = 100, .prefix = big.data(), .prefixLength = 32648},
         22},
        {"a prefix of length 0", {.prefix = prefix, .prefixLength = 0}, 22},
        {"no data", {.length = 0}, 22},
        {"journal 0", {.id = 0}, 43},
        {"journal 100", {.id = 100}, 43},
        {"journal 9 closed", {.id = 9}, 19},
        {"journal 55 not defined", {.id = 55}, 43},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(journal(r.j), r.resp);
    }
    EXPECT_EQ(file("Cjrnl07A").size(), 2u + 32767) << "only the longest record was written";
    EXPECT_EQ(waitJournal(0), 43u);
    EXPECT_EQ(waitJournal(9), 19u);
    // A record that would carry the file past the 32-bit request ids: NOJBUFSP at once, no wait for space.
    DamTD_Private *q = privateOf("CA07");
    const uint32_t at = q->Extra.LastPosition;
    // The default record takes 2 + 20 + 100 = 122 bytes, more than the 50 left below the 32-bit
    // maximum, so its end position cannot be represented.
    q->Extra.LastPosition = UINT32_MAX - 50;
    EXPECT_EQ(journal({}), 45u);
    // The true position must be back before the next write, since request ids are derived from it.
    q->Extra.LastPosition = at;
    EXPECT_EQ(entry("07")->Stats[4].Value, 1u) << "NOJBUFSP counted";
    EXPECT_EQ(file("Cjrnl07A").size(), 2u + 32767);

    // The entry is free again after every condition: the journal still switches, and its next record goes
    // to the other file.
    EXPECT_EQ(DamJO_SwitchJournal("07"), QMV_OK);
    EXPECT_EQ(journal({.data = "switched"}), 0u);
    EXPECT_EQ(file("Cjrnl07B").substr(2 + 20), "switched");
    EXPECT_EQ(entry("07")->LastReqId[1], reqId_);
}

TEST_F(JournalCommands, WaitJournalForcesUpToTheLastRecordOnceAndOnlyForItsWriter) {
    EXPECT_EQ(waitJournal(7, 1), 16u) << "INVREQ: nothing written yet";
    ASSERT_EQ(journal({}), 0u);
    const uint32_t first = reqId_;
    ASSERT_EQ(journal({}), 0u);
    const uint32_t last = reqId_;
    DamTD_Private *q = privateOf("CA07");
    EXPECT_LT(q->Extra.SyncedPosition, first);
    // With default records of 122 bytes, first is 122 and last is 244. Waiting for 122 moves the
    // synced position to 244.
    EXPECT_EQ(waitJournal(7, first), 0u);
    EXPECT_EQ(q->Extra.SyncedPosition, last) << "the flush goes up to the last record";
    EXPECT_EQ(entry("07")->LastWaitedReqId[0], last);
    EXPECT_EQ(waitJournal(7, last), 0u) << "already forced";
    ASSERT_EQ(journal({}), 0u);
    EXPECT_LT(q->Extra.SyncedPosition, reqId_);
    EXPECT_EQ(waitJournal(7), 0u);
    EXPECT_EQ(q->Extra.SyncedPosition, reqId_) << "without REQID everything written is forced";
    EXPECT_EQ(entry("07")->LastWaitedReqId[0], reqId_);
    // The three are the successful waits, including the one that found its record already forced.
    // The refused wait at the start of the test is not counted.
    EXPECT_EQ(entry("07")->Stats[1].Value, 3u) << "each WAIT JOURNAL counts";

    const int32_t own = TasTA_TheTCA->TaskNumber;
    // The one task of this test poses as another by changing its number, which no longer equals
    // the journal's LastWriter. The number is put back before the fixture shuts down.
    TasTA_TheTCA->TaskNumber = own + 1;
    EXPECT_EQ(waitJournal(7, last), 16u) << "INVREQ for a task other than the last writer";
    TasTA_TheTCA->TaskNumber = own;
}

std::vector<InfST_Record> &keptRecords() {
    static std::vector<InfST_Record> kept;
    return kept;
}

TEST_F(JournalCommands, TheCategoryReportsTheRegionItemsAndAnIntervalResetsThem) {
    ASSERT_EQ(journal({}), 0u);
    ASSERT_EQ(journal({.wait = true}), 0u);
    // An id just past the last record is accepted, and the wait is counted like the others.
    // Together with the write that had WAIT it makes the 2 expected below.
    EXPECT_EQ(waitJournal(7, reqId_ + 1), 0u);
    keptRecords().clear();
    bool failed = false;
    keptRecords() = sttest::collectSummaries(
        4, {INFST_OUTPUTTYPE_REQUESTED, INFST_OUTPUTTYPE_INTERVAL, INFST_OUTPUTTYPE_REQUESTED}, &failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(keptRecords().size(), 3u);
    // One column per collection: the first request leaves the counts alone, the interval still
    // reports 1 and 2 and then resets them, and the last request finds zeros.
    const uint32_t written[3] = {1, 1, 0}, waited[3] = {2, 2, 0};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const InfST_Record &r = keptRecords()[i];
        EXPECT_EQ(r.Title, 0x2CC11000u);
        ASSERT_EQ(r.ItemCount, 12u);
        EXPECT_EQ(r.Items[5].Id, 0x40005u);
        EXPECT_EQ(r.Items[5].Label, 0x2CC50000u);
        EXPECT_EQ(r.Items[5].Value, written[i]) << "written without WAIT";
        EXPECT_EQ(r.Items[6].Value, waited[i]) << "with WAIT, and WAIT JOURNAL; an interval resets them";
    }
}

} // namespace
