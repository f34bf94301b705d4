// INQUIRE SYSTEM and SET SYSTEM through the dispatcher's function table, in the host of a region whose
// region control area names the store's run-time region definition, as region start-up leaves it. A second
// region process joins to inquire what the host set.
#include "kon/ts/test/sched_region.h"
#include "test/support/kovatest.h"
#include "pin/ca/pinca.h"
#include "reg/dc/test/regdc_command.h"
#include "reg/re/regre.h"
#include "sup/os/supos_sysinfo.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_cmd.h"

#include <array>
#include <string>
#include <vector>

namespace regre_ec_test {

// Option numbers of the two commands.
enum : uint32_t {
    AKP = 13,
    APPLID = 18,
    DATEFORM = 55,
    END = 82,
    INTROINTVL = 148,
    LOCALE = 183,
    MAXREGIONPOOL = 198,
    NEXT = 210,
    OPREL = 250,
    OPSYS = 252,
    REGIONTHRESH = 324,
    RELEASE = 325,
    SET = 359,
    SYSID = 384,
    SYSTEM = 386,
    // The inquire test uses TIME + 1, that is 405, as a number INQUIRE SYSTEM does not have. If
    // the command ever gets an option with that number, the test needs another one.
    TIME = 404,
    MINSERVER = 451,
    MAXSERVER = 452,
    NAMESVC = 453,
    CDSASIZE = 605,
    KOVASTATUS = 608,
    CMDPROTECT = 615,
    DFLTREMSYS = 632,
    DFLTUSER = 633,
    DSALIMIT = 638,
    DUMPING = 643,
    EDSALIMIT = 645,
    EUDSASIZE = 648,
    GMMTEXT = 665,
    GMMLENGTH = 666,
    GMMTRANID = 667,
    INITSTATUS = 674,
    JOBNAME = 679,
    MAXTASKS = 691,
    MROBATCH = 697,
    NEWMAXTASKS = 700,
    NOSYSDUMP = 721,
    PROGAUTOCTLG = 744,
    PROGAUTOINST = 746,
    PRTYAGING = 751,
    RUNAWAY = 766,
    SCANDELAY = 768,
    SDTRAN = 771,
    SECURITYMGR = 773,
    SHUTSTATUS = 781,
    SOSSTATUS = 784,
    STARTUP = 788,
    STARTUPDATE = 789,
    STOREPROTECT = 791,
    SYSDUMP = 800,
    XPRECVTIMEOUT = 834,
};

using dctest::Command;
using dctest::flag;
using dctest::name;
using dctest::Opt;
using dctest::out;
using dctest::value;

// Reads the pointer afresh from the calling task's control area at each call. It is usable only
// after startHost has hung a block there, or in a process whose start-up has set one.
EIB *eib() {
    return TasTA_MyTCA()->Task.EIBPtr;
}

// The host's region with an EIB for its own task, its control area naming the store's region definition.
bool startHost(RegRE_IEntry def) {
    // Region start comes first because the later steps allocate region storage, write to this
    // task's control area and ask the store for its run-time entry.
    if (!schedtest::startRegion(def)) return false;
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(EIB), nullptr, 14, &block) != 0) return false;
    // The block is cleared here so that the response fields start at zero rather than at whatever
    // the storage held.
    std::memset(block, 0, sizeof(EIB));
    TasTA_MyTCA()->Task.EIBPtr = static_cast<EIB *>(block);
    void *run = nullptr;
    // The entry's address is fetched and its hold given back at once, so the host holds nothing
    // while the commands under test take the definition themselves. The address is kept beyond the
    // release and becomes the region record.
    if (RegRE_GetPtrRun(&run, REGDC_DELTAMODE_QUICK) != 0 ||
        RegRE_DeltaRun(nullptr, REGDC_DELTAMODE_QUICK) != 0)
        return false;
    // The region record becomes the store's own entry, not a copy of def. A test that writes
    // through record() therefore changes what INQUIRE answers, and what SET stores can be read
    // back through record().
    ConCO_RCAptr->Perm.RegionRecord = static_cast<RegRE_IEntry *>(run);
    return true;
}

// A reference into the live run-time definition. It needs startHost to have set the region record,
// and it must not be used once the run-time entry is deleted.
RegRE_IEntry &record() {
    return *ConCO_RCAptr->Perm.RegionRecord.get();
}

