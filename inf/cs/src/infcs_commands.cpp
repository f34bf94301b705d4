// SET, INQUIRE, PERFORM and COLLECT STATISTICS: the settings, a production to the statistics file on request,
// and one category's statistics in a buffer for the program.
#include "inf/cs/src/infcs_int.h"

#include "inf/st/infst.h"
#include "kon/ti/conti.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "pin/ca/pinca_out.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_packed.h"
#include "tas/ta/tasta_cmd.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace infcs;
using pinca_out::full;

// The CVDA values are what programs pass and receive for RECORDING. The two CONTI values are
// results of ConTI_CancelRun that reschedule tells apart.
enum : uint32_t {
    CVDA_ON = 201,
    CVDA_OFF = 200,
    CVDA_UNCHANGED = 1,
    CONTI_NO_INTERNAL_START = 0x3A0000Fu,
    CONTI_START_UNDER_WAY = 0x3A00012u,
    BIT_NAME_GIVEN = 18, // COLLECT: the optional name of PROGRAM or TDQUEUE was given
};

// Packs the time as the decimal number hhmmss: 12:34:05 becomes 123405, which fits the seven
// digits of a four-byte packed field. A null area is skipped.
void packed(void *area, const InfCS_Time &t) {
    if (area == nullptr) return;
    int32_t length = 4;
    SupPR_IntToPacked(int32_t(t.Hours * 10000 + t.Minutes * 100 + t.Seconds), &length,
                      static_cast<uint8_t *>(area));
}

// Does not return, so a caller that holds the control area's mutex must release it first, as
// InfCS_Inquire does.
[[noreturn]] void badOpcode(uint32_t op, uint32_t msn) {
    SUPER_ABEND_TASK("op is an option of the command", COMPONENT, msn,
                     "Invalid Opcode passed (%#x) passed in by router", unsigned(op));
    __builtin_unreachable();
}

// The option bits of PERFORM STATISTICS RECORD and their categories (category k is bit k - 1).
struct PerformRow {
    // Bit is a bit number for isSet, while Categories is a ready mask, which may name more than
    // one category.
    uint32_t Bit, Categories;
};
// InfCS_Perform adds up the rows whose options are given: FILE with STORAGE gives 0x2 | 0x180 =
// 0x182. The order of the rows does not matter here.
constexpr PerformRow PERFORM_ROWS[] = {
    {KOVA_BIT_PERFORM_STATISTICS_RECORD_FILE, 1u << 1},
    {KOVA_BIT_PERFORM_STATISTICS_RECORD_DUMP, 1u << 0},
    {KOVA_BIT_PERFORM_STATISTICS_RECORD_INTERSYSTEM, 1u << 2},
    {KOVA_BIT_PERFORM_STATISTICS_RECORD_JOURNAL, 1u << 3},
    {KOVA_BIT_PERFORM_STATISTICS_RECORD_PROGRAM, 1u << 5},
    {KOVA_BIT_PERFORM_STATISTICS_RECORD_RUNTIMEDB, 1u << 6},
    {KOVA_BIT_PERFORM_STATISTICS_RECORD_STORAGE, 1u << 7 | 1u << 8},
    {KOVA_BIT_PERFORM_STATISTICS_RECORD_TASK, 1u << 9},
    {KOVA_BIT_PERFORM_STATISTICS_RECORD_TDQUEUE, 1u << 11},
    {KOVA_BIT_PERFORM_STATISTICS_RECORD_TERMINAL, 1u << 10},
    {KOVA_BIT_PERFORM_STATISTICS_RECORD_TRANSACTION, 1u << 12},
    {KOVA_BIT_PERFORM_STATISTICS_RECORD_TSQUEUE, 1u << 13},
    {KOVA_BIT_PERFORM_STATISTICS_RECORD_UNITOFWORK, 1u << 4},
};

