// Task commands through the dispatcher's function table, as tables of cases in the host of a region: the
// host's own area runs a task, and one work item waits in the scheduler's queue for a server that never
// comes. Also the runaway check, the statistics records and the binary transaction ids.
#include "inf/st/test/statsink.h"
#include "kon/ts/test/sched_region.h"
#include "pin/ca/pinca.h"
#include "reg/dc/test/regdc_command.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sup/os/supos_sysinfo.h"
#include "tas/ta/src/tasta_cpu.h"
#include "tas/ta/src/tasta_stats.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_cmd.h"

#include <string>
#include <sys/mman.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace tasta_cmd_test {

// What a command stores as an address when it has none to give. The checks below find it for an
// empty task list and for a missing CWA, TCTUA, TWA or COMMAREA, so a program that tests only for
// a null pointer would take it for a real address.
constexpr uint32_t kNone = 0xFF000000u;

using dctest::Command;
using dctest::flag;
using dctest::Opt;
using dctest::out;
using dctest::value;

// The address a command stored into its i-th area.
const void *pointer(const Command &c, int i) {
    return reinterpret_cast<const void *>(c.address(i));
}

// The host's region with task storage (its task's set-up makes it) and an EIB for its own task.
bool startTaskHost(const RegRE_IEntry &def) {
    // The region has to be up first: both the allocation and the task's area used below belong to
    // it.
    if (!schedtest::startRegion(def)) return false;
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(EIB), nullptr, 14, &block) != 0) return false;
    std::memset(block, 0, sizeof(EIB));
    TasTA_MyTCA()->Task.EIBPtr = static_cast<EIB *>(block);
    return true;
}

// Fetched from the area at each call, so the lambdas without captures and the checks after a
// command all read the current EIB.
EIB *eib() {
    return TasTA_MyTCA()->Task.EIBPtr;
}

// Refilled by each collectTasks call, so references into it, such as class4 and class5 below, hold
// only until the next one.
std::vector<std::vector<uint8_t>> records;
// The records of one production of the tasks' summary, as the bytes written.
uint32_t collectTasks(uint32_t outputType) {
    // Starts as a failure, so that a collection that never sets it does not pass for a 0.
    uint32_t rc = 1;
    records.clear();
    for (const InfST_Record &r :
         sttest::collect(sttest::category(10), INFST_FORMAT_SUMMARY, nullptr, outputType, &rc)) {
        const auto *b = reinterpret_cast<const uint8_t *>(&r);
        // A record is as long as its own item count says. Copying that many bytes lets a test of
        // size() check the count too: a size of INFST_RECORD_LENGTH(8) means eight items.
        records.emplace_back(b, b + INFST_RECORD_LENGTH(r.ItemCount));
    }
    return rc;
}
// Reads one 4-byte word of item i. The items begin at byte 24 and take 12 bytes each, with the id
// in word 0 and the reported value in word 2: item 5, word 0 lies at 24 + 60 = 84. There is no
// bounds check, so i must be below the record's item count. The copy avoids reading an unaligned
// word through a pointer.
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