// Fixes the fields whose answers the tests compare. MinServer 1 and MaxServer 4 are not set here
// but come from schedtest::definition(), and both the expected answers and the server arithmetic
// of the SET test rest on them.
RegRE_IEntry hostDefinition() {
    RegRE_IEntry def = schedtest::definition();
    // The length takes in the terminating null: four characters and the null make 5 here, and the
    // seven of REGIONA make 8 below.
    std::memcpy(def.ReleaseNum, "0620", 5);
    std::memcpy(def.LocalSysId, "SYS1", 5);
    std::memcpy(def.RegionName, "REGIONA", 8);
    std::memcpy(def.DefaultUserId, "KOVADEF", 8);
    def.IntrospectInterval = 17;
    def.DateForm = 1;
    def.CheckpointInterval = 300;
    def.SysDump = REGRE_ON;
    def.ESMLoad = REGRE_OFF;
    def.MaxTaskCPU = 0;
    def.XPRecvTimeout = 5;
    // The ten values 1 to 10 add up to 55 and the ten limits of 2 to 20. Together that is 75, the
    // MAXTASKS answer the inquire test expects, so changing either array changes that number.
    for (int i = 0; i < 10; ++i) {
        def.ClassMaxTasks[i] = uint16_t(i + 1);
        def.ClassMaxTaskLim[i] = 2;
    }
    return def;
}

// The console's text and how often it holds the attribute-change message.
std::string consoleText() {
    // The console is found in two steps: console.nam in the region directory holds the path of the
    // real file, and that file is read afterwards.
    std::string name =
        kovatest::readFile(std::string(SupPR_GetNames(SUPPR_NAME_REGION_DIR)) + "/console.nam");
    // A trailing newline or null would become part of the path and the open would miss the file,
    // so both are stripped first.
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0'))
        name.pop_back();
    return name.empty() ? "" : kovatest::readFile(name);
}
// Counts the message by its printed name over the whole console text. The text grows throughout
// the run, so callers take a count before a command and compare the difference, not the absolute
// number.
size_t changesLogged() {
    char name[SUPER_MSG_NAME_SIZE + 1];
    SupER_MessageName(0x12808180u, name);
    const std::string all = consoleText();
    return kovatest::occurrences(all, name);
}

// The six attributes SET SYSTEM changes.
std::array<int64_t, 6> six() {
    // Each field is widened to 64 bits so that fields of different types fit one array and a
    // single comparison shows whether a SET touched one of them.
    const RegRE_IEntry &r = record();
    return {r.MinServer, r.MaxServer, r.XPRecvTimeout, r.SysDump, r.CheckpointInterval, r.MaxTaskCPU};
}

// A word of the common area that the region control area points to, which lets one region process
// leave a number for another. The area must have been allocated and hooked into CWA first; the
// index is not checked.
uint32_t &mark(int i) {
    return static_cast<uint32_t *>(ConCO_RCAptr->Perm.CWA.get())[i];
}

} // namespace regre_ec_test

using namespace regre_ec_test;
using schedtest::RegionHostTest;