// The category options of COLLECT STATISTICS in the order they are looked for, with the resource name each
// takes: required, optional (given with BIT_NAME_GIVEN) or none.
enum NameRule { NO_NAME, REQUIRED, OPTIONAL };
// Unlike PerformRow, one row serves a whole command: InfCS_Collect takes the first whose bit is
// set.
struct CollectRow {
    uint32_t Bit, Categories;
    NameRule Rule;
    // Read only when a name is used, so the 0 in rows without a name does not point at a real
    // field.
    size_t Field; // offset of the name in PincaValues
};
// An OPTIONAL row gives one resource's details when the name was given and a summary otherwise; a
// REQUIRED row takes its name without testing BIT_NAME_GIVEN.
const CollectRow COLLECT_ROWS[] = {
    {KOVA_BIT_COLLECT_STATISTICS_FILE, 1u << 1, REQUIRED, offsetof(PincaValues, FILE)},
    {KOVA_BIT_COLLECT_STATISTICS_DUMP, 1u << 0, NO_NAME, 0},
    {KOVA_BIT_COLLECT_STATISTICS_INTERSYSTEM, 1u << 2, REQUIRED, offsetof(PincaValues, SYSID)},
    {KOVA_BIT_COLLECT_STATISTICS_JOURNAL, 1u << 3, NO_NAME, 0},
    {KOVA_BIT_COLLECT_STATISTICS_PROGRAM, 1u << 5, OPTIONAL, offsetof(PincaValues, PROGRAM)},
    {KOVA_BIT_COLLECT_STATISTICS_RUNTIMEDB, 1u << 6, NO_NAME, 0},
    {KOVA_BIT_COLLECT_STATISTICS_TASK, 1u << 9, NO_NAME, 0},
    {KOVA_BIT_COLLECT_STATISTICS_TDQUEUE, 1u << 11, OPTIONAL, offsetof(PincaValues, TDQUEUE)},
    {KOVA_BIT_COLLECT_STATISTICS_TERMINAL, 1u << 10, REQUIRED, offsetof(PincaValues, TERMINAL)},
    {KOVA_BIT_COLLECT_STATISTICS_TRANSACTION, 1u << 12, REQUIRED, offsetof(PincaValues, TRANSID)},
    {KOVA_BIT_COLLECT_STATISTICS_TSQUEUE, 1u << 13, NO_NAME, 0},
    {KOVA_BIT_COLLECT_STATISTICS_UNITOFWORK, 1u << 4, NO_NAME, 0},
    {KOVA_BIT_COLLECT_STATISTICS_STORAGE, 1u << 7 | 1u << 8, NO_NAME, 0},
};

// bit is a position from 0 to 31, not a mask; a larger one would make the shift undefined.
bool isSet(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask & (1u << bit)) != 0;
}

// SET's step under the mutex: the next run for the settings it leaves, the pending CAUT replaced when that
// run moved. QMV_OK or QMV_ABEND.
uint32_t reschedule(InfCS_Control &c, const InfCS_Time &eod, const InfCS_Time &iv, bool intervalGiven,
                    uint32_t *isEod) {
    uint32_t next = 0;
    // delay belongs to the time computed here. When the next line puts the pending time back, the
    // comparison after it returns, so delay is never used with a different time.
    const uint32_t delay = InfCS_NextRun(timeOfDay(), seconds(eod), seconds(iv), &next, isEod);
    // An interval run keeps its time unless the interval changed or an end-of-day run was pending.
    if (*isEod == 0 && !intervalGiven && c.NextIsEndOfDay == 0) next = seconds(c.Next);
    // The pending start stays as it is, but *isEod is already set and InfCS_Set stores it, since
    // the run at the same time may now be of the other kind.
    if (next == seconds(c.Next)) return QMV_OK;
    const uint32_t cancelled = ConTI_CancelRun("CAUT");
    // This start can no longer be taken back. Skip makes that CAUT run clear the flag and return
    // without producing or rescheduling, so only the run requested below carries the schedule on.
    if (cancelled == CONTI_START_UNDER_WAY)
        c.Skip = 1;
    else if (cancelled == CONTI_NO_INTERNAL_START)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV053015I, 20);
    else if (cancelled == QMV_ABEND)
        return QMV_ABEND;
    else if (cancelled != QMV_OK)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV053001W, 21);
    c.Next = timeOf(next);
    return requestCAUT(delay) == QMV_ABEND ? QMV_ABEND : QMV_OK;
}

} // namespace

