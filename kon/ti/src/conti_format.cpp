// FORMATTIME: an ABSTIME broken down by the Gregorian calendar and written in the forms a program asks for,
// each blank-padded to its area's width.
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "kon/ti/conti.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/os/supos_area.h"
#include "sup/pr/suppr_packed.h"
#include "tas/ta/tasta_cmd.h"

#include <cstdio>
#include <cstring>

namespace {

enum : uint32_t {
    MS_PER_DAY = 86400000,
    // The second bit of DATESEP and TIMESEP: a separator character was given.
    BIT_DATESEP_VALUE = KOVA_BIT_FORMATTIME_DATESEP + 1,
    BIT_TIMESEP_VALUE = KOVA_BIT_FORMATTIME_TIMESEP + 1,
};

// Century years count only when 400 divides them: 1900, where the day count starts, has 365 days,
// while 2000 has 366.
bool leap(int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool given(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask & 1u << bit) != 0;
}

// A separator as text: the given character, the default when the option came without one, else none.
void separator(const PincaOptions *o, uint32_t bit, uint32_t valueBit, uint8_t value, char fallback,
               char out[2]) {
    // Both bytes are cleared first, so the result is a terminated string in every case. With
    // neither bit on it stays empty and the date parts run together, as in 20240229.
    out[0] = out[1] = '\0';
    if (given(o, valueBit))
        out[0] = char(value);
    else if (given(o, bit))
        out[0] = fallback;
}

void put(void *area, uint32_t width, const char *text) {
    ConTI_CopyPadded(text, width, static_cast<char *>(area));
}

// The area receives the four bytes in binary, not text; copying them puts no alignment demand on
// the caller's address.
void putNumber(void *area, int32_t value) {
    std::memcpy(area, &value, sizeof value);
}

// The orders of the date forms, with a two- or four-digit year.
enum Order { YMD, YDM, DMY, MDY };
void formatDate(char *text, size_t size, Order order, bool fullYear, const ConTI_BrokenTime &t,
                const char *sep) {
    // Two-digit years keep only the remainder, so 1900 and 2000 both print as 00.
    const int year = fullYear ? t.Year : t.Year % 100;
    // The precision in each format pads with leading zeros, so March is 03 and the parts keep
    // fixed columns.
    const char *yearFirst = fullYear ? "%.4d%s%.2d%s%.2d" : "%.2d%s%.2d%s%.2d";
    const char *yearLast = fullYear ? "%.2d%s%.2d%s%.4d" : "%.2d%s%.2d%s%.2d";
    switch (order) {
    case YMD:
        std::snprintf(text, size, yearFirst, year, sep, t.Month, sep, t.DayOfMonth);
        break;
    case YDM:
        std::snprintf(text, size, yearFirst, year, sep, t.DayOfMonth, sep, t.Month);
        break;
    case DMY:
        std::snprintf(text, size, yearLast, t.DayOfMonth, sep, t.Month, sep, year);
        break;
    case MDY:
        std::snprintf(text, size, yearLast, t.Month, sep, t.DayOfMonth, sep, year);
        break;
    }
}

// A date form the region can choose: the name reported for DATEFORM, and how DATE is laid out.
struct DateForm {
    const char *name;
    Order order;
    bool fullYear;
};
// Indexed by the region record's DateForm, so the order of the entries matters and their number
// must agree with the limit in regionDateForm. The names are 6 or 8 characters long, the widths
// ConTI_Format uses for them.
constexpr DateForm kDateForms[] = {
    {"YYMMDD", YMD, false},  {"DDMMYY", DMY, false},  {"MMDDYY", MDY, false},
    {"YYYYMMDD", YMD, true}, {"DDMMYYYY", DMY, true}, {"MMDDYYYY", MDY, true},
};

// Falls back to entry 0, YYMMDD, when there is no region record or its value lies outside the
// table.
uint32_t regionDateForm() {
    const RegRE_IEntry *def = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionRecord.get() : nullptr;
    return def != nullptr && def->DateForm < 6 ? def->DateForm : 0;
}

} // namespace

