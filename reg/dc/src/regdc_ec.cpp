// The generic INQUIRE and SET engine. A SET works on the pinned entry with its private copy, so every
// path ends the pin: a commit, or a cancel that puts the whole entry back.
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc_ec.h"
#include "reg/dc/src/regdc_int.h"
#include "reg/se/regse.h"

#include <cstdio>
#include <cstring>

namespace {

// An option to move: its place in the options record and its mapping row.
struct Link {
    int16_t AgIndex;
    int32_t MapIndex;
};

// Key and browse options are taken out by parse and get no link, so Links holds just the options
// that have a mapping row. Key stays null when no key option was given: an INQUIRE then looks up
// an empty key, a SET abends.
struct Parsed {
    const char *Key = nullptr;
    uint32_t Browse = 0; // the last of START, NEXT and END given
    Link Links[PINCA_AGMAX];
    int32_t Count = 0;
};

// Both engines ask this first, because RegDC_ECSetResp reaches the EIB through the task's TCA.
bool taskPresent() {
    if (TasTA_TheTCA == nullptr) {
        SUPER_ABEND_TASK("(TCA != NULL)", KOVA_COMP_DC, 200, "TCA is missing");
        return false;
    }
    return true;
}

// Takes the options apart; false after an abend for an option without a row.
bool parse(PincaOptions *o, const IEntryMapping *t, int32_t keyOp, bool inquire, Parsed *p) {
    // A pass adds at most one link, so stopping at PINCA_AGMAX also keeps Links from overrunning.
    for (int16_t i = 0; i < o->ListCount && i < int16_t(PINCA_AGMAX); ++i) {
        const uint32_t op = o->ArgList[i].Number;
        // Tested before the mapping, so the key option needs no row in the table. The pointer is
        // kept, not the text: for a browse NEXT the same area receives the key.
        if (op == uint32_t(keyOp)) {
            p->Key = static_cast<const char *>(o->ArgList[i].Area);
            continue;
        }
        // In a SET these three get no special treatment and abend below unless the table has a row
        // for them.
        if (inquire && (op == REGDC_OPT_START || op == REGDC_OPT_NEXT || op == REGDC_OPT_END)) {
            p->Browse = op;
            continue;
        }
        const int32_t row = RegDC_FindMapping(int32_t(op), t);
        if (row == -1) {
            char text[64];
            std::snprintf(
                text, sizeof text,
                inquire ? "Invalid pinca option <%u> for INQUIRE" : "Invalid pinca option <%u> for SET", op);
            SUPER_ABEND_TASK("(Links[ParsedOptions].MapIndex != -1)", KOVA_COMP_DC, 201, text);
            return false;
        }
        p->Links[p->Count++] = {i, row};
    }
    return true;
}

bool areaGiven(const void *area, const char *text) {
    if (area != nullptr) return true;
    SUPER_ABEND_TASK("(Options->Aggregate[AgIndex].AgData.Area != NULL)", KOVA_COMP_DC, 202, text);
    return false;
}

// The caller's OutputConversion moves text both ways, out of the entry for INQUIRE and into it for
// SET.
bool stringMover(PincaOptions *o) {
    if (o->OutputConversion != nullptr) return true;
    SUPER_ABEND_TASK("(Options->OutputConversion != NULL)", KOVA_COMP_DC, 203,
                     "String mover must not be null");
    return false;
}

// Moves one field of the copy into the option's area; false after an abend.
bool inquireOne(PincaOptions *o, const PinCA_ArgEntry &arg, const IEntryMapping &row, char *entry) {
    char *field = entry + row.Offset;
    switch (row.OpType) {
    case REGRE_OPTYPE_CVDA:
    case REGRE_OPTYPE_LONG:
    case REGRE_OPTYPE_LONGREF:
        if (!areaGiven(arg.Area, "Long/enum area must not be null")) return false;
        std::memcpy(arg.Area, field, 4);
        return true;
    case REGRE_OPTYPE_SHORT:
        if (!areaGiven(arg.Area, "ShortArea must not be null")) return false;
        std::memcpy(arg.Area, field, 2);
        return true;
    // The field is widened as unsigned: 0xFFFF arrives in the caller's four bytes as 65535, not as
    // -1.
    case REGRE_OPTYPE_SHORTLONG: {
        if (!areaGiven(arg.Area, "Long area must not be null")) return false;
        uint16_t s;
        std::memcpy(&s, field, 2);
        const uint32_t wide = s;
        std::memcpy(arg.Area, &wide, 4);
        return true;
    }
    case REGRE_OPTYPE_STRING:
        if (!areaGiven(arg.Area, "StringArea must not be null") || !stringMover(o)) return false;
        o->OutputConversion(static_cast<char *>(arg.Area), field, int32_t(uint16_t(row.Length)));
        return true;
    // The caller gets the address of the field inside IEntry, not its contents, so the address is
    // good only as long as that storage is.
    case REGRE_OPTYPE_ADDRESS:
        if (!areaGiven(arg.Area, "Address area must not be null")) return false;
        std::memcpy(arg.Area, &field, sizeof field);
        return true;
    // Nothing is moved here; a row with InqSpecial leaves the work to the class's Special routine.
    case REGRE_OPTYPE_SPECIAL:
        return true;
    default:
        SUPER_ABEND_TASK("row.OpType is an option type", KOVA_COMP_DC, 204,
                         "Unknown/unexpected value in OpType");
        return false;
    }
}

// The generic SET step of one option on the pinned entry: whether its value is acceptable.
bool setOne(PincaOptions *o, const PinCA_ArgEntry &arg, const IEntryMapping &row, char *entry) {
    // Offset 0 marks an option with no field of its own: its value is still checked, but storing
    // it is left to the Special routine.
    char *field = row.Offset != 0 ? entry + row.Offset : nullptr;
    switch (row.OpType) {
    case REGRE_OPTYPE_CVDA: {
        const int32_t v = int32_t(arg.Value);
        // Allowed holds up to seven values, ended early by -1. The value 1 must be listed like the
        // others but is accepted without being stored. With {1, 23, 24, -1}, 23 is stored, 1
        // leaves the field as it was and 25 is refused.
        for (int32_t i = 0; i < 7 && row.Allowed[i] != -1; ++i)
            if (row.Allowed[i] == v) {
                if (v != 1 && field != nullptr) std::memcpy(field, &v, 4);
                return true;
            }
        return false;
    }
    case REGRE_OPTYPE_LONG:
    case REGRE_OPTYPE_SHORT:
    case REGRE_OPTYPE_SHORTLONG: {
        const int32_t v = row.OpType == REGRE_OPTYPE_SHORT ? int32_t(arg.Value16) : int32_t(arg.Value);
        // With Min 0 and Max 999, 1000 and -2 are refused while -1 passes and leaves the field
        // alone. If the row's range itself includes -1, it is stored like any other value.
        if (v < row.Min || v > row.Max) return v == -1; // -1: no change
        if (field == nullptr) return true;
        if (row.OpType == REGRE_OPTYPE_LONG) {
            std::memcpy(field, &v, 4);
        } else {
            // A SHORTLONG is range-checked at full width and only then cut to two bytes: 40000, if
            // Max allows it, is stored as 0x9C40, which an INQUIRE widens back to 40000.
            const uint16_t low = uint16_t(v);
            std::memcpy(field, &low, 2);
        }
        return true;
    }
    case REGRE_OPTYPE_STRING:
        if (field != nullptr && arg.Area != nullptr && stringMover(o))
            o->OutputConversion(field, static_cast<const char *>(arg.Area), int32_t(uint16_t(row.Length)));
        return true;
    case REGRE_OPTYPE_LONGREF:
        if (field != nullptr && arg.Area != nullptr) std::memcpy(field, arg.Area, 4);
        return true;
    case REGRE_OPTYPE_ADDRESS:
        if (field != nullptr && arg.Area != nullptr) *field = *static_cast<const char *>(arg.Area);
        return true;
    case REGRE_OPTYPE_SPECIAL:
        return true;
    // An unknown type halts the region here, where an INQUIRE abends only the task.
    default:
        SUPER_HALT_REGION_U5701("row.OpType is an option type", KOVA_COMP_DC, 205, "Unknown OpType");
        return false;
    }
}

} // namespace

