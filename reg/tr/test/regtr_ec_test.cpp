// INQUIRE TRANSACTION and SET TRANSACTION through the dispatcher, over real transaction definitions (local,
// of the local system id, remote, built-in): every option's answer, every SET option's effect on the entry
// and its refusals with their EIBRESP2, a refused SET keeping nothing, and the browse conditions.
#include "reg/dc/regdc_ec.h"
#include "reg/dc/test/regdc_command.h"
#include "reg/tr/regtr.h"

#include <gtest/gtest.h>

#include <set>

using namespace dctest;

namespace regtr_ec_test {

class TransactionCommands : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        RegTR_IEntry local = base("PRGL");
        std::strcpy(local.RemoteSysId, "LOC1"); // names this region: local
        std::strcpy(local.RemoteName, "RTL1");
        local.RSLCheck = 2; // none
        local.Dynamic = 1;
        local.Priority = 7;
        local.Purgeability = 160;
        local.Timeout = 12;
        local.TWASize = 100;
        ASSERT_EQ(RegTR_InsertRun("TLOC", &local), QMV_OK);
        RegTR_IEntry remote = base("PRGR");
        std::strcpy(remote.RemoteSysId, "REM1");
        std::strcpy(remote.RemoteName, "RTR2");
        remote.TClass = 0x200;
        remote.MaxTaskCPU = 500;
        remote.InvocationMode = 0x1C10;
        remote.TransDump = 1;
        ASSERT_EQ(RegTR_InsertRun("TREM", &remote), QMV_OK);
        RegTR_IEntry set = base("PRGS");
        ASSERT_EQ(RegTR_InsertRun("TSET", &set), QMV_OK);
        ASSERT_EQ(RegTR_InsertRun("CBLT", &set), QMV_OK);
    }
    static RegTR_IEntry base(const char *program) {
        RegTR_IEntry e;
        std::memset(static_cast<void *>(&e), 0, sizeof e);
        e.EnableStatus = 23;
        e.Purgeability = 161;
        e.InvocationMode = 0x10; // user_start
        std::strcpy(e.ProgName, program);
        return e;
    }
    RegTR_IEntry entry(const char *key) {
        RegTR_IEntry e;
        EXPECT_EQ(RegTR_GetRun(key, &e), QMV_OK) << key;
        return e;
    }
};

TEST_F(TransactionCommands, InquireGivesEveryOption) {
    struct Case {
        const char *key;
        uint32_t op;
        int32_t expected;           // a 32-bit answer, unless text is given
        const char *text = nullptr; // a string answer of its length
    };
    const Case cases[] = {
        {"TLOC", KOVA_OP_PROGRAM, 0, "PRGL    "},
        {"TREM", KOVA_OP_PROGRAM, 0, "        "},
        {"TLOC", KOVA_OP_REMOTESYSTEM, 0, "    "},
        {"TREM", KOVA_OP_REMOTESYSTEM, 0, "REM1"},
        {"TLOC", KOVA_OP_REMOTENAME, 0, "    "},
        {"TREM", KOVA_OP_REMOTENAME, 0, "RTR2"},
        {"TLOC", KOVA_OP_TRANCLASS, 0, "KJWTCL00"},
        {"TREM", KOVA_OP_TRANCLASS, 0, "KJWTCL10"},
        {"TLOC", KOVA_OP_PROFILE, 0, "        "},
        {"TLOC", KOVA_OP_TRPROF, 0, "        "},
        {"TLOC", KOVA_OP_TCLASS, 0},
        {"TREM", KOVA_OP_TCLASS, 10},
        {"TLOC", KOVA_OP_RUNAWAY, 30},
        {"TREM", KOVA_OP_RUNAWAY, 500},
        {"TLOC", KOVA_OP_RUNAWAYTYPE, 643},
        {"TREM", KOVA_OP_RUNAWAYTYPE, 642},
        {"TLOC", KOVA_OP_SHUTDOWN, 645},
        {"TREM", KOVA_OP_SHUTDOWN, 644},
        {"TLOC", KOVA_OP_DUMPING, 187},
        {"TREM", KOVA_OP_DUMPING, 186},
        {"TLOC", KOVA_OP_RESSEC, 202},
        {"TREM", KOVA_OP_RESSEC, 203},
        {"TLOC", KOVA_OP_ROUTING, 178},
        {"TREM", KOVA_OP_ROUTING, 179},
        {"TLOC", KOVA_OP_STATUS, 23},
        {"TLOC", KOVA_OP_PRIORITY, 7},
        {"TLOC", KOVA_OP_PURGEABILITY, 160},
        {"TREM", KOVA_OP_PURGEABILITY, 161},
        {"TLOC", KOVA_OP_DTIMEOUT, 12},
        {"TLOC", KOVA_OP_CMDSEC, 205},
        {"TLOC", KOVA_OP_DTB, 192},
        {"TLOC", KOVA_OP_ISOLATEST, 658},
        {"TLOC", KOVA_OP_RTIMEOUT, 0},
        {"TLOC", KOVA_OP_SCRNSIZE, 198},
        {"TLOC", KOVA_OP_STORAGECLEAR, 641},
        {"TLOC", KOVA_OP_TASKDATAKEY, 379},
        {"TLOC", KOVA_OP_TASKDATALOC, 158},
        {"TLOC", KOVA_OP_TRACING, 176},
    };
    for (const Case &c : cases) {
        Command cmd(KOVA_FN_INQUIRE_TRANSACTION, {name(KOVA_OP_TRANSACTION, c.key), out(c.op)});
        EXPECT_EQ(cmd.run(), QMV_OK) << c.key << " " << c.op;
        if (c.text != nullptr) {
            const int n = int(std::strlen(c.text));
            EXPECT_EQ(cmd.text(1, n + 1), std::string(c.text) + "\xEE") << c.key << " " << c.op;
        } else {
            EXPECT_EQ(cmd.full(1), c.expected) << c.key << " " << c.op;
        }
        EXPECT_EQ(eib()->EIBRESP, 0u);
        EXPECT_EQ(eib()->EIBRESP2, 0xAAAAu);
    }
    Command twa(KOVA_FN_INQUIRE_TRANSACTION, {name(KOVA_OP_TRANSACTION, "TLOC"), out(KOVA_OP_TWASIZE)});
    ASSERT_EQ(twa.run(), QMV_OK);
    EXPECT_EQ(twa.half(1), 100);
    EXPECT_EQ(twa.text(1, 3).substr(2), "\xEE"); // a halfword area: nothing past it
}

