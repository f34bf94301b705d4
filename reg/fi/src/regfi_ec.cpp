// INQUIRE FILE and INQUIRE DSNAME: one file's attributes and run-time states from a copy of its entry, by
// name, by base name, or through the task's browse of class FD (which both commands share), and the mapping
// of the file module's codes to conditions that SET FILE uses too.
#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca_out.h"
#include "reg/dc/regdc.h"
#include "reg/fi/src/regfi_ec_int.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

// A base name compared over its 32 characters.
constexpr size_t NAME_LENGTH = 32;

using pinca_out::full;
using pinca_out::half;
using pinca_out::text;

// Copies the four bytes out with memcpy because OpenInfo is a plain byte array and not a uint32_t
// object. The offset must leave four bytes inside the 56, so 52 is the highest that fits.
uint32_t info32(const RegFI_IEntry &e, uint32_t at) {
    uint32_t v;
    std::memcpy(&v, e.OpenInfo + at, 4);
    return v;
}
// Reads two bytes and widens them, so that the answer can go out through full() like the fullword
// fields. The highest offset that fits the 56 bytes is 54.
uint32_t info16(const RegFI_IEntry &e, uint32_t at) {
    uint16_t v;
    std::memcpy(&v, e.OpenInfo + at, 2);
    return v;
}

// The scans for INQUIRE DSNAME and FILECOUNT, over every installed file definition.
struct FindBase {
    // Points at the name the caller was given and is not copied, so that area must outlive the
    // scan.
    const char *Name;
    // One byte longer than the longest key. fileless callers start it zeroed, which keeps a key of
    // full length terminated after the strncpy.
    char Key[REGDC_KEY_MAX + 1];
    bool Found;
};
void findBase(const char *Key, void *IEntry, void *handle, int32_t *Continue) {
    FindBase *f = static_cast<FindBase *>(handle);
    // strncmp ends at a terminator or after 32 characters, so two names that agree in their first
    // 32 count as equal.
    if (std::strncmp(static_cast<const RegFI_IEntry *>(IEntry)->BaseName, f->Name, NAME_LENGTH) != 0) return;
    std::strncpy(f->Key, Key, REGDC_KEY_MAX);
    // Stops at the first match: where several definitions share a base name, the one the scan
    // meets first is the one found.
    f->Found = true;
    *Continue = 0;
}
// The state of one count. Length is fixed before the scan, so the callback compares that many
// characters and not whole names.
struct CountBase {
    const char *Prefix;
    size_t Length;
    uint32_t Count;
};
// Leaves the continue flag alone, unlike findBase, because a count has to see the whole class.
// Names that merely begin with the prefix count too: with the prefix ACCT, both ACCT and ACCTHIST
// add one.
void countBase(const char *, void *IEntry, void *handle, int32_t *) {
    CountBase *c = static_cast<CountBase *>(handle);
    if (std::strncmp(static_cast<const RegFI_IEntry *>(IEntry)->BaseName, c->Prefix, c->Length) == 0)
        ++c->Count;
}

// Takes the prefix from the copy's own BaseName, bounded to 32 characters. An empty BaseName gives
// length 0, at which strncmp finds everything equal, so the result is then the number of
// definitions scanned.
uint32_t fileCount(const RegFI_IEntry &e) {
    CountBase c = {e.BaseName, strnlen(e.BaseName, NAME_LENGTH), 0};
    RegDC_Scan(REGDC_CLASS_FI, &c, countBase);
    return c.Count;
}

