// The class modules' fronts in one process: the re-stamping of the store's codes, each class's key rule as
// its module passes it through, the class check of ExclusivePtrRun, and the definition statistics as
// productions write them.
#include "reg/dc/test/regdc_region.h"

#include "inf/st/test/statsink.h"
#include "sup/er/super.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_hold.h"
#include "reg/fi/regfi.h"
#include "reg/jo/regjo.h"
#include "reg/pr/regpr.h"
#include "reg/td/regtd.h"
#include "reg/tr/regtr.h"
#include "reg/xa/regxa.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <thread>

using namespace dctest;

namespace regdc_front_test {

TEST(RegDCRestamp, KeepsNumberAndKindAndTakesTheModulesComponent) {
    struct Case {
        uint32_t component, code, expected;
    };
    const Case cases[] = {
        {73, 0x11400003u, 0x24C00003u}, // warning 3 to RegPR
        {70, 0x11400003u, 0x23400003u}, // and to RegFI
        {77, 0x11400003u, 0x26C00003u}, {71, 0x11400004u, 0x23C00004u},
        {74, 0x11200003u, 0x25200003u},                                 // error 3 to RegRE
        {80, 0x11000001u, 0x28000001u},                                 // kind 0
        {70, 0x11600005u, 0x11600005u},                                 // kind 3 passes unchanged
        {70, QMV_OK, QMV_OK},           {70, 0x007FFFFFu, 0x007FFFFFu}, // bits 31-23 clear
    };
    for (const Case &c : cases)
        EXPECT_EQ(RegDC_Restamp(c.component, c.code), c.expected) << std::hex << c.code;
    EXPECT_EQ(REGPR_WENTRY_NOTFOUND, 0x24C00003u);
    EXPECT_EQ(REGRE_EALLOC_FAILED, 0x2520000Au);
}

class RegDCFronts : public StoreTest {
  protected:
    // Inserts an entry of Class with key, its class fields zero.
    void insertEntry(int32_t Class, const char *key) {
        std::vector<char> entry(RegDC_ClassEntrySize(uint32_t(Class)));
        ASSERT_EQ(RegDC_InsertRun(Class, key, entry.data()), QMV_OK) << key;
    }
};

uint32_t acceptInsert(const char *, void *) {
    return 0;
}

TEST_F(RegDCFronts, EachModulePassesKeysByItsClassRule) {
    installCallback(REGDC_CLASS_FI, REGDC_CB_PROCESSINSERT, acceptInsert);
    installCallback(REGDC_CLASS_PR, REGDC_CB_PROCESSINSERT, acceptInsert);
    insertEntry(REGDC_CLASS_PR, "PROGA");
    insertEntry(REGDC_CLASS_FI, "FILEA");
    insertEntry(REGDC_CLASS_TR, "TRNA");
    insertEntry(REGDC_CLASS_XA, "XARESOURCE12");
    std::vector<char> buffer(RegDC_LargestEntrySize());
    struct Case {
        uint32_t (*getRun)(const char *, void *);
        const char *key;
        uint32_t rc;
    };
    const Case cases[] = {
        {RegPR_GetRun, "proga", QMV_OK}, // programs are upper-cased
        {RegFI_GetRun, "filea", REGFI_WENTRY_NOTFOUND},
        {RegTR_GetRun, "", REGTR_WENTRY_NOTFOUND},
        {RegTR_GetRun, "TRNAX", REGTR_WENTRY_NOTFOUND}, // longer than the class's key
        {RegXA_GetRun, "XARESOURCE12", QMV_OK},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.getRun(c.key, buffer.data()), c.rc) << c.key;
    RegRE_IEntry region;
    EXPECT_EQ(RegRE_GetRun(&region), QMV_OK); // the empty key
    void *entry = reinterpret_cast<void *>(1);
    EXPECT_EQ(RegPR_GetPtrRun("NOPROG", &entry, REGDC_DELTAMODE_CANCEL), REGPR_WENTRY_NOTFOUND);
    EXPECT_EQ(entry, nullptr);
}

TEST_F(RegDCFronts, ExclusivePtrRunOfAnotherClassAbendsWithoutTakingTheEntry) {
    insertEntry(REGDC_CLASS_TR, "TRNA");
    RegDC_Private_t *trna = liveEntry(REGDC_CLASS_TR, "TRNA");
    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegTR_UseRun("TRNA", &use), QMV_OK);
    char key[REGDC_KEY_MAX + 1] = {};
    void *entry = nullptr;
    EXPECT_TRUE(kovatest::abends([&] { RegPR_ExclusivePtrRun(use, key, &entry, REGDC_DELTAMODE_QUICK); }));
    EXPECT_EQ(trna->HoldingThread, 0) << "no entry lock is left with the abended task";
    EXPECT_EQ(trna->RecordUseCount, 1) << "the use is still the caller's";

