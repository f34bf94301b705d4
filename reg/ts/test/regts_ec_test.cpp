// INQUIRE TSQUEUE through the command interface: the items of a queue counted through temporary storage's
// read (the test's stand-in holds the queues), main and auxiliary lengths, the named form's exact key, the
// browse over queues only, and the read failures.
#include "reg/dc/test/regdc_command.h"
#include "reg/td/test/regtd_queue_region.h"

#include "dam/ts/damts.h"

#include <map>

using namespace queuetest;
using dctest::Command;
using dctest::flag;
using dctest::name;
using dctest::out;

namespace regts_ec_test {

// The stand-in's queues: name (8 positions) to item lengths; a read of a queue it does not hold fails.
std::map<std::string, std::vector<uint16_t>> queues;
uint32_t readAnswer = QMV_OK;
// Items are numbered from 1, and the queue name is compared over all 8 bytes, so blank and NUL
// padding name different queues.
uint32_t readItem(const char *queue, uint16_t item, uint16_t length, int32_t, void *, uint16_t *itemLength,
                  uint16_t *count) {
    if (readAnswer != QMV_OK) return readAnswer;
    auto q = queues.find(std::string(queue, 8));
    if (q == queues.end()) return 0x0BA00001u;
    if (item > q->second.size()) return DAMTS_INVALID_ITEM;
    *itemLength = q->second[item - 1];
    *count = uint16_t(q->second.size());
    // The item's length and the count are already stored here, so a caller whose buffer is too
    // short still learns both along with DAMTS_LENGTH_ERROR.
    return *itemLength > length ? DAMTS_LENGTH_ERROR : QMV_OK;
}

class RegTSCommand : public QueueRegion {
  protected:
    void SetUp() override {
        QueueRegion::SetUp();
        queues.clear();
        readAnswer = QMV_OK;
        DamTS_SetLocalReadStandIn(readItem);
        startRegion("StartType=cold");
        // A fatal assertion inside startRegion returns only from that function, so without this
        // check the allocation would go on with no started region.
        if (HasFatalFailure()) return;
        // One block serves all auxiliary queues of a test: create() points their entries at it,
        // while a main queue's DamTSPrivate stays null.
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(DamTS_Private), "QMV23PRV", 23, &aux_), QMV_OK);
        std::memset(aux_, 0, sizeof(DamTS_Private));
        static_cast<DamTS_Private *>(aux_)->StorageType = DAMTS_STORAGE_AUX;
    }
    void TearDown() override {
        DamTS_SetLocalReadStandIn(nullptr);
        QueueRegion::TearDown();
    }
    // A queue temporary storage created under name (8 positions), auxiliary or main.
    void create(const char name8[8], const std::vector<uint16_t> &items, bool auxiliary = false) {
        // The entry goes in under the normalised key, but queues keeps the raw 8 bytes, because
        // readItem looks names up with their NULs.
        char key[REGTS_KEY_MAX + 1] = {};
        std::memcpy(key, name8, 8);
        RegTS_NormaliseKey(key);
        RegTS_IEntry e{};
        e.DynamicEntry = 1;
        if (auxiliary) e.DamTSPrivate = aux_;
        ASSERT_EQ(RegTS_InsertRun(key, &e), QMV_OK);
        queues[std::string(name8, 8)] = items;
    }
    // Returns the call's result, EIBRESP and EIBRESP2; c, when given, receives the finished
    // command so the caller can read its outputs by argument position: 1 is NUMITEMS, 5 is
    // LOCATION.
    std::tuple<uint32_t, uint32_t, uint32_t> inquire(const char *queueName, Command *c = nullptr) {
        Command cmd(KOVA_FN_INQUIRE_TSQUEUE,
                    {name(KOVA_OP_TSQUEUE, queueName), out(KOVA_OP_NUMITEMS), out(KOVA_OP_FLENGTH),
                     out(KOVA_OP_MAXITEMLEN), out(KOVA_OP_MINITEMLEN), out(KOVA_OP_LOCATION)});
        const uint32_t rc = cmd.run();
        if (c != nullptr) *c = cmd;
        return {rc, eib().EIBRESP, eib().EIBRESP2};
    }
    void *aux_ = nullptr;
};

