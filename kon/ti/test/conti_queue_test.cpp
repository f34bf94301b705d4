// The element queue in real region storage: expiry order with ties in insertion order, the reqid hash and
// generated reqids, the next start as elements become startable or go, the deletion rules by status; the
// time options' checks and expiries; and the internal start's checks, in a region started from the template.
#include "kon/ti/test/conti_queue_fixture.h"
#include "kon/ti/test/conti_zone.h"

#include "dam/jo/damjo.h"
#include "dam/ts/damts.h"
#include "pin/ca/pinca.h"
#include "reg/ts/regts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

TEST(ConTIReqidHash, CountsUpToEightBytesAndStopsAtTheZero) {
    EXPECT_EQ(ConTI_ReqidHashValue("abc"), 14u); // 12914
    // The ninth and tenth bytes change nothing, while the check below shows that the eighth still
    // counts. Longer texts that share their first eight bytes therefore fall on one value.
    EXPECT_EQ(ConTI_ReqidHashValue("ABCDEFGH"), ConTI_ReqidHashValue("ABCDEFGHIJ"));
    EXPECT_NE(ConTI_ReqidHashValue("ABCDEFG"), ConTI_ReqidHashValue("ABCDEFGH"));
    EXPECT_EQ(ConTI_ReqidHashValue(""), 0u);
}

TEST_F(ElementQueue, EqualExpiriesStandInInsertionOrderAndEveryElementIsFoundByItsReqid) {
    // A creation without a reqid draws the next number, so late, first, second, third and early
    // hold KJ!U0000 to KJ!U0004 in that order. The queue sorts by expiry instead: 50, then the
    // three at 100 as they were created, then 300.
    ConTI_ICE *late = create(300), *first = create(100), *second = create(100), *third = create(100),
              *early = create(50);
    EXPECT_EQ(queue(), (std::vector<ConTI_ICE *>{early, first, second, third, late}));
    EXPECT_EQ(std::string(first->ReqId), "KJ!U0001");
    EXPECT_EQ(std::string(late->ReqId), "KJ!U0000");
    // queue() has already checked the back links. This loop adds the second way in, the lookup by
    // reqid, which must reach the same element that the chain holds.
    for (ConTI_ICE *e : queue())
        EXPECT_EQ(ConTI_GetICE(e->ReqId), e) << e->ReqId;
    EXPECT_EQ(first->OwnerProcess, TasTA_MyTCA()->ProcessId);
    // A given reqid in use is refused and leaves nothing behind.
    ConTI_ICE *dup = nullptr;
    // KJ!U0002 was generated for second, so a reqid given by the caller is checked against
    // generated ones too.
    EXPECT_EQ(ConTI_CreateICE("KJ!U0002", CONTI_STARTKIND_UNPROTECTED, 10, 0, &dup), CONTI_EDUPLICATE_REQID);
    EXPECT_EQ(queue().size(), 5u);
}

TEST_F(ElementQueue, GeneratedReqidsWrapAfterFFFFAndSkipOnesInUse) {
    create(10, "KJ!R0000", CONTI_STARTKIND_UNPROTECTED);
    // Set to its last value, the counter gives FFFF and then wraps to 0000. That name is held by
    // the element made above, so 0001 is drawn next. The holder is an unprotected start with a
    // protected start's reqid: what counts is the name in use, not the kind behind it.
    a_->ReqidCounters[CONTI_STARTKIND_PROTECTED] = 0xFFFF;
    EXPECT_EQ(std::string(create(10, nullptr, CONTI_STARTKIND_PROTECTED)->ReqId), "KJ!RFFFF");
    EXPECT_EQ(std::string(create(10, nullptr, CONTI_STARTKIND_PROTECTED)->ReqId), "KJ!R0001");
    // Internal starts have a counter of their own, still at 0000 whatever the protected one has
    // reached. The letter before the digits follows the kind: U, R or N.
    EXPECT_EQ(std::string(create(10, nullptr, CONTI_STARTKIND_INTERNAL)->ReqId), "KJ!N0000");
}