KOVATEST_CHILD(regre_inquire_host) {
    KOVATEST_CHILD_CHECK(startHost(hostDefinition()));
    const std::string region = SupPR_GetNames(SUPPR_NAME_REGION);
    // The instance name is the region's name followed by a twelve-digit stamp, whose first six
    // digits are the date as YYMMDD. The STARTUPDATE answer is derived from it, here from 1 March
    // 2012.
    std::snprintf(ConCO_RCAptr->Perm.RegionInstanceName, sizeof ConCO_RCAptr->Perm.RegionInstanceName, "%s%s",
                  region.c_str(), "120301093000");
    ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
    ConCO_RCAptr->Perm.StartupComplete = 1;

    // No options, and the command word alone (a mirror's record: no table holds it): nothing stored.
    {
        // An INQUIRE that succeeds sets EIBRESP to 0 but leaves 0xAAAA in EIBRESP2. SET SYSTEM
        // differs: the next test expects it to clear both.
        Command c(KOVA_FN_INQUIRE_SYSTEM, {});
        KOVATEST_CHILD_CHECK(c.run() == QMV_OK && eib()->EIBRESP == 0 && eib()->EIBRESP2 == 0xAAAA);
        Command word(KOVA_FN_INQUIRE_SYSTEM, {flag(SYSTEM)});
        KOVATEST_CHILD_CHECK(word.runBuilt() == QMV_OK && eib()->EIBRESP2 == 0xAAAA);
    }
    // Fields of the definition, fixed and computed answers.
    KOVATEST_CHILD_CHECK(SupER_SaveLocale(SUPER_LOCALE_REGION, "de_DE") == QMV_OK);
    SupOS_utsname names;
    KOVATEST_CHILD_CHECK(SupOS_uname(&names) == 0);
    // Only the first character of each name counts, the version's as tens and the release's as
    // units: version 7 and release 2 would give 72.
    const uint16_t level = uint16_t((names.version[0] - '0') * 10 + (names.release[0] - '0'));
    // The checks below address the answers by position in this list, from 0 for RELEASE to 40 for
    // LOCALE. An option inserted anywhere but at the end shifts the later indexes, so those checks
    // must be renumbered with it.
    Command c(KOVA_FN_INQUIRE_SYSTEM,
              {out(RELEASE),       out(OPSYS),        out(OPREL),        out(SYSID),      out(APPLID),
               out(MAXREGIONPOOL), out(REGIONTHRESH), out(INTROINTVL),   out(DATEFORM),   out(AKP),
               out(MINSERVER),     out(MAXSERVER),    out(NAMESVC),      out(CDSASIZE),   out(KOVASTATUS),
               out(CMDPROTECT),    out(DFLTREMSYS),   out(DFLTUSER),     out(DSALIMIT),   out(DUMPING),
               out(EDSALIMIT),     out(EUDSASIZE),    out(GMMTEXT),      out(GMMLENGTH),  out(GMMTRANID),
               out(INITSTATUS),    out(JOBNAME),      out(MAXTASKS),     out(MROBATCH),   out(PROGAUTOCTLG),
               out(PRTYAGING),     out(SDTRAN),       out(SECURITYMGR),  out(SHUTSTATUS), out(SOSSTATUS),
               out(STARTUP),       out(STARTUPDATE),  out(STOREPROTECT), out(RUNAWAY),    out(XPRECVTIMEOUT),
               out(LOCALE)});
    KOVATEST_CHILD_CHECK(c.run() == QMV_OK);
    struct Expect {
        int Index;
        uint32_t Value;
    };
    // Full-word answers by position. Some follow hostDefinition: 300 is its CheckpointInterval, 75
    // its class sums, 0 at 38 its MaxTaskCPU and 5 its XPRecvTimeout. Those written with record()
    // follow whatever the store holds.
    const Expect words[] = {{5, record().MaxRegionPool},
                            {9, 300},
                            {12, record().NameService},
                            {13, record().MaxRegionPool},
                            {14, 181},
                            {15, 674},
                            {18, record().MaxRegionPool},
                            {19, 184},
                            {20, record().MaxRegionPool + record().MaxTSHPool},
                            {21, 1u << 20},
                            {25, 628},
                            {27, 75},
                            {28, 0},
                            {29, 634},
                            {30, 0},
                            {32, 195},
                            {33, 1},
                            {34, 669},
                            {35, 266},
                            {37, 378},
                            {38, 0},
                            {39, 5}};
    // A mismatch prints the option's position with both values and ends the child with 1, so only
    // the first wrong answer is reported.
    for (const Expect &e : words)
        if (uint32_t(c.full(e.Index)) != e.Value) {
            std::fprintf(stderr, "option %d: %d, not %u\n", e.Index, c.full(e.Index), e.Value);
            return 1;
        }
    KOVATEST_CHILD_CHECK(c.text(0, 4) == "0620" && c.text(1, 1) == "N" && c.half(2) == level);
    KOVATEST_CHILD_CHECK(c.text(3, 4) == "SYS1" && c.text(4, 8) == "REGIONA " && c.half(6) == 90);
    // Position 8 also checks the byte after the six characters of the date form: it must still
    // hold the filler 0xEE, so the answer may not write a terminating null or pad beyond its
    // length.
    KOVATEST_CHILD_CHECK(c.half(7) == 17 && c.text(8, 6) == "DDMMYY" && c.byte(8, 6) == 0xEE);
    KOVATEST_CHILD_CHECK(c.half(10) == 1 && c.half(11) == 4 && c.text(16, 4) == "SYS1");
    // With a message length of 0 the text area at 22 must stay as it was, not be blanked. The user
    // name of seven characters is padded with a blank to eight.
    KOVATEST_CHILD_CHECK(c.text(17, 8) == "KOVADEF " && c.untouched(22) && c.half(23) == 0);
    KOVATEST_CHILD_CHECK(c.text(24, 4) == "    " && c.text(26, 8) == "REGIONA " && c.text(31, 4) == "CROW");
    // The date is packed decimal: century 1, year 12, day of year 061 and the sign C. The day is
    // 31 + 29 + 1 = 61, since 2012 is a leap year.
    KOVATEST_CHILD_CHECK(c.text(36, 4) == std::string("\x01\x12\x06\x1C", 4));
    KOVATEST_CHILD_CHECK(c.text(40, 32) == "de_DE" + std::string(27, ' '));

    // Derived answers by the region's state, start date, class limits and date form.
    struct StateCase {
        uint32_t State, Complete, KovaStatus, InitStatus, ShutStatus;
    };
    // The last row has startup incomplete and still expects 628 for INITSTATUS, where the first
    // row expects 625, so the completion flag alone does not decide that answer. States 3 and 5
    // share a KOVASTATUS and are told apart by SHUTSTATUS.
    for (const StateCase &s :
         {StateCase{0, 0, 180, 625, 1}, StateCase{1, 1, 181, 628, 1}, StateCase{3, 1, 183, 628, 288},
          StateCase{4, 1, 182, 628, 623}, StateCase{5, 0, 183, 628, 623}}) {
        ConCO_RCAptr->Perm.RegionState = s.State;
        ConCO_RCAptr->Perm.StartupComplete = s.Complete;
        Command k(KOVA_FN_INQUIRE_SYSTEM, {out(KOVASTATUS), out(INITSTATUS), out(SHUTSTATUS)});
        KOVATEST_CHILD_CHECK(k.run() == QMV_OK);
        KOVATEST_CHILD_CHECK(uint32_t(k.full(0)) == s.KovaStatus && uint32_t(k.full(1)) == s.InitStatus &&
                             uint32_t(k.full(2)) == s.ShutStatus);
    }
    struct DateCase {
        const char *Stamp;
        // Four bytes of packed date and the null of the string literal; the comparison below takes
        // the four only.
        const char Bytes[5];
    };
    // The leap-year rule seen from both sides: 29 February 2012 and 1 March in 2011 and 2009 are
    // all day 60, as 31 + 29 and as 31 + 28 + 1. The last row is day 365, and year 99 still
    // carries century digit 1.
    for (const DateCase &d :
         {DateCase{"120229", "\x01\x12\x06\x0C"}, DateCase{"110301", "\x01\x11\x06\x0C"},
          DateCase{"090301", "\x01\x09\x06\x0C"}, DateCase{"991231", "\x01\x99\x36\x5C"}}) {
        std::snprintf(ConCO_RCAptr->Perm.RegionInstanceName, sizeof ConCO_RCAptr->Perm.RegionInstanceName,
                      "%s%s000000", region.c_str(), d.Stamp);
        Command k(KOVA_FN_INQUIRE_SYSTEM, {out(STARTUPDATE)});
        KOVATEST_CHILD_CHECK(k.run() == QMV_OK && k.text(0, 4) == std::string(d.Bytes, 4));
    }
    // One limit of zero among the ten is enough to turn the MAXTASKS answer from a sum into 999.
    // The change goes to the live record, so it holds for each turn of the loop below.
    record().ClassMaxTaskLim[6] = 0;
    const char *forms[] = {"YYMMDD", "DDMMYY", "MMDDYY", "YYMMDD", "DDMMYY", "MMDDYY"};
    // Values 0 to 2 and 3 to 5 name the same three forms. The value 6 lies outside the table and
    // must leave the area untouched, while the command still succeeds and answers MAXTASKS.
    for (uint32_t form = 0; form <= 6; ++form) {
        record().DateForm = form;
        Command k(KOVA_FN_INQUIRE_SYSTEM, {out(DATEFORM), out(MAXTASKS)});
        KOVATEST_CHILD_CHECK(k.run() == QMV_OK && k.full(1) == 999 && k.byte(0, 6) == 0xEE);
        KOVATEST_CHILD_CHECK(form == 6 ? k.untouched(0) : k.text(0, 6) == forms[form]);
    }

    // A browse option or one the command does not have abends the task: in the decoder on a program's
    // road, in the handler on a mirror's.
    for (uint32_t bad : {uint32_t(NEXT), uint32_t(END), uint32_t(TIME + 1)}) {
        Command k(KOVA_FN_INQUIRE_SYSTEM, {out(MAXSERVER), out(bad)});
        KOVATEST_CHILD_CHECK(kovatest::abends([&] { k.run(); }));
        KOVATEST_CHILD_CHECK(kovatest::abends([&] { k.runBuilt(); }));
    }
    // A failed copy: the definition not installed abends A741; anything else is a condition as it is.
    KOVATEST_CHILD_CHECK(RegRE_MapErrors(&TasTA_MyTCA()->Task, REGRE_WENTRY_NOTFOUND) == QMV_ABEND);
    KOVATEST_CHILD_CHECK(RegRE_MapErrors(&TasTA_MyTCA()->Task, REGRE_EALLOC_FAILED) == QMV_CONDITION);
    KOVATEST_CHILD_CHECK(RegRE_MapErrors(&TasTA_MyTCA()->Task, 0) == QMV_OK);
    return 0;
}