TEST_F(TransactionCommands, InquireOfAMissingTransactionAndTheBrowseConditions) {
    Command missing(KOVA_FN_INQUIRE_TRANSACTION, {name(KOVA_OP_TRANSACTION, "NONE"), out(KOVA_OP_STATUS)});
    EXPECT_EQ(missing.run(), QMV_CONDITION);
    EXPECT_EQ(eib()->EIBRESP, 28u);
    EXPECT_TRUE(missing.untouched(1));

    std::set<std::string> seen;
    for (const Command &next :
         browseAll(KOVA_FN_INQUIRE_TRANSACTION, KOVA_OP_TRANSACTION, {out(KOVA_OP_REMOTESYSTEM)})) {
        seen.insert(next.text(0, 4));
        if (next.text(0, 4) == "TREM") {
            EXPECT_EQ(next.text(2, 4), "REM1");
        }
    }
    for (const char *key : {"TLOC", "TREM", "TSET", "CBLT"})
        EXPECT_EQ(seen.count(key), 1u) << key;
}

// The entry's fields that SET TRANSACTION changes.
struct Fields {
    uint32_t Status, Purge, Dump, CPU, Mode, TClass;
    uint16_t Priority;
    bool operator==(const Fields &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Fields &f) {
    return os << "status " << f.Status << " purge " << f.Purge << " dump " << f.Dump << " cpu " << f.CPU
              << " mode " << std::hex << f.Mode << " tclass " << f.TClass << std::dec << " priority "
              << f.Priority;
}

TEST_F(TransactionCommands, SetAppliesEachOptionAndARefusalKeepsNothing) {
    struct Case {
        const char *what;
        const char *key;
        std::initializer_list<Opt> opts;
        uint32_t resp, resp2; // resp2 0xAAAA: left alone
        Fields after;
    };
    // TSET starts enabled, not purgeable, no dump, no runaway limit of its own, user_start, no class.
    const Fields start = {23, 161, 0, 0, 0x10, 0, 0};
    auto with = [&](auto change) {
        Fields f = start;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"STATUS(24) of a built-in", "CBLT", {value(KOVA_OP_STATUS, 24)}, 16, 4, start},
        {"DISABLED of a built-in", "CBLT", {flag(KOVA_OP_DISABLED)}, 16, 4, start},
        {"STATUS(23) and ENABLED of a built-in",
         "CBLT",
         {value(KOVA_OP_STATUS, 23), flag(KOVA_OP_ENABLED)},
         0,
         0xAAAA,
         start},
        {"STATUS outside its values", "TSET", {value(KOVA_OP_STATUS, 99)}, 16, 3, start},
        {"DISABLED", "TSET", {flag(KOVA_OP_DISABLED)}, 0, 0xAAAA, with([](Fields &f) { f.Status = 24; })},
        {"ENABLED", "TSET", {flag(KOVA_OP_ENABLED)}, 0, 0xAAAA, start},
        {"PRIORITY above 255", "TSET", {value(KOVA_OP_PRIORITY, 256)}, 16, 1, start},
        {"PRIORITY(-1) changes nothing", "TSET", {value(KOVA_OP_PRIORITY, -1)}, 0, 0xAAAA, start},
        {"PRIORITY(200)", "TSET", {value(KOVA_OP_PRIORITY, 200)}, 0, 0xAAAA, with([](Fields &f) {
             f.Priority = 200;
         })},
        {"PRIORITY(0)", "TSET", {value(KOVA_OP_PRIORITY, 0)}, 0, 0xAAAA, start},
        {"PURGEABILITY outside its values", "TSET", {value(KOVA_OP_PURGEABILITY, 5)}, 16, 2, start},
        {"PURGEABLE", "TSET", {flag(KOVA_OP_PURGEABLE)}, 0, 0xAAAA, with([](Fields &f) { f.Purge = 160; })},
        {"NOTPURGEABLE", "TSET", {flag(KOVA_OP_NOTPURGEABLE)}, 0, 0xAAAA, start},
        {"PURGEABILITY(160)", "TSET", {value(KOVA_OP_PURGEABILITY, 160)}, 0, 0xAAAA, with([](Fields &f) {
             f.Purge = 160;
         })},
        {"PURGEABILITY(161)", "TSET", {value(KOVA_OP_PURGEABILITY, 161)}, 0, 0xAAAA, start},
        {"DUMPING(186)", "TSET", {value(KOVA_OP_DUMPING, 186)}, 0, 0xAAAA, with([](Fields &f) {
             f.Dump = 1;
         })},
        {"DUMPING(1) changes nothing", "TSET", {value(KOVA_OP_DUMPING, 1)}, 0, 0xAAAA, with([](Fields &f) {
             f.Dump = 1;
         })},
        {"DUMPING(187)", "TSET", {value(KOVA_OP_DUMPING, 187)}, 0, 0xAAAA, start},
        {"DUMPING outside its values", "TSET", {value(KOVA_OP_DUMPING, 5)}, 16, 8, start},
        {"TRANDUMP", "TSET", {flag(KOVA_OP_TRANDUMP)}, 0, 0xAAAA, with([](Fields &f) { f.Dump = 1; })},
        {"NOTRANDUMP", "TSET", {flag(KOVA_OP_NOTRANDUMP)}, 0, 0xAAAA, start},
        {"RUNAWAY alone", "TSET", {value(KOVA_OP_RUNAWAY, 100)}, 16, 13, start},
        {"RUNAWAY with USER",
         "TSET",
         {value(KOVA_OP_RUNAWAY, 100), flag(KOVA_OP_USER)},
         0,
         0xAAAA,
         with([](Fields &f) { f.CPU = 100; })},
        {"SYSTEM", "TSET", {flag(KOVA_OP_SYSTEM)}, 0, 0xAAAA, start},
        {"RUNAWAY with RUNAWAYTYPE(642) before it",
         "TSET",
         {value(KOVA_OP_RUNAWAYTYPE, 642), value(KOVA_OP_RUNAWAY, 200)},
         0,
         0xAAAA,
         with([](Fields &f) { f.CPU = 200; })},
        {"RUNAWAYTYPE(643)", "TSET", {value(KOVA_OP_RUNAWAYTYPE, 643)}, 0, 0xAAAA, start},
        {"RUNAWAY above its limit",
         "TSET",
         {value(KOVA_OP_RUNAWAY, 2700001), flag(KOVA_OP_USER)},
         16,
         14,
         start},
        {"RUNAWAY below 0", "TSET", {value(KOVA_OP_RUNAWAY, -5), flag(KOVA_OP_USER)}, 16, 14, start},
        {"RUNAWAY with RUNAWAYTYPE(643)",
         "TSET",
         {value(KOVA_OP_RUNAWAY, 100), value(KOVA_OP_RUNAWAYTYPE, 643)},
         16,
         13,
         start},
        {"USER alone", "TSET", {flag(KOVA_OP_USER)}, 16, 12, start},
        {"RUNAWAYTYPE(642) alone", "TSET", {value(KOVA_OP_RUNAWAYTYPE, 642)}, 16, 12, start},
        {"RUNAWAYTYPE outside its values", "TSET", {value(KOVA_OP_RUNAWAYTYPE, 5)}, 16, 10, start},
        {"SHUTENABLED", "TSET", {flag(KOVA_OP_SHUTENABLED)}, 0, 0xAAAA, with([](Fields &f) {
             f.Mode = 0x1C10;
         })},
        {"SHUTDISABLED", "TSET", {flag(KOVA_OP_SHUTDISABLED)}, 0, 0xAAAA, start},
        {"SHUTDOWN(644)", "TSET", {value(KOVA_OP_SHUTDOWN, 644)}, 0, 0xAAAA, with([](Fields &f) {
             f.Mode = 0x1C10;
         })},
        {"SHUTDOWN(645)", "TSET", {value(KOVA_OP_SHUTDOWN, 645)}, 0, 0xAAAA, start},
        {"SHUTDOWN outside its values", "TSET", {value(KOVA_OP_SHUTDOWN, 3)}, 16, 11, start},
        {"TCLASS(3)", "TSET", {value(KOVA_OP_TCLASS, 3)}, 0, 0xAAAA, with([](Fields &f) { f.TClass = 4; })},
        {"TCLASS(10)", "TSET", {value(KOVA_OP_TCLASS, 10)}, 0, 0xAAAA, with([](Fields &f) {
             f.TClass = 0x200;
         })},
        {"TCLASS(0)", "TSET", {value(KOVA_OP_TCLASS, 0)}, 0, 0xAAAA, start},
        {"TCLASS(11)", "TSET", {value(KOVA_OP_TCLASS, 11)}, 16, 5, start},
        {"TCLASS(-1)", "TSET", {value(KOVA_OP_TCLASS, -1)}, 16, 5, start},
        {"TRACING(176), TRANCLASS and the trace keywords change nothing",
         "TSET",
         {value(KOVA_OP_TRACING, 176), name(KOVA_OP_TRANCLASS, "KJWTCL03"), flag(KOVA_OP_SPECTRACE),
          flag(KOVA_OP_SPRSTRACE), flag(KOVA_OP_STANTRACE)},
         0,
         0xAAAA,
         start},
        {"TRACING outside its values", "TSET", {value(KOVA_OP_TRACING, 174)}, 16, 7, start},
        {"a refused first option keeps nothing of the later ones",
         "TSET",
         {value(KOVA_OP_TCLASS, 11), value(KOVA_OP_PRIORITY, 9), flag(KOVA_OP_DISABLED),
          flag(KOVA_OP_TRANDUMP)},
         16,
         5,
         start},
    };
    for (const Case &c : cases) {
        std::vector<Opt> opts = {name(KOVA_OP_TRANSACTION, c.key)};
        opts.insert(opts.end(), c.opts.begin(), c.opts.end());
        Command cmd(KOVA_FN_SET_TRANSACTION, opts);
        EXPECT_EQ(cmd.run(), c.resp == 0 ? QMV_OK : QMV_CONDITION) << c.what;
        EXPECT_EQ(eib()->EIBRESP, c.resp) << c.what;
        EXPECT_EQ(eib()->EIBRESP2, c.resp2) << c.what;
        const RegTR_IEntry e = entry(c.key);
        const Fields got = {e.EnableStatus,   e.Purgeability, e.TransDump, e.MaxTaskCPU,
                            e.InvocationMode, e.TClass,       e.Priority};
        EXPECT_EQ(got, c.after) << c.what;
        EXPECT_EQ(e.Header.HoldingThread, drav_Thread(0)) << c.what;
    }