    ASSERT_EQ(RegTR_ExclusivePtrRun(use, key, &entry, REGDC_DELTAMODE_COMMIT), QMV_OK);
    EXPECT_STREQ(key, "TRNA");
    EXPECT_EQ(entry, static_cast<void *>(trna));
    EXPECT_EQ(RegTR_DeltaIEntry(entry, nullptr, REGDC_DELTAMODE_CANCEL), QMV_OK);
    EXPECT_EQ(trna->RecordUseCount, 0);
    EXPECT_EQ(trna->HoldingThread, 0);
    EXPECT_EQ(pinsOf(REGDC_CLASS_TR), 0u);
}

// A hold owned by a scope ends once: at the scope's end, by an abend's unwinding, not at all once handed on;
// its move hands it over; turned into a use it keeps the use as a class front grants it.
TEST_F(RegDCFronts, AScopedHoldEndsOnceAsItWasTaken) {
    installCallback(REGDC_CLASS_FI, REGDC_CB_PROCESSINSERT, acceptInsert);
    insertEntry(REGDC_CLASS_FI, "FILEA");
    RegDC_Private_t *e = liveEntry(REGDC_CLASS_FI, "FILEA");
    uint32_t rc = 1;
    {
        RegDC_Hold held = RegDC_Hold::byKey(RegFI_Front, "FILEA", REGDC_DELTAMODE_CANCEL, &rc);
        ASSERT_EQ(rc, QMV_OK);
        EXPECT_EQ(held.entry<RegDC_Private_t>(), e);
        EXPECT_EQ(e->HoldingThread, drav_ThreadSelf());
        RegDC_Hold moved = std::move(held);
        EXPECT_FALSE(held);
        EXPECT_EQ(e->HoldingThread, drav_ThreadSelf());
    }
    EXPECT_EQ(e->HoldingThread, 0);
    EXPECT_EQ(pinsOf(REGDC_CLASS_FI), 0u);
    EXPECT_TRUE(kovatest::abends([&] {
        const RegDC_Hold held = RegDC_Hold::byKey(RegFI_Front, "FILEA", REGDC_DELTAMODE_CANCEL, &rc);
        SUPER_ABEND_TASK("!held", KOVA_COMP_DC, 1, "An abend with the entry held");
    }));
    EXPECT_EQ(e->HoldingThread, 0) << "the unwinding ended the hold";
    void *handed = nullptr;
    {
        RegDC_Hold held = RegDC_Hold::byKey(RegFI_Front, "FILEA", REGDC_DELTAMODE_CANCEL, &rc);
        handed = held.release();
    }
    EXPECT_EQ(e->HoldingThread, drav_ThreadSelf()) << "handed on: the caller ends it";
    RegDC_Hold adopted(RegFI_Front, handed, false);
    RegDC_UseControl_t *use = nullptr;
    EXPECT_EQ(adopted.toUse(&use), QMV_OK);
    ASSERT_NE(use, nullptr);
    EXPECT_FALSE(adopted);
    EXPECT_EQ(e->HoldingThread, 0);
    EXPECT_EQ(e->RecordUseCount, 1);
    EXPECT_EQ(RegFI_EndUseRun(use), QMV_OK);
    EXPECT_EQ(e->RecordUseCount, 0);
    const RegDC_Hold none = RegDC_Hold::byKey(RegFI_Front, "NOFILE", REGDC_DELTAMODE_CANCEL, &rc);
    EXPECT_FALSE(none);
    EXPECT_EQ(rc, REGFI_WENTRY_NOTFOUND);
    EXPECT_EQ(pinsOf(REGDC_CLASS_FI), 0u);
}

