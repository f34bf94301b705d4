// SET FILE: checks every option against its allowed values and the file's state on the held definition,
// applies the change slots, and commits; file control's commit callback opens, closes or disables the file
// and reports through the delta status. Every failure before the commit cancels the hold, so the
// definition stays as it was.
#include "reg/fi/src/regfi_ec_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "pin/ca/kova_api.h"
#include "reg/dc/regdc.h"
#include "reg/se/regse.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

// Indexes into Pass::Slots. Options that express the same change share a slot, for example READ
// with a value and the READABLE flag. SLOT_NONE marks an option that is checked but stored
// nowhere.
enum : int32_t {
    SLOT_ADD = 0,
    SLOT_BASENAME = 1,
    SLOT_BROWSE = 2,
    SLOT_BUSY = 3,
    SLOT_DELETE = 4,
    SLOT_DISPOSITION = 5,
    SLOT_DSNAME = 6,
    SLOT_EMPTY = 7,
    SLOT_ENABLE = 8,
    SLOT_FILESERVER = 9,
    SLOT_INDEXNAME = 10,
    SLOT_OPEN = 11,
    SLOT_READ = 12,
    SLOT_UPDATE = 13,
    SLOT_COUNT = 14,
    SLOT_NONE = -1,
};

// Two of the values BUSY accepts. The third, 342, has no name here and leaves CloseNoWait as ECSet
// set it.
enum : uint32_t { BUSY_WAIT = 340, BUSY_NOWAIT = 341 };

// One requested change. Value serves the numeric options; for names it stays 0 and At leads back
// to the text in the argument list.
struct Slot {
    bool Given;
    uint32_t Value;
    int16_t At; // the option's place in the aggregate list (strings)
};

// An option checked against a list of allowed values (1, no change, is allowed for every one).
struct Validated {
    // The option number that rowOf searches for.
    uint32_t Op;
    int32_t Slot;
    // The EIBRESP2 reported with INVREQ when the value is not in Allowed.
    uint32_t Resp2;
    // Rows with fewer than four values are padded with 1, which is also how "no change" passes the
    // check.
    uint32_t Allowed[4];
};
// The check reads this table before the others. EXCLUSIVE and TABLE have no slot, so a valid value
// changes no field, yet it still asks for a closed file.
constexpr Validated kValidated[] = {
    {KOVA_OP_ADD, SLOT_ADD, 4, {41, 42, 1, 1}},
    {KOVA_OP_BROWSE, SLOT_BROWSE, 5, {39, 40, 1, 1}},
    {KOVA_OP_BUSY, SLOT_BUSY, 6, {342, 340, 341, 1}},
    {KOVA_OP_DELETE, SLOT_DELETE, 7, {43, 44, 1, 1}},
    {KOVA_OP_DISPOSITION, SLOT_DISPOSITION, 8, {26, 27, 1, 1}},
    {KOVA_OP_EMPTYSTATUS, SLOT_EMPTY, 9, {31, 32, 1, 1}},
    {KOVA_OP_ENABLESTATUS, SLOT_ENABLE, 17, {24, 23, 1, 1}},
    {KOVA_OP_EXCLUSIVE, SLOT_NONE, 23, {48, 49, 1, 1}},
    {KOVA_OP_OPENSTATUS, SLOT_OPEN, 16, {19, 18, 1, 1}},
    {KOVA_OP_READ, SLOT_READ, 12, {36, 35, 1, 1}},
    {KOVA_OP_TABLE, SLOT_NONE, 29, {101, 100, 102, 1}},
    {KOVA_OP_UPDATE, SLOT_UPDATE, 14, {38, 37, 1, 1}},
};

