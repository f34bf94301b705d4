// Task commands through the dispatcher's function table, as tables of cases in the host of a region: the
// host's own area runs a task, and one work item waits in the scheduler's queue for a server that never
// comes. Also the runaway check, the statistics records and the binary transaction ids.
#include "inf/st/infst.h"
#include "kon/ts/test/sched_region.h"
#include "pin/ca/pinca.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sup/os/supos_sysinfo.h"
#include "tas/ta/src/tasta_cpu.h"
#include "tas/ta/src/tasta_stats.h"
#include "tas/ta/tasta_cmd.h"

#include <string>
#include <sys/mman.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace tasta_cmd_test {

constexpr uint32_t kNone = 0xFF000000u;

struct Item {
    uint32_t Number;
    int64_t Value; // an input value; ignored for outputs
};

// The outputs of one list command: one 16-byte area per item, filled with 0xEE so that untouched areas show.
struct Call {
    PincaOptions o{};
    uint8_t areas[PINCA_AGMAX][16];
    Call(uint32_t function, std::initializer_list<Item> items, bool outputs = true) {
        std::memset(areas, 0xEE, sizeof areas);
        o.Function = function;
        for (const Item &i : items) {
            PinCA_ArgEntry &e = o.ArgList[o.ListCount];
            e.Number = i.Number;
            if (outputs && i.Value == 0)
                e.Area = areas[o.ListCount];
            else
                e.Value = i.Value;
            ++o.ListCount;
        }
    }
    uint32_t run() {
        EIB *eib = TasTA_MyTCA()->Task.EIBPtr;
        eib->EIBRESP = 0;
        eib->EIBRESP2 = 0xAAAA;
        return PinCA_APIfn(o.Function)(&o);
    }
    uint32_t full(int i) const {
        uint32_t v;
        std::memcpy(&v, areas[i], 4);
        return v;
    }
    std::string text(int i, int n) const { return std::string(reinterpret_cast<const char *>(areas[i]), n); }
    bool untouched(int i) const { return areas[i][0] == 0xEE; }
    void *pointer(int i) const {
        void *p;
        std::memcpy(&p, areas[i], sizeof p);
        return p;
    }
};

// The host's region with task storage and an EIB for its own task.
bool startTaskHost(const RegRE_IEntry &def) {
    if (!schedtest::startRegion(def) || StoTA_Initialise() != QMV_OK) return false;
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(EIB), nullptr, 14, &block) != 0) return false;
    std::memset(block, 0, sizeof(EIB));
    TasTA_MyTCA()->Task.EIBPtr = static_cast<EIB *>(block);
    return true;
}

EIB *eib() {
    return TasTA_MyTCA()->Task.EIBPtr;
}

std::vector<std::vector<uint8_t>> records;
uint32_t keep(const InfST_Record *r, uint32_t length) {
    const auto *b = reinterpret_cast<const uint8_t *>(r);
    records.emplace_back(b, b + length);
    return 0;
}
uint32_t item(const std::vector<uint8_t> &r, int i, int word) {
    uint32_t v;
    std::memcpy(&v, r.data() + 24 + 12 * i + 4 * word, 4);
    return v;
}

} // namespace tasta_cmd_test

using namespace tasta_cmd_test;
using schedtest::defineTransaction;
using schedtest::definition;
using schedtest::RegionHostTest;

