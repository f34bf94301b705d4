// INQUIRE SYSTEM: the region's values for a program, answered from a private copy of the run-time region
// definition (its option table says which field), the region control area and fixed answers. The copy and
// every work word live on the handler's stack, so concurrent tasks of one process never share them.
#include "base/procwords.h"
#include "pin/ca/kova_api.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/pinca.h"
#include "pin/ca/pinca_out.h"
#include "platform/toolkit/ombrix.h"
#include "reg/re/regre.h"
#include "reg/re/src/regre_ec_int.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_sysinfo.h"
#include "sup/pr/suppr_names.h"
#include "sup/pr/suppr_packed.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_tca.h"

#include <cstddef>
#include <cstring>

namespace {

using namespace regre_ec;

// RegRE_ECInquire routes on these values: OPTYPE_COMPUTED goes to answerComputed, the lower ones
// to answerField, and a row above OPTYPE_COMPUTED abends the task with 7403. A new kind of copied
// field therefore needs a number below OPTYPE_COMPUTED and its own case in answerField, or it is
// treated as text.
enum : uint32_t {
    OPTYPE_WORD = 0, // 0 and 1: a 32-bit field
    OPTYPE_FULLWORD = 1,
    OPTYPE_HALFWORD = 2,
    OPTYPE_TEXT = 3,
    OPTYPE_COMPUTED = 4,
    OPTYPE_END = 5, // REGRE_OPTYPE_END
};

// One row of IEntryMapping. RegRE_FindMapping hands out a row's index rather than the row, and
// answerField turns FieldOffset and OpType into a read of the definition copy, so both must match
// the field's real place and width.
struct Mapping {
    uint32_t OpCode;
    uint32_t FieldOffset; // in RegRE_IEntry; 0 for computed answers
    uint32_t OpType;
    uint16_t Length; // OPTYPE_TEXT only
};

#define FIELD(f) uint32_t(offsetof(RegRE_IEntry, f))

// How each option is answered; a linear search finds a row, so the order carries no meaning.
constexpr Mapping IEntryMapping[] = {
    {KOVA_OP_RELEASE, FIELD(ReleaseNum), OPTYPE_TEXT, 4},
    {KOVA_OP_OPSYS, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_OPREL, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_SYSID, FIELD(LocalSysId), OPTYPE_TEXT, 4},
    {KOVA_OP_APPLID, FIELD(RegionName), OPTYPE_TEXT, 8},
    {KOVA_OP_MAXREGIONPOOL, FIELD(MaxRegionPool), OPTYPE_FULLWORD, 0},
    {KOVA_OP_MAXTASKSHPOOL, FIELD(MaxTSHPool), OPTYPE_FULLWORD, 0},
    {KOVA_OP_REGIONTHRESH, FIELD(RegionPoolThreshold), OPTYPE_HALFWORD, 0},
    {KOVA_OP_TASKSHTHRESH, FIELD(TaskShPoolThreshold), OPTYPE_HALFWORD, 0},
    {KOVA_OP_INTROINTVL, FIELD(IntrospectInterval), OPTYPE_HALFWORD, 0},
    {KOVA_OP_DATEFORM, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_AKP, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_LOCALE, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_MINSERVER, FIELD(MinServer), OPTYPE_HALFWORD, 0},
    {KOVA_OP_MAXSERVER, FIELD(MaxServer), OPTYPE_HALFWORD, 0},
    {KOVA_OP_NAMESVC, FIELD(NameService), OPTYPE_WORD, 0},
    {KOVA_OP_AUTHSVC, FIELD(AuthService), OPTYPE_WORD, 0},
    {KOVA_OP_CDSASIZE, FIELD(MaxRegionPool), OPTYPE_FULLWORD, 0},
    {KOVA_OP_KOVASTATUS, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_KOVASYS, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_CMDPROTECT, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_DFLTREMSYS, FIELD(LocalSysId), OPTYPE_TEXT, 4},
    {KOVA_OP_DFLTUSER, FIELD(DefaultUserId), OPTYPE_TEXT, 8},
    {KOVA_OP_DSALIMIT, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_DTRPROGRAM, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_DUMPING, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_ECDSASIZE, FIELD(MaxTSHPool), OPTYPE_FULLWORD, 0},
    {KOVA_OP_EDSALIMIT, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_ERDSASIZE, FIELD(MaxTSHPool), OPTYPE_FULLWORD, 0},
    {KOVA_OP_ESDSASIZE, FIELD(MaxTSHPool), OPTYPE_FULLWORD, 0},
    {KOVA_OP_EUDSASIZE, FIELD(MaxTSHPool), OPTYPE_FULLWORD, 0},
    {KOVA_OP_GMMTEXT, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_GMMLENGTH, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_GMMTRANID, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_INITSTATUS, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_JOBNAME, FIELD(RegionName), OPTYPE_TEXT, 8},
    {KOVA_OP_MAXTASKS, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_MROBATCH, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_PROGAUTOCTLG, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_PROGAUTOEXIT, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_PROGAUTOINST, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_PRTYAGING, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_RDSASIZE, FIELD(MaxRegionPool), OPTYPE_FULLWORD, 0},
    {KOVA_OP_REENTPROTECT, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_RUNAWAY, FIELD(MaxTaskCPU), OPTYPE_FULLWORD, 0},
    {KOVA_OP_SCANDELAY, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_SDSASIZE, FIELD(MaxTSHPool), OPTYPE_FULLWORD, 0},
    {KOVA_OP_SDTRAN, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_SECURITYMGR, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_SHUTSTATUS, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_SOSSTATUS, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_STARTUP, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_STARTUPDATE, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_STOREPROTECT, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_TIME, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_TRANISOLATE, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_UDSASIZE, FIELD(MaxTSHPool), OPTYPE_FULLWORD, 0},
    {KOVA_OP_XRFSTATUS, 0, OPTYPE_COMPUTED, 0},
    {KOVA_OP_XPRECVTIMEOUT, FIELD(XPRecvTimeout), OPTYPE_FULLWORD, 0},
    {0, 0, OPTYPE_END, 0},
};
// The count includes the end row that stops the search in RegRE_FindMapping, so adding or removing
// an option means changing the number here as well.
static_assert(sizeof IEntryMapping / sizeof IEntryMapping[0] == 60, "59 options and the end row");

#undef FIELD

using pinca_out::full;
using pinca_out::half;
using pinca_out::text;

// A field of the region definition that need not end within its length, as a terminated text.
struct FieldText {
    // All 33 bytes start as NUL and the constructor adds no terminator of its own, so a length of
    // at most 32 keeps the text terminated. The longest field in the table is 8.
    char s[33] = {};
    // strnlen stops at the first NUL or at length, whichever comes first, so a field filled to its
    // last byte is never read past its end.
    FieldText(const char *from, size_t length) { std::memcpy(s, from, strnlen(from, length)); }
};

// Returns a reference into the shared control area, not a copy. Unlike the definition copy, what
// is read through it can differ between two options of the same command.
const RCA_Perm &perm() {
    return ConCO_RCAptr->Perm;
}

// OPREL: the first digits of the system's major and minor version numbers.
uint16_t operatingSystemLevel() {
    SupOS_utsname names;
    // The process-wide mutex covers only the uname call and is given back before rc is tested, so
    // the abend path does not leave it locked.
    drav_MutexLock(drav_globalMutex());
    const int32_t rc = SupOS_uname(&names);
    drav_MutexUnlock(drav_globalMutex());
    if (rc != 0) SUPER_ABEND_TASK("rc == 0", Component, 7411, "uname system call failure");
    // Looks at one character only and gives 0 for anything but a digit. Version "7" and release
    // "2" give 7 * 10 + 2 = 72.
    auto digit = [](const char *t) { return t[0] >= '0' && t[0] <= '9' ? t[0] - '0' : 0; };
    return uint16_t(digit(names.version) * 10 + digit(names.release));
}

// MAXTASKS: any class without a limit makes it 999, otherwise the sum of both arrays.
uint32_t maxTasks(const RegRE_IEntry &def) {
    uint32_t result = 0;
    for (int i = 0; i < 10; ++i) {
        // The first zero limit ends the loop and drops the sum so far. With ten classes of 10
        // tasks and a limit of 5 each, the result is 150; with one of those limits at 0 it is 999.
        if (def.ClassMaxTaskLim[i] == 0) return 999;
        result += def.ClassMaxTasks[i] + def.ClassMaxTaskLim[i];
    }
    return result;
}

// STARTUPDATE: 0, a century digit 1, the year's two digits and the day of the year, packed, from the
// start-up stamp (the region name in 8 bytes, NUL-padded, then "%y%m%d%H%M%S").
void startupDate(uint8_t out[4]) {
    // Days before each month in a year without a leap day, indexed by month - 1; the leap day is
    // added separately below.
    static constexpr uint16_t DaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const char *stamp = perm().RegionInstanceName;
    // Start-up copies the name's whole 8 bytes: a shorter name is padded, and the time follows the padding.
    constexpr size_t skip = 8;
    // Reads two digits at an offset counted from the start of the time part. A position past the
    // end of the name or a character that is not a digit gives 0, so a damaged stamp yields zeros
    // instead of a read out of bounds.
    auto pair = [&](size_t at) -> int32_t {
        const size_t i = skip + at;
        if (i + 1 >= sizeof perm().RegionInstanceName) return 0;
        const char a = stamp[i], b = stamp[i + 1];
        return a >= '0' && a <= '9' && b >= '0' && b <= '9' ? (a - '0') * 10 + (b - '0') : 0;
    };
    const int32_t year = pair(0), month = pair(2), day = pair(4);
    // The range test on month protects the table index, since pair can return 0 or a number above
    // 12.
    int32_t dayOfYear = (month >= 1 && month <= 12 ? DaysBefore[month - 1] : 0) + day;
    // Division by 4 is enough for two-digit years of the 2000s, as 2000 itself was a leap year.
    // For 1 March of year 24 this gives 59 + 1 + 1 = 61.
    if (year % 4 == 0 && month > 2) ++dayOfYear;
    uint8_t y[4] = {}, d[4] = {};
    // SupPR_IntToPacked takes the length by address, so it is set to 4 again before the second
    // call.
    int32_t length = 4;
    SupPR_IntToPacked(year, &length, y);
    length = 4;
    SupPR_IntToPacked(dayOfYear, &length, d);
    // The year's last two digits sit in the nibbles 5 and 6 of its packed form, the day's three in 4 to 6.
    out[0] = 0x01;
    // The two year digits straddle a byte boundary in the packed form and are joined here: year 24
    // is packed as 00 00 02 4s, s being the sign nibble, and becomes 24. With day 61 the whole
    // answer is 01 24 06 1s.
    out[1] = uint8_t((y[2] & 0x0F) << 4 | y[3] >> 4);
    out[2] = d[2];
    out[3] = d[3];
}

const char *dateForm(uint32_t form) {
    // The 8-character forms are answered in their 6-character order: the area is 6 characters long.
    static constexpr const char *Forms[] = {"YYMMDD", "DDMMYY", "MMDDYY", "YYMMDD", "DDMMYY", "MMDDYY"};
    // An unknown form gives a null pointer, which the caller must test before using it as text.
    return form < 6 ? Forms[form] : nullptr;
}

void answerField(const PincaOptions *o, const Mapping &m, void *area, const RegRE_IEntry &def) {
    // The offset is applied to the private copy, so the value belongs to the same snapshot as the
    // other fields answered by this command.
    const char *field = reinterpret_cast<const char *>(&def) + m.FieldOffset;
    switch (m.OpType) {
    case OPTYPE_WORD:
    case OPTYPE_FULLWORD: {
        uint32_t v;
        // memcpy reads the bytes without assuming the field's type or alignment, as only its
        // offset is known here.
        std::memcpy(&v, field, 4);
        full(area, v);
        break;
    }
    case OPTYPE_HALFWORD: {
        uint16_t v;
        std::memcpy(&v, field, 2);
        half(area, v);
        break;
    }
    default:
        // The temporary FieldText lives until the end of this full expression, so its text stays
        // valid while text() runs.
        text(o, area, FieldText(field, m.Length).s, m.Length);
        break;
    }
}

// Chooses by option number, not by table row. A computed row added to IEntryMapping without a case
// here reaches the default and leaves the program's area untouched. The region state is read once,
// at entry.
void answerComputed(const PincaOptions *o, uint32_t op, void *area, const RegRE_IEntry &def) {
    const uint32_t state = perm().RegionState;
    switch (op) {
    case KOVA_OP_OPSYS:
    case KOVA_OP_KOVASYS:
        text(o, area, "N", 1);
        break;
    case KOVA_OP_OPREL:
        half(area, operatingSystemLevel());
        break;
    case KOVA_OP_DATEFORM:
        // A DateForm of 6 or more stores nothing.
        if (const char *form = dateForm(def.DateForm)) text(o, area, form, 6);
        break;
    case KOVA_OP_AKP:
        full(area, def.CheckpointInterval);
        break;
    case KOVA_OP_LOCALE: {
        const char *locale = perm().RegionLocale.get();
        text(o, area, locale != nullptr ? locale : "", 32);
        break;
    }
    case KOVA_OP_KOVASTATUS:
        // A state outside those tested leaves the area unchanged. A second shutdown is grouped
        // with the immediate one here, but with the normal one under SHUTSTATUS.
        if (state == CONCO_STATE_STARTING)
            full(area, 180);
        else if (state == CONCO_STATE_RUNNING)
            full(area, 181);
        else if (state == CONCO_STATE_NORMAL_SHUTDOWN)
            full(area, 182);
        else if (state == CONCO_STATE_IMMEDIATE_SHUTDOWN || state == CONCO_STATE_SECOND_SHUTDOWN)
            full(area, 183);
        break;
    case KOVA_OP_CMDPROTECT:
        full(area, 674);
        break;
    case KOVA_OP_DSALIMIT:
        full(area, def.MaxRegionPool);
        break;
    case KOVA_OP_DTRPROGRAM:
        text(o, area, TasPR_GLUEName(SLOT_DTR), 8);
        break;
    case KOVA_OP_DUMPING:
        // SET SYSTEM accepts the same two numbers for DUMPING, so a program can save this answer
        // and set it back later.
        full(area, def.SysDump == REGRE_ON ? 184 : 185);
        break;
    case KOVA_OP_EDSALIMIT:
        // With the default record this is 32 MB + 16 MB, that is 50331648.
        full(area, def.MaxRegionPool + def.MaxTSHPool);
        break;
    case KOVA_OP_GMMTEXT:
        break; // the area stays as it is
    case KOVA_OP_GMMLENGTH:
        half(area, 0);
        break;
    case KOVA_OP_GMMTRANID:
        text(o, area, "", 4);
        break;
    case KOVA_OP_INITSTATUS:
        // 625 needs both signs of an unfinished start: the state still starting and
        // StartupComplete still 0.
        full(area, perm().StartupComplete != 0 || state != CONCO_STATE_STARTING ? 628 : 625);
        break;
    case KOVA_OP_MAXTASKS:
        full(area, maxTasks(def));
        break;
    case KOVA_OP_MROBATCH:
    case KOVA_OP_PRTYAGING:
    case KOVA_OP_SCANDELAY:
    case KOVA_OP_TIME:
        // SET SYSTEM checks the range of these four options but stores none of them, so the answer
        // stays 0 after a successful SET.
        full(area, 0);
        break;
    case KOVA_OP_PROGAUTOCTLG:
        full(area, 634);
        break;
    case KOVA_OP_PROGAUTOEXIT:
        text(o, area, TasPR_GLUEName(SLOT_AUTOINSTALL), 8);
        break;
    case KOVA_OP_PROGAUTOINST:
        // The status lives in the user-exit table, not in the region definition. SET SYSTEM
        // switches it there at once, writing 1 for 630 and 0 for 631.
        full(area, TasPR_GLUEStatus(SLOT_AUTOINSTALL) == 1 ? 630 : 631);
        break;
    case KOVA_OP_REENTPROTECT:
        full(area, 681);
        break;
    case KOVA_OP_SDTRAN:
        text(o, area, "CROW", 4);
        break;
    case KOVA_OP_SECURITYMGR:
        // An ESMLoad that is neither on nor off leaves the area unchanged.
        if (def.ESMLoad == REGRE_ON)
            full(area, 194);
        else if (def.ESMLoad == REGRE_OFF)
            full(area, 195);
        break;
    case KOVA_OP_SHUTSTATUS:
        full(area, state == CONCO_STATE_IMMEDIATE_SHUTDOWN                                        ? 288
                   : state == CONCO_STATE_NORMAL_SHUTDOWN || state == CONCO_STATE_SECOND_SHUTDOWN ? 623
                                                                                                  : 1);
        break;
    case KOVA_OP_SOSSTATUS:
        full(area, StoRE_IsSOS() != 0 ? 668 : 669);
        break;
    case KOVA_OP_STARTUP:
        // Every start type other than cold and auto is answered as 268.
        full(area, def.StartType == REGRE_START_COLD ? 266 : def.StartType == REGRE_START_AUTO ? 267 : 268);
        break;
    case KOVA_OP_STARTUPDATE:
        // startupDate writes four bytes straight through the pointer, so the null test has to be
        // made here.
        if (area != nullptr) startupDate(static_cast<uint8_t *>(area));
        break;
    case KOVA_OP_STOREPROTECT:
        full(area, def.SafetyLevel == REGRE_SAFETY_NONE ? 378 : 181);
        break;
    case KOVA_OP_TRANISOLATE:
        full(area, 181);
        break;
    case KOVA_OP_XRFSTATUS:
        full(area, 1);
        break;
    default:
        break;
    }
}

} // namespace