// A flag option that fills a slot with a value; closes: whether it needs a closed file.
struct Flag {
    uint32_t Op;
    int32_t Slot;
    uint32_t Value;
    // True for attribute changes; false for the options that open, close, enable or disable the
    // file or say how a close waits.
    bool NeedsClosed;
};
// Where two flags share a slot, the later one in the argument list wins, so READABLE followed by
// NOTREADABLE leaves 36. FORCE fills the same value as WAIT.
constexpr Flag kFlags[] = {
    {KOVA_OP_ADDABLE, SLOT_ADD, REGFI_ADDOPT_ADDABLE, true},
    {KOVA_OP_NOTADDABLE, SLOT_ADD, REGFI_ADDOPT_NOTADDABLE, true},
    {KOVA_OP_BROWSABLE, SLOT_BROWSE, REGFI_BROWSEOPT_BROWSABLE, true},
    {KOVA_OP_NOTBROWSABLE, SLOT_BROWSE, REGFI_BROWSEOPT_NOTBROWSABLE, true},
    {KOVA_OP_DELETABLE, SLOT_DELETE, REGFI_DELETEOPT_DELETABLE, true},
    {KOVA_OP_NOTDELETABLE, SLOT_DELETE, REGFI_DELETEOPT_NOTDELETABLE, true},
    {KOVA_OP_READABLE, SLOT_READ, REGFI_READOPT_READABLE, true},
    {KOVA_OP_NOTREADABLE, SLOT_READ, REGFI_READOPT_NOTREADABLE, true},
    {KOVA_OP_UPDATABLE, SLOT_UPDATE, REGFI_UPDATEOPT_UPDATABLE, true},
    {KOVA_OP_NOTUPDATABLE, SLOT_UPDATE, REGFI_UPDATEOPT_NOTUPDATABLE, true},
    {KOVA_OP_OLD, SLOT_DISPOSITION, 26, true},
    {KOVA_OP_SHARE, SLOT_DISPOSITION, 27, true},
    {KOVA_OP_EMPTY, SLOT_EMPTY, REGFI_EMPTYOPT_EMPTY, true},
    {KOVA_OP_EMPTYREQ, SLOT_EMPTY, REGFI_EMPTYOPT_EMPTY, true},
    {KOVA_OP_NOEMPTYREQ, SLOT_EMPTY, REGFI_EMPTYOPT_DO_NOT_EMPTY, true},
    {KOVA_OP_KOVATABLE, SLOT_NONE, 0, true},
    {KOVA_OP_USERTABLE, SLOT_NONE, 0, true},
    {KOVA_OP_NOTTABLE, SLOT_NONE, 0, true},
    {KOVA_OP_EXCTL, SLOT_NONE, 0, true},
    {KOVA_OP_NOEXCTL, SLOT_NONE, 0, true},
    {KOVA_OP_ENABLED, SLOT_ENABLE, REGFI_ENABLESTATUS_ENABLED, false},
    {KOVA_OP_DISABLED, SLOT_ENABLE, REGFI_ENABLESTATUS_DISABLED, false},
    {KOVA_OP_OPEN, SLOT_OPEN, REGFI_OPENSTATUS_OPEN, false},
    {KOVA_OP_CLOSED, SLOT_OPEN, REGFI_OPENSTATUS_CLOSED, false},
    {KOVA_OP_WAIT, SLOT_BUSY, BUSY_WAIT, false},
    {KOVA_OP_FORCE, SLOT_BUSY, BUSY_WAIT, false},
    {KOVA_OP_NOWAIT, SLOT_BUSY, BUSY_NOWAIT, false},
};

// A fullword option checked against bounds; its value is not kept.
struct Bounded {
    // The fields of a row: the option, its inclusive bounds, and the EIBRESP2 for a value outside
    // them.
    uint32_t Op;
    int32_t Min;
    int32_t Max;
    uint32_t Resp2;
};
// Both bounds are allowed: STRINGS accepts 1 and 255, while 0 or 256 is refused with EIBRESP2 13.
constexpr Bounded kBounded[] = {
    {KOVA_OP_LSRPOOLID, 1, 8, 11},
    {KOVA_OP_MAXNUMRECS, 16, 16777215, 30},
    {KOVA_OP_STRINGS, 1, 255, 13},
};

// A name a program gives: a slot and, as in a stanza, 7-bit text only.
struct Named {
    uint32_t Op;
    int32_t Slot;
};
// BASENAME and DSNAME have slots of their own, but apply() writes both to BaseName.
constexpr Named kNamed[] = {
    {KOVA_OP_BASENAME, SLOT_BASENAME},
    {KOVA_OP_DSNAME, SLOT_DSNAME},
    {KOVA_OP_FILESERVER, SLOT_FILESERVER},
    {KOVA_OP_INDEXNAME, SLOT_INDEXNAME},
};

// A null pointer passes, which matches copyName(), where null stands for an empty name.
bool sevenBit(const char *s) {
    for (; s != nullptr && *s != '\0'; ++s)
        if (static_cast<unsigned char>(*s) & 0x80) return false;
    return true;
}