TEST_F(RegionHostTest, InquireSystemAnswersFieldsFixedDerivedAndComputedValues) {
    EXPECT_EQ(kovatest::runChild("regre_inquire_host"), 0);
}

KOVATEST_CHILD(regre_set_host) {
    KOVATEST_CHILD_CHECK(startHost(hostDefinition()));
    // Taken before any SET, so that the refused commands below can be compared with the starting
    // values: servers 1 and 4, timeout 5, dumps on, interval 300 and CPU limit 0.
    const std::array<int64_t, 6> before = six();
    const size_t logged = changesLogged();

    // Refused values: the last failure's EIBRESP and EIBRESP2, nothing of the six changed, nothing logged.
    struct Refused {
        std::vector<Opt> Options;
        uint32_t Resp, Resp2;
    };
    // Several rows fix which failure is reported. TIME(50) followed by valid options still gives
    // 5, so a later success does not clear it; TIME(50) followed by AKP(1) gives 3, the later
    // failure. MINSERVER(5) alone fails against the stored MaxServer of 4, and 9 against 8 fails
    // as a pair within one command.
    const Refused refused[] = {
        {{value(AKP, 199)}, 16, 3},
        {{value(AKP, 65536)}, 16, 3},
        {{value(RUNAWAY, 499)}, 16, 6},
        {{value(MINSERVER, 5)}, 16, 32},
        {{value(MAXSERVER, 0), value(MINSERVER, 0), value(TIME, 50)}, 16, 31},
        {{value(TIME, 50), value(AKP, 300), value(PROGAUTOINST, 630)}, 16, 5},
        {{value(TIME, 50), value(AKP, 1)}, 16, 3},
        {{value(GMMLENGTH, 247)}, 22, 20},
        {{value(GMMLENGTH, 0)}, 22, 20},
        {{value(DSALIMIT, 2097151)}, 16, 20},
        {{value(EDSALIMIT, 10485759)}, 16, 21},
        {{value(MAXTASKS, 1000)}, 16, 1},
        {{value(MROBATCH, 0)}, 16, 7},
        {{value(DUMPING, 186)}, 16, 9},
        {{value(PROGAUTOCTLG, 635)}, 16, 18},
        {{value(PROGAUTOINST, 632)}, 16, 17},
        {{value(PRTYAGING, -1)}, 16, 14},
        {{value(SCANDELAY, 5001)}, 16, 15},
        {{value(XPRECVTIMEOUT, -1)}, 16, 33},
        {{name(DFLTREMSYS, "A:B")}, 16, 0},
        {{flag(SYSDUMP), flag(NOSYSDUMP), value(MINSERVER, 9), value(MAXSERVER, 8)}, 16, 32},
    };
    for (const Refused &r : refused) {
        Command k(KOVA_FN_SET_SYSTEM, r.Options);
        KOVATEST_CHILD_CHECK(k.run() == QMV_CONDITION);
        if (eib()->EIBRESP != r.Resp || eib()->EIBRESP2 != r.Resp2) {
            std::fprintf(stderr, "case %u: %u/%u, not %u/%u\n", r.Options[0].Number, eib()->EIBRESP,
                         eib()->EIBRESP2, r.Resp, r.Resp2);
            return 1;
        }
        // A refused command must change nothing, even where some of its options are valid. The
        // last row shows it: NOSYSDUMP is acceptable in itself, but SysDump has to stay on because
        // the server pair fails.
        KOVATEST_CHILD_CHECK(six() == before);
    }
    KOVATEST_CHILD_CHECK(changesLogged() == logged);

    // Accepted edges, no options at all and the command words alone (a mirror's record: no table holds
    // them): the EIB is cleared; an unchanged value logs nothing.
    {
        Command k(KOVA_FN_SET_SYSTEM, {});
        KOVATEST_CHILD_CHECK(k.run() == QMV_OK && eib()->EIBRESP == 0 && eib()->EIBRESP2 == 0);
        Command words(KOVA_FN_SET_SYSTEM, {flag(SET), flag(SYSTEM)});
        KOVATEST_CHILD_CHECK(words.runBuilt() == QMV_OK && eib()->EIBRESP2 == 0);
        // Both options repeat what the record already holds, dumps on and an interval of 300, so
        // the command succeeds without a change message.
        Command same(KOVA_FN_SET_SYSTEM, {flag(SYSDUMP), value(AKP, 300)});
        KOVATEST_CHILD_CHECK(same.run() == QMV_OK && six() == before && changesLogged() == logged);
    }
    {
        // Four of the six attributes differ from their old values: the interval, the CPU limit,
        // the timeout and the dump switch. Hence exactly four more messages; the other three
        // options are accepted but log no attribute change.
        Command k(KOVA_FN_SET_SYSTEM,
                  {value(AKP, 0), value(RUNAWAY, 2700000), value(XPRECVTIMEOUT, 0), flag(NOSYSDUMP),
                   name(DFLTREMSYS, "ABCD"), value(DSALIMIT, 16777216), value(GMMLENGTH, 246)});
        KOVATEST_CHILD_CHECK(k.run() == QMV_OK);
        KOVATEST_CHILD_CHECK(record().CheckpointInterval == 0 && record().MaxTaskCPU == 2700000);
        KOVATEST_CHILD_CHECK(record().XPRecvTimeout == 0 && record().SysDump == REGRE_OFF);
        KOVATEST_CHILD_CHECK(changesLogged() == logged + 4);
        // SysDump was switched off just before. After DUMPING 184 and then DUMPING 1 it is on, so
        // the second value does not undo the first.
        Command r(KOVA_FN_SET_SYSTEM, {value(RUNAWAY, 0), value(DUMPING, 184), value(DUMPING, 1)});
        KOVATEST_CHILD_CHECK(r.run() == QMV_OK && record().MaxTaskCPU == 0 && record().SysDump == REGRE_ON);
    }
    // NEWMAXTASKS answers a valid MAXTASKS given before it, after the definition is released.
    {
        // The answers sit at positions 0, 2 and 4. The first has no MAXTASKS before it and stays
        // untouched; the third still gives 50, because the refused MAXTASKS(0) does not replace
        // the last valid value.
        Command k(KOVA_FN_SET_SYSTEM, {out(NEWMAXTASKS), value(MAXTASKS, 50), out(NEWMAXTASKS),
                                       value(MAXTASKS, 0), out(NEWMAXTASKS)});
        KOVATEST_CHILD_CHECK(k.run() == QMV_CONDITION && eib()->EIBRESP2 == 1);
        KOVATEST_CHILD_CHECK(k.untouched(0) && k.full(2) == 50 && k.full(4) == 50);
    }
    // An option the command does not have abends the task: in the decoder on a program's road; in the
    // handler on a mirror's, which releases the definition first.
    {
        Command k(KOVA_FN_SET_SYSTEM, {value(AKP, 400), value(OPREL, 1)});
        KOVATEST_CHILD_CHECK(kovatest::abends([&] { k.run(); }));
        KOVATEST_CHILD_CHECK(kovatest::abends([&] { k.runBuilt(); }));
        void *held = nullptr;
        // Taking the definition once more checks that the abended handler left no hold behind.
        // This hold is the test's own and is given back on the next line, before further SET
        // commands need the definition.
        KOVATEST_CHILD_CHECK(RegRE_GetPtrRun(&held, REGDC_DELTAMODE_CANCEL) == QMV_OK);
        KOVATEST_CHILD_CHECK(RegRE_DeltaRun(nullptr, REGDC_DELTAMODE_QUICK) == QMV_OK);
        // The interval is still the 0 stored earlier, so the valid AKP(400) that preceded the bad
        // option was not applied by either run.
        KOVATEST_CHILD_CHECK(record().CheckpointInterval == 0);
    }

    // Server limits: raising MaxServer while as many servers run as the old limit asks the application
    // manager for the difference; with fewer running it asks for none. Work waits for servers meanwhile.
    TSRCA *ts = schedtest::ts();
    ConCO_RCA *control = ConCO_Control();
    for (int i = 0; i < 6; ++i)
        KOVATEST_CHILD_CHECK(
            ConTS_ScheduleWork("CAIN", "", "", 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr) == 0);
    // The running servers are set equal to the old MaxServer of 4, so raising the limit to 6 asks
    // for 6 - 4 = 2 starts. PendingStarts is reset so that the check sees this command's request
    // alone.
    control->ServerCount = 4;
    ts->PendingStarts = 0;
    {
        const size_t changes = changesLogged();
        Command k(KOVA_FN_SET_SYSTEM, {value(MAXSERVER, 6)});
        KOVATEST_CHILD_CHECK(k.run() == QMV_OK && record().MaxServer == 6 && ts->PendingStarts == 2);
        KOVATEST_CHILD_CHECK(changesLogged() == changes + 1);
    }
    // Three servers run under a limit that is now 6, so the pool was not held back by it and
    // raising it to 8 asks for none.
    control->ServerCount = 3;
    ts->PendingStarts = 0;
    {
        Command k(KOVA_FN_SET_SYSTEM, {value(MAXSERVER, 8)});
        KOVATEST_CHILD_CHECK(k.run() == QMV_OK && record().MaxServer == 8 && ts->PendingStarts == 0);
        Command lower(KOVA_FN_SET_SYSTEM, {value(MAXSERVER, 5)});
        KOVATEST_CHILD_CHECK(lower.run() == QMV_OK && record().MaxServer == 5 && ts->PendingStarts == 0);
    }
    // Raising MinServer above the running servers asks for the difference; lowering it ends none.
    {
        // MinServer 5 with three servers running asks for 5 - 3 = 2 starts, and it is allowed
        // because MaxServer was lowered to exactly 5 above. PendingStarts is not reset before the
        // lowering, so the unchanged 2 there means that nothing was added or withdrawn.
        Command k(KOVA_FN_SET_SYSTEM, {value(MINSERVER, 5)});
        KOVATEST_CHILD_CHECK(k.run() == QMV_OK && record().MinServer == 5 && ts->PendingStarts == 2);
        Command lower(KOVA_FN_SET_SYSTEM, {value(MINSERVER, 2)});
        KOVATEST_CHILD_CHECK(lower.run() == QMV_OK && record().MinServer == 2 && ts->PendingStarts == 2);
    }

    // Without the run-time region definition SET SYSTEM cannot hold it: INVREQ 30 before any option is
    // looked at (AKP(1) would give 3), nothing logged, no server asked for. INQUIRE SYSTEM cannot copy it
    // and abends A741 without storing anything.
    KOVATEST_CHILD_CHECK(RegDC_DeleteRun(REGDC_CLASS_RE, "") == QMV_OK);
    {
        const size_t changes = changesLogged();
        ts->PendingStarts = 0;
        Command k(KOVA_FN_SET_SYSTEM, {value(AKP, 1), value(MINSERVER, 8), value(MAXSERVER, 9)});
        KOVATEST_CHILD_CHECK(k.run() == QMV_CONDITION && eib()->EIBRESP == 16 && eib()->EIBRESP2 == 30);
        KOVATEST_CHILD_CHECK(changesLogged() == changes && ts->PendingStarts == 0);
        Command i(KOVA_FN_INQUIRE_SYSTEM, {out(MAXSERVER)});
        KOVATEST_CHILD_CHECK(i.run() == QMV_ABEND && i.untouched(0));
        char code[6];
        KOVATEST_CHILD_CHECK(std::string(SupER_AbToStr(code, TasTA_MyTCA()->Perm.AbendInfo.LatestAbend)) ==
                             "A741");
    }
    return 0;
}