// Writes exactly width bytes and no terminating null. The length is checked before the copy
// because width - length is unsigned and would wrap round for a longer text.
KOVA_EXPORT void ConTI_CopyPadded(const char *text, uint32_t width, char *area) {
    const size_t length = std::strlen(text);
    SUPER_ASSERT(length <= width, KOVA_COMP_IC, 1, "A57A", SUPER_HALT_TASK,
                 "String length exceeds buffer size");
    std::memcpy(area, text, length);
    std::memset(area + length, ' ', width - length);
}

// Takes milliseconds since the start of 1 January 1900; what is left below a second is dropped.
KOVA_EXPORT void ConTI_Convert1900Time(uint64_t milliseconds, ConTI_BrokenTime *parts) {
    const uint32_t days = uint32_t(milliseconds / MS_PER_DAY), msOfDay = uint32_t(milliseconds % MS_PER_DAY);
    int32_t year = 1900;
    uint32_t before = 0; // days of the years before year
    // Stops with before <= days < before + length. Day 364 is still in 1900; day 365 leaves before
    // at 365 and gives the first day of 1901.
    for (;;) {
        const uint32_t length = leap(year) ? 366 : 365;
        if (before + length > days) break;
        before += length;
        ++year;
    }
    const int32_t dayOfYear = int32_t(days - before) + 1;
    // Weekday offset of the year: a day for each year, one more after every fourth year, less the
    // centuries, plus those 400 divides. For 1900 it is 1900 + 475 + 4 - 1 + 0 + 3 = 2381, so 1
    // January gives 2381 % 7 = 1, a Monday; Sunday is 0.
    const int32_t t = year + (year + 3) / 4 + 4 - (year - 1701) / 100 + (year - 1601) / 400 + 3;
    static constexpr int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int32_t month = 0, day = dayOfYear;
    // Takes whole months off the day of the year; December needs no test, as it gets what remains.
    // Day 60 leaves 29 after January: 29 February in a leap year, otherwise 1 March.
    for (; month < 11; ++month) {
        const int32_t length = kMonthDays[month] + (month == 1 && leap(year) ? 1 : 0);
        if (day <= length) break;
        day -= length;
    }
    *parts = {};
    parts->Year = year;
    parts->Month = month + 1;
    parts->DayOfMonth = day;
    parts->Hours = int32_t(msOfDay / 3600000);
    parts->Minutes = int32_t(msOfDay % 3600000 / 60000);
    parts->Seconds = int32_t(msOfDay % 60000 / 1000);
    parts->DayOfWeek = (dayOfYear + t - 1) % 7;
    parts->DayOfYear = uint16_t(dayOfYear);
    // Counts from one: 1 January 1900 is day 1.
    parts->DayCount = int32_t(days + 1);
}