// What the second pass gathers. Nothing reaches the held entry until the whole list has been
// checked, so a bad option at the end cannot leave half a change behind.
struct Pass {
    Slot Slots[SLOT_COUNT] = {};
    bool NeedsClosed = false;
    uint32_t Resp2 = 0; // of the first failing option
    // Kept apart from Resp2 because a name that is not 7-bit fails with an EIBRESP2 of 0.
    bool Failed = false;
};

// Returns null when the option has no row, which is how check() moves on from one table to the
// next.
template <typename T, size_t N> const T *rowOf(const T (&table)[N], uint32_t op) {
    for (const T &row : table)
        if (row.Op == op) return &row;
    return nullptr;
}

// Overwrites an earlier value, so the last option given for a slot counts.
void fill(Pass &p, int32_t slot, uint32_t value, int16_t at) {
    if (slot != SLOT_NONE) p.Slots[slot] = {true, value, at};
}

// One option of the second pass; false when it fails (p.Resp2 set).
bool check(Pass &p, const PinCA_ArgEntry &a, int16_t at) {
    const int32_t value = int32_t(a.Value);
    // The option's table decides its treatment: value list, flag, bounds or name. An option in
    // none of them is accepted without effect.
    if (const Validated *v = rowOf(kValidated, a.Number)) {
        bool allowed = false;
        for (uint32_t x : v->Allowed)
            allowed = allowed || uint32_t(value) == x;
        if (!allowed) {
            p.Resp2 = v->Resp2;
            return false;
        }
        // 1 asks for no change, so the slot stays empty and the file need not be closed.
        if (value == 1) return true;
        // These three steer the opening, closing and enabling itself, so they must work on an open
        // file. The other options with a value list need it closed.
        if (a.Number != KOVA_OP_ENABLESTATUS && a.Number != KOVA_OP_OPENSTATUS && a.Number != KOVA_OP_BUSY)
            p.NeedsClosed = true;
        fill(p, v->Slot, uint32_t(value), at);
        return true;
    }
    if (const Flag *f = rowOf(kFlags, a.Number)) {
        // Once set, the need stays: a later flag such as OPEN must not clear what an earlier
        // ADDABLE asked for.
        p.NeedsClosed = p.NeedsClosed || f->NeedsClosed;
        fill(p, f->Slot, f->Value, at);
        return true;
    }
    if (const Bounded *b = rowOf(kBounded, a.Number)) {
        if (value < b->Min || value > b->Max) {
            p.Resp2 = b->Resp2;
            return false;
        }
        // Applies even though the value is dropped, so STRINGS on an open file is refused unless
        // the command also closes it.
        p.NeedsClosed = true;
        return true;
    }
    if (const Named *n = rowOf(kNamed, a.Number)) {
        if (!sevenBit(static_cast<const char *>(a.Area))) {
            p.Resp2 = 0;
            return false;
        }
        p.NeedsClosed = true;
        fill(p, n->Slot, 0, at);
        return true;
    }
    return true; // FILE was taken in the first pass
}

// Cuts the name at 32 characters and adds the terminator, so the field must hold 33 bytes, as
// BaseName, FileServer and IndexName do. A null area gives an empty name.
void copyName(char *field, const PinCA_ArgEntry &a) {
    const char *s = a.Area != nullptr ? static_cast<const char *>(a.Area) : "";
    const size_t n = strnlen(s, 32);
    std::memcpy(field, s, n);
    field[n] = '\0';
}