KOVATEST_CHILD(tasta_cmd_host) {
    RegRE_IEntry def = definition();
    def.MaxTaskCPU = 30;
    std::memcpy(def.LocalSysId, "LOC1", 5);
    def.ClassMaxTasks[3] = 5;
    KOVATEST_CHILD_CHECK(startTaskHost(def));
    TCA *tca = TasTA_MyTCA();

    // The host's own task runs TRN (a three-character id, no class, not purgeable); TRNW of class 4 waits.
    defineTransaction("TRN", 0, 7, "PROGA");
    defineTransaction("TRNW", 1u << 3, 9, "PROGW");
    void *pinned = nullptr;
    KOVATEST_CHILD_CHECK(RegDC_GetPtrRun(REGDC_CLASS_TR, "TRN", &pinned, REGDC_DELTAMODE_CANCEL) == QMV_OK);
    auto *trn = static_cast<RegTR_IEntry *>(pinned);
    trn->Purgeability = 161;
    std::memcpy(trn->RemoteSysId, "LOC1", 5);
    std::memcpy(trn->RemoteName, "RTRN", 5);
    RegDC_DeltaIEntry(REGDC_CLASS_TR, pinned, nullptr, REGDC_DELTAMODE_QUICK);
    RegDC_UseControl_t *use = nullptr;
    KOVATEST_CHILD_CHECK(RegTR_UseRun("TRN", &use) == QMV_OK);
    tca->Task.TranUse = use;
    tca->Task.TranDef = trn;
    // The host serves TRN itself, as an application server would: its item runs, numbered 42.
    uint32_t running = 0;
    KOVATEST_CHILD_CHECK(
        ConTS_ScheduleWork("TRN", "", "", 0, 0, nullptr, nullptr, 0, &running, nullptr, nullptr) == 0);
    WI *served = nullptr;
    uint32_t number = 0, priority = 0;
    char tranId[5], userId[9], deviceId[5];
    void *inData = nullptr, *details = nullptr;
    KOVATEST_CHILD_CHECK(
        ConTS_GetASWork(1, &served, &number, &priority, tranId, userId, deviceId, &inData, &details) == 0 &&
        number == running);
    served->TaskNumber = 42;
    tca->TaskNumber = 42;
    tca->Task.Priority = 3;
    std::memcpy(tca->Task.UserId, "ALICE", 6);
    ConCO_RCAptr->RunningTasks = 1;
    uint32_t waiting = 0;
    KOVATEST_CHILD_CHECK(
        ConTS_ScheduleWork("TRNW", "BOB", "", 0, 0, nullptr, nullptr, 0, &waiting, nullptr, nullptr) == 0);

    // INQUIRE TASK of the running task and of the waiting one.
    enum : uint32_t {
        TASK = 388,
        TCLASS = 392,
        TRANSACTION = 411,
        FACILITY = 107,
        FACILITYTYPE = 108,
        RUNSTATUS = 346,
        STARTCODE = 373,
        USERID = 433,
        PROCESSID = 447,
        PRIORITY = 298,
        RECUNITID = 756,
        REMOTESYSTEM = 327,
        RUNAWAY = 766,
        TRANCLASS = 811,
        CURRENTPROG = 838,
        PROGRAM = 302,
        TRANPRIORITY = 815,
        PURGEABILITY = 307
    };
    {
        Call c(KOVA_FN_INQUIRE_TASK, {{TASK, 42},
                                      {RUNSTATUS, 0},
                                      {PROCESSID, 0},
                                      {TRANSACTION, 0},
                                      {USERID, 0},
                                      {PRIORITY, 0},
                                      {STARTCODE, 0},
                                      {FACILITYTYPE, 0},
                                      {RECUNITID, 0},
                                      {REMOTESYSTEM, 0},
                                      {RUNAWAY, 0},
                                      {TRANCLASS, 0},
                                      {CURRENTPROG, 0},
                                      {PURGEABILITY, 0}});
        KOVATEST_CHILD_CHECK(c.run() == QMV_OK);
        KOVATEST_CHILD_CHECK(c.full(1) == 229 && c.full(2) == uint32_t(getpid()) && c.text(3, 4) == "TRN ");
        KOVATEST_CHILD_CHECK(c.text(4, 8) == "ALICE   " && c.full(5) == 3 && c.text(6, 2) == "TO");
        KOVATEST_CHILD_CHECK(c.full(7) == 234 && c.text(8, 8) == "00000042" && c.text(9, 4) == "    ");
        KOVATEST_CHILD_CHECK(c.full(10) == 30 && c.text(11, 8) == "KJWTCL00" && c.text(12, 8) == "        ");
        KOVATEST_CHILD_CHECK(c.full(13) == 161);
    }
    {
        Call c(KOVA_FN_INQUIRE_TASK, {{TASK, waiting},
                                      {RUNSTATUS, 0},
                                      {PROCESSID, 0},
                                      {TRANSACTION, 0},
                                      {USERID, 0},
                                      {PRIORITY, 0},
                                      {STARTCODE, 0},
                                      {FACILITYTYPE, 0},
                                      {FACILITY, 0},
                                      {TCLASS, 0},
                                      {TRANCLASS, 0},
                                      {PROGRAM, 0},
                                      {TRANPRIORITY, 0}});
        KOVATEST_CHILD_CHECK(c.run() == QMV_OK);
        KOVATEST_CHILD_CHECK(c.full(1) == 228 && c.full(2) == 0 && c.text(3, 4) == "TRNW" && c.full(5) == 0);
        KOVATEST_CHILD_CHECK(c.text(4, 8) == "BOB     " && c.text(6, 2) == "  " && c.full(7) == 0);
        KOVATEST_CHILD_CHECK(c.text(8, 4) == "    " && c.full(9) == 4 && c.text(10, 8) == "KJWTCL04");
        KOVATEST_CHILD_CHECK(c.text(11, 8) == "PROGW   " && c.full(12) == 9);
    }
    for (uint32_t unknown : {0u, 99997u}) {
        Call c(KOVA_FN_INQUIRE_TASK, {{TASK, unknown}, {RUNSTATUS, 0}});
        KOVATEST_CHILD_CHECK(c.run() == QMV_CONDITION && eib()->EIBRESP == 91 && c.untouched(1));
    }
    KOVATEST_CHILD_CHECK(kovatest::abends([] { Call(KOVA_FN_INQUIRE_TASK, {{RUNSTATUS, 0}}).run(); }));
    KOVATEST_CHILD_CHECK(kovatest::abends([] { Call(KOVA_FN_INQUIRE_TASK, {{TASK, 42}, {999, 0}}).run(); }));

    // SET TASK: the checks in their order, and the priority that stays when the purge is refused.
    enum : uint32_t { PURGETYPE = 308 };
    struct SetCase {
        const char *what;
        std::initializer_list<Item> items;
        uint32_t resp, resp2;
        int32_t priority;
    };
    tca->Task.Priority = 3;
    const SetCase sets[] = {
        {"priority too high", {{TASK, 42}, {PRIORITY, 256}}, 16, 4, 3},
        {"priority 255", {{TASK, 42}, {PRIORITY, 255}}, 0, 0xAAAA, 255},
        {"priority 0", {{TASK, 42}, {PRIORITY, 0}}, 0, 0xAAAA, 0},
        {"bad purge type keeps the priority", {{TASK, 42}, {PRIORITY, 10}, {PURGETYPE, 999}}, 16, 3, 10},
        {"not purgeable", {{TASK, 42}, {PURGETYPE, 236}}, 16, 5, 10},
        {"a waiting task has no area", {{TASK, waiting}, {PRIORITY, 1}}, 91, 1, 10},
        {"no such task", {{TASK, 0}, {PURGETYPE, 236}}, 91, 1, 10},
    };
    for (const SetCase &s : sets) {
        Call c(KOVA_FN_SET_TASK, s.items, false);
        const uint32_t rc = c.run();
        const bool ok = rc == (s.resp == 0 ? QMV_OK : QMV_CONDITION) &&
                        (s.resp == 0 || eib()->EIBRESP == s.resp) && eib()->EIBRESP2 == s.resp2 &&
                        tca->Task.Priority == s.priority;
        if (!ok)
            std::fprintf(stderr, "%s: rc %#x resp %u/%u priority %d\n", s.what, rc, eib()->EIBRESP,
                         eib()->EIBRESP2, tca->Task.Priority);
        KOVATEST_CHILD_CHECK(ok);
    }
    tca->Task.TCA_ForcePurge = 1;
    {
        Call c(KOVA_FN_SET_TASK, {{TASK, 42}, {PURGETYPE, 237}}, false);
        KOVATEST_CHILD_CHECK(c.run() == QMV_CONDITION && eib()->EIBRESP == 16 && eib()->EIBRESP2 == 5);
    }
    tca->Task.TCA_ForcePurge = 0;
    KOVATEST_CHILD_CHECK(kovatest::abends([] {
        Call(KOVA_FN_SET_TASK, {{TASK, 42}, {306, 1}}, false).run();
    }));

    // CHANGE TASK and SUSPEND.
    auto change = [](uint32_t mask, int32_t v) {
        PincaOptions o{};
        o.Function = KOVA_FN_CHANGE_TASK;
        o.OpMask = mask;
        o.Values.PRIORITY.Full = v;
        return PinCA_APIfn(o.Function)(&o);
    };
    KOVATEST_CHILD_CHECK(change(1, -1) == QMV_OK && tca->Task.Priority == 10);
    KOVATEST_CHILD_CHECK(change(1, 200) == QMV_OK && tca->Task.Priority == 200);
    KOVATEST_CHILD_CHECK(change(1, -2) == QMV_CONDITION && eib()->EIBRESP2 == 1 && tca->Task.Priority == 200);
    KOVATEST_CHILD_CHECK(change(0, 7) == QMV_OK && tca->Task.Priority == 200);
    KOVATEST_CHILD_CHECK(Call(KOVA_FN_SUSPEND, {}).run() == QMV_OK);

    // INQUIRE TASK LIST.
    enum : uint32_t {
        DISPATCHABLE = 69,
        RUNNING = 345,
        SUSPENDED = 380,
        LISTSIZE = 182,
        SET = 359,
        SETTRANSID = 360
    };
    {
        Call c(KOVA_FN_INQUIRE_TASK_LIST, {{LISTSIZE, 0}, {SET, 0}, {SETTRANSID, 0}});
        KOVATEST_CHILD_CHECK(c.run() == QMV_OK && c.full(0) == 2);
        const auto *numbers = static_cast<const uint32_t *>(c.pointer(1));
        const auto *ids = static_cast<const char *>(c.pointer(2));
        KOVATEST_CHILD_CHECK(numbers[0] == 42 && numbers[1] == waiting);
        KOVATEST_CHILD_CHECK(std::memcmp(ids, "TRN\0TRNW", 8) == 0);
        KOVATEST_CHILD_CHECK(tca->Task.ListBlocks[0].get() == numbers);
    }
    {
        Call c(KOVA_FN_INQUIRE_TASK_LIST, {{RUNNING, 1}, {LISTSIZE, 0}, {SET, 0}}, true);
        c.o.ArgList[0].Area = nullptr;
        c.o.Language = 1; // a COBOL program reads the numbers most significant byte first
        KOVATEST_CHILD_CHECK(c.run() == QMV_OK && c.full(1) == 1);
        KOVATEST_CHILD_CHECK(*static_cast<const uint32_t *>(c.pointer(2)) == __builtin_bswap32(42u));
    }
    {
        Call c(KOVA_FN_INQUIRE_TASK_LIST, {{SUSPENDED, 1}, {LISTSIZE, 0}, {SET, 0}, {SETTRANSID, 0}});
        c.o.ArgList[0].Area = nullptr;
        KOVATEST_CHILD_CHECK(c.run() == QMV_OK && c.full(1) == 0);
        KOVATEST_CHILD_CHECK(c.pointer(2) == reinterpret_cast<void *>(uintptr_t(kNone)) &&
                             c.pointer(3) == reinterpret_cast<void *>(uintptr_t(kNone)));
        KOVATEST_CHILD_CHECK(!tca->Task.ListBlocks[0] && !tca->Task.ListBlocks[1]);
    }
    {
        Call c(KOVA_FN_INQUIRE_TASK_LIST, {{SET, 0}});
        KOVATEST_CHILD_CHECK(c.run() == QMV_OK && c.untouched(0));
    }

    // INQUIRE and SET TCLASS.
    enum : uint32_t { CURRENT = 624, MAXIMUM = 196, PURGETHRESH = 835 };
    for (uint32_t bad : {0u, 11u}) {
        Call c(KOVA_FN_INQUIRE_TCLASS, {{TCLASS, bad}, {MAXIMUM, 0}});
        c.o.ArgList[0].Value = bad;
        c.o.ArgList[0].Area = nullptr;
        c.o.ArgList[0].Value = bad;
        KOVATEST_CHILD_CHECK(c.run() == QMV_CONDITION && eib()->EIBRESP == 92 && c.untouched(1));
    }
    struct TClassCase {
        const char *what;
        std::initializer_list<Item> items;
        uint32_t rc, resp, resp2;
    };
    const TClassCase tclasses[] = {
        {"maximum too high", {{TCLASS, 3}, {MAXIMUM, 1000}}, QMV_CONDITION, 16, 2},
        {"threshold too high", {{TCLASS, 3}, {PURGETHRESH, 1000}}, QMV_CONDITION, 16, 0xAAAA},
        {"no such class", {{TCLASS, 11}, {MAXIMUM, 1}}, QMV_CONDITION, 92, 1},
        {"new maximum", {{TCLASS, 5}, {MAXIMUM, 8}, {359, 1}}, QMV_OK, 0, 0xAAAA},
        {"threshold", {{TCLASS, 4}, {PURGETHRESH, 3}}, QMV_OK, 0, 0xAAAA},
    };
    for (const TClassCase &t : tclasses) {
        Call c(KOVA_FN_SET_TCLASS, t.items, false);
        const uint32_t rc = c.run();
        const bool ok = rc == t.rc && eib()->EIBRESP == t.resp && eib()->EIBRESP2 == t.resp2;
        if (!ok) std::fprintf(stderr, "%s: rc %#x resp %u/%u\n", t.what, rc, eib()->EIBRESP, eib()->EIBRESP2);
        KOVATEST_CHILD_CHECK(ok);
    }
    {
        Call c(KOVA_FN_INQUIRE_TCLASS, {{TCLASS, 5}, {MAXIMUM, 0}, {PURGETHRESH, 0}, {CURRENT, 0}, {140, 1}});
        c.o.ArgList[0].Area = nullptr;
        c.o.ArgList[0].Value = 5;
        KOVATEST_CHILD_CHECK(c.run() == QMV_OK && c.full(1) == 8 && c.full(2) == 0 && c.full(3) == 0);
        KOVATEST_CHILD_CHECK(ConCO_RCAptr->Perm.RegionRecord->ClassMaxTasks[2] == def.ClassMaxTasks[2]);
    }

    // Statistics: the task record, then the scheduler's header and one record per class; reset clears the
    // counters.
    InfST_SetWriteSink(keep);
    TasTA_StatItems()[0].Value = 6;
    TasTA_StatItems()[2].Value = 1; // no event counts it: reported as it stands
    records.clear();
    KOVATEST_CHILD_CHECK(TasTA_ProduceStats(INFST_STATCAT_TASK, INFST_FORMAT_SUMMARY, nullptr, 1) == 0);
    KOVATEST_CHILD_CHECK(records.size() == 12 && records[0].size() == INFST_RECORD_LENGTH(8));
    KOVATEST_CHILD_CHECK(item(records[0], 0, 0) == 0xA0000 && item(records[0], 0, 2) == 6);
    KOVATEST_CHILD_CHECK(item(records[0], 5, 0) == 0xA0007 && item(records[0], 7, 1) == 0x2CCBF000);
    KOVATEST_CHILD_CHECK(TasTA_StatItems()[0].Value == 0);
    // Class n's items are 0xA0009 + 6 (n - 1) + k: class 4 from 0xA001B, class 5 from 0xA0021.
    const std::vector<uint8_t> &class4 = records[1 + 4], &class5 = records[1 + 5];
    KOVATEST_CHILD_CHECK(item(class4, 0, 0) == 0xA001B && item(class4, 5, 0) == 0xA0020);
    KOVATEST_CHILD_CHECK(item(class5, 0, 0) == 0xA0021 && item(class5, 5, 0) == 0xA0026);
    KOVATEST_CHILD_CHECK(item(class5, 0, 1) == 0x2CCE2000 && item(class5, 5, 1) == 0x2CCE7000);
    KOVATEST_CHILD_CHECK(item(class4, 0, 2) == 5 && item(class4, 1, 2) == 7 && item(class4, 2, 2) == 1);
    KOVATEST_CHILD_CHECK(item(class5, 0, 2) == 8 && item(class5, 1, 2) == 0);
    KOVATEST_CHILD_CHECK(kovatest::abends([] { TasTA_ProduceStats(1, INFST_FORMAT_SUMMARY, nullptr, 0); }));
    KOVATEST_CHILD_CHECK(kovatest::abends([] { TasTA_ProduceStats(INFST_STATCAT_TASK, 0, nullptr, 2); }));
    InfST_SetWriteSink(nullptr);

    // The runaway check: below the limit nothing; a warning moves the base; an abend keeps it.
    int32_t s = 0, us = 0;
    SupOS_GetProcessUserTime(&s, &us);
    tca->CPULimit = 1000;
    tca->CPUBase = {s, us};
    KOVATEST_CHILD_CHECK(TasTA_CPUCheck() == QMV_OK);
    tca->CPUBase = {s - 5, us};
    tca->CPUReported = 0;
    ConCO_RCAptr->Perm.RegionRecord->MaxTaskCPUAction = 0;
    KOVATEST_CHILD_CHECK(TasTA_CPUCheck() == QMV_OK && tca->CPUReported >= 5000 && tca->CPUBase.tv_sec >= s);
    KOVATEST_CHILD_CHECK(TasTA_CPUCheck() == QMV_OK && tca->CPUReported < 6000);
    ConCO_RCAptr->Perm.RegionRecord->MaxTaskCPUAction = 1;
    tca->CPUBase = {s - 5, us};
    tca->Perm.AbendInfo.LatestAbend = 0;
    KOVATEST_CHILD_CHECK(TasTA_CPUCheck() == QMV_ABEND && tca->CPUBase.tv_sec == s - 5);
    KOVATEST_CHILD_CHECK(tca->Perm.AbendInfo.LatestAbend == SupER_StrToAb("AICA", 0x800000));
    KOVATEST_CHILD_CHECK(TasTA_CPUCheck() == QMV_ABEND);
    return 0;
}