// A generated reqid names the queue of its start's data: with no cell to look at the queues it cannot be
// told free, and the element is not made; with a cell again, the queue's name is skipped.
TEST_F(ElementQueue, AGeneratedReqidIsNeverOneTheQueuesCouldNotBeLookedAtFor) {
    uint16_t item = 0;
    // This makes a queue under the first reqid the generator would draw, with no element of that
    // name. A look at the reqid hash alone would call the name free.
    ASSERT_EQ(
        DamTS_LocalWrite("KJ!U0000", "data", 4, DAMTS_STORAGE_MAIN, DAMTS_CREATE_DO, 0, KOVA_COMP_IC, &item),
        QMV_OK);
    char key[REGTS_KEY_MAX + 1] = {};
    std::memcpy(key, "KJ!U0000", 8);
    RegTS_NormaliseKey(key);
    {
        // none lasts to the end of this block, so the creation inside it meets a queue that cannot
        // be looked at. It is refused, ice keeps its null and nothing is queued.
        dctest::NoUseCell none(REGDC_CLASS_TS, key);
        ConTI_ICE *ice = nullptr;
        EXPECT_EQ(ConTI_CreateICE(nullptr, CONTI_STARTKIND_UNPROTECTED, 10, CONTI_ICETYPE_START, &ice),
                  CONTI_ENOMEMORY);
        EXPECT_EQ(ice, nullptr);
    }
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(std::string(create(10)->ReqId), "KJ!U0001");
}

TEST_F(ElementQueue, TheNextStartFollowsElementsThatBecomeStartableAndGo) {
    ConTI_ICE *a = create(100), *b = create(100), *c = create(200);
    // Nothing has been made startable yet, so b becomes the next start although a stands before it
    // with the same expiry of 100.
    ConTI_ExpirableICE(b);
    EXPECT_EQ(a_->NextStartICE.get(), b);
    EXPECT_EQ(a_->NextStartTime, 100);
    // Equal expiry standing before the next start takes its place; one behind it does not.
    ConTI_ExpirableICE(a);
    EXPECT_EQ(a_->NextStartICE.get(), a);
    // Naming b again must not displace a, since the expiries tie at 100 and b stands behind a in
    // the queue. c, at 200, loses on its expiry.
    ConTI_ExpirableICE(b);
    EXPECT_EQ(a_->NextStartICE.get(), a);
    ConTI_ExpirableICE(c);
    EXPECT_EQ(a_->NextStartICE.get(), a);
    // Deleting the next start makes the area look for a successor among the startable elements,
    // here b. NextStartICE must not be left at an element that is gone.
    EXPECT_EQ(ConTI_DeleteICE(a), QMV_OK);
    EXPECT_EQ(a_->NextStartICE.get(), b);
    // c gets a status that is not startable, so there is no successor when b goes: the pointer
    // becomes null and the time 0, while c itself stays queued.
    c->Status = CONTI_ICESTATUS_EXPIRED;
    EXPECT_EQ(ConTI_DeleteICE(b), QMV_OK);
    EXPECT_EQ(a_->NextStartICE.get(), nullptr) << "no later element is startable";
    EXPECT_EQ(a_->NextStartTime, 0);
    EXPECT_EQ(queue(), (std::vector<ConTI_ICE *>{c}));
    EXPECT_EQ(ConTI_GetICE(b->ReqId), nullptr);
}