// Works in three steps: collect the options, validate them, then change the control area under its
// mutex. A value refused in the first two steps therefore leaves the settings untouched and needs
// no unlock.
KOVA_EXPORT uint32_t InfCS_Set(PincaOptions *Options) {
    InfCS_Group groups[2] = {}; // end of day, interval
    // -1 means that recording is to stay as it is; CVDA_UNCHANGED does not alter it.
    int32_t recording = -1;
    for (int16_t i = 0; i < Options->ListCount; ++i) {
        const PinCA_ArgEntry &e = Options->ArgList[i];
        const uint32_t op = e.Number;
        // This relies on the option numbers: the interval options must be numbered from
        // KOVA_OP_INTERVAL up and the end-of-day options below it. For RECORDING the group is
        // picked but not used.
        InfCS_Group &g = groups[op >= KOVA_OP_INTERVAL ? 1 : 0];
        const int32_t value = int32_t(uint32_t(e.Value));
        switch (op) {
        case KOVA_OP_ENDOFDAY:
        case KOVA_OP_INTERVAL:
            g.Flags |= INFCS_GIVEN_PACKED;
            // The packed form is kept as bytes and not converted here; InfCS_ScanOptions gets it
            // together with the flag that says it was given.
            std::memcpy(g.Packed, &e.Value, sizeof g.Packed);
            break;
        case KOVA_OP_ENDOFDAYHRS:
        case KOVA_OP_INTERVALHRS:
            g.Flags |= INFCS_GIVEN_HOURS;
            g.Hours = value;
            break;
        case KOVA_OP_ENDOFDAYMINS:
        case KOVA_OP_INTERVALMINS:
            g.Flags |= INFCS_GIVEN_MINUTES;
            g.Minutes = value;
            break;
        case KOVA_OP_ENDOFDAYSECS:
        case KOVA_OP_INTERVALSECS:
            g.Flags |= INFCS_GIVEN_SECONDS;
            g.Seconds = value;
            break;
        case KOVA_OP_RECORDING:
            if (value == int32_t(CVDA_ON) || value == int32_t(CVDA_OFF))
                recording = value == int32_t(CVDA_ON) ? 1 : 0;
            else if (value != int32_t(CVDA_UNCHANGED))
                return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 3);
            break;
        default:
            badOpcode(op, 22);
        }
    }
    InfCS_Control &c = area(61);
    InfCS_Time eod = c.EndOfDay, iv = c.Interval;
    const bool eodGiven = groups[0].Flags != 0, ivGiven = groups[1].Flags != 0;
    // The end of day is tested first, so when both times are invalid the program sees EIBRESP2 2,
    // not 1.
    if (eodGiven && !InfCS_ScanOptions(&groups[0], 0, &eod)) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 2);
    if (ivGiven && !InfCS_ScanOptions(&groups[1], 1, &iv)) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 1);
    SupPR_MutexLockFP(&c.Mutex);
    // Settings that were not given are read again under the mutex, because another SET may have
    // stored new ones after the copies above were made.
    if (!eodGiven) eod = c.EndOfDay;
    if (!ivGiven) iv = c.Interval;
    uint32_t isEod = 0;
    // Done before any setting is stored, so that an abend leaves the recording flag, the interval
    // and the end of day as they were. It also needs the old NextIsEndOfDay, which is replaced
    // only further down.
    if (reschedule(c, eod, iv, ivGiven, &isEod) == QMV_ABEND) {
        SupPR_MutexUnlockFP(&c.Mutex);
        return QMV_ABEND;
    }
    if (recording >= 0) {
        c.Recording = uint32_t(recording);
        SupER_Log(SUPER_CONSOLE, recording ? kova::msg::QMV053013I : kova::msg::QMV053014I, 23);
    }
    if (ivGiven) {
        c.Interval = iv;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV053004I, 24, int(iv.Hours), int(iv.Minutes), int(iv.Seconds));
    }
    if (eodGiven) {
        c.EndOfDay = eod;
        // CAUT makes its run an end-of-day run when the end of day lies after LastRun and not
        // after now. With a last run at 09:00 and an end of day set to 12:00 at 14:00, a run at
        // 15:00 would take 12:00 as just passed; moving LastRun to 14:00 prevents that.
        c.LastRun = timeOf(timeOfDay());
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV053005I, 25, int(eod.Hours), int(eod.Minutes),
                  int(eod.Seconds));
    }
    c.NextIsEndOfDay = isEod;
    // Called with the mutex still held, so that no other SET can change the fields meanwhile.
    save(c);
    SupPR_MutexUnlockFP(&c.Mutex);
    return QMV_OK;
}

