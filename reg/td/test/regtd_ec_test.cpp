// INQUIRE TDQUEUE and SET TDQUEUE through the command interface, on queues of every kind installed while
// the region runs: the answers per queue kind, the browse, the value checks before any lookup, the
// refusals in their order, and the changes SET makes under the queue locks (transient data's locks and file
// open are the test's stand-ins, which count what they are asked).
#include "reg/dc/test/regdc_command.h"
#include "reg/td/test/regtd_queue_region.h"

#include <map>

using namespace queuetest;
using dctest::Command;
using dctest::flag;
using dctest::name;
using dctest::out;
using dctest::value;

namespace regtd_ec_test {

// What the stand-ins were asked, and what the file open answers.
std::vector<std::string> calls;
uint32_t openAnswer = QMV_OK;
uint32_t lockAnswer = QMV_OK;
uint32_t countLock(RegDC_UseControl_t *, uint32_t type, uint32_t, int32_t) {
    calls.push_back("lock " + std::to_string(type));
    return lockAnswer;
}
void countUnlock(RegDC_UseControl_t *, uint32_t type, uint32_t) {
    calls.push_back("unlock " + std::to_string(type));
}
uint32_t countOpen(RegDC_UseControl_t *, int32_t *fd, uint32_t *position) {
    calls.push_back("open");
    *fd = 3;
    *position = 0;
    return openAnswer;
}

class RegTDCommands : public QueueRegion {
  protected:
    void SetUp() override {
        QueueRegion::SetUp();
        calls.clear();
        openAnswer = lockAnswer = QMV_OK;
        const DamTD_StandIns standIns = {countLock, countUnlock, countOpen};
        DamTD_SetStandIns(&standIns);
        startRegion("StartType=cold");
        if (HasFatalFailure()) return;
        RegTD_IEntry intra{};
        intra.DestType = REGTD_DESTTYPE_INTRAPARTITION;
        intra.RecoveryType = 30;
        intra.TriggerLevel = 7;
        std::strcpy(intra.TriggeredTransId, "TRGT");
        std::strcpy(intra.FacilityId, "T001");
        insert("INTR", intra);
        RegTD_IEntry extra{};
        extra.DestType = REGTD_DESTTYPE_EXTRAPARTITION;
        extra.IOMode = 227;
        extra.RecordType = 2;
        extra.RecordLen = 80;
        extra.MaxSize = 4096;
        std::strcpy(extra.ExtrapartitionFile, "ep.out");
        insert("EXTR", extra);
        insert("CEXT", extra);
        extra.IOMode = 226;
        insert("EXIN", extra);
        RegTD_IEntry indirect{};
        indirect.DestType = REGTD_DESTTYPE_INDIRECT;
        std::strcpy(indirect.IndirectQueueId, "INTR");
        insert("INDI", indirect);
        RegTD_IEntry remote = intra;
        std::strcpy(remote.RemoteSysId, "FAR1");
        std::strcpy(remote.RemoteName, "THRS");
        insert("REMO", remote);
    }
    void TearDown() override {
        DamTD_SetStandIns(nullptr);
        QueueRegion::TearDown();
    }
    static void insert(const char *key, RegTD_IEntry e) {
        ASSERT_EQ(RegTD_InsertRun(key, &e), QMV_OK) << key;
    }
    static DamTD_Private *privateOf(const char *key) {
        return DamTD_PrivateOf(reinterpret_cast<RegTD_IEntry *>(dctest::liveEntry(REGDC_CLASS_TD, key)));
    }
    static RegTD_IEntry *live(const char *key) {
        return reinterpret_cast<RegTD_IEntry *>(dctest::liveEntry(REGDC_CLASS_TD, key));
    }
    // INQUIRE of queue key with the options ops (outputs); the command, run.
    Command inquire(const char *key, const std::vector<uint32_t> &ops, uint32_t *rc) {
        std::vector<dctest::Opt> opts = {name(KOVA_OP_TDQUEUE, key)};
        for (uint32_t op : ops)
            opts.push_back(out(op));
        Command c(KOVA_FN_INQUIRE_TDQUEUE, opts);
        *rc = c.run();
        return c;
    }
    // SET of key with options; the result, EIBRESP and EIBRESP2 in one value (rc, resp, resp2).
    std::tuple<uint32_t, uint32_t, uint32_t> set(const char *key, std::vector<dctest::Opt> opts) {
        opts.insert(opts.begin(), name(KOVA_OP_TDQUEUE, key));
        Command c(KOVA_FN_SET_TDQUEUE, opts);
        const uint32_t rc = c.run();
        return {rc, eib().EIBRESP, eib().EIBRESP2};
    }
    using Answer = std::tuple<uint32_t, uint32_t, uint32_t>;
    // EIBRESP2 as the harness sets it before the handler: what a handler leaves alone stays so.
    static constexpr uint32_t LEFT = 0xAAAA;
    static Answer ok() { return {QMV_OK, 0, LEFT}; }
    static Answer cond(uint32_t resp, uint32_t resp2) { return {QMV_CONDITION, resp, resp2}; }
};

TEST_F(RegTDCommands, InquireAnswersPerQueueKind) {
    DamTD_Private *intr = privateOf("INTR");
    intr->Intra.WritePointer = 5;
    intr->Intra.ReadPointer = 2;
    const std::vector<uint32_t> ops = {KOVA_OP_NUMITEMS,     KOVA_OP_OPENSTATUS,   KOVA_OP_RECORDFORMAT,
                                       KOVA_OP_BLOCKFORMAT,  KOVA_OP_PRINTCONTROL, KOVA_OP_EMPTYSTATUS,
                                       KOVA_OP_RECORDLENGTH, KOVA_OP_TRIGGERLEVEL, KOVA_OP_MAXSIZE,
                                       KOVA_OP_IOTYPE,       KOVA_OP_RECOVSTATUS,  KOVA_OP_TYPE,
                                       KOVA_OP_ATIFACILITY,  KOVA_OP_ENABLESTATUS};
    // Per kind: the fullword answers in the order of ops.
    const std::map<std::string, std::vector<int32_t>> expected = {
        {"INTR", {3, 1, 1, 1, 1, 1, -1, 7, -1, 1, 30, 222, 213, 23}},
        {"EXTR", {-1, 19, 1, 1, 1, 1, -1, -1, 4096, 227, 1, 221, 1, 23}}, // closed
        {"EXIN", {-1, 19, 1, 1, 1, 1, -1, -1, -1, 226, 1, 221, 1, 23}},   // an input queue has no size
        {"INDI", {-1, 1, 1, 1, 1, 1, -1, -1, -1, 1, 1, 122, 1, 1}},
        {"REMO", {-1, 1, 1, 1, 1, 1, -1, -1, -1, 1, 1, 222, 1, 23}},
    };
    for (const auto &[key, values] : expected) {
        uint32_t rc = 0;
        Command c = inquire(key.c_str(), ops, &rc);
        ASSERT_EQ(rc, QMV_OK) << key;
        for (size_t i = 0; i < ops.size(); ++i)
            EXPECT_EQ(c.full(int(i) + 1), values[i]) << key << " option " << ops[i];
    }
    // An open extrapartition queue answers its record format and length.
    privateOf("EXTR")->TDFlags &= uint16_t(~DAMTD_FLAG_CLOSED);
    uint32_t rc = 0;
    Command open = inquire(
        "EXTR", {KOVA_OP_OPENSTATUS, KOVA_OP_RECORDFORMAT, KOVA_OP_RECORDLENGTH, KOVA_OP_BLOCKFORMAT}, &rc);
    EXPECT_EQ(open.full(1), 18);
    EXPECT_EQ(open.full(2), 13);
    EXPECT_EQ(open.full(3), 80);
    EXPECT_EQ(open.full(4), 17);
    // Names: blanks where they do not apply, eight blanks for ATIUSERID everywhere.
    Command names =
        inquire("INTR", {KOVA_OP_ATITERMID, KOVA_OP_ATITRANID, KOVA_OP_ATIUSERID, KOVA_OP_INDIRECTNAME}, &rc);
    EXPECT_EQ(names.text(1, 4), "T001");
    EXPECT_EQ(names.text(2, 4), "TRGT");
    EXPECT_EQ(names.text(3, 8), "        ");
    EXPECT_EQ(names.text(4, 4), "    ");
    Command indirect = inquire("INDI", {KOVA_OP_INDIRECTNAME, KOVA_OP_ATITRANID}, &rc);
    EXPECT_EQ(indirect.text(1, 4), "INTR");
    EXPECT_EQ(indirect.text(2, 4), "    ");

    // A name that names no queue, however it is written, is QIDERR: never a halt of the region.
    for (const char *unknown : {"NONE", "A B", "A\x01", "ABCDE"}) {
        EXPECT_EQ(inquire(unknown, {KOVA_OP_TYPE}, &rc).untouched(1), true) << unknown;
        EXPECT_EQ(rc, QMV_CONDITION) << unknown;
        EXPECT_EQ(eib().EIBRESP, 44u) << unknown;
        EXPECT_EQ(eib().EIBRESP2, 1u) << unknown;
    }
    EXPECT_EQ(set("A B", {flag(KOVA_OP_ENABLED)}), cond(44, 1));
}

TEST_F(RegTDCommands, InquireBrowsesEveryQueueOnce) {
    Command next(KOVA_FN_INQUIRE_TDQUEUE, {out(KOVA_OP_TDQUEUE), flag(KOVA_OP_NEXT)});
    EXPECT_EQ(next.run(), QMV_CONDITION) << "NEXT before any START";
    EXPECT_EQ(eib().EIBRESP, 21u);
    EXPECT_EQ(eib().EIBRESP2, LEFT);
    ASSERT_EQ(Command(KOVA_FN_INQUIRE_TDQUEUE, {flag(KOVA_OP_START)}).run(), QMV_OK);
    EXPECT_EQ(Command(KOVA_FN_INQUIRE_TDQUEUE, {flag(KOVA_OP_START)}).run(), QMV_CONDITION);
    EXPECT_EQ(eib().EIBRESP, 21u);
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        Command n(KOVA_FN_INQUIRE_TDQUEUE, {out(KOVA_OP_TDQUEUE), flag(KOVA_OP_NEXT), out(KOVA_OP_TYPE)});
        const uint32_t rc = n.run();
        if (rc != QMV_OK) {
            EXPECT_EQ(eib().EIBRESP, 83u);
            EXPECT_EQ(eib().EIBRESP2, LEFT);
            break;
        }
        EXPECT_TRUE(seen.insert(n.text(0, 4)).second) << n.text(0, 4);
        if (n.text(0, 4) == "INDI") {
            EXPECT_EQ(n.full(2), 122);
        }
    }
    EXPECT_EQ(seen, std::set<std::string>({"INTR", "EXTR", "CEXT", "EXIN", "INDI", "REMO"}));
    EXPECT_EQ(Command(KOVA_FN_INQUIRE_TDQUEUE, {flag(KOVA_OP_END)}).run(), QMV_OK);
    EXPECT_EQ(Command(KOVA_FN_INQUIRE_TDQUEUE, {flag(KOVA_OP_END)}).run(), QMV_CONDITION);
}