TEST_F(ElementQueue, DeletionByStatusKeepsElementsOthersStillWorkOn) {
    // The field after is compared for the rows that stay and is a filler 0 for the two that go.
    // For example, INITIALISING turns into INIT_KILLED and the element stays queued, while a
    // STARTED one is taken out at once.
    struct Case {
        uint32_t status, after;
        bool stays;
    };
    const Case cases[] = {
        {CONTI_ICESTATUS_INITIALISING, CONTI_ICESTATUS_INIT_KILLED, true},
        {CONTI_ICESTATUS_INIT_KILLED, CONTI_ICESTATUS_INIT_KILLED, true},
        {CONTI_ICESTATUS_EXTRACTEDSTART, CONTI_ICESTATUS_EXTRACTED_KILLED, true},
        {CONTI_ICESTATUS_EXTRACTED_ENDED, CONTI_ICESTATUS_EXTRACTED_KILLED, true},
        {CONTI_ICESTATUS_STARTED, 0, false},
        {CONTI_ICESTATUS_MARKED_FOR_DELETE, 0, false},
    };
    for (const Case &c : cases) {
        ConTI_ICE *ice = create(10);
        ice->Status = c.status;
        EXPECT_EQ(ConTI_DeleteICE(ice), QMV_OK);
        const std::vector<ConTI_ICE *> q = queue();
        // The pointer is looked up as a bare value because the element may already be gone. Its
        // fields are read further down only if it was found.
        const bool stays = std::find(q.begin(), q.end(), ice) != q.end();
        EXPECT_EQ(stays, c.stays) << c.status;
        if (stays) {
            EXPECT_EQ(ice->Status, c.after) << c.status;
            // Deleting a kept element again would leave it queued, as the INIT_KILLED row shows,
            // so it is first moved to STARTED, which lets it go. Otherwise the final check would
            // find it still there.
            ice->Status = CONTI_ICESTATUS_STARTED;
            ConTI_DeleteICE(ice);
        }
    }
    EXPECT_TRUE(queue().empty());
    // Marking: an internal start goes at once, one with start data waits for the scan.
    ConTI_ICE *internal = create(10, nullptr, CONTI_STARTKIND_INTERNAL), *data = create(10);
    ConTI_MarkICEForDelete(internal);
    ConTI_MarkICEForDelete(data);
    EXPECT_EQ(queue(), (std::vector<ConTI_ICE *>{data}));
    EXPECT_EQ(data->Status, CONTI_ICESTATUS_MARKED_FOR_DELETE);
}

TEST_F(ElementQueue, ARestoredImageGetsFreshLinks) {
    ConTI_ICE *ice = create(10);
    ConTI_ICE image;
    // The copy must be made while the element exists, and the element must go before the image is
    // used, since both carry the same reqid.
    std::memcpy(static_cast<void *>(&image), ice, sizeof image);
    ice->Status = CONTI_ICESTATUS_STARTED;
    ConTI_DeleteICE(ice);
    // Neither address points at anything. If the rebuilt element kept them, queue() would step on
    // to 0x5678 and DelayWait would test true, so the links have to be made anew for the queue as
    // it now stands.
    image.DelayWait = reinterpret_cast<void *>(uintptr_t(0x1234));
    image.Next = reinterpret_cast<ConTI_ICE *>(uintptr_t(0x5678));
    ConTI_ICE *again = nullptr;
    ASSERT_EQ(ConTI_RecreateICE(&image, &again), QMV_OK);
    EXPECT_EQ(queue(), (std::vector<ConTI_ICE *>{again}));
    EXPECT_FALSE(again->DelayWait);
    EXPECT_EQ(ConTI_GetICE(again->ReqId), again);
}