// Runs as the child process that the test of the same name starts. The blocks share one region and
// one task area and depend on their order: priorities, class limits and the area's state left by
// one block are what the next one expects.
KOVATEST_CHILD(tasta_cmd_host) {
    RegRE_IEntry def = definition();
    // Comes back as RUNAWAY in the first INQUIRE TASK.
    def.MaxTaskCPU = 30;
    // The five bytes take in the terminating null. The transaction below names this same system as
    // its remote one.
    std::memcpy(def.LocalSysId, "LOC1", 5);
    // The index is the class number less one, so this is the maximum of class 4, which the
    // statistics report as 5.
    def.ClassMaxTasks[3] = 5;
    KOVATEST_CHILD_CHECK(startTaskHost(def));
    TCA *tca = TasTA_MyTCA();

    // The host's own task runs TRN (a three-character id, no class, not purgeable); TRNW of class 4 waits.
    defineTransaction("TRN", 0, 7, "PROGA");
    // The class is a bit mask in which bit n - 1 stands for class n: 1 << 3 is answered as TCLASS
    // 4 and KJWTCL04, and the mask 0 of TRN as KJWTCL00.
    defineTransaction("TRNW", 1u << 3, 9, "PROGW");
    void *pinned = nullptr;
    // The stored definition is changed in place between this call and RegDC_DeltaIEntry. The
    // purgeability 161 set here is answered by INQUIRE TASK and is why a later purge of type 236
    // is refused.
    KOVATEST_CHILD_CHECK(RegDC_GetPtrRun(REGDC_CLASS_TR, "TRN", &pinned, REGDC_DELTAMODE_CANCEL) == QMV_OK);
    auto *trn = static_cast<RegTR_IEntry *>(pinned);
    trn->Purgeability = 161;
    // The remote system is the region's own, and REMOTESYSTEM is then expected to be blank
    // although the definition names one.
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
    // Only TRN has been scheduled so far, so the item handed out must be that one. TRNW is
    // scheduled afterwards and nothing here asks for work again, which keeps it waiting to the
    // end.
    KOVATEST_CHILD_CHECK(
        ConTS_GetASWork(1, &served, &number, &priority, tranId, userId, deviceId, &inData, &details) == 0 &&
        number == running);
    // The scheduler's item, the area's task number and AreaTask must all say 42, or the commands
    // would not connect the running item with this area.
    served->TaskNumber = 42;
    tca->TaskNumber = 42;
    tca->AreaTask = 42; // the area filled, as a server's task start leaves it
    // The priority 3 and the user ALICE stand only in the area; the item was scheduled with an
    // empty user. That makes it visible below whether an answer came from the area or from the
    // scheduler.
    tca->Task.Priority = 3;
    std::memcpy(tca->Task.UserId, "ALICE", 6);
    ConCO_RCAptr->RunningTasks = 1;
    uint32_t waiting = 0;
    KOVATEST_CHILD_CHECK(
        ConTS_ScheduleWork("TRNW", "BOB", "", 0, 0, nullptr, nullptr, 0, &waiting, nullptr, nullptr) == 0);

    // INQUIRE TASK of the running task and of the waiting one.
    enum : uint32_t {
        // These are option numbers for value() and out(). The index that full(), text() and
        // untouched() take is instead the option's position in the command's list, counted from 0.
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
        PURGEABILITY = 307,
        PURGETYPE = 308
    };
    {
        Command c(KOVA_FN_INQUIRE_TASK,
                  {value(TASK, 42), out(RUNSTATUS), out(PROCESSID), out(TRANSACTION), out(USERID),
                   out(PRIORITY), out(STARTCODE), out(FACILITYTYPE), out(RECUNITID), out(REMOTESYSTEM),
                   out(RUNAWAY), out(TRANCLASS), out(CURRENTPROG), out(PURGEABILITY)});
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_OK);
        // The three-character id is padded with a blank here, whereas INQUIRE TASK LIST below pads
        // it with a null.
        KOVATEST_CHILD_CHECK(uint32_t(c.full(1)) == 229 && uint32_t(c.full(2)) == uint32_t(getpid()) &&
                             c.text(3, 4) == "TRN ");
        KOVATEST_CHILD_CHECK(c.text(4, 8) == "ALICE   " && uint32_t(c.full(5)) == 3 && c.text(6, 2) == "TO");
        // RECUNITID is the task number written as eight digits.
        KOVATEST_CHILD_CHECK(uint32_t(c.full(7)) == 234 && c.text(8, 8) == "00000042" &&
                             c.text(9, 4) == "    ");
        KOVATEST_CHILD_CHECK(uint32_t(c.full(10)) == 30 && c.text(11, 8) == "KJWTCL00" &&
                             c.text(12, 8) == "        ");
        KOVATEST_CHILD_CHECK(uint32_t(c.full(13)) == 161);
    }
    {
        Command c(KOVA_FN_INQUIRE_TASK,
                  {value(TASK, waiting), out(RUNSTATUS), out(PROCESSID), out(TRANSACTION), out(USERID),
                   out(PRIORITY), out(STARTCODE), out(FACILITYTYPE), out(FACILITY), out(TCLASS),
                   out(TRANCLASS), out(PROGRAM), out(TRANPRIORITY)});
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_OK);
        // A queued task has no process, and its PRIORITY is 0 even though its definition says 9;
        // that 9 is answered as TRANPRIORITY only.
        KOVATEST_CHILD_CHECK(uint32_t(c.full(1)) == 228 && uint32_t(c.full(2)) == 0 &&
                             c.text(3, 4) == "TRNW" && uint32_t(c.full(5)) == 0);
        // The user is the one given to ConTS_ScheduleWork. Start code and facility are blank,
        // since no area exists to supply them.
        KOVATEST_CHILD_CHECK(c.text(4, 8) == "BOB     " && c.text(6, 2) == "  " && uint32_t(c.full(7)) == 0);
        KOVATEST_CHILD_CHECK(c.text(8, 4) == "    " && uint32_t(c.full(9)) == 4 &&
                             c.text(10, 8) == "KJWTCL04");
        KOVATEST_CHILD_CHECK(c.text(11, 8) == "PROGW   " && uint32_t(c.full(12)) == 9);
    }
    // Once its end has begun (or before its start has filled the area) only the scheduler's entry answers for
    // the task; SET TASK writes no priority and posts no purge to a task whose end has begun.
    for (int32_t area : {0, -42}) {
        // 0 stands for an area not filled yet, -42 for a task 42 whose end has begun. The old
        // values stay in the area, so an answer that still read them would show ALICE and priority
        // 3.
        tca->AreaTask = area;
        Command c(KOVA_FN_INQUIRE_TASK, {value(TASK, 42), out(RUNSTATUS), out(PROCESSID), out(TRANSACTION),
                                         out(USERID), out(STARTCODE), out(PRIORITY)});
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_OK);
        KOVATEST_CHILD_CHECK(uint32_t(c.full(1)) == 229 && uint32_t(c.full(2)) == uint32_t(getpid()) &&
                             c.text(3, 4) == "TRN " && c.text(4, 8) != "ALICE   " && c.text(5, 2) == "  " &&
                             uint32_t(c.full(6)) == 0);
    }
    {
        // AreaTask is still -42 from the loop. The command answers normally but has no effect: the
        // priority stays 3, and the purge is not refused as it is below, when the area is valid.
        Command c(KOVA_FN_SET_TASK, {value(TASK, 42), value(PRIORITY, 99), value(PURGETYPE, 236)});
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_OK && tca->Task.Priority == 3);
    }
    // Makes the area answer for the task again; the SET TASK cases below need it.
    tca->AreaTask = 42;
    for (uint32_t unknown : {0u, 99997u}) {
        Command c(KOVA_FN_INQUIRE_TASK, {value(TASK, unknown), out(RUNSTATUS)});
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_CONDITION && eib()->EIBRESP == 91 && c.untouched(1));
    }
    // A missing TASK or an unknown option abends the task instead of raising a condition, so there
    // is no EIBRESP to look at.
    KOVATEST_CHILD_CHECK(
        kovatest::abends([] { Command(KOVA_FN_INQUIRE_TASK, {out(RUNSTATUS)}).runBuilt(); }));
    KOVATEST_CHILD_CHECK(kovatest::abends([] {
        Command(KOVA_FN_INQUIRE_TASK, {value(TASK, 42), out(999)}).runBuilt();
    }));

    // SET TASK: the checks in their order, and the priority that stays when the purge is refused.
    struct SetCase {
        // A resp of 0 also means that the command returns QMV_OK. The priority is the one the area
        // must hold after the case, whether or not the command succeeded.
        const char *what;
        std::vector<Opt> items;
        uint32_t resp, resp2;
        int32_t priority;
    };
    tca->Task.Priority = 3;
    // The cases run in order on one area, and each starts from the priority the last one left. The
    // accepted range is 0 to 255. SET stores the priority before it looks at the purge type: in
    // the fourth case it goes from 0 to 10 although the command then fails with RESP2 3.
    const SetCase sets[] = {
        {"priority too high", {value(TASK, 42), value(PRIORITY, 256)}, 16, 4, 3},
        {"priority 255", {value(TASK, 42), value(PRIORITY, 255)}, 0, 0xAAAA, 255},
        {"priority 0", {value(TASK, 42), value(PRIORITY, 0)}, 0, 0xAAAA, 0},
        {"bad purge type keeps the priority",
         {value(TASK, 42), value(PRIORITY, 10), value(PURGETYPE, 999)},
         16,
         3,
         10},
        {"not purgeable", {value(TASK, 42), value(PURGETYPE, 236)}, 16, 5, 10},
        {"a waiting task has no area", {value(TASK, waiting), value(PRIORITY, 1)}, 91, 1, 10},
        {"no such task", {value(TASK, 0), value(PURGETYPE, 236)}, 91, 1, 10},
    };
    for (const SetCase &s : sets) {
        Command c(KOVA_FN_SET_TASK, s.items);
        const uint32_t rc = c.runBuilt();
        // EIBRESP is compared only where a condition is expected, EIBRESP2 and the priority in all
        // cases.
        const bool ok = rc == (s.resp == 0 ? QMV_OK : QMV_CONDITION) &&
                        (s.resp == 0 || eib()->EIBRESP == s.resp) && eib()->EIBRESP2 == s.resp2 &&
                        tca->Task.Priority == s.priority;
        if (!ok)
            std::fprintf(stderr, "%s: rc %#x resp %u/%u priority %d\n", s.what, rc, eib()->EIBRESP,
                         eib()->EIBRESP2, tca->Task.Priority);
        KOVATEST_CHILD_CHECK(ok);
    }
    // With a force purge already marked in the area, purge type 237 gets the same answer as the
    // refused 236: EIBRESP 16, RESP2 5.
    tca->Task.TCA_ForcePurge = 1;
    {
        Command c(KOVA_FN_SET_TASK, {value(TASK, 42), value(PURGETYPE, 237)});
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_CONDITION && eib()->EIBRESP == 16 && eib()->EIBRESP2 == 5);
    }
    tca->Task.TCA_ForcePurge = 0;
    KOVATEST_CHILD_CHECK(kovatest::abends([] {
        Command(KOVA_FN_SET_TASK, {value(TASK, 42), value(306, 1)}).runBuilt();
    }));

    // CHANGE TASK and SUSPEND.
    auto change = [](uint32_t mask, int32_t v) {
        // Fills the option block by hand, so that the mask and the value can disagree: a mask of 0
        // with a value present must leave the priority alone.
        PincaOptions o{};
        o.Function = KOVA_FN_CHANGE_TASK;
        o.OpMask = mask;
        o.Values.PRIORITY.Full = v;
        return PinCA_APIfn(o.Function)(&o);
    };
    // -1 is accepted and keeps the priority, here the 10 left by the table above, while -2 is
    // refused with RESP2 1. So -1 is the only negative value tried that means no change.
    KOVATEST_CHILD_CHECK(change(1, -1) == QMV_OK && tca->Task.Priority == 10);
    KOVATEST_CHILD_CHECK(change(1, 200) == QMV_OK && tca->Task.Priority == 200);
    KOVATEST_CHILD_CHECK(change(1, -2) == QMV_CONDITION && eib()->EIBRESP2 == 1 && tca->Task.Priority == 200);
    KOVATEST_CHILD_CHECK(change(0, 7) == QMV_OK && tca->Task.Priority == 200);
    KOVATEST_CHILD_CHECK(Command(KOVA_FN_SUSPEND, {}).runBuilt() == QMV_OK);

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
        // The two lists run in parallel, one 4-byte number and one 4-byte id for each task, the
        // running task first.
        Command c(KOVA_FN_INQUIRE_TASK_LIST, {out(LISTSIZE), out(SET), out(SETTRANSID)});
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_OK && uint32_t(c.full(0)) == 2);
        const auto *numbers = static_cast<const uint32_t *>(pointer(c, 1));
        const auto *ids = static_cast<const char *>(pointer(c, 2));
        KOVATEST_CHILD_CHECK(numbers[0] == 42 && numbers[1] == waiting);
        KOVATEST_CHILD_CHECK(std::memcmp(ids, "TRN\0TRNW", 8) == 0);
        // The task owns the list through ListBlocks. The empty list further down leaves both
        // blocks null, so a program must be done with the addresses before its next INQUIRE TASK
        // LIST.
        KOVATEST_CHILD_CHECK(tca->Task.ListBlocks[0].get() == numbers);
    }
    {
        Command c(KOVA_FN_INQUIRE_TASK_LIST, {flag(RUNNING), out(LISTSIZE), out(SET)});
        c.options().Language = 1; // a COBOL program reads the numbers most significant byte first
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_OK && uint32_t(c.full(1)) == 1);
        // Only the numbers in the list change their byte order: 42 reads as 0x2A000000, while
        // LISTSIZE is still compared as a plain 1.
        KOVATEST_CHILD_CHECK(*static_cast<const uint32_t *>(pointer(c, 2)) == __builtin_bswap32(42u));
    }
    {
        Command c(KOVA_FN_INQUIRE_TASK_LIST, {flag(SUSPENDED), out(LISTSIZE), out(SET), out(SETTRANSID)});
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_OK && uint32_t(c.full(1)) == 0);
        // An empty list is no error: the count is 0 and both areas get kNone, not a null pointer.
        KOVATEST_CHILD_CHECK(pointer(c, 2) == reinterpret_cast<void *>(uintptr_t(kNone)) &&
                             pointer(c, 3) == reinterpret_cast<void *>(uintptr_t(kNone)));
        KOVATEST_CHILD_CHECK(!tca->Task.ListBlocks[0] && !tca->Task.ListBlocks[1]);
    }
    {
        // Without LISTSIZE the command succeeds but stores no address, so the caller's pointer
        // keeps whatever it held before.
        Command c(KOVA_FN_INQUIRE_TASK_LIST, {out(SET)});
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_OK && c.untouched(0));
    }

    // INQUIRE and SET TCLASS.
    enum : uint32_t { CURRENT = 624, MAXIMUM = 196, PURGETHRESH = 835 };
    // Class numbers run from 1 to 10; the values just outside raise 92 and leave the output area
    // as it was.
    for (uint32_t bad : {0u, 11u}) {
        Command c(KOVA_FN_INQUIRE_TCLASS, {value(TCLASS, bad), out(MAXIMUM)});
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_CONDITION && eib()->EIBRESP == 92 && c.untouched(1));
    }
    struct TClassCase {
        const char *what;
        std::vector<Opt> items;
        uint32_t rc, resp, resp2;
    };
    // The accepted cases leave their mark: class 5 now has a maximum of 8 and class 4 a threshold
    // of 3, and the INQUIRE and the statistics below count on it.
    const TClassCase tclasses[] = {
        {"maximum too high", {value(TCLASS, 3), value(MAXIMUM, 1000)}, QMV_CONDITION, 16, 2},
        {"threshold too high", {value(TCLASS, 3), value(PURGETHRESH, 1000)}, QMV_CONDITION, 16, 0xAAAA},
        {"no such class", {value(TCLASS, 11), value(MAXIMUM, 1)}, QMV_CONDITION, 92, 1},
        {"new maximum", {value(TCLASS, 5), value(MAXIMUM, 8), value(359, 1)}, QMV_OK, 0, 0xAAAA},
        {"threshold", {value(TCLASS, 4), value(PURGETHRESH, 3)}, QMV_OK, 0, 0xAAAA},
    };
    for (const TClassCase &t : tclasses) {
        Command c(KOVA_FN_SET_TCLASS, t.items);
        const uint32_t rc = c.runBuilt();
        const bool ok = rc == t.rc && eib()->EIBRESP == t.resp && eib()->EIBRESP2 == t.resp2;
        if (!ok) std::fprintf(stderr, "%s: rc %#x resp %u/%u\n", t.what, rc, eib()->EIBRESP, eib()->EIBRESP2);
        KOVATEST_CHILD_CHECK(ok);
    }
    {
        Command c(KOVA_FN_INQUIRE_TCLASS,
                  {value(TCLASS, 5), out(MAXIMUM), out(PURGETHRESH), out(CURRENT), value(140, 1)});
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_OK && uint32_t(c.full(1)) == 8 && uint32_t(c.full(2)) == 0 &&
                             uint32_t(c.full(3)) == 0);
        // Index 2 is class 3, whose maximum of 1000 was refused; the region's record must still
        // hold the defined one.
        KOVATEST_CHILD_CHECK(ConCO_RCAptr->Perm.RegionRecord->ClassMaxTasks[2] == def.ClassMaxTasks[2]);
    }

    // Statistics: the task record, then the scheduler's header and one record per class; reset clears the
    // counters.
    TasTA_StatItems()[0].Value = 6;
    TasTA_StatItems()[2].Value = 1; // no event counts it: reported as it stands
    // An interval collection reports the counters and then clears them: the 6 set above is in the
    // record, and the counter itself is 0 afterwards.
    KOVATEST_CHILD_CHECK(collectTasks(INFST_OUTPUTTYPE_INTERVAL) == 0);
    // Twelve records are one for the tasks, one scheduler header and ten classes.
    KOVATEST_CHILD_CHECK(records.size() == 12 && records[0].size() == INFST_RECORD_LENGTH(8));
    KOVATEST_CHILD_CHECK(item(records[0], 0, 0) == 0xA0000 && item(records[0], 0, 2) == 6);
    // An item's position does not give its id: the item at position 5 has 0xA0007, not 0xA0005.
    KOVATEST_CHILD_CHECK(item(records[0], 5, 0) == 0xA0007 && item(records[0], 7, 1) == 0x2CCBF000);
    KOVATEST_CHILD_CHECK(TasTA_StatItems()[0].Value == 0);
    // Class n's items are 0xA0009 + 6 (n - 1) + k: class 4 from 0xA001B, class 5 from 0xA0021.
    const std::vector<uint8_t> &class4 = records[1 + 4], &class5 = records[1 + 5];
    KOVATEST_CHILD_CHECK(item(class4, 0, 0) == 0xA001B && item(class4, 5, 0) == 0xA0020);
    KOVATEST_CHILD_CHECK(item(class5, 0, 0) == 0xA0021 && item(class5, 5, 0) == 0xA0026);
    KOVATEST_CHILD_CHECK(item(class5, 0, 1) == 0x2CCE2000 && item(class5, 5, 1) == 0x2CCE7000);
    // The first value of a class is its maximum in force: 5 from the region's definition for class
    // 4, and 8 from SET TCLASS for class 5.
    KOVATEST_CHILD_CHECK(item(class4, 0, 2) == 5 && item(class4, 1, 2) == 7 && item(class4, 2, 2) == 1);
    KOVATEST_CHILD_CHECK(item(class5, 0, 2) == 8 && item(class5, 1, 2) == 0);
    KOVATEST_CHILD_CHECK(kovatest::abends([] { TasTA_ProduceStats(1, INFST_FORMAT_SUMMARY, nullptr, 0); }));
    KOVATEST_CHILD_CHECK(kovatest::abends([] { TasTA_ProduceStats(INFST_STATCAT_TASK, 0, nullptr, 2); }));

    // The runaway check: below the limit nothing; a warning moves the base; an abend keeps it.
    int32_t s = 0, us = 0;
    // The check works on the user time of the whole process. Taking that time as the base makes
    // the task's use nearly zero, below the limit of 1000 ms.
    SupOS_GetProcessUserTime(&s, &us);
    tca->CPULimit = 1000;
    tca->CPUBase = {s, us};
    KOVATEST_CHILD_CHECK(TasTA_CPUCheck() == QMV_OK);
    // Moving the base back five seconds stands for 5000 ms of use without burning them. In a young
    // process s - 5 may be negative, which the subtraction copes with.
    tca->CPUBase = {s - 5, us};
    tca->CPUReported = 0;
    ConCO_RCAptr->Perm.RegionRecord->MaxTaskCPUAction = 0;
    KOVATEST_CHILD_CHECK(TasTA_CPUCheck() == QMV_OK && tca->CPUReported >= 5000 && tca->CPUBase.tv_sec >= s);
    // A check right after the warning measures from the moved base and finds almost nothing, so
    // the reported figure stays under 6000.
    KOVATEST_CHILD_CHECK(TasTA_CPUCheck() == QMV_OK && tca->CPUReported < 6000);
    ConCO_RCAptr->Perm.RegionRecord->MaxTaskCPUAction = 1;
    tca->CPUBase = {s - 5, us};
    // Cleared so that the AICA found below can only come from this check.
    tca->Perm.AbendInfo.LatestAbend = 0;
    KOVATEST_CHILD_CHECK(TasTA_CPUCheck() == QMV_ABEND && tca->CPUBase.tv_sec == s - 5);
    KOVATEST_CHILD_CHECK(tca->Perm.AbendInfo.LatestAbend == SupER_StrToAb("AICA", 0x800000));
    // Since the abend left the base where it was, the task is still over its limit and the next
    // check abends it again.
    KOVATEST_CHILD_CHECK(TasTA_CPUCheck() == QMV_ABEND);
    return 0;
}