KOVA_EXPORT uint32_t ConTI_Format(PincaOptions *o) {
    if ((o->OpMask & 1u << KOVA_BIT_FORMATTIME_ABSTIME) != 0 &&
        SupOS_CheckArea(o->Values.ABSTIME.Ptr, 8, 0) != QMV_OK)
        return QMV_ABEND;
    // Eight packed bytes hold 15 digits and a sign, so there is room for a minus, the digits and
    // the terminator.
    char digits[2 * 8 + 1];
    // A value that cannot be unpacked or is negative raises ERROR before any output area is
    // written. The loop below relies on this, since it would take a minus for a digit.
    if (SupPR_PackedToStr(static_cast<const uint8_t *>(o->Values.ABSTIME.Ptr), 8, digits,
                          SUPPR_PACKED_DIGITS) != 0 ||
        digits[0] == '-')
        return TasTA_RaiseCondition(KOVA_RESP_ERROR);
    uint64_t milliseconds = 0;
    for (const char *p = digits; *p != '\0'; ++p)
        milliseconds = milliseconds * 10 + uint64_t(*p - '0');
    ConTI_BrokenTime t;
    ConTI_Convert1900Time(milliseconds, &t);

    char sep[2], tsep[2];
    // One date separator serves all the date forms below; the time separator is used by TIME
    // alone.
    separator(o, KOVA_BIT_FORMATTIME_DATESEP, BIT_DATESEP_VALUE, o->Values.DATESEP.Byte, '/', sep);
    separator(o, KOVA_BIT_FORMATTIME_TIMESEP, BIT_TIMESEP_VALUE, o->Values.TIMESEP.Byte, ':', tsep);
    char text[32];
    if (given(o, KOVA_BIT_FORMATTIME_YYDDD)) {
        // Day 60 of 2024 gives 24/060, or 24060 and a blank without a separator.
        std::snprintf(text, sizeof text, "%.2d%s%.3d", t.Year % 100, sep, int(t.DayOfYear));
        put(o->Values.YYDDD.Ptr, 6, text);
    }
    if (given(o, KOVA_BIT_FORMATTIME_YYYYDDD)) {
        std::snprintf(text, sizeof text, "%.4d%s%.3d", t.Year, sep, int(t.DayOfYear));
        put(o->Values.YYYYDDD.Ptr, 8, text);
    }
    // The fixed forms: option, area, order, four-digit year.
    const struct {
        uint32_t bit;
        void *area;
        Order order;
        bool fullYear;
    } forms[] = {
        {KOVA_BIT_FORMATTIME_YYMMDD, o->Values.YYMMDD.Ptr, YMD, false},
        {KOVA_BIT_FORMATTIME_YYDDMM, o->Values.YYDDMM.Ptr, YDM, false},
        {KOVA_BIT_FORMATTIME_DDMMYY, o->Values.DDMMYY.Ptr, DMY, false},
        {KOVA_BIT_FORMATTIME_MMDDYY, o->Values.MMDDYY.Ptr, MDY, false},
        {KOVA_BIT_FORMATTIME_YYYYMMDD, o->Values.YYYYMMDD.Ptr, YMD, true},
        {KOVA_BIT_FORMATTIME_YYYYDDMM, o->Values.YYYYDDMM.Ptr, YDM, true},
        {KOVA_BIT_FORMATTIME_DDMMYYYY, o->Values.DDMMYYYY.Ptr, DMY, true},
        {KOVA_BIT_FORMATTIME_MMDDYYYY, o->Values.MMDDYYYY.Ptr, MDY, true},
    };
    // The widths 10 and 8 include two separators, so a form without them ends in two blanks.
    for (const auto &f : forms) {
        if (!given(o, f.bit)) continue;
        formatDate(text, sizeof text, f.order, f.fullYear, t, sep);
        put(f.area, f.fullYear ? 10 : 8, text);
    }
    // DATE follows the region's form entirely, while FULLDATE keeps its order but always has four
    // year digits. With DDMMYY, 29 February 2024 becomes 29/02/24 in DATE and 29/02/2024 in
    // FULLDATE.
    const DateForm &form = kDateForms[regionDateForm()];
    if (given(o, KOVA_BIT_FORMATTIME_DATE)) {
        formatDate(text, sizeof text, form.order, form.fullYear, t, sep);
        put(o->Values.DATE.Ptr, form.fullYear ? 10 : 8, text);
    }
    if (given(o, KOVA_BIT_FORMATTIME_FULLDATE)) {
        formatDate(text, sizeof text, form.order, true, t, sep);
        put(o->Values.FULLDATE.Ptr, 10, text);
    }
    if (given(o, KOVA_BIT_FORMATTIME_DATEFORM)) put(o->Values.DATEFORM.Ptr, form.fullYear ? 8 : 6, form.name);
    if (given(o, KOVA_BIT_FORMATTIME_TIME)) {
        std::snprintf(text, sizeof text, "%.2d%s%.2d%s%.2d", t.Hours, tsep, t.Minutes, tsep, t.Seconds);
        put(o->Values.TIME.Ptr, 8, text);
    }
    if (given(o, KOVA_BIT_FORMATTIME_DAYCOUNT)) putNumber(o->Values.DAYCOUNT.Ptr, t.DayCount);
    if (given(o, KOVA_BIT_FORMATTIME_DAYOFWEEK)) putNumber(o->Values.DAYOFWEEK.Ptr, t.DayOfWeek);
    if (given(o, KOVA_BIT_FORMATTIME_DAYOFMONTH)) putNumber(o->Values.DAYOFMONTH.Ptr, t.DayOfMonth);
    if (given(o, KOVA_BIT_FORMATTIME_MONTHOFYEAR)) putNumber(o->Values.MONTHOFYEAR.Ptr, t.Month);
    if (given(o, KOVA_BIT_FORMATTIME_YEAR)) putNumber(o->Values.YEAR.Ptr, t.Year);
    return QMV_OK;
}