// Answers one option from the copy; an option without an answer leaves the program's area as it was.
// INQUIRE DSNAME's DSNAME is a receiver only in a browse: otherwise it names the data set.
void answer(const PincaOptions *o, const PinCA_ArgEntry &a, const RegFI_IEntry &e, bool remote, bool browse) {
    void *area = a.Area;
    const bool open = e.OpenStatus == REGFI_OPENSTATUS_OPEN;
    const bool dsname = o->Function == KOVA_FN_INQUIRE_DSNAME;
    switch (a.Number) {
    case KOVA_OP_TYPE:
        // FileOrganisation describes an open file, so a closed or remote one answers 1 instead. A
        // file whose close is pending (22) still reports its organisation.
        full(area, remote || e.OpenStatus == REGFI_OPENSTATUS_CLOSED ? 1 : e.FileOrganisation);
        break;
    case KOVA_OP_REMOTENAME:
        text(o, area, remote ? e.RemoteName : "", 8);
        break;
    case KOVA_OP_REMOTESYSTEM:
        text(o, area, remote ? e.RemoteSysId : "", 4);
        break;
    case KOVA_OP_KEYLENGTH:
        // What the backend reported at the open takes precedence over the definition while the
        // file is open. With 8 in KeyLen and 12 in OpenInfo, an open file answers 12 and a closed
        // one 8. A remote file answers from the definition.
        full(area, !remote && open ? info16(e, REGFI_OPENINFO_KEYLENGTH) : e.KeyLen);
        break;
    case KOVA_OP_KEYPOSITION: {
        const bool fromInfo = (open && e.FileOrganisation == 6) || (e.OpenStatus != REGFI_OPENSTATUS_OPEN &&
                                                                    e.OpenStatus != REGFI_OPENSTATUS_CLOSED);
        full(area, !remote && fromInfo ? info16(e, REGFI_OPENINFO_KEYPOSITION) : 0);
        break;
    }
    case KOVA_OP_RECORDSIZE:
        // Follows the key length's rule: the backend's value while the file is open here, the
        // definition's RecordSize otherwise.
        full(area, !remote && open ? info16(e, REGFI_OPENINFO_RECORDSIZE) : e.RecordSize);
        break;
    case KOVA_OP_RECORDFORMAT:
        full(area, remote ? 0 : info32(e, REGFI_OPENINFO_RECORDFORMAT));
        break;
    case KOVA_OP_OPENSTATUS:
        full(area, remote ? 1 : e.OpenStatus);
        break;
    case KOVA_OP_ENABLESTATUS:
        full(area, remote ? 1 : e.EnableStatus);
        break;
    case KOVA_OP_EMPTYSTATUS:
        // Reports EmptyRequest, the run-time wish that SET FILE writes, and not the definition's
        // EmptyOpt. A set request answers 31, a clear one 32.
        full(area, remote           ? 1u
                   : e.EmptyRequest ? uint32_t(REGFI_EMPTYOPT_EMPTY)
                                    : uint32_t(REGFI_EMPTYOPT_DO_NOT_EMPTY));
        break;
    case KOVA_OP_READ:
        full(area, remote ? 1 : e.ReadOpt);
        break;
    case KOVA_OP_UPDATE:
        full(area, remote ? 1 : e.UpdateOpt);
        break;
    case KOVA_OP_BROWSE:
        full(area, remote ? 1 : e.BrowseOpt);
        break;
    case KOVA_OP_ADD:
        full(area, remote ? 1 : e.AddOpt);
        break;
    case KOVA_OP_DELETE:
        full(area, remote ? 1 : e.DeleteOpt);
        break;
    case KOVA_OP_RECOVSTATUS:
        full(area, remote ? 1 : e.RecoverStatus);
        break;
    case KOVA_OP_BASENAME:
        text(o, area, remote ? "" : e.BaseName, 32);
        break;
    case KOVA_OP_INDEXNAME:
        text(o, area, remote ? "" : e.IndexName, 32);
        break;
    case KOVA_OP_FILESERVER:
        // For a remote file the program's area keeps its contents here, whereas the base and index
        // names are answered with an empty string.
        if (!remote) text(o, area, e.FileServer, 32);
        break;
    case KOVA_OP_DSNAME:
    case KOVA_OP_BASEDSNAME:
        if (dsname && a.Number == KOVA_OP_DSNAME && !browse) break;
        text(o, area, remote ? "" : e.BaseName, remote || dsname ? 32 : 44);
        break;
    case KOVA_OP_ACCESSMETHOD: {
        // Answered before the region record is read, since the local file system says nothing
        // about a file in another region.
        if (remote) {
            full(area, 4);
            break;
        }
        const uint32_t fs = ConCO_RCAptr->Perm.RegionRecord->FileSystemType;
        // A file system type other than the three tested here writes nothing, so the program's
        // area stays as it was.
        if (fs == REGRE_FS_JORV) full(area, 3);
        if (fs == REGRE_FS_QOLM || fs == REGRE_FS_ORACLE) full(area, 623);
        break;
    }
    case KOVA_OP_DISPOSITION:
        full(area, remote ? 1 : 27);
        break;
    case KOVA_OP_BLOCKFORMAT:
        full(area, 17);
        break;
    case KOVA_OP_BLOCKKEYLEN:
    case KOVA_OP_BLOCKSIZE:
        full(area, uint32_t(-1));
        break;
    case KOVA_OP_EXCLUSIVE:
    case KOVA_OP_RELTYPE:
    case KOVA_OP_STRINGS:
        full(area, 1);
        break;
    case KOVA_OP_FWDRECSTATUS:
        full(area, 361);
        break;
    case KOVA_OP_JOURNALNUM:
        half(area, 0);
        break;
    case KOVA_OP_LSRPOOLID:
    case KOVA_OP_MAXNUMRECS:
        full(area, 0);
        break;
    case KOVA_OP_OBJECT:
        full(area, 10);
        break;
    case KOVA_OP_TABLE:
        full(area, 100);
        break;
    case KOVA_OP_BACKUPTYPE:
        full(area, 355);
        break;
    case KOVA_OP_BKOUTSTATUS:
        full(area, 356);
        break;
    case KOVA_OP_FWDRECOVLOG:
        half(area, uint16_t(-1));
        break;
    case KOVA_OP_FILECOUNT:
        // Runs a scan over the whole class for this one option, so it costs far more than the
        // answers taken from the copy.
        full(area, fileCount(e));
        break;
    case KOVA_OP_VALIDITY: {
        // A pending close still counts as valid, and so does a file closed by request. Closed and
        // disabled (19 and 24) answers 359, while closed with enable status 33 answers 360.
        const bool valid = e.OpenStatus == REGFI_OPENSTATUS_OPEN ||
                           e.OpenStatus == REGFI_OPENSTATUS_CLOSE_PENDING ||
                           e.EnableStatus == REGFI_ENABLESTATUS_CLOSED;
        full(area, valid ? 360 : 359);
        break;
    }
    default: // FILE, DSNAME as an input, NEXT, START, END
        break;
    }
}

} // namespace