TEST_F(RegionHostTest, TaskCommandsAnswerAboutRunningAndWaitingTasks) {
    EXPECT_EQ(kovatest::runChild("tasta_cmd_host"), 0);
}

TEST(TasTACPU, UsedMillisecondsBorrowASecond) {
    const struct {
        int32_t bs, bus, s, us;
        uint32_t ms;
    } cases[] = {
        {5, 900000, 6, 100000, 200}, {0, 0, 1, 0, 1000}, {0, 0, 1, 1000, 1001}, {3, 999, 3, 1998, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(TasTA_CPUUsedMs(c.bs, c.bus, c.s, c.us), c.ms) << c.bs << "." << c.bus << " " << c.s;
}

TEST(TasTABinaryTran, MapsControlCharactersAndTheirEscapedTexts) {
    const struct {
        const char *in;
        int32_t group;
        int32_t rc;
        const char *out;
    } maps[] = {{"\x04", 0, 0, "\x04"}, {"\\01", 0, 0, "\\01"}, {"\x03", 0, 1, "CSM3"},
                {"\\05", 1, 1, "CSM5"}, {"\\04", 1, 0, "\\04"}, {"AB", 0, 0, "AB"},
                {"\x01", 2, 0, "\x01"}};
    for (const auto &m : maps) {
        char tran[8] = {};
        std::strcpy(tran, m.in);
        EXPECT_EQ(TasTA_MapBinaryTran(tran, m.group), m.rc) << m.in;
        EXPECT_STREQ(tran, m.out) << m.in;
    }
    const struct {
        const char *in;
        int32_t group;
        int32_t rc;
        const char *out;
    } inverse[] = {
        {"CSM3", 0, 1, "\x03"}, {"CSM1X", 1, 1, "\\01"}, {"CSM4", 0, 0, "CSM4"}, {"ABC5", 0, 0, "ABC5"}};
    for (const auto &m : inverse) {
        char tran[8] = {};
        std::strcpy(tran, m.in);
        EXPECT_EQ(TasTA_InverseMapBinaryTran(tran, m.group), m.rc) << m.in;
        EXPECT_STREQ(tran, m.out) << m.in;
    }
}

KOVATEST_CHILD(tasta_assign_host) {
    RegRE_IEntry def = definition();
    std::memcpy(def.LocalSysId, "LOC1", 5);
    std::memcpy(def.LocalLUName, "APPL1", 6);
    def.CWASize = 0;
    KOVATEST_CHILD_CHECK(startTaskHost(def));
    TCA *tca = TasTA_MyTCA();
    std::memcpy(tca->Task.EIBPtr->EIBTRMID, "\x01\x02\x03\x04", 4);
    std::memcpy(tca->Task.UserId, "DAVE", 5);

    enum : uint32_t {
        APPLID = 18,
        COLOR = 39,
        CWALENG = 51,
        EXTDS = 105,
        FACILITY = 107,
        FCI = 109,
        MAPCOLUMN = 186,
        OPERKEYS = 248,
        OPSECURITY = 251,
        SCRNHT = 350,
        STARTCODE = 373,
        SYSID = 384,
        TCTUALENG = 395,
        TERMCODE = 397,
        USERID = 433,
        ODBCHNDLLIST = 840,
        ODBCLISTLEN = 841
    };
    auto half = [](const Call &c, int i) {
        uint16_t v;
        std::memcpy(&v, c.areas[i], 2);
        return v;
    };
    // No terminal, no conversation: the terminal's options and USERID raise INVREQ once; the others answer.
    {
        Call c(KOVA_FN_ASSIGN, {{SCRNHT, 0},
                                {USERID, 0},
                                {SYSID, 0},
                                {APPLID, 0},
                                {STARTCODE, 0},
                                {FCI, 0},
                                {FACILITY, 0},
                                {CWALENG, 0},
                                {OPERKEYS, 0},
                                {OPSECURITY, 0},
                                {TERMCODE, 0}});
        KOVATEST_CHILD_CHECK(c.run() == QMV_CONDITION && eib()->EIBRESP == 16 && eib()->EIBRESP2 == 0xAAAA);
        KOVATEST_CHILD_CHECK(c.untouched(0) && c.untouched(1) && c.untouched(8) && c.untouched(10));
        KOVATEST_CHILD_CHECK(c.text(2, 4) == "LOC1" && c.text(3, 8) == "APPL1   " && c.text(4, 2) == "TD");
        KOVATEST_CHILD_CHECK(c.areas[5][0] == 0x01 && std::memcmp(c.areas[6], "\x01\x02\x03\x04", 4) == 0);
        KOVATEST_CHILD_CHECK(half(c, 7) == 0 && std::memcmp(c.areas[9], "\0\0\0", 3) == 0);
    }
    // A kind-0 conversation as principal facility, then a mirror with and without sync-on-return.
    tca->Task.TCA_ComSUBET.Flags = COMSU_BET_PRINCIPAL_ACTIVE;
    {
        Call c(KOVA_FN_ASSIGN, {{TERMCODE, 0}, {USERID, 0}});
        KOVATEST_CHILD_CHECK(c.run() == QMV_OK && std::memcmp(c.areas[0], "\xC0\xF0", 2) == 0);
        KOVATEST_CHILD_CHECK(c.text(1, 8) == "DAVE    ");
    }
    const std::pair<uint32_t, const char *> mirrors[] = {
        {COMSU_BET_DPL_TARGET, "D "}, {COMSU_BET_DPL_TARGET | COMSU_BET_DPL_SYNCPOINT, "DS"}};
    for (auto [flags, code] : mirrors) {
        tca->Task.TCA_ComSUBET.Flags = flags;
        Call c(KOVA_FN_ASSIGN, {{STARTCODE, 0}, {USERID, 0}});
        KOVATEST_CHILD_CHECK(c.run() == QMV_OK && c.text(0, 2) == code && c.text(1, 8) == "DAVE    ");
    }
    tca->Task.TCA_ComSUBET.Flags = 0;

    // ADDRESS without a terminal, a TWA or a common work area.
    enum : uint32_t { A_CWA = 50, A_EIB = 77, A_TCTUA = 394, A_TWA = 420, A_COMMAREA = 40 };
    const void *none = reinterpret_cast<void *>(uintptr_t(kNone));
    {
        Call c(KOVA_FN_ADDRESS, {{A_CWA, 0}, {A_EIB, 0}, {A_TCTUA, 0}, {A_TWA, 0}, {A_COMMAREA, 0}});
        KOVATEST_CHILD_CHECK(c.run() == QMV_OK && c.pointer(0) == none && c.pointer(1) == eib());
        KOVATEST_CHILD_CHECK(c.pointer(2) == none && c.pointer(3) == none && c.pointer(4) == none);
    }

    // A principal terminal.
    RegTE_IEntry te;
    std::memset(static_cast<void *>(&te), 0, sizeof te);
    te.NumLines = 24;
    te.Foreground = 1;
    te.TermType = 0x91;
    te.TermSubType = 0x02;
    te.TCTUALen = 16;
    std::memcpy(te.SignedOnUser, "CAROL", 6);
    void *tctua = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(16, nullptr, 14, &tctua) == 0);
    te.UserArea = tctua;
    // Terminal installs come with their owner: the task's use of the terminal is made here by hand.
    void *entry = nullptr, *useBlock = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof te, nullptr, 14, &entry) == 0);
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof(RegDC_UseControl_t), nullptr, 14, &useBlock) == 0);
    std::memcpy(entry, &te, sizeof te);
    auto *use = static_cast<RegDC_UseControl_t *>(useBlock);
    std::memset(static_cast<void *>(use), 0, sizeof *use);
    std::memcpy(use->Signature, REGDC_USE_SIGNATURE, 8);
    use->Class = REGDC_CLASS_TE;
    std::strcpy(use->Key, "T001");
    use->IEntry = static_cast<RegDC_Private_t *>(entry);
    tca->Task.PrinFacility = use;
    {
        Call c(KOVA_FN_ASSIGN, {{SCRNHT, 0},
                                {COLOR, 0},
                                {EXTDS, 0},
                                {TERMCODE, 0},
                                {USERID, 0},
                                {FACILITY, 0},
                                {TCTUALENG, 0},
                                {ODBCLISTLEN, 0},
                                {ODBCHNDLLIST, 0},
                                {MAPCOLUMN, 0}});
        KOVATEST_CHILD_CHECK(c.run() == QMV_CONDITION && eib()->EIBRESP == 16); // no map was sent
        KOVATEST_CHILD_CHECK(half(c, 0) == 24 && c.areas[1][0] == 0xFF && c.areas[2][0] == 0x00);
        KOVATEST_CHILD_CHECK(std::memcmp(c.areas[3], "\x91\x02", 2) == 0 && c.text(4, 8) == "CAROL   ");
        KOVATEST_CHILD_CHECK(c.text(5, 4) == "T001" && half(c, 6) == 16 && half(c, 7) == 0);
        KOVATEST_CHILD_CHECK(c.untouched(8) && c.untouched(9));
    }
    {
        Call c(KOVA_FN_ADDRESS, {{A_TCTUA, 0}});
        KOVATEST_CHILD_CHECK(c.run() == QMV_OK && c.pointer(0) == tctua);
    }
    KOVATEST_CHILD_CHECK(kovatest::abends([] { Call(KOVA_FN_ASSIGN, {{2, 0}}).run(); }));
    KOVATEST_CHILD_CHECK(kovatest::abends([] { Call(KOVA_FN_ADDRESS, {{1, 0}}).run(); }));
    return 0;
}

TEST_F(RegionHostTest, AssignAndAddressAnswerByTheTasksFacility) {
    EXPECT_EQ(kovatest::runChild("tasta_assign_host"), 0);
}