// The table must end with a REGRE_OPTYPE_END row, as nothing else stops the search. The first row
// with the code wins.
KOVA_EXPORT int32_t RegDC_FindMapping(int32_t OpCode, const IEntryMapping *Table) {
    for (int32_t i = 0; Table[i].OpType != REGRE_OPTYPE_END; ++i)
        if (Table[i].OpCode == OpCode) return i;
    return -1;
}

// IEntry is the caller's buffer: GetRun or NextBrowse fills it, and the options are then moved out
// of that copy, so the entry in the store is not held meanwhile.
KOVA_EXPORT uint32_t RegDC_ECInquire(PincaOptions *Options, void *IEntry, const IEntryMapping *Table,
                                     int32_t AuthClass, int32_t KeyOpCode, int16_t MaxKeyLen,
                                     RegDC_MapErrsFn MapErrs, RegDC_GetRunFn GetRun,
                                     RegDC_BrowseFn StartBrowse, RegDC_NextBrowseFn NextBrowse,
                                     RegDC_BrowseFn EndBrowse, RegDC_SpecialFn Special) {
    if (!taskPresent()) return QMV_ABEND;
    Parsed p;
    if (!parse(Options, Table, KeyOpCode, true, &p)) return QMV_ABEND;
    // START and END only move the browse cursor's state; other options given with them are parsed
    // but get no value.
    if (p.Browse == REGDC_OPT_START) return MapErrs(StartBrowse(), 0);
    if (p.Browse == REGDC_OPT_END) return MapErrs(EndBrowse(), 0);
    if (p.Browse == REGDC_OPT_NEXT) {
        char key[REGDC_KEY_MAX + 1];
        for (;;) {
            // Cleared for each round, so a short key carries no tail of a longer one that was
            // passed over.
            std::memset(key, 0, sizeof key);
            const uint32_t rc = NextBrowse(key, IEntry);
            if (rc != 0) return MapErrs(rc, 0);
            // An AuthClass of -1 means that the class has no access check.
            if (AuthClass == -1) break;
            int32_t allowed = 0;
            RegSE_QuietIsAccessAllowed(IEntry, key, AuthClass, &allowed);
            if (allowed) break; // an entry the user may not see is passed over without a word
        }
        if (p.Key != nullptr) {
            if (!stringMover(Options)) return QMV_ABEND;
            Options->OutputConversion(const_cast<char *>(p.Key), key, MaxKeyLen);
        }
    } else {
        const uint32_t rc = GetRun(p.Key != nullptr ? p.Key : "", IEntry);
        if (rc != 0) return MapErrs(rc, 0);
        if (AuthClass != -1) {
            int32_t allowed = 0;
            // The check needs the fetched entry, so it comes after GetRun but before anything
            // reaches the option areas.
            RegSE_FastIsAccessAllowed(IEntry, p.Key != nullptr ? p.Key : "", AuthClass, &allowed);
            if (!allowed) {
                RegDC_ECSetResp(KOVA_RESP_NOTAUTH, 0, 0);
                return QMV_CONDITION;
            }
        }
    }
    // Options are moved last to first. An abend on a missing area therefore leaves the options
    // after it already filled in.
    for (int32_t i = p.Count - 1; i >= 0; --i) {
        const IEntryMapping &row = Table[p.Links[i].MapIndex];
        if (!inquireOne(Options, Options->ArgList[p.Links[i].AgIndex], row, static_cast<char *>(IEntry)))
            return QMV_ABEND;
        // Runs after the generic move, so it can replace what was put in the area. Its result is
        // not used here, unlike in a SET.
        if (row.InqSpecial && Special != nullptr) Special(Options, p.Links[i].AgIndex, IEntry, &row);
    }
    return MapErrs(0, 0);
}