TEST_F(ElementQueue, AnInternalStartIsCheckedForItsIntervalAndTransaction) {
    struct Case {
        const char *tran;
        uint32_t h, m, s;
        uint32_t rc;
    };
    // 99:59:59 is the largest interval taken, and 100 hours or 6000 minutes pass the limit. The
    // last row has a valid interval and is refused for its transaction, with a code of its own.
    const Case cases[] = {
        {"CLAM", 99, 59, 59, QMV_OK},
        {"CLAM", 0, 0, 0, QMV_OK},
        {"CLAM", 100, 0, 0, CONTI_EINVALID_TIME},
        {"CLAM", 0, 6000, 0, CONTI_EINVALID_TIME},
        {"NONE", 0, 5, 0, CONTI_ETRANSIDERR},
    };
    for (const Case &c : cases)
        EXPECT_EQ(
            ConTI_RequestRun(c.tran, nullptr, nullptr, c.h, c.m, c.s, CONTI_STARTKIND_INTERNAL, nullptr),
            c.rc)
            << c.tran << " " << c.h << ":" << c.m << ":" << c.s;
    // The two accepted requests leave an element each and the three refused ones leave none. The
    // zero interval was asked for second but expires first, so it is q[0]. The request itself made
    // it startable, with no call to ConTI_ExpirableICE here, and so it is the next start.
    const std::vector<ConTI_ICE *> q = queue();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0]->Status, CONTI_ICESTATUS_EXPIRABLE);
    EXPECT_EQ(q[0]->Type, CONTI_ICETYPE_INTERNAL);
    EXPECT_EQ(a_->NextStartICE.get(), q[0]);
    // The gap is 356400 + 3540 + 59 = 359999 seconds, one short of 100 hours.
    EXPECT_EQ(q[1]->ExpiryTime - q[0]->ExpiryTime, 99 * 3600 + 59 * 60 + 59);
    // A given reqid that is pending refuses a second one.
    EXPECT_EQ(ConTI_RequestRun("CLAM", nullptr, nullptr, 0, 1, 0, 2, "KJ?0CICE"), QMV_OK);
    // This entry reports the duplicate as CONTI_EREQUEST_FAILED, not as the CONTI_EDUPLICATE_REQID
    // that ConTI_CreateICE gives.
    EXPECT_EQ(ConTI_RequestRun("CLAM", nullptr, nullptr, 0, 1, 0, 2, "KJ?0CICE"), CONTI_EREQUEST_FAILED);
}

namespace {

PincaOptions startOptions(uint32_t mask) {
    PincaOptions o{};
    o.OpMask = mask;
    return o;
}

} // namespace

TEST(ConTITime, TimeOptionsAreCheckedByTheirForm) {
    const uint32_t INTERVAL = 1u << KOVA_BIT_START_INTERVAL, AFTER = 1u << KOVA_BIT_START_AFTER,
                   H = 1u << KOVA_BIT_START_HOURS, M = 1u << KOVA_BIT_START_MINUTES,
                   S = 1u << KOVA_BIT_START_SECONDS;
    struct Case {
        uint32_t mask;
        uint8_t b[4];
        int32_t h, m, s;
        uint32_t rc;
        uint32_t eh, em, es;
    };
    // The four bytes are packed decimal: a leading zero, two digits each for hours, minutes and
    // seconds, then the sign in the last half byte. 00 13 00 0C thus reads 0 01 30 00 C, or
    // 1:30:00, and 00 00 0A 0C fails because its tens of seconds are A. Minutes or seconds given
    // alone may run to just under 100 hours, 5999 or 359999, and come back as given, not split
    // into hours. Beside HOURS, 75 minutes are refused.
    const Case cases[] = {
        {INTERVAL, {0x00, 0x13, 0x00, 0x0C}, 0, 0, 0, QMV_OK, 1, 30, 0},
        {INTERVAL, {0x09, 0x95, 0x95, 0x9C}, 0, 0, 0, QMV_OK, 99, 59, 59},
        {INTERVAL, {0x00, 0x06, 0x00, 0x0C}, 0, 0, 0, CONTI_EINVALID_TIME, 0, 0, 0}, // minutes 60
        {INTERVAL, {0x10, 0x00, 0x00, 0x0C}, 0, 0, 0, CONTI_EINVALID_TIME, 0, 0, 0}, // leading digit 1
        {INTERVAL, {0x00, 0x00, 0x01, 0x0D}, 0, 0, 0, CONTI_EINVALID_TIME, 0, 0, 0}, // negative
        {INTERVAL, {0x00, 0x00, 0x0A, 0x0C}, 0, 0, 0, CONTI_EINVALID_TIME, 0, 0, 0}, // not a digit
        {AFTER | M, {}, 0, 5999, 0, QMV_OK, 0, 5999, 0},
        {AFTER | M, {}, 0, 6000, 0, CONTI_EINVALID_TIME, 0, 0, 0},
        {AFTER | S, {}, 0, 0, 359999, QMV_OK, 0, 0, 359999},
        {AFTER | S, {}, 0, 0, 360000, CONTI_EINVALID_TIME, 0, 0, 0},
        {AFTER | H | M, {}, 1, 75, 0, CONTI_EINVALID_TIME, 0, 0, 0},
        {H | M, {}, 1, 75, 0, QMV_OK, 0, 0, 0}, // counts without AFTER or AT are not read
        {0, {}, 0, 0, 0, QMV_OK, 0, 0, 0},
    };
    for (const Case &c : cases) {
        PincaOptions o = startOptions(c.mask);
        // The values are filled in whether or not the mask selects them, so a row also shows what
        // is read at all: hours 1 and minutes 75 pass without AFTER because neither is looked at.
        std::memcpy(o.Values.INTERVAL.B4, c.b, 4);
        o.Values.HOURS.Full = c.h;
        o.Values.MINUTES.Full = c.m;
        o.Values.SECONDS.Full = c.s;
        uint32_t h = 0, m = 0, s = 0;
        const uint32_t rc = ConTI_ValidateTime(&o, CONTI_CMD_START, &h, &m, &s);
        EXPECT_EQ(rc, c.rc) << std::hex << c.mask << " " << int(c.b[1]);
        if (rc == QMV_OK && c.rc == QMV_OK) {
            EXPECT_EQ(h, c.eh);
            EXPECT_EQ(m, c.em);
            EXPECT_EQ(s, c.es);
        }
    }
}