TEST_F(RegionHostTest, SetSystemChecksEveryValueThenChangesTheSixAttributesAndTheServerPool) {
    EXPECT_EQ(kovatest::runChild("regre_set_host"), 0);
}

// A region process that joins the host's region and answers INQUIRE SYSTEM MAXSERVER into the marks.
KOVATEST_CHILD(regre_inquirer) {
    SupOS_BlockOperatorSignals();
    // The code 2 sets a wrong argument count apart from a failed comparison; the host accepts only
    // 0.
    if (args.size() != 7) return 2;
    const uint32_t taskShared = static_cast<uint32_t>(std::stoul(args[5], nullptr, 16));
    // The address arrives as hexadecimal text and is turned back into a pointer for the join, like
    // the task shared value before it.
    void *rca = reinterpret_cast<void *>(static_cast<uintptr_t>(std::stoul(args[4], nullptr, 16)));
    KOVATEST_CHILD_CHECK(ConCO_InitialiseProcess(args[2].c_str(), args[0].c_str(), SUPPR_PROCESSTYPE_APPSERV,
                                                 args[1].c_str(), std::stoi(args[3]), nullptr, rca,
                                                 &taskShared) == 0);
    Command c(KOVA_FN_INQUIRE_SYSTEM, {out(MAXSERVER)});
    KOVATEST_CHILD_CHECK(c.run() == QMV_OK);
    // The answer travels to the host through region storage, since the exit code only says whether
    // the child's checks held.
    mark(0) = uint16_t(c.half(0));
    return 0;
}