// Turns a store code into the handler result. Warnings become a condition in EIBRESP, the two
// storage failures become a stored abend, and zero passes as QMV_OK. EIBRESP2 is not touched, so a
// caller that needs one raises its condition through TasTA_RaiseCondition instead.
KOVA_EXPORT uint32_t RegFI_MapErrors(TCA_Task *Task, uint32_t Code) {
    INFTR_ENTRY(REGFI_COMPONENT, "(error code %d)", int(Code));
    EIB *eib = Task != nullptr ? Task->EIBPtr.get() : nullptr;
    // Without a task or an EIB the condition is still returned; there is just no EIBRESP to fill.
    const auto condition = [eib](uint32_t resp) {
        if (eib != nullptr) eib->EIBRESP = resp;
        return QMV_CONDITION;
    };
    switch (Code) {
    case 0:
        INFTR_RETURN_RC(QMV_OK);
    case REGFI_WENTRY_NOTFOUND:
        INFTR_RETURN_RC(condition(KOVA_RESP_FILENOTFOUND));
    case REGFI_WEND_BROWSE:
        INFTR_RETURN_RC(condition(KOVA_RESP_END));
    case REGFI_WBROWSE_ACTIVE:
    case REGFI_WNO_BROWSE:
        INFTR_RETURN_RC(condition(KOVA_RESP_ILLOGIC));
    // The storage failures set no EIBRESP: the abend code is stored first and QMV_ABEND then tells
    // the caller that it is there.
    case REGFI_EALLOC_FAILED:
        SupER_StoreAbend(SupER_StrToAb("A752", 0));
        INFTR_RETURN_RC(QMV_ABEND);
    case REGFI_EFREE_FAILED:
        SupER_StoreAbend(SupER_StrToAb("A701", 0));
        INFTR_RETURN_RC(QMV_ABEND);
    default:
        // The message splits the code into its number, the low 21 bits, and its type, the two bits
        // above them. REGFI_ENOT_BUILT, 0x20A001FF, would show as Num 511 and Type 1.
        SUPER_HALT_REGION_U5701("Code is a code the command maps", REGFI_COMPONENT, 7001,
                                "Uncatered for return :Num(%d) Type(%d)", int(Code & 0x1FFFFFu),
                                int((Code >> 21) & 3u));
        INFTR_RETURN_RC(QMV_ABEND);
    }
}

