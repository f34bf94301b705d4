// Interval control's intersystem counts in a region started from the template, seen through the statistics
// records of the local system's connection definition and of the region: queued elements and their peak, ENQ
// lock resources created, ENQ and internal lock waits; a reset; and a region whose own system has no
// connection definition, where each count says so once and the work goes on.
#include "kon/ti/src/conti_lock.h"
#include "test/support/kovatest.h"
#include "kon/ti/test/conti_queue_fixture.h"

#include "com/su/comsu.h"
#include "inf/st/test/statsink.h"
#include "reg/co/regco.h"
#include "reg/re/regre.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace {

using Counts = std::map<uint32_t, uint32_t>;

class IscCounts : public ElementQueue {
  protected:
    static Counts itemsOf(const InfST_Record &r) {
        Counts c;
        for (uint32_t i = 0; i < r.ItemCount && i < INFST_MAX_ITEMS; ++i)
            c[r.Items[i].Id] = r.Items[i].Value;
        return c;
    }
    // The record of the local system's connection definition, with reset when asked.
    Counts connection(uint32_t reset = 0) {
        uint32_t rc = 1;
        const auto records =
            sttest::collect(sttest::category(3), INFST_FORMAT_ONE_DETAIL, local(), reset, &rc);
        EXPECT_EQ(rc, QMV_OK);
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? Counts{} : itemsOf(records[0]);
    }
    Counts region(uint32_t reset = 0) {
        uint32_t rc = 1;
        const auto records = sttest::collect(sttest::category(3), INFST_FORMAT_SUMMARY, nullptr, reset, &rc);
        EXPECT_EQ(rc, QMV_OK);
        EXPECT_EQ(records.size(), 1u);
        if (records.empty()) return {};
        EXPECT_EQ(records[0].ItemCount, COMSU_STAT_ITEMS);
        EXPECT_EQ(records[0].Title, COMSU_STATS_CATEGORY);
        return itemsOf(records[0]);
    }
    static const char *local() { return ConCO_RCAptr->Perm.RegionRecord->LocalSysId; }
    void drop(ConTI_ICE *ice) {
        ice->Status = CONTI_ICESTATUS_NOT_EXPIRABLE;
        EXPECT_EQ(ConTI_DeleteICE(ice), QMV_OK);
    }
    // A request of lockType for name while another task holds it: it waits its second and is not granted.
    void waitBehindAnother(uint32_t lockType, const char *name) {
        const uint32_t bucket = ConTI_HashLR(name, 8);
        ASSERT_EQ(ConTI_NewLR(name, 8, lockType, bucket), QMV_OK);
        ConTI_LR *lr = ConTI_GetLR(name, 8, bucket, lockType);
        ASSERT_NE(lr, nullptr);
        lr->Owner = lr->Owner + 1000;
        EXPECT_EQ(ConTI_GenLock(lockType, name, 8, CONTI_LOCKOPT_TIMEOUT, 1, false), CONTI_ELOCK_TIMEDOUT);
        EXPECT_EQ(ConTI_DelLR(lr, bucket), QMV_OK);
    }
};

// The five counts of interval control in one record: queued, ENQ resources, peak, ENQ waits, LOCK waits.
Counts five(const Counts &all) {
    Counts c;
    for (uint32_t id : {COMSU_STAT_QUEUED_ICES, COMSU_STAT_ENQ_RESOURCES, COMSU_STAT_QUEUED_ICES_PEAK,
                        COMSU_STAT_ENQ_WAITS, COMSU_STAT_LOCK_WAITS})
        c[id] = all.count(id) ? all.at(id) : 0xDEADu;
    return c;
}

Counts expect(uint32_t queued, uint32_t enqs, uint32_t peak, uint32_t enqWaits, uint32_t lockWaits) {
    return {{COMSU_STAT_QUEUED_ICES, queued},
            {COMSU_STAT_ENQ_RESOURCES, enqs},
            {COMSU_STAT_QUEUED_ICES_PEAK, peak},
            {COMSU_STAT_ENQ_WAITS, enqWaits},
            {COMSU_STAT_LOCK_WAITS, lockWaits}};
}

} // namespace