KOVATEST_CHILD(regre_set_seen_host) {
    KOVATEST_CHILD_CHECK(startHost(hostDefinition()));
    void *block = nullptr;
    // Region storage, because the inquiring process has to write into it: 64 bytes make sixteen
    // marks, of which mark 0 is used. Clearing it rules out a leftover 7.
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(64, nullptr, KOVA_COMP_CO, &block) == 0);
    std::memset(block, 0, 64);
    ConCO_RCAptr->Perm.CWA = block;
    // The value 7 differs from the starting MaxServer of 4, so an answer of 7 in the other process
    // can only come from this SET.
    Command k(KOVA_FN_SET_SYSTEM, {value(MAXSERVER, 7)});
    KOVATEST_CHILD_CHECK(k.run() == QMV_OK);

    uint32_t serverId = 0, handle = 0, pid = 0;
    KOVATEST_CHILD_CHECK(TasLU_CreateUniqApplId(&serverId) == 0);
    // These strings own the text that argv points into, so they have to live until the process has
    // been created.
    std::string program = "kovatest-child=regre_inquirer", key = std::to_string(SUPOS_POOL_REGION),
                id = std::to_string(serverId), trace;
    char *argv[] = {program.data(), const_cast<char *>(SupPR_GetNames(SUPPR_NAME_REGION)),
                    key.data(),     id.data(),
                    nullptr,        reinterpret_cast<char *>(uintptr_t(ConCO_TaskSharedPoolBase)),
                    trace.data(),   nullptr};
    // The same executable is started again, and its first argument selects the regre_inquirer
    // child.
    KOVATEST_CHILD_CHECK(ConCO_CreateProcess("/proc/self/exe", argv, &handle, &pid) == 0);
    const drav_Time limit = {30, 0};
    uint32_t ended = 0;
    int32_t code = -1;
    // The wait has a limit, so an inquirer that hangs fails the test instead of blocking it.
    KOVATEST_CHILD_CHECK(drav_WaitForAnyChild(&limit, &ended, &code) == DRAV_OK);
    KOVATEST_CHILD_CHECK(ended == handle && code == 0 && mark(0) == 7);
    // The ended process may have left its task control area behind; if one is still found under
    // its handle, it is cleaned up before the host ends.
    if (TCA *left = TasTA_FindTCA(handle, TASTA_KEY_PEXOHANDLE)) TasTA_TerminateProcess(left, 0);
    return 0;
}

TEST_F(RegionHostTest, AnotherProcessInquiresTheMaxServerThatSetSystemStored) {
    EXPECT_EQ(kovatest::runChild("regre_set_seen_host"), 0);
}