// Serves both commands in two steps: it first settles which definition is meant and fetches a
// copy, then lets answer() fill the options from that copy. Nothing is written to the definition
// itself.
KOVA_EXPORT uint32_t RegFI_ECInquire(PincaOptions *Options) {
    INFTR_ENTRY(REGFI_COMPONENT, "(#Aggregate = %hd)", Options->ListCount);
    TCA_Task *task = &TasTA_MyTCA()->Task;
    const char *key = nullptr, *dsname = nullptr;
    void *fileArea = nullptr;
    uint32_t browse = 0;
    // The list is read through before anything is done because FILE changes its meaning with the
    // browse word, which may come later in the list: it is the key of a direct inquiry but a
    // receiver under NEXT.
    for (int16_t i = 0; i < Options->ListCount; ++i) {
        const PinCA_ArgEntry &a = Options->ArgList[i];
        if (a.Number == KOVA_OP_FILE) {
            key = static_cast<const char *>(a.Area);
            fileArea = a.Area;
        } else if (a.Number == KOVA_OP_DSNAME) {
            dsname = static_cast<const char *>(a.Area);
        } else if (a.Number == REGDC_OPT_START || a.Number == REGDC_OPT_NEXT || a.Number == REGDC_OPT_END) {
            browse = a.Number;
        }
    }
    // START and END just move the browse state, so they return before an entry is fetched and no
    // option is answered.
    if (browse == REGDC_OPT_START) INFTR_RETURN_RC(RegFI_MapErrors(task, RegFI_StartBrowseRun()));
    if (browse == REGDC_OPT_END) INFTR_RETURN_RC(RegFI_MapErrors(task, RegFI_EndBrowseRun()));

    RegFI_IEntry entry;
    char found[REGDC_KEY_MAX + 1] = {};
    if (browse == REGDC_OPT_NEXT) {
        for (;;) {
            // Clears the previous key, so a shorter one cannot keep the tail of an entry that was
            // passed over.
            std::memset(found, 0, sizeof found);
            const uint32_t rc = RegFI_NextBrowseRun(found, &entry);
            // The way out of the loop when no permitted file is left: the end of the browse
            // arrives here as REGFI_WEND_BROWSE and becomes the END condition.
            if (rc != 0) INFTR_RETURN_RC(RegFI_MapErrors(task, rc));
            // Starts at 0, so an entry is refused unless the check says otherwise.
            int32_t allowed = 0;
            RegSE_QuietIsAccessAllowed(&entry, found, REGSE_CLASS_FILE, &allowed);
            if (allowed) break; // files the user may not see are passed over without a word
        }
        // Written after the access check, so the name of a file that was passed over never reaches
        // the program.
        if (fileArea != nullptr) text(Options, fileArea, found, 8);
    } else {
        // A match replaces any key taken from FILE. With neither a match nor a FILE name, key
        // stays null and the command ends with FILENOTFOUND below.
        if (Options->Function == KOVA_FN_INQUIRE_DSNAME && dsname != nullptr) {
            FindBase f = {dsname, {}, false};
            RegDC_Scan(REGDC_CLASS_FI, &f, findBase);
            if (f.Found) {
                std::memcpy(found, f.Key, sizeof found);
                key = found;
            }
        }
        if (key == nullptr) INFTR_RETURN_RC(RegFI_MapErrors(task, REGFI_WENTRY_NOTFOUND));
        const uint32_t rc = RegFI_GetRun(key, &entry);
        if (rc != 0) INFTR_RETURN_RC(RegFI_MapErrors(task, rc));
        int32_t allowed = 0;
        // A direct inquiry names its file, so a refusal is raised as NOTAUTH here, where a browse
        // would go on to the next entry.
        RegSE_FastIsAccessAllowed(&entry, key, REGSE_CLASS_FILE, &allowed);
        if (!allowed) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_NOTAUTH));
    }
    // Worked out once, so that all options of one command agree on whether the file is remote.
    const bool remote = RegFI_IsRemote(&entry) != 0;
    for (int16_t i = 0; i < Options->ListCount; ++i)
        answer(Options, Options->ArgList[i], entry, remote, browse == REGDC_OPT_NEXT);
    INFTR_RETURN_RC(QMV_OK);
}