TEST_F(IscCounts, QueuedElementsAndLockWaitsCountInTheLocalConnectionAndInTheRegion) {
    ConTI_ICE *a = create(100), *b = create(200), *c = create(300);
    drop(b);
    drop(a);
    // A new internal lock and a nested one count nothing; a wait of each kind counts once. (A new ENQ lock
    // resource needs a unit of work: the region test counts those.)
    ASSERT_EQ(ConTI_GenLock(CONTI_LOCKTYPE_LOCK, "ISCKEY01", 8, CONTI_LOCKOPT_TIMEOUT, 0, false), QMV_OK);
    ASSERT_EQ(ConTI_GenLock(CONTI_LOCKTYPE_LOCK, "ISCKEY01", 8, CONTI_LOCKOPT_TIMEOUT, 0, false), QMV_OK);
    waitBehindAnother(CONTI_LOCKTYPE_ENQ, "ISCKEY02");
    waitBehindAnother(CONTI_LOCKTYPE_LOCK, "ISCKEY03");
    EXPECT_EQ(five(connection()), expect(1, 0, 3, 1, 1));
    EXPECT_EQ(five(region()), expect(1, 0, 3, 1, 1));
    drop(c);

    // A reset clears the counts; what each keeps is its table's level.
    EXPECT_EQ(five(connection(INFST_OUTPUTTYPE_INTERVAL)), expect(0, 0, 3, 1, 1));
    EXPECT_EQ(five(connection()), expect(0, 0, 0, 0, 0));
    EXPECT_EQ(five(region(1)), expect(0, 0, 3, 1, 1));
    EXPECT_EQ(five(region()), expect(0, 0, 3, 0, 0)) << "the region keeps its peak";
    // A count cleared while an element was queued does not go below 0 when it goes.
    ConTI_ICE *d = create(400);
    region(1);
    drop(d);
    EXPECT_EQ(five(region())[COMSU_STAT_QUEUED_ICES], 0u);
    EXPECT_EQ(five(connection())[COMSU_STAT_QUEUED_ICES], 0u) << "the connection's count was not reset";
    EXPECT_EQ(ConTI_ReleaseOne(CONTI_LOCKTYPE_LOCK, "ISCKEY01", 8), QMV_OK);
    EXPECT_EQ(ConTI_ReleaseOne(CONTI_LOCKTYPE_LOCK, "ISCKEY01", 8), QMV_OK);
}

TEST_F(IscCounts, WithoutTheLocalSystemsConnectionEachCountSaysSoOnceAndGoesOn) {
    RegRE_IEntry *r = ConCO_RCAptr->Perm.RegionRecord.get();
    char saved[sizeof r->LocalSysId];
    std::memcpy(saved, r->LocalSysId, sizeof saved);
    std::memcpy(r->LocalSysId, "NONE", 5);
    struct Step {
        const char *what;
        std::function<void()> run;
    };
    ConTI_ICE *ice = nullptr;
    const Step steps[] = {
        {"insert", [&] { ice = create(100); }},
        {"delete", [&] { drop(ice); }},
        {"ENQ wait", [&] { waitBehindAnother(CONTI_LOCKTYPE_ENQ, "ISCKEY04"); }},
        {"lock wait", [&] { waitBehindAnother(CONTI_LOCKTYPE_LOCK, "ISCKEY05"); }},
    };
    for (const Step &s : steps) {
        testing::internal::CaptureStderr();
        s.run();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(kovatest::occurrences(said, "QMV007030W"), 1u) << s.what << ": " << said;
        EXPECT_NE(said.find("NONE"), std::string::npos) << s.what << ": " << said;
        EXPECT_EQ(said.find("QMV007004E"), std::string::npos) << s.what << ": " << said;
    }
    EXPECT_EQ(five(region()), expect(0, 0, 1, 1, 1)) << "the region counts all the same";
    std::memcpy(r->LocalSysId, saved, sizeof saved);
    EXPECT_EQ(five(connection()), expect(0, 0, 0, 0, 0)) << "nothing reached the region's own connection";
}