// Writes the gathered slots to the held entry. An option that was not given leaves its field
// alone.
void apply(const Pass &p, const PincaOptions *o, RegFI_IEntry *e) {
    const Slot *s = p.Slots;
    if (s[SLOT_ADD].Given) e->AddOpt = s[SLOT_ADD].Value;
    if (s[SLOT_BASENAME].Given) copyName(e->BaseName, o->ArgList[s[SLOT_BASENAME].At]);
    if (s[SLOT_BROWSE].Given) e->BrowseOpt = s[SLOT_BROWSE].Value;
    // WAIT or NOWAIT has a meaning just for a command that disables or closes the file. With OPEN,
    // for example, it is accepted but CloseNoWait is not written from it.
    const bool closes = (s[SLOT_ENABLE].Given && s[SLOT_ENABLE].Value == REGFI_ENABLESTATUS_DISABLED) ||
                        (s[SLOT_OPEN].Given && s[SLOT_OPEN].Value == REGFI_OPENSTATUS_CLOSED);
    if (s[SLOT_BUSY].Given && closes && s[SLOT_BUSY].Value != 342)
        e->CloseNoWait = s[SLOT_BUSY].Value == BUSY_NOWAIT ? 1 : 0;
    if (s[SLOT_DELETE].Given) e->DeleteOpt = s[SLOT_DELETE].Value;
    // Comes after BASENAME, so DSNAME wins when a program gives both, whatever their order in the
    // list.
    if (s[SLOT_DSNAME].Given) copyName(e->BaseName, o->ArgList[s[SLOT_DSNAME].At]);
    // Sets the request that the next open acts on; the definition's EmptyOpt is not changed.
    if (s[SLOT_EMPTY].Given) e->EmptyRequest = s[SLOT_EMPTY].Value == REGFI_EMPTYOPT_EMPTY ? 1 : 0;
    if (s[SLOT_ENABLE].Given) e->EnableStatus = s[SLOT_ENABLE].Value;
    if (s[SLOT_FILESERVER].Given) copyName(e->FileServer, o->ArgList[s[SLOT_FILESERVER].At]);
    if (s[SLOT_INDEXNAME].Given) copyName(e->IndexName, o->ArgList[s[SLOT_INDEXNAME].At]);
    // The new status is a wish at this point; the file is opened or closed when the commit reaches
    // file control.
    if (s[SLOT_OPEN].Given) e->OpenStatus = s[SLOT_OPEN].Value;
    if (s[SLOT_READ].Given) e->ReadOpt = s[SLOT_READ].Value;
    if (s[SLOT_UPDATE].Given) e->UpdateOpt = s[SLOT_UPDATE].Value;
}

// The state checks of step 7 against the held entry before any change: 0 or the EIBRESP2 of the refusal.
uint32_t stateRefusal(const Pass &p, const RegFI_IEntry *e) {
    const Slot *s = p.Slots;
    if (p.NeedsClosed) {
        const bool closing = s[SLOT_OPEN].Given && s[SLOT_OPEN].Value == REGFI_OPENSTATUS_CLOSED;
        const bool closed = e->OpenStatus == REGFI_OPENSTATUS_CLOSED;
        const bool stopped =
            e->EnableStatus == REGFI_ENABLESTATUS_DISABLED || e->EnableStatus == REGFI_ENABLESTATUS_CLOSED;
        // A command that also asks for CLOSED passes, since the close is part of the same change.
        // Otherwise the file must be closed and also disabled or closed by request: with READ
        // given, an open file is refused with 2, and one that is closed but still enabled (23)
        // with 3.
        if (!closing && !(closed && stopped)) return closed ? 3 : 2;
    }
    // A close or disable that still waits for its users cannot be overtaken by ENABLED; the
    // refusal is 22.
    if (s[SLOT_ENABLE].Given && s[SLOT_ENABLE].Value == REGFI_ENABLESTATUS_ENABLED &&
        (e->EnableStatus == REGFI_ENABLESTATUS_DISABLE_PENDING ||
         e->EnableStatus == REGFI_ENABLESTATUS_CLOSE_PENDING))
        return 22;
    return 0;
}

// Ends the hold without a change; the result of the cancel, or the condition when it went well.
uint32_t cancel(TCA_Task *task, const char *key, uint32_t resp, int64_t resp2) {
    // The cancel comes before the condition is raised, and when it fails its own error is reported
    // in place of the refusal.
    const uint32_t rc = RegFI_DeltaRun(key, nullptr, REGDC_DELTAMODE_CANCEL);
    if (rc != 0) return RegFI_MapErrors(task, rc);
    return TasTA_RaiseCondition(resp, resp2);
}

} // namespace