TEST(ConTITime, AnIntervalAddsToNowAndATimeOfDayIsTodayTomorrowOrNowByTheSixHourRule) {
    contitest::Zone zone(contitest::kNewYork);
    int64_t now = 0;
    PincaOptions o = startOptions(1u << KOVA_BIT_START_INTERVAL);
    // The interval is passed as separate numbers, and the options say which form it has. 1:30:00
    // is 3600 + 1800 = 5400 seconds, measured from the now that the call itself hands back.
    const int64_t in = ConTI_GetTime(&o, CONTI_CMD_START, 1, 30, 0, &now);
    EXPECT_EQ(in - now, 5400);
    // A time of day: h:m:s of now in the zone, moved by the case's seconds.
    o = startOptions(1u << KOVA_BIT_START_TIME);
    struct Case {
        int32_t offset; // seconds from now's time of day
        int64_t expect; // the expiry minus now, or -1 for tomorrow's time
    };
    // A time of day up to six hours past counts as now, so 0, -3600 and -21600 expect 0. One
    // second further back, -21601, means tomorrow, about 86400 - 21601 = 64799 seconds ahead. One
    // second ahead of now is still today's and expects 1.
    for (const Case &c :
         {Case{0, 0}, Case{-3600, 0}, Case{-6 * 3600, 0}, Case{1, 1}, Case{-6 * 3600 - 1, -1}}) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::time_t t0 = contitest::realNow();
            const std::time_t target = t0 + c.offset;
            std::tm tm{};
            localtime_r(&target, &tm);
            std::tm today{};
            localtime_r(&t0, &today);
            // At 03:00, for example, six hours back is 21:00 yesterday, which taken as a time of
            // day lies ahead of now, not behind it.
            if (tm.tm_yday != today.tm_yday)
                break; // the moved time lies on another day: the rule does not apply
            const int64_t e = ConTI_GetTime(&o, CONTI_CMD_START, uint32_t(tm.tm_hour), uint32_t(tm.tm_min),
                                            uint32_t(tm.tm_sec), &now);
            // The hour, minute and second were worked out from t0, so they stand c.offset seconds
            // from now only if the call read the same second.
            if (now != t0) continue; // the second turned between: ask again
            if (c.expect >= 0)
                EXPECT_EQ(e - now, c.expect) << c.offset;
            else
                EXPECT_NEAR(double(e - now), 24.0 * 3600 + c.offset, 3600.0) << c.offset; // a zone change
            break;
        }
    }
}