// The mutex is held over the whole list, so hours, minutes and seconds asked for together belong
// to the same setting.
KOVA_EXPORT uint32_t InfCS_Inquire(PincaOptions *Options) {
    InfCS_Control &c = area(62);
    SupPR_MutexLockFP(&c.Mutex);
    for (int16_t i = 0; i < Options->ListCount; ++i) {
        const PinCA_ArgEntry &e = Options->ArgList[i];
        switch (e.Number) {
        case KOVA_OP_ENDOFDAY:
            packed(e.Area, c.EndOfDay);
            break;
        case KOVA_OP_ENDOFDAYHRS:
            full(e.Area, c.EndOfDay.Hours);
            break;
        case KOVA_OP_ENDOFDAYMINS:
            full(e.Area, c.EndOfDay.Minutes);
            break;
        case KOVA_OP_ENDOFDAYSECS:
            full(e.Area, c.EndOfDay.Seconds);
            break;
        case KOVA_OP_INTERVAL:
            packed(e.Area, c.Interval);
            break;
        case KOVA_OP_INTERVALHRS:
            full(e.Area, c.Interval.Hours);
            break;
        case KOVA_OP_INTERVALMINS:
            full(e.Area, c.Interval.Minutes);
            break;
        case KOVA_OP_INTERVALSECS:
            full(e.Area, c.Interval.Seconds);
            break;
        case KOVA_OP_NEXTTIME:
            // The time of the pending CAUT run, whether that is an interval or an end-of-day run.
            packed(e.Area, c.Next);
            break;
        case KOVA_OP_NEXTTIMEHRS:
            full(e.Area, c.Next.Hours);
            break;
        case KOVA_OP_NEXTTIMEMINS:
            full(e.Area, c.Next.Minutes);
            break;
        case KOVA_OP_NEXTTIMESECS:
            full(e.Area, c.Next.Seconds);
            break;
        case KOVA_OP_RECORDING:
            // Any value but 0 counts as on.
            full(e.Area, c.Recording ? CVDA_ON : CVDA_OFF);
            break;
        default:
            // The abend does not come back here, so without this unlock the mutex would stay held.
            SupPR_MutexUnlockFP(&c.Mutex);
            badOpcode(e.Number, 26);
        }
    }
    SupPR_MutexUnlockFP(&c.Mutex);
    return QMV_OK;
}

KOVA_EXPORT uint32_t InfCS_Perform(PincaOptions *Options) {
    SUPER_ASSERT(Options->Function == KOVA_FN_PERFORM_STATISTICS_RECORD, COMPONENT, 27, "A57A",
                 SUPER_HALT_TASK, "Translator passed an invalid options structure");
    uint32_t categories = 0, outputType = INFST_OUTPUTTYPE_REQUESTED, kind = INFST_KIND_REQUESTED;
    if (isSet(Options, KOVA_BIT_PERFORM_STATISTICS_RECORD_ALL)) {
        categories = INFST_ALL_CATEGORIES;
        // RESETNOW is looked at only together with ALL; with single categories it has no effect.
        if (isSet(Options, KOVA_BIT_PERFORM_STATISTICS_RECORD_RESETNOW)) {
            InfCS_Control &c = area(63);
            SupPR_MutexLockFP(&c.Mutex);
            c.LastReset = timeOf(timeOfDay());
            SupPR_MutexUnlockFP(&c.Mutex);
            // The output type CAUT uses for its own productions; the kind still marks this one as
            // requested.
            outputType = INFST_OUTPUTTYPE_INTERVAL;
            kind = INFST_KIND_REQUESTED_RESET;
        }
    } else {
        for (const PerformRow &r : PERFORM_ROWS)
            if (isSet(Options, r.Bit)) categories |= r.Categories;
    }
    if (categories == 0) return QMV_OK;
    InfST_Destination d{INFST_DEST_FILE, statFile(), nullptr};
    // A failed production is logged to CSMT and the command still ends normally, so the program
    // gets no condition for it.
    if (InfST_ProduceStats(categories, INFST_FORMAT_ALL_DETAILS, nullptr, outputType, kind, &d) != QMV_OK)
        SupER_Log(SUPER_CSMT, kova::msg::QMV053011E, 28);
    return QMV_OK;
}