    Command missing(KOVA_FN_SET_TRANSACTION, {name(KOVA_OP_TRANSACTION, "NONE"), flag(KOVA_OP_ENABLED)});
    EXPECT_EQ(missing.run(), QMV_CONDITION);
    EXPECT_EQ(eib()->EIBRESP, 28u);
}

TEST_F(TransactionCommands, SpecialHandlersAbendTheTaskForAnOptionTheyDoNotKnow) {
    RegTR_IEntry e = entry("TSET");
    PincaOptions o{};
    int32_t area = 0;
    o.ListCount = 1;
    o.ArgList[0].Number = KOVA_OP_PRIORITY;
    o.ArgList[0].Area = &area;
    o.OutputConversion = PinCA_StrOut;
    const IEntryMapping priority = {KOVA_OP_PRIORITY, 0, REGRE_OPTYPE_SHORTLONG, 0, 0, 0, 0, {-1}, 0, 255};
    EXPECT_TRUE(kovatest::abends([&] { RegTR_SpecialInqOptHndlr(&o, 0, &e, &priority); }));
    EXPECT_TRUE(kovatest::abends([&] { RegTR_SpecialSetOptHndlr(&o, 0, &e, &priority); }));
    EXPECT_EQ(area, 0);
}

} // namespace regtr_ec_test