// Finds the file, holds its definition, checks, applies and commits, in that order. Once
// RegFI_GetPtrRun has succeeded, each way out passes through RegFI_DeltaRun, either in cancel() or
// as the commit; a new early return must do the same or the hold remains.
KOVA_EXPORT uint32_t RegFI_ECSet(PincaOptions *Options) {
    INFTR_ENTRY(REGFI_COMPONENT, "(#Aggregate = %hd)", Options->ListCount);
    TCA_Task *task = &TasTA_MyTCA()->Task;
    const char *key = nullptr;
    for (int16_t i = 0; i < Options->ListCount; ++i)
        if (Options->ArgList[i].Number == KOVA_OP_FILE)
            key = static_cast<const char *>(Options->ArgList[i].Area);
    // No condition describes a command without a file name, so the task is abended. Nothing is
    // held yet.
    if (key == nullptr) {
        SUPER_ABEND_TASK("File != NULL", REGFI_COMPONENT, 7010, "Must specifiy FILE");
        INFTR_RETURN_RC(QMV_ABEND);
    }

    void *held = nullptr;
    uint32_t rc = RegFI_GetPtrRun(key, &held, REGDC_DELTAMODE_COMMIT);
    // Handled apart from RegFI_MapErrors because this refusal carries an EIBRESP2, 18, which the
    // mapping never sets.
    if (rc == REGFI_WENTRY_NOTFOUND) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_FILENOTFOUND, 18));
    if (rc != 0) INFTR_RETURN_RC(RegFI_MapErrors(task, rc));
    RegFI_IEntry *e = static_cast<RegFI_IEntry *>(held);
    // Notes the states before anything changes, so that a restore on this thread has values to
    // compare with.
    RegFI_NoteStates(e);

    int32_t allowed = 0;
    RegSE_FastIsAccessAllowed(e, key, REGSE_CLASS_FILE, &allowed);
    if (!allowed) INFTR_RETURN_RC(cancel(task, key, KOVA_RESP_NOTAUTH, -1));
    // A NOWAIT left by an earlier SET FILE must not govern this close. A cancel brings the old
    // value back from the copy.
    e->CloseNoWait = 0;
    if (RegFI_IsRemote(e)) INFTR_RETURN_RC(cancel(task, key, KOVA_RESP_INVREQ, 1));

    Pass p;
    // Stops at the first failing option, whose EIBRESP2 is the one reported. The index passed on
    // becomes Slot::At, so it must count in this same list.
    for (int16_t i = 0; i < Options->ListCount && !p.Failed; ++i)
        p.Failed = !check(p, Options->ArgList[i], i);
    if (!p.Failed) {
        p.Resp2 = stateRefusal(p, e);
        p.Failed = p.Resp2 != 0;
    }
    if (p.Failed) INFTR_RETURN_RC(cancel(task, key, KOVA_RESP_INVREQ, p.Resp2));

    apply(p, Options, e);
    // Runs after all slots are in, because the rule looks at the options together: NOTREADABLE
    // given with UPDATABLE ends as readable.
    RegFI_ApplyReadRule(e);
    // A restore takes a state back only while it equals the last note. If a close has just turned
    // 18 into 19 and the note still said 18, a refused commit would leave 19 standing.
    RegFI_NoteStates(e);
    FileDeltaStatus status = {0, 0};
    rc = RegFI_DeltaRun(key, &status, REGDC_DELTAMODE_COMMIT);
    // The hold has ended whatever the commit returned, so the note goes before any of the returns
    // below.
    RegFI_NoteStates(nullptr);
    if (rc == REGFI_EFREE_FAILED) INFTR_RETURN_RC(RegFI_MapErrors(task, rc));
    // A rejected delta is an expected outcome whose reason stands in status; other codes left at
    // this point abend the task.
    if (rc != 0 && rc != REGFI_WDELTA_REJECTED) {
        SUPER_ABEND_TASK("!(rc != 0 && rc != REGFI_WDELTA_REJECTED)", REGFI_COMPONENT, 7011,
                         "Unspecified value for DeltaRun");
        INFTR_RETURN_RC(QMV_ABEND);
    }
    if (rc == 0 && status.Resp == 0 && status.Resp2 == 0) INFTR_RETURN_RC(QMV_OK);
    if (status.Resp == QMV_ABEND) INFTR_RETURN_RC(QMV_ABEND);
    // A refusal without an EIBRESP of its own counts as INVREQ: Resp 0 with Resp2 5 is raised as
    // INVREQ with 5. A rejected delta that left both at 0 also ends here.
    if (status.Resp == 0 || status.Resp == KOVA_RESP_INVREQ)
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_INVREQ, status.Resp2));
    INFTR_RETURN_RC(TasTA_RaiseCondition(status.Resp));
}