TEST_F(RegTDCommands, SetChecksValuesFirstThenRefusesByKindInOrder) {
    const struct {
        const char *what;
        const char *key;
        std::vector<dctest::Opt> opts;
        Answer expected;
    } cases[] = {
        {"trigger level too high, unknown queue", "NONE", {value(KOVA_OP_TRIGGERLEVEL, 32768)}, cond(16, 3)},
        {"facility", "INTR", {value(KOVA_OP_ATIFACILITY, 5)}, cond(16, 7)},
        {"open status", "EXTR", {value(KOVA_OP_OPENSTATUS, 20)}, cond(16, 8)},
        {"enable status", "INTR", {value(KOVA_OP_ENABLESTATUS, 25)}, cond(16, 10)},
        {"unknown queue", "NONE", {flag(KOVA_OP_ENABLED)}, cond(44, 1)},
        {"indirect", "INDI", {flag(KOVA_OP_ENABLED), value(KOVA_OP_TRIGGERLEVEL, 3)}, cond(16, 13)},
        {"open of an intrapartition queue", "INTR", {flag(KOVA_OP_OPEN)}, cond(16, 9)},
        {"trigger -1 of an extrapartition queue", "EXTR", {value(KOVA_OP_TRIGGERLEVEL, -1)}, cond(16, 2)},
        {"the last present decides",
         "EXTR",
         {flag(KOVA_OP_NOTERMINAL), name(KOVA_OP_ATITRANID, "TRN1")},
         cond(16, 6)},
        {"user id", "EXTR", {name(KOVA_OP_ATIUSERID, "USER1")}, cond(16, 19)},
        {"disable of a C queue", "CEXT", {flag(KOVA_OP_DISABLED)}, cond(16, 11)},
        {"remote", "REMO", {flag(KOVA_OP_ENABLED)}, cond(16, 12)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(set(c.key, c.opts), c.expected) << c.what;
        EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_TD), 0u) << c.what;
    }
    EXPECT_TRUE(calls.empty()) << "no refused SET reaches the queue locks";
    EXPECT_EQ(set("CEXT", {flag(KOVA_OP_ENABLED)}), ok()) << "enabling a C queue is allowed";
}