KOVA_EXPORT uint32_t InfCS_Collect(PincaOptions *Options) {
    SUPER_ASSERT(Options->Function == KOVA_FN_COLLECT_STATISTICS &&
                     isSet(Options, KOVA_BIT_COLLECT_STATISTICS_SET),
                 COMPONENT, 29, "A57A", SUPER_HALT_TASK, "Translator passed an invalid options structure");
    PincaValues &v = Options->Values;
    InfCS_Control &c = area(64);
    SupPR_MutexLockFP(&c.Mutex);
    // Copied under the mutex, which is then released so that it is not held while the statistics
    // are produced.
    const InfCS_Time reset = c.LastReset;
    SupPR_MutexUnlockFP(&c.Mutex);
    // The last-reset values are filled in before the category and name are examined, so a program
    // that gets NOTFND below has received them all the same.
    if (isSet(Options, KOVA_BIT_COLLECT_STATISTICS_LASTRESET)) packed(v.LASTRESET.Ptr, reset);
    if (isSet(Options, KOVA_BIT_COLLECT_STATISTICS_LASTRESETHRS)) full(v.LASTRESETHRS.Ptr, reset.Hours);
    if (isSet(Options, KOVA_BIT_COLLECT_STATISTICS_LASTRESETMIN)) full(v.LASTRESETMIN.Ptr, reset.Minutes);
    if (isSet(Options, KOVA_BIT_COLLECT_STATISTICS_LASTRESETSEC)) full(v.LASTRESETSEC.Ptr, reset.Seconds);
    const CollectRow *row = nullptr;
    // Once a row is found the null test passes over the rest, so the table's order decides if
    // several category bits are set.
    for (const CollectRow &r : COLLECT_ROWS)
        if (row == nullptr && isSet(Options, r.Bit)) row = &r;
    SUPER_ASSERT(row != nullptr, COMPONENT, 30, "A57A", SUPER_HALT_TASK,
                 "(Category != (InfST_CategoryBitMap_t)0)");
    const char *key = nullptr;
    uint32_t format = INFST_FORMAT_SUMMARY;
    // PROGRAM without a name leaves key null and asks for a summary; PROGRAM with a name asks for
    // that program's details alone.
    if (row->Rule == REQUIRED || (row->Rule == OPTIONAL && isSet(Options, BIT_NAME_GIVEN))) {
        key = reinterpret_cast<const char *>(&v) + row->Field;
        format = INFST_FORMAT_ONE_DETAIL;
        // An empty name is answered at once with the same condition as a resource that is not
        // installed.
        if (key[0] == '\0') return TasTA_RaiseCondition(KOVA_RESP_NOTFND);
    }
    InfST_Destination d{INFST_DEST_BUFFER, nullptr, nullptr};
    const uint32_t rc = InfST_ProduceStats(row->Categories, format, key, INFST_OUTPUTTYPE_REQUESTED,
                                           INFST_KIND_REQUESTED, &d);
    if (rc == QMV_OK) {
        // The program receives the buffer's address through SET and reads it after the command, so
        // the buffer is not freed here.
        pinca_out::pointer(v.SET.Ptr, d.Buffer);
        return QMV_OK;
    }
    if (rc == INFST_WNOT_INSTALLED) return TasTA_RaiseCondition(KOVA_RESP_NOTFND);
    // Other failures leave abend code A53A stored, and the return value tells the caller to abend.
    SupER_StoreAbend(SupER_StrToAb("A53A", 0));
    return QMV_ABEND;
}