TEST_F(ElementQueue, TheScanIsScheduledUnderOneOfItsTwoReqidsAfterItsDelay) {
    struct Case {
        const char *delay;
        int32_t minutes; // 0: nothing scheduled
    };
    // The delay is in minutes. Unset gives 10, 0 schedules nothing, and a value out of range is
    // pulled to the nearer limit: 7000 to 5999 and -3 to 1.
    for (const Case &c : {Case{nullptr, 10}, Case{"0", 0}, Case{"7", 7}, Case{"7000", 5999}, Case{"-3", 1}}) {
        kovatest::ScopedEnv env("KOVA_ICE_SCAN_DELAY", c.delay);
        testing::internal::CaptureStderr();
        const int64_t before = ConTI_Now();
        ConTI_InitCICE();
        ConTI_InitCICE();
        ConTI_InitCICE(); // both reqids in use: nothing more
        // The capture ends before a check can leave the round, as GoogleTest allows one open
        // capture of stderr at a time.
        const std::string said = testing::internal::GetCapturedStderr();
        const std::vector<ConTI_ICE *> q = queue();
        const std::string label = c.delay != nullptr ? c.delay : "unset";
        if (c.minutes == 0) {
            EXPECT_TRUE(q.empty()) << label;
            continue;
        }
        ASSERT_EQ(q.size(), 2u) << label;
        EXPECT_EQ(std::string(q[0]->ReqId), "KJ?0CICE");
        EXPECT_EQ(std::string(q[1]->ReqId), "KJ?1CICE");
        EXPECT_EQ(std::string(q[0]->Transid), "CICE");
        // before is read ahead of the first call, so the expiry may lie one second later than
        // reckoned if the clock moves on in between.
        EXPECT_GE(q[0]->ExpiryTime - before, c.minutes * 60) << label;
        EXPECT_LE(q[0]->ExpiryTime - before, c.minutes * 60 + 1) << label;
        // An out-of-range delay is said once per scheduling, not a halt.
        const bool clamped = c.minutes == 5999 || c.minutes == 1;
        EXPECT_EQ(said.find("KOVA_ICE_SCAN_DELAY") != std::string::npos, clamped) << label << said;
        // Marking takes these internal elements out at once, so the loop runs over the copy in q
        // and not along the chain. It also frees both reqids, which the next delay's round needs.
        for (ConTI_ICE *e : q)
            ConTI_MarkICEForDelete(e);
        EXPECT_TRUE(queue().empty());
    }
}