TEST_F(RegTDCommands, SetChangesAnIntrapartitionQueueUnderBothLocks) {
    EXPECT_EQ(set("INTR", {value(KOVA_OP_TRIGGERLEVEL, -1)}), ok());
    EXPECT_EQ(live("INTR")->TriggerLevel, 7u) << "-1 changes nothing";
    calls.clear();
    EXPECT_EQ(set("INTR", {value(KOVA_OP_TRIGGERLEVEL, 42), name(KOVA_OP_ATITERMID, "T9"),
                           name(KOVA_OP_ATIUSERID, "USER1"), flag(KOVA_OP_NOTERMINAL),
                           value(KOVA_OP_ENABLESTATUS, 1)}),
              ok());
    const RegTD_IEntry *e = live("INTR");
    EXPECT_EQ(e->TriggerLevel, 42u);
    EXPECT_STREQ(e->FacilityId, "T9");
    EXPECT_EQ(e->FacilityType, 2u);
    EXPECT_NE(privateOf("INTR")->TDFlags & DAMTD_FLAG_DISABLED, 0) << "ENABLESTATUS(1) disables";
    EXPECT_EQ(calls, std::vector<std::string>({"lock 11", "lock 12", "unlock 11", "unlock 12"}));
    EXPECT_EQ(set("INTR", {flag(KOVA_OP_TERMINAL), flag(KOVA_OP_ENABLED)}), ok());
    EXPECT_EQ(live("INTR")->FacilityType, 0u);
    EXPECT_EQ(privateOf("INTR")->TDFlags & DAMTD_FLAG_DISABLED, 0);

    // A lock that cannot be had abends the task AKCS and leaves the queue's use ended.
    lockAnswer = DAMTD_ELOCK_TIMEOUT;
    EXPECT_EQ(set("INTR", {flag(KOVA_OP_DISABLED)}), (Answer{QMV_ABEND, 0, LEFT}));
    EXPECT_EQ(privateOf("INTR")->TDFlags & DAMTD_FLAG_DISABLED, 0);
    EXPECT_EQ(RegTD_DeleteRun("INTR"), QMV_OK) << "no use is left behind";
}