KOVA_EXPORT uint32_t RegDC_ECSet(PincaOptions *Options, void *, const IEntryMapping *Table, int32_t AuthClass,
                                 int32_t KeyOpCode, int16_t, RegDC_MapErrsFn MapErrs,
                                 RegDC_GetPtrRunFn GetPtrRun, RegDC_DeltaRunFn DeltaRun,
                                 RegDC_SpecialFn Special, RegDC_CmdChecksFn CmdChecks) {
    if (!taskPresent()) return QMV_ABEND;
    Parsed p;
    if (!parse(Options, Table, KeyOpCode, false, &p)) return QMV_ABEND;
    if (p.Key == nullptr) {
        SUPER_ABEND_TASK("(Key != NULL)", KOVA_COMP_DC, 206, "SET must specify a key");
        return QMV_ABEND;
    }
    void *entry = nullptr;
    // A nonzero code is taken to mean that nothing was pinned. After a zero, a return without a
    // DeltaRun would leave the entry pinned.
    uint32_t rc = GetPtrRun(p.Key, &entry, REGDC_DELTAMODE_COMMIT);
    if (rc != 0) return MapErrs(rc, 0);
    if (AuthClass != -1) {
        int32_t allowed = 0;
        // A check that itself fails counts as a refusal, even if it set allowed.
        if (RegSE_FastIsAccessAllowed(entry, p.Key, AuthClass, &allowed) != 0 || !allowed) {
            DeltaRun(p.Key, nullptr, REGDC_DELTAMODE_CANCEL);
            RegDC_ECSetResp(KOVA_RESP_NOTAUTH, 0, 0);
            return QMV_CONDITION;
        }
    }
    // Applied last to first, so if an option is given twice, the first one given is stored last
    // and stands.
    for (int32_t i = p.Count - 1; i >= 0; --i) {
        const IEntryMapping &row = Table[p.Links[i].MapIndex];
        // The verdict is kept until Special has run, so a condition raised by Special takes
        // precedence over the INVREQ for a bad value.
        const bool valid =
            setOne(Options, Options->ArgList[p.Links[i].AgIndex], row, static_cast<char *>(entry));
        if (row.SetSpecial && Special != nullptr) {
            const uint32_t special = Special(Options, p.Links[i].AgIndex, entry, &row);
            if (special != 0) {
                DeltaRun(p.Key, nullptr, REGDC_DELTAMODE_CANCEL);
                // Passed on without MapErrs, so Special must have set the response words itself.
                return special;
            }
        }
        if (!valid) {
            // The cancel also takes back the options already applied. If it fails, its own error
            // is reported in place of INVREQ.
            rc = DeltaRun(p.Key, nullptr, REGDC_DELTAMODE_CANCEL);
            if (rc != 0) return MapErrs(rc, 0);
            RegDC_ECSetResp(KOVA_RESP_INVREQ, uint32_t(row.Resp2), 1);
            return QMV_CONDITION;
        }
    }
    // Runs once all options are in the entry, so it can judge them in combination, and can still
    // have the whole SET cancelled.
    if (CmdChecks != nullptr) {
        const uint32_t checks = CmdChecks(Options, entry);
        if (checks != 0) {
            DeltaRun(p.Key, nullptr, REGDC_DELTAMODE_CANCEL);
            return checks;
        }
    }
    uint32_t resp2 = 0;
    // The commit can still refuse the change; resp2 then carries its reason to the mapper, and
    // RegDC_ECMapClassErrors puts it in EIBRESP2 for a rejected delta.
    rc = DeltaRun(p.Key, &resp2, REGDC_DELTAMODE_COMMIT);
    return MapErrs(rc, resp2);
}