TEST_F(ElementQueue, TheScanDeletesMarkedElementsInFrontOfTheNextStartAndListsTheQueue) {
    std::vector<ConTI_ICE *> marked;
    for (int i = 0; i < 25; ++i) {
        marked.push_back(create(10));
        marked.back()->Status = CONTI_ICESTATUS_MARKED_FOR_DELETE;
    }
    ConTI_ICE *next = create(20), *behind = create(30);
    ConTI_ExpirableICE(next);
    behind->Status = CONTI_ICESTATUS_MARKED_FOR_DELETE;
    ConTI_ICE *post = nullptr;
    ASSERT_EQ(ConTI_CreateICE(nullptr, CONTI_STARTKIND_INTERNAL, 40, CONTI_ICETYPE_POST, &post), QMV_OK);
    std::memcpy(post->TrigQ, "TQ1", 4);
    {
        kovatest::ScopedEnv extra("KOVA_ICEQ_SCAN_EXTRA", "1");
        testing::internal::CaptureStderr();
        ConTI_LookAtICEQueue();
        const std::string listing = testing::internal::GetCapturedStderr();
        // rfind with start position 0 can match at the very beginning only, so this checks the
        // listing's first line.
        EXPECT_EQ(listing.rfind("ICE Not exp " + std::string(next->ReqId, 8) +
                                    ", ICE NextStart 20 (00:00:20 NextStart)\n",
                                0),
                  0u)
            << listing;
        EXPECT_NE(listing.find(std::string(marked[0]->ReqId, 8) +
                               " Trmid() Trnsid() Status(14 MkDelt) expry (10 (00:00:10 ExpiryTime))\n"),
                  std::string::npos)
            << listing;
        // The backslashes keep the question marks from being read as trigraphs; the text expected
        // is six plain ones.
        EXPECT_NE(listing.find("    Type(7 ?\?\?\?\?\?) AIDType(0 Schedl)\n"), std::string::npos) << listing;
        EXPECT_NE(listing.find("    DestSys() OrigSys() TOSApplid() TrigQ(TQ1)\n"), std::string::npos)
            << listing;
        EXPECT_EQ(listing.substr(listing.size() - 30), "Finished processing ICE queue\n");
        size_t lines = 0;
        for (char ch : listing)
            lines += ch == '\n';
        // One opening line, three lines for each of the 28 elements (25 marked, next, behind and
        // post) and one closing line make 86.
        EXPECT_EQ(lines, 1 + 3 * 28 + 1u);
    }
    // The deletion stops at the next start: the 25 marked elements in front of it go, while behind
    // has the same status and stays.
    ConTI_LocateAndDeleteICEStatus(CONTI_ICESTATUS_MARKED_FOR_DELETE);
    EXPECT_EQ(queue(), (std::vector<ConTI_ICE *>{next, behind, post}))
        << "the one behind the next start stays";
}