TEST_F(RegionHostTest, TaskCommandsAnswerAboutRunningAndWaitingTasks) {
    // The name selects the KOVATEST_CHILD body to run; 0 is what that body returns when it reaches
    // its end.
    EXPECT_EQ(kovatest::runChild("tasta_cmd_host"), 0);
}

// From 5.900000 to 6.100000 the seconds give 1000 ms and the microseconds take 800 away, which
// leaves 200. Parts of a millisecond are dropped: 999 microseconds count as 0.
TEST(TasTACPU, UsedMillisecondsBorrowASecond) {
    const struct {
        int32_t bs, bus, s, us;
        uint32_t ms;
    } cases[] = {
        {5, 900000, 6, 100000, 200}, {0, 0, 1, 0, 1000}, {0, 0, 1, 1000, 1001}, {3, 999, 3, 1998, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(TasTA_CPUUsedMs(c.bs, c.bus, c.s, c.us), c.ms) << c.bs << "." << c.bus << " " << c.s;
}

// Group 0 maps a raw control character and group 1 its text of a backslash and two digits; each
// leaves the other's form alone. The value 4 is mapped in neither, and group 2 leaves \x01 as it
// is. The result is 1 when the id was replaced and 0 when it was left.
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
        // The id is rewritten in place, so it needs a writable buffer with room for a longer
        // result: one control character grows to four characters and a null.
        char tran[8] = {};
        std::strcpy(tran, m.in);
        EXPECT_EQ(TasTA_MapBinaryTran(tran, m.group), m.rc) << m.in;
        EXPECT_STREQ(tran, m.out) << m.in;
    }
    // The way back goes by the first four characters: CSM1X becomes \01 in group 1 and the X is
    // lost. CSM4 stays, as 4 is not mapped the other way either.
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

// Runs in a child process and takes one task through its possible facilities in turn: none, a
// conversation, a mirror and a terminal. The same options are asked again at each stage, because
// the source of their answers changes.
KOVATEST_CHILD(tasta_assign_host) {
    RegRE_IEntry def = definition();
    std::memcpy(def.LocalSysId, "LOC1", 5);
    std::memcpy(def.LocalLUName, "APPL1", 6);
    // With no common work area CWALENG is 0 and ADDRESS CWA gives kNone.
    def.CWASize = 0;
    KOVATEST_CHILD_CHECK(startTaskHost(def));
    TCA *tca = TasTA_MyTCA();
    // Without a principal facility, FACILITY is answered from EIBTRMID byte for byte, even when
    // the bytes are not printable.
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
    // No terminal, no conversation: the terminal's options and USERID raise INVREQ once; the others answer.
    {
        Command c(KOVA_FN_ASSIGN,
                  {out(SCRNHT), out(USERID), out(SYSID), out(APPLID), out(STARTCODE), out(FCI), out(FACILITY),
                   out(CWALENG), out(OPERKEYS), out(OPSECURITY), out(TERMCODE)});
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_CONDITION && eib()->EIBRESP == 16 &&
                             eib()->EIBRESP2 == 0xAAAA);
        // A refused option does not stop the command: SCRNHT comes first and fails, yet SYSID and
        // the others after it are answered. The areas of the refused options stay untouched.
        KOVATEST_CHILD_CHECK(c.untouched(0) && c.untouched(1) && c.untouched(8) && c.untouched(10));
        KOVATEST_CHILD_CHECK(c.text(2, 4) == "LOC1" && c.text(3, 8) == "APPL1   " && c.text(4, 2) == "TD");
        KOVATEST_CHILD_CHECK(c.byte(5, 0) == 0x01 && c.text(6, 4) == "\x01\x02\x03\x04");
        KOVATEST_CHILD_CHECK(uint16_t(c.half(7)) == 0 && c.text(9, 3) == std::string(3, '\0'));
    }
    // A kind-0 conversation as principal facility, then a mirror with and without sync-on-return.
    tca->Task.TCA_ComSUBET.Flags = COMSU_BET_PRINCIPAL_ACTIVE;
    {
        Command c(KOVA_FN_ASSIGN, {out(TERMCODE), out(USERID)});
        // USERID, refused a moment ago, is now answered from the task's own user, because the task
        // has a principal facility.
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_OK && c.text(0, 2) == "\xC0\xF0");
        KOVATEST_CHILD_CHECK(c.text(1, 8) == "DAVE    ");
    }
    const std::pair<uint32_t, const char *> mirrors[] = {
        {COMSU_BET_DPL_TARGET, "D "}, {COMSU_BET_DPL_TARGET | COMSU_BET_DPL_SYNCPOINT, "DS"}};
    for (auto [flags, code] : mirrors) {
        tca->Task.TCA_ComSUBET.Flags = flags;
        Command c(KOVA_FN_ASSIGN, {out(STARTCODE), out(USERID)});
        // The second character of the start code tells the two mirrors apart: S with the syncpoint
        // flag, blank without it.
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_OK && c.text(0, 2) == code && c.text(1, 8) == "DAVE    ");
    }
    // Cleared so that the terminal set up below is the task's only facility.
    tca->Task.TCA_ComSUBET.Flags = 0;

    // ADDRESS without a terminal, a TWA or a common work area.
    enum : uint32_t { A_CWA = 50, A_EIB = 77, A_TCTUA = 394, A_TWA = 420, A_COMMAREA = 40 };
    const void *none = reinterpret_cast<void *>(uintptr_t(kNone));
    {
        Command c(KOVA_FN_ADDRESS, {out(A_CWA), out(A_EIB), out(A_TCTUA), out(A_TWA), out(A_COMMAREA)});
        // A missing area is no condition for ADDRESS: the command succeeds and gives kNone for it.
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_OK && pointer(c, 0) == none && pointer(c, 1) == eib());
        KOVATEST_CHILD_CHECK(pointer(c, 2) == none && pointer(c, 3) == none && pointer(c, 4) == none);
    }

    // A principal terminal.
    RegTE_IEntry te;
    std::memset(static_cast<void *>(&te), 0, sizeof te);
    te.NumLines = 24;
    te.Foreground = 1;
    te.TermType = 0x91;
    te.TermSubType = 0x02;
    te.TCTUALen = 16;
    // The task's user is still DAVE; USERID must prefer the user signed on at the terminal.
    std::memcpy(te.SignedOnUser, "CAROL", 6);
    void *tctua = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(16, nullptr, 14, &tctua) == 0);
    te.UserArea = tctua;
    // Terminal installs come with their owner: the task's use of the terminal is made here by hand.
    void *entry = nullptr, *useBlock = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof te, nullptr, 14, &entry) == 0);
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof(RegDC_UseControl_t), nullptr, 14, &useBlock) == 0);
    // The entry is a copy, so all of te, its UserArea included, has to be filled in before this
    // line.
    std::memcpy(entry, &te, sizeof te);
    auto *use = static_cast<RegDC_UseControl_t *>(useBlock);
    std::memset(static_cast<void *>(use), 0, sizeof *use);
    std::memcpy(use->Signature, REGDC_USE_SIGNATURE, 8);
    use->Class = REGDC_CLASS_TE;
    // The key of the use is the terminal's name: FACILITY now answers T001 and no longer the bytes
    // in EIBTRMID.
    std::strcpy(use->Key, "T001");
    use->IEntry = static_cast<RegDC_Private_t *>(entry);
    tca->Task.PrinFacility = use;
    {
        Command c(KOVA_FN_ASSIGN,
                  {out(SCRNHT), out(COLOR), out(EXTDS), out(TERMCODE), out(USERID), out(FACILITY),
                   out(TCTUALENG), out(ODBCLISTLEN), out(ODBCHNDLLIST), out(MAPCOLUMN)});
        // MAPCOLUMN alone raises the condition; the options listed before it are still answered.
        // ODBCHNDLLIST stays untouched because the list length is 0.
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_CONDITION && eib()->EIBRESP == 16); // no map was sent
        KOVATEST_CHILD_CHECK(uint16_t(c.half(0)) == 24 && c.byte(1, 0) == 0xFF && c.byte(2, 0) == 0x00);
        KOVATEST_CHILD_CHECK(c.text(3, 2) == "\x91\x02" && c.text(4, 8) == "CAROL   ");
        KOVATEST_CHILD_CHECK(c.text(5, 4) == "T001" && uint16_t(c.half(6)) == 16 && uint16_t(c.half(7)) == 0);
        KOVATEST_CHILD_CHECK(c.untouched(8) && c.untouched(9));
    }
    {
        Command c(KOVA_FN_ADDRESS, {out(A_TCTUA)});
        // ADDRESS hands out the terminal's own user area, not a copy, so a program writes straight
        // into it.
        KOVATEST_CHILD_CHECK(c.runBuilt() == QMV_OK && pointer(c, 0) == tctua);
    }
    // As with the task commands, an option that ASSIGN or ADDRESS does not know abends the task.
    KOVATEST_CHILD_CHECK(kovatest::abends([] { Command(KOVA_FN_ASSIGN, {out(2)}).runBuilt(); }));
    KOVATEST_CHILD_CHECK(kovatest::abends([] { Command(KOVA_FN_ADDRESS, {out(1)}).runBuilt(); }));
    return 0;
}

TEST_F(RegionHostTest, AssignAndAddressAnswerByTheTasksFacility) {
    EXPECT_EQ(kovatest::runChild("tasta_assign_host"), 0);
}