// ---- definition statistics ----

// The records of one production of category in format (key for one resource).
std::vector<InfST_Record> produced(uint32_t category, uint32_t format, const char *key, uint32_t outputType,
                                   uint32_t *rc = nullptr) {
    uint32_t result = 1;
    std::vector<InfST_Record> out =
        sttest::collect(sttest::category(category), format, key, outputType, &result);
    if (rc != nullptr)
        *rc = result;
    else
        EXPECT_EQ(result, 0u);
    return out;
}

std::string keyOf(const InfST_Record &r) {
    return std::string(r.Key, strnlen(r.Key, 13));
}

class RegDCStatistics : public RegDCFronts {
  protected:
    // Inserts key with its items set up, as the class's insert does.
    void insertCounted(int32_t Class, void (*initStats)(void *), const char *key) {
        std::vector<char> entry(RegDC_ClassEntrySize(uint32_t(Class)));
        initStats(entry.data());
        ASSERT_EQ(RegDC_InsertRun(Class, key, entry.data()), QMV_OK) << key;
    }
};

TEST_F(RegDCStatistics, EachClassWritesItsItemsInEntryOrder) {
    installCallback(REGDC_CLASS_FI, REGDC_CB_PROCESSINSERT, acceptInsert);
    installCallback(REGDC_CLASS_PR, REGDC_CB_PROCESSINSERT, acceptInsert);
    installCallback(REGDC_CLASS_JO, REGDC_CB_PROCESSINSERT, acceptInsert);
    installCallback(REGDC_CLASS_TD, REGDC_CB_PROCESSINSERT, acceptInsert);
    insertCounted(REGDC_CLASS_FI, RegFI_InitStats, "FILEA");
    insertCounted(REGDC_CLASS_TD, RegTD_InitStats, "TQ01");
    insertCounted(REGDC_CLASS_JO, RegJO_InitStats, "07");
    insertCounted(REGDC_CLASS_PR, RegPR_InitStats, "PROGA");
    insertCounted(REGDC_CLASS_TR, RegTR_InitStats, "TRNA");
    struct Case {
        const char *name;
        uint32_t category;
        uint32_t title;
        const char *key;
        std::vector<std::pair<uint32_t, uint32_t>> items; // id, label
    };
    const Case cases[] = {
        {"files",
         2,
         0x2CC0F000u,
         "FILEA",
         {{0x20000, 0x2CC3D000},
          {0x20001, 0x2CC3E000},
          {0x20002, 0x2CC3F000},
          {0x20003, 0x2CC40000},
          {0x20004, 0x2CC41000},
          {0x20005, 0x2CC42000},
          {0x20006, 0x2CC43000}}},
        {"journals",
         4,
         0x2CC11000u,
         "07",
         {{0x40009, 0x2CC54000},
          {0x4000A, 0x2CC55000},
          {0x4000B, 0x2CC56000},
          {0x4000C, 0x2CC57000},
          {0x4000D, 0x2CC58000}}},
        {"programs", 6, 0x2CC13000u, "PROGA", {{0x60001, 0x2CCB3000}, {0x60002, 0x2CCB4000}}},
        {"transactions",
         13,
         0x2CC1A000u,
         "TRNA",
         {{0xD0001, 0x2CCAC000},
          {0xD0000, 0x2CCC0000},
          {0xD0002, 0x2CCB7000},
          {0xD0003, 0x2CCB8000},
          {0xD0004, 0x2CCB9000},
          {0xD0005, 0x2CCB1000}}},
        {"transient-data queues", 12, 0x2CC19000u, "TQ01", {{0xC0008, 0x2CC8A000}, {0xC0009, 0x2CC8B000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The region template's own definitions (the built-in transactions) write records too, and the
        // summary comes first: the case's definition's is the one looked at.
        const std::vector<InfST_Record> all =
            produced(c.category, INFST_FORMAT_ALL_DETAILS, nullptr, INFST_OUTPUTTYPE_REQUESTED);
        const InfST_Record *mine = nullptr;
        for (const InfST_Record &w : all)
            if (keyOf(w) == c.key) mine = &w;
        ASSERT_NE(mine, nullptr);
        const InfST_Record r = *mine;
        EXPECT_EQ(r.Title, c.title);
        EXPECT_EQ(std::string(r.Key, strnlen(r.Key, sizeof r.Key)), c.key);
        EXPECT_EQ(r.Zero, 0);
        ASSERT_EQ(r.ItemCount, c.items.size());
        for (size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(r.Items[i].Id, c.items[i].first) << i;
            EXPECT_EQ(r.Items[i].Label, c.items[i].second) << i;
            EXPECT_EQ(r.Items[i].Value, 0u) << i;
        }
    }
}

TEST_F(RegDCStatistics, AClassWithoutDefinitionsWritesTheNoneRecord) {
    // The template defines queues CSMT and CSZL but no journal: after the journals' summary, one NONE record.
    const std::vector<InfST_Record> all =
        produced(4, INFST_FORMAT_ALL_DETAILS, nullptr, INFST_OUTPUTTYPE_INTERVAL);
    std::vector<InfST_Record> named;
    for (const InfST_Record &r : all)
        if (r.Key[0] != '\0') named.push_back(r);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(keyOf(named[0]), "NONE");
    EXPECT_EQ(named[0].Title, 0x2CC11000u);
    EXPECT_EQ(named[0].ItemCount, 0);
    uint32_t rc = 0;
    EXPECT_TRUE(produced(4, INFST_FORMAT_ONE_DETAIL, "07", 0, &rc).empty());
    EXPECT_EQ(rc, INFST_WNOT_INSTALLED);
}

TEST_F(RegDCStatistics, IntervalOutputResetsTheCountersRequestedOutputKeepsThem) {
    installCallback(REGDC_CLASS_PR, REGDC_CB_PROCESSINSERT, acceptInsert);
    insertCounted(REGDC_CLASS_PR, RegPR_InitStats, "PROGA");
    auto *prog = reinterpret_cast<RegPR_IEntry *>(liveEntry(REGDC_CLASS_PR, "PROGA"));
    prog->UseStats.Value = 5;
    prog->KindStats.Value = 2;
    auto produce = [](uint32_t outputType) {
        const InfST_Record r = produced(6, INFST_FORMAT_ONE_DETAIL, "PROGA", outputType).at(0);
        return std::make_pair(r.Items[0].Value, r.Items[1].Value);
    };
    EXPECT_EQ(produce(INFST_OUTPUTTYPE_REQUESTED), std::make_pair(5u, 2u));
    EXPECT_EQ(produce(INFST_OUTPUTTYPE_REQUESTED), std::make_pair(5u, 2u));
    EXPECT_EQ(produce(INFST_OUTPUTTYPE_INTERVAL), std::make_pair(5u, 2u));
    EXPECT_EQ(produce(INFST_OUTPUTTYPE_INTERVAL), std::make_pair(0u, 2u)) << "the kind is kept at reset";
    EXPECT_EQ(prog->Header.HoldingThread, 0);

    // A writer failure ends the production and is returned: the statistics file may not grow past the
    // programs' summary, so the first definition's record is refused (EFBIG).
    const std::string path = sttest::collectPath();
    std::ofstream(path, std::ios::trunc).close();
    InfST_Destination d{INFST_DEST_FILE, path.c_str(), nullptr};
    ASSERT_EQ(InfST_ProduceStats(sttest::category(6), INFST_FORMAT_ALL_DETAILS, nullptr, 0,
                                 INFST_KIND_REQUESTED, &d),
              QMV_OK);
    std::vector<InfST_Record> all;
    ASSERT_TRUE(sttest::fileRecords(path, &all));
    size_t limit = 0;
    for (size_t i = 0; i < all.size() && !((all[i].RecordType >> 16) == 6 && all[i].Key[0] != '\0'); ++i)
        limit += INFST_RECORD_LENGTH(all[i].ItemCount);
    std::ofstream(path, std::ios::trunc).close();
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = limit;
    void (*before)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const uint32_t rc = InfST_ProduceStats(sttest::category(6), INFST_FORMAT_ALL_DETAILS, nullptr, 0,
                                           INFST_KIND_REQUESTED, &d);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, before);
    std::remove(path.c_str());
    EXPECT_EQ(rc, INFST_EWRITE);
    EXPECT_EQ(RegPR_StartBrowseRun(), QMV_OK) << "the failed production ended its browse";
    EXPECT_EQ(RegPR_EndBrowseRun(), QMV_OK);
}

// A transaction's starts are counted on its use without the entry's lock while interval productions read and
// reset them: every start is in exactly one record or in what is left after the last.
TEST_F(RegDCStatistics, StartsCountedOnAUseAreNeitherLostNorCountedTwiceByIntervalResets) {
    insertCounted(REGDC_CLASS_TR, RegTR_InitStats, "TRNA");
    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegTR_UseRun("TRNA", &use), QMV_OK);
    ASSERT_NE(use, nullptr);
    std::atomic<bool> stop{false};
    uint64_t counted = 0;
    std::thread counter([&] {
        while (!stop.load()) {
            RegTR_CountStat(use, REGTR_STAT_STARTS);
            ++counted;
        }
    });
    // Whole productions (which hold the entry, as a count on a use never waits for), and many more of the
    // entry's item reads and resets alone, for more of the windows between a read and its reset.
    auto produce = [] {
        return produced(13, INFST_FORMAT_ONE_DETAIL, "TRNA", INFST_OUTPUTTYPE_INTERVAL)
            .at(0)
            .Items[REGTR_STAT_STARTS]
            .Value;
    };
    void *entry = liveEntry(REGDC_CLASS_TR, "TRNA");
    auto reset = [entry] {
        InfST_Record record{};
        RegTR_ProdStats(INFST_OUTPUTTYPE_INTERVAL, entry, &record);
        return record.Items[REGTR_STAT_STARTS].Value;
    };
    uint64_t seen = 0;
    for (int production = 0; production < 20; ++production) {
        seen += produce();
        for (int i = 0; i < 20000; ++i)
            seen += reset();
    }
    stop = true;
    counter.join();
    seen += produce();
    EXPECT_EQ(seen, counted);
    EXPECT_EQ(RegTR_EndUseRun(use), QMV_OK);
}

TEST_F(RegDCStatistics, CallsTheStatisticsComponentNeverMakesAbendTheTask) {
    EXPECT_TRUE(kovatest::abends([] { RegTR_ProduceStats(0x2CC1A000u, INFST_FORMAT_SUMMARY, nullptr, 0); }));
    EXPECT_TRUE(kovatest::abends([] { RegTR_ProduceStats(0x2CC1A000u, INFST_FORMAT_ONE_DETAIL, "", 0); }));
    EXPECT_TRUE(
        kovatest::abends([] { RegTR_ProduceStats(0x2CC1A000u, INFST_FORMAT_ALL_DETAILS, nullptr, 7); }));
}

} // namespace regdc_front_test