// A task without a reqid takes the first element of its transaction that is due and expired, or pending
// whether due or not; it takes none of another transaction, and only the start-up transaction has a start
// type then. A task a caller's request started takes none, and the element stays for its own task.
TEST_F(ElementQueue, ATaskWithoutAReqidTakesAStartedElementOfItsTransactionOnly) {
    // called picks the entry used, ConTI_NotifyCalledStart in place of ConTI_NotifyAsyncStart. The
    // two TIEM rows that set it repeat rows whose element was taken, so the entry alone makes the
    // difference.
    struct Case {
        const char *tran;
        const char *queued; // the transaction of the one element queued, or none
        uint32_t status;
        int32_t dueIn; // seconds from now
        bool taken;
        uint32_t type;
        bool called = false;
    };
    const uint32_t expired = CONTI_ICESTATUS_EXPIRED, pending = CONTI_ICESTATUS_PENDING;
    const Case cases[] = {
        {"TIEM", nullptr, 0, 0, false, CONTI_STARTTYPE_NONE},
        {"CRAB", nullptr, 0, 0, false, CONTI_STARTTYPE_STARTUP},
        {"TIEM", "TIEM", expired, -5, true, CONTI_STARTTYPE_START},
        {"TIEM", "TIEM", expired, 3600, false, CONTI_STARTTYPE_NONE},
        {"TIEM", "TIEM", pending, 3600, true, CONTI_STARTTYPE_START},
        {"TIEM", "TIEM", CONTI_ICESTATUS_EXPIRABLE, -5, false, CONTI_STARTTYPE_NONE},
        {"TIEM", "TIOT", expired, -5, false, CONTI_STARTTYPE_NONE},
        {"TIEM", "TIEM", expired, -5, false, CONTI_STARTTYPE_NONE, true},
        {"TIEM", "TIEM", pending, 3600, false, CONTI_STARTTYPE_NONE, true},
        {"CRAB", nullptr, 0, 0, false, CONTI_STARTTYPE_STARTUP, true},
    };
    TCA *tca = TasTA_MyTCA();
    // The rounds overwrite the transaction in the calling task's own block, so its bytes are kept
    // here and put back after the loop.
    char savedTran[sizeof tca->Task.TranId];
    std::memcpy(savedTran, tca->Task.TranId, sizeof savedTran);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tran) + " beside " + (c.queued ? c.queued : "an empty queue") +
                     ", status " + std::to_string(c.status) + ", due in " + std::to_string(c.dueIn) +
                     (c.called ? ", called" : ""));
        ConTI_ICE *ice = nullptr;
        if (c.queued != nullptr) {
            ice = create(int32_t(ConTI_Now() + c.dueIn));
            ASSERT_NE(ice, nullptr);
            std::memcpy(ice->Transid, c.queued, 5);
            ice->Status = c.status;
        }
        // With the reqid blank, no element is named for the task and the notification has to
        // search by transaction.
        std::memset(tca->Task.ReqId, 0, sizeof tca->Task.ReqId);
        std::memcpy(tca->Task.TranId, c.tran, 5);
        // No row expects this value, so a notification that leaves the field untouched fails the
        // check below.
        tca->Task.ConTI_StartType = CONTI_STARTTYPE_FOOTPRINT; // a previous task's
        ASSERT_EQ(c.called ? ConTI_NotifyCalledStart() : ConTI_NotifyAsyncStart(), 0u);
        EXPECT_EQ(tca->Task.ConTI_StartType, c.type);
        EXPECT_EQ(tca->Task.ConTI_StartElement.get(), c.taken ? ice : nullptr);
        if (c.taken) {
            // Taking an element marks it STARTED and writes its reqid into the task. The ending
            // then removes it, which empties the queue for the next round.
            EXPECT_EQ(ice->Status, CONTI_ICESTATUS_STARTED);
            EXPECT_EQ(std::string(tca->Task.ReqId, 8), std::string(ice->ReqId, 8));
            ConTI_NotifyAsyncEnding(tca, 1);
        } else if (ice != nullptr) {
            // An element passed over must keep its status. No task's end will take it away, so it
            // is deleted here.
            EXPECT_EQ(ice->Status, c.status);
            ice->Status = expired;
            EXPECT_EQ(ConTI_DeleteICE(ice), QMV_OK);
        }
        EXPECT_TRUE(queue().empty());
    }
    std::memset(tca->Task.ReqId, 0, sizeof tca->Task.ReqId);
    std::memcpy(tca->Task.TranId, savedTran, sizeof savedTran);
    tca->Task.ConTI_StartType = CONTI_STARTTYPE_NONE;
}

TEST_F(ElementQueue, AStartedTasksEndTakesItsElementAndItsReqidIsFreeAgain) {
    for (uint32_t kind : {CONTI_STARTKIND_UNPROTECTED, CONTI_STARTKIND_INTERNAL, CONTI_STARTKIND_PROTECTED}) {
        // The rounds share one reqid, so each later creation also proves that the element before
        // it gave the name up; a leftover would make it a duplicate.
        ConTI_ICE *ice = create(10, "TIAGAIN1", kind);
        ASSERT_NE(ice, nullptr);
        ice->Status = CONTI_ICESTATUS_EXPIRED;
        TCA *tca = TasTA_MyTCA();
        std::memcpy(tca->Task.ReqId, "TIAGAIN1", 8);
        // Here the task carries a reqid, and its element is found by that. The element was given
        // no transaction to match.
        ASSERT_EQ(ConTI_NotifyAsyncStart(), 0u);
        EXPECT_EQ(ice->Status, CONTI_ICESTATUS_STARTED) << kind;
        EXPECT_EQ(tca->Task.ConTI_StartElement.get(), ice);
        EXPECT_EQ(ConTI_GetStartType(), 2) << "a START without data";
        // No unit of work is open here: a protected start's element goes at once too.
        ConTI_NotifyAsyncEnding(tca, 1);
        EXPECT_TRUE(queue().empty()) << kind;
        EXPECT_FALSE(tca->Task.ConTI_StartElement);
        std::memset(tca->Task.ReqId, 0, 8);
    }
}
