// User journals as pairs of extrapartition queues in a region started in this process: a journal marked
// for it opens at region start with its default files and queues CA07 and CB07, records written through
// its queue land in its file with their positions, switch and close, a definition whose two files are one
// refused, and an open journal that cannot be deleted.
#include "dam/jo/damjo.h"
#include "dam/td/test/damtd_region.h"
#include "reg/jo/regjo.h"
#include "test/support/realregion.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace damtdtest;

Def journal(const char *key, std::map<std::string, std::string> values) {
    values["GroupName"] = "\"DEMO\"";
    values["DiskBStatus"] = values.count("DiskBStatus") ? values["DiskBStatus"] : "ready";
    return {"JD", key, values};
}

class UserJournals : public TDCommands {
  protected:
    std::vector<Def> definitions() const override {
        std::vector<Def> d = TDRegionBase::definitions();
        d.push_back(journal("07", {{"InitialOpenFlag", "yes"}}));
        d.push_back(journal("08", {{"DiskA", "\"same.dat\""}, {"DiskB", "\"same.dat\""}}));
        d.push_back(journal("09", {}));
        return d;
    }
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
    EXPECT_EQ(position, 102u);
    EXPECT_EQ(file("Cjrnl07A"), std::string("\0\x64", 2) + record);
    ASSERT_EQ(DamTD_InternalWrite("CA07", record.data(), 100, 0, &position), 0u);
    EXPECT_EQ(position, 204u);
    EXPECT_EQ(privateOf("CA07")->Extra.SyncedPosition, 102u) << "a journal's unforced record is not synced";
    EXPECT_EQ(DamTD_Flush("CA07", 150), 0u);
    EXPECT_EQ(privateOf("CA07")->Extra.SyncedPosition, 204u);
}

TEST_F(UserJournals, SwitchCloseAndDeleteFollowTheJournalsState) {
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
    EXPECT_EQ(DamJO_SwitchJournal("07"), uint32_t(QMV_CONDITION));
    EXPECT_EQ(resp(), 21u) << "ILLOGIC";
    EXPECT_EQ(resp2(), 6u);
    EXPECT_EQ(DamJO_CloseJournal("55"), uint32_t(QMV_CONDITION));
    EXPECT_EQ(resp(), 43u) << "JIDERR";

    EXPECT_EQ(DamJO_OpenJournal("09"), QMV_OK);
    EXPECT_NE(TDRegionBase::entry("CA09"), nullptr);
    EXPECT_EQ(DamJO_OpenJournal("09"), QMV_OK) << "opening an open journal";
    EXPECT_EQ(DamJO_OpenJournal("55"), DAMJO_EINVALID);
    EXPECT_EQ(RegJO_DeleteRun("07"), QMV_OK) << "a closed journal goes";
}

} // namespace