// An auxiliary item counts 11 bytes more than its data: 10, 300 and 20 total 330 in main, but 330
// + 3 * 11 = 363 in auxiliary, with 311 the largest and 21 the smallest.
TEST_F(RegTSCommand, TheItemsAreCountedWithTheKeyOfAnAuxiliaryRecord) {
    create("MAINQ   ", {10, 300, 20});
    create("AUXQ    ", {10, 300, 20}, true);
    create("BIGQ    ", {5000});
    struct Case {
        const char *queue;
        int16_t items;
        int32_t length;
        int16_t largest, smallest;
        int32_t location;
    };
    for (const Case &c : {Case{"MAINQ", 3, 330, 300, 10, 248}, Case{"AUXQ", 3, 363, 311, 21, 247},
                          Case{"BIGQ", 1, 5000, 5000, 5000, 248}}) {
        Command cmd(0, {});
        ASSERT_EQ(inquire(c.queue, &cmd), (std::tuple<uint32_t, uint32_t, uint32_t>{QMV_OK, 0, 0xAAAA}))
            << c.queue;
        EXPECT_EQ(cmd.half(1), c.items) << c.queue;
        EXPECT_EQ(cmd.full(2), c.length) << c.queue;
        EXPECT_EQ(cmd.half(3), c.largest) << c.queue;
        EXPECT_EQ(cmd.half(4), c.smallest) << c.queue;
        EXPECT_EQ(cmd.full(5), c.location) << c.queue;
    }
}

TEST_F(RegTSCommand, TheNamedFormTakesTheExactKeyAndReadFailuresAnswerInvreq) {
    create("ABC     ", {4});
    // The five NULs become blanks in the key and are recorded in the flag byte after them, so the
    // blank-padded ABD asked for below does not match.
    create("ABD\0\0\0\0\0", {4});
    RegTS_IEntry definition{};
    ASSERT_EQ(RegTS_InsertRun("AB", &definition), QMV_OK);
    // A full 8-character name has the same key as a queue of that name, so this entry is found and
    // refused (16, 4), whereas the short key AB is not found at all (44, 1).
    ASSERT_EQ(RegTS_InsertRun("FULLNAME", &definition), QMV_OK);
    using A = std::tuple<uint32_t, uint32_t, uint32_t>;
    EXPECT_EQ(inquire("ABC"), (A{QMV_OK, 0, 0xAAAA})) << "blank-padded";
    EXPECT_EQ(inquire("ABD"), (A{QMV_CONDITION, 44, 1})) << "a NUL-padded queue has another key";
    EXPECT_EQ(inquire("AB"), (A{QMV_CONDITION, 44, 1})) << "no lookup by prefix";
    EXPECT_EQ(inquire("FULLNAME"), (A{QMV_CONDITION, 16, 4})) << "a definition holds no items";
    // The entry of ABC stays installed, so the lookup still succeeds and only the read fails.
    readAnswer = DAMTS_IO_ERROR;
    Command cmd(0, {});
    EXPECT_EQ(inquire("ABC", &cmd), (A{QMV_CONDITION, 16, 3}));
    EXPECT_TRUE(cmd.untouched(1)) << "nothing is answered after a failed read";
    readAnswer = QMV_ABEND;
    EXPECT_EQ(std::get<0>(inquire("ABC")), QMV_ABEND);
}

TEST_F(RegTSCommand, NextReturnsQueuesOnlyWithTheirNULsBack) {
    // NEXT without a preceding START is refused, before any queue exists.
    Command before(KOVA_FN_INQUIRE_TSQUEUE, {out(KOVA_OP_TSQUEUE), flag(KOVA_OP_NEXT)});
    EXPECT_EQ(before.run(), QMV_CONDITION);
    EXPECT_EQ(eib().EIBRESP, 21u);
    EXPECT_EQ(eib().EIBRESP2, 1u);
    create("ABC     ", {4});
    create("AB\0\0\0\0\0\0", {4, 5});
    RegTS_IEntry definition{};
    ASSERT_EQ(RegTS_InsertRun("AB", &definition), QMV_OK);
    ASSERT_EQ(Command(KOVA_FN_INQUIRE_TSQUEUE, {flag(KOVA_OP_START)}).run(), QMV_OK);
    std::map<std::string, int16_t> seen;
    // Two queues should end the browse at the third NEXT; the bound keeps a browse that never ends
    // from hanging the test.
    for (int i = 0; i < 10; ++i) {
        Command n(KOVA_FN_INQUIRE_TSQUEUE, {out(KOVA_OP_TSQUEUE), flag(KOVA_OP_NEXT), out(KOVA_OP_NUMITEMS)});
        if (n.run() != QMV_OK) {
            EXPECT_EQ(eib().EIBRESP, 83u);
            EXPECT_EQ(eib().EIBRESP2, 2u);
            break;
        }
        EXPECT_EQ(n.byte(0, 8), 0xEE) << "nothing beyond the 8 positions";
        seen[n.text(0, 8)] = n.half(2);
    }
    // The explicit length 8 keeps the NULs, which a plain string constructor would cut off;
    // definition AB must not appear, and the map makes the browse order irrelevant.
    EXPECT_EQ(seen, (std::map<std::string, int16_t>{{"ABC     ", 1}, {std::string("AB\0\0\0\0\0\0", 8), 2}}));
    EXPECT_EQ(Command(KOVA_FN_INQUIRE_TSQUEUE, {flag(KOVA_OP_END)}).run(), QMV_OK);
}

} // namespace regts_ec_test