// Gives the index of the option's row in IEntryMapping; an option that has none abends the task
// with 7401.
KOVA_EXPORT int32_t RegRE_FindMapping(uint32_t OpCode) {
    INFTR_ENTRY(Component, "(OpCode %d)", int(OpCode));
    int32_t index = 0;
    // The row type is tested before the number, so the search stops at the end row even for an
    // OpCode of 0, which is also the number that row carries.
    while (IEntryMapping[index].OpType != OPTYPE_END && IEntryMapping[index].OpCode != OpCode)
        ++index;
    if (IEntryMapping[index].OpType == OPTYPE_END)
        SUPER_ABEND_TASK("IEntryMapping[Index].OpType != REGRE_OPTYPE_END", Component, 7401,
                         "Invalid pinca option <%d> for Inquiring region", int(OpCode));
    INFTR_EXIT_VALUE(index, 0);
    return index;
}

// Turns a return code of the definition store into one for the command: OK passes through, a
// missing entry becomes an abend, and every other code becomes a condition. It raises no condition
// itself.
KOVA_EXPORT uint32_t RegRE_MapErrors(TCA_Task *, uint32_t Code) {
    INFTR_ENTRY(Component, "(error code %d)", int(Code));
    if (Code == QMV_OK) INFTR_RETURN_RC(QMV_OK);
    if (Code == REGRE_WENTRY_NOTFOUND) {
        // The abend code is stored before QMV_ABEND is returned, so it is already in place when
        // the caller acts on that result.
        SupER_StoreAbend(SupER_StrToAb("A741", 0));
        INFTR_RETURN_RC(QMV_ABEND);
    }
    INFTR_RETURN_RC(QMV_CONDITION);
}