TEST_F(RegTDCommands, SetOpensClosesEnablesAndDisablesAnExtrapartitionQueueInOrder) {
    DamTD_Private *p = privateOf("EXTR");
    // OPEN DISABLED: the file opens, then the queue is disabled.
    EXPECT_EQ(set("EXTR", {flag(KOVA_OP_OPEN), flag(KOVA_OP_DISABLED)}), ok());
    EXPECT_EQ(p->TDFlags & (DAMTD_FLAG_CLOSED | DAMTD_FLAG_DISABLED), DAMTD_FLAG_DISABLED);
    EXPECT_EQ(calls, std::vector<std::string>({"lock 14", "open", "unlock 14"}));
    EXPECT_EQ(set("EXTR", {flag(KOVA_OP_CLOSED)}), cond(16, 15))
        << "a disabled queue is neither opened nor closed";
    // OPEN ENABLED on the disabled queue: enabled first, then opened.
    EXPECT_EQ(set("EXTR", {flag(KOVA_OP_CLOSED), flag(KOVA_OP_ENABLED)}), ok());
    EXPECT_EQ(p->TDFlags & (DAMTD_FLAG_CLOSED | DAMTD_FLAG_DISABLED), DAMTD_FLAG_CLOSED);
    EXPECT_EQ(p->Extra.LastPosition, 0u);
    const uint32_t serial = p->Extra.EPSerial;
    EXPECT_EQ(set("EXTR", {value(KOVA_OP_OPENSTATUS, 18)}), ok());
    EXPECT_EQ(set("EXTR", {value(KOVA_OP_OPENSTATUS, 1)}), ok()) << "1 closes";
    EXPECT_NE(p->Extra.EPSerial, serial) << "every close is a new generation of the file";
    EXPECT_NE(p->TDFlags & DAMTD_FLAG_CLOSED, 0);

    // A file that cannot be opened leaves the queue disabled and closed.
    openAnswer = DAMTD_ENOT_BUILT;
    EXPECT_EQ(set("EXTR", {flag(KOVA_OP_OPEN)}), cond(17, 14));
    EXPECT_EQ(p->TDFlags & (DAMTD_FLAG_CLOSED | DAMTD_FLAG_DISABLED),
              DAMTD_FLAG_CLOSED | DAMTD_FLAG_DISABLED);
    calls.clear();
    EXPECT_EQ(set("EXIN", {flag(KOVA_OP_DISABLED)}), ok());
    EXPECT_EQ(calls, std::vector<std::string>({"lock 13", "unlock 13"})) << "an input queue's lock";
}

} // namespace regtd_ec_test