// Works in three passes: find and check the row of each option, answer the copied fields, then the
// computed ones. Because the first pass finishes before any area is written, an invalid option
// abends with the program's areas still as they were. ListCount must not exceed PINCA_AGMAX, the
// size of rows.
KOVA_EXPORT uint32_t RegRE_ECInquire(PincaOptions *Options) {
    INFTR_ENTRY(Component, "(#Aggregate = %hd)", Options->ListCount);
    RegRE_IEntry def;
    const uint32_t rc = RegRE_GetRun(&def);
    if (rc != QMV_OK) INFTR_RETURN_RC(RegRE_MapErrors(&TasTA_MyTCA()->Task, rc));

    // The copied fields are answered first, from the last option to the first, then the computed ones in
    // order. rows: each option's row of the table, -1 for the command word.
    int32_t rows[PINCA_AGMAX];
    for (int16_t i = 0; i < Options->ListCount; ++i) {
        const uint32_t op = Options->ArgList[i].Number;
        rows[i] = -1;
        // The command word has no row in the table; looking it up would abend the task. Its -1
        // makes both answering passes skip it.
        if (op == KOVA_OP_SYSTEM) continue;
        if (op == KOVA_OP_START || op == KOVA_OP_NEXT || op == KOVA_OP_END)
            SUPER_ABEND_TASK("!(op == KOVA_OP_START || op == KOVA_OP_NEXT || op == KOVA_OP_END)", Component,
                             7402, "Cannot browse RegRE");
        rows[i] = RegRE_FindMapping(op);
        if (IEntryMapping[rows[i]].OpType > OPTYPE_COMPUTED)
            SUPER_ABEND_TASK("IEntryMapping[rows[i]].OpType <= OPTYPE_COMPUTED", Component, 7403,
                             "Unknown/unexpected value in OpType");
    }
    // The order shows when options share an area: among copied fields the one listed first is
    // stored last and stands. The signed index lets the loop end at -1, and an empty list skips it
    // entirely.
    for (int16_t i = int16_t(Options->ListCount - 1); i >= 0; --i)
        if (rows[i] >= 0 && IEntryMapping[rows[i]].OpType != OPTYPE_COMPUTED)
            answerField(Options, IEntryMapping[rows[i]], Options->ArgList[i].Area, def);
    // Runs after the copied fields, so a computed answer replaces a copied one in a shared area,
    // and among computed answers the last listed stands.
    for (int16_t i = 0; i < Options->ListCount; ++i)
        if (rows[i] >= 0 && IEntryMapping[rows[i]].OpType == OPTYPE_COMPUTED)
            answerComputed(Options, Options->ArgList[i].Number, Options->ArgList[i].Area, def);
    INFTR_RETURN_RC(QMV_OK);
}
