// INQUIRE TERMINAL, INQUIRE NETNAME and SET TERMINAL: the store's engine driven by the class's mapping table.
// Models never show: a browse step that meets one is taken again, and a model named by TERMINAL is no such
// terminal. Most options answer a fixed value for properties this region's terminals do not have; SET
// refuses a terminal another region owns, and a terminal it puts out of service is uninstalled.
#include "reg/te/regte.h"

#include "base/procwords.h"
#include "com/cl/comcl.h"
#include "com/tr/comtr.h"
#include "inf/tr/inftr.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_ec.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_event.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh.h"

#include <cstddef>
#include <cstring>

namespace {

// The component number that the asserts, abends, entry traces and error map of this code carry;
// the class's return codes in the header are declared with the same 76.
constexpr uint16_t COMPONENT = 76;
// A terminal id without its terminator. The entry's key has room for 5 bytes, so the functions
// below keep ids in zeroed 5-byte buffers and copy at most 4 characters into them.
constexpr int16_t KEY_LENGTH = 4;
// The same values as REGTE_OUTSERVICE_YES, REGTE_CANSTARTTTIS_NO and REGTE_CANSTARTATIS_NO, held
// signed because they are compared with option values read as int32_t.
constexpr int32_t V_OUTSERVICE = 74, V_NOTTI = 78, V_NOATI = 76;

constexpr int32_t at(size_t offset) {
    return int32_t(offset);
}
// Gives a table row the place of its field in the entry, so TE_FIELD(OutService) is 220 and
// TE_FIELD(NumLines) is 280. Several options may share one field: the screen, page and alternate
// heights all name NumLines. Rows answered or set by the handlers without a field have 0 here.
#define TE_FIELD(f) at(offsetof(RegTE_IEntry, f))

// One table for the three commands, in the order the engine scans it.
const IEntryMapping kMapping[] = {
    {KOVA_OP_PURGETYPE, 0, REGRE_OPTYPE_CVDA, 0, 1, 0, 0, {237, 236, 342, 526, 1, 1, -1}, 0, 0},
    {KOVA_OP_PURGE, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_FORCE, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_CANCEL, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_TRANSACTION, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 4, 0, {-1}, 0, 0},
    {KOVA_OP_NETNAME, TE_FIELD(NetName), REGRE_OPTYPE_STRING, 0, 0, 8, 0, {-1}, 0, 0},
    {KOVA_OP_REMOTESYSTEM, TE_FIELD(RemoteSysId), REGRE_OPTYPE_STRING, 1, 0, 4, 0, {-1}, 0, 0},
    {KOVA_OP_TERMPRIORITY, TE_FIELD(Priority), REGRE_OPTYPE_SHORTLONG, 0, 0, 0, 15, {-1}, 0, 255},
    {KOVA_OP_USERAREA, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_USERAREALEN, TE_FIELD(TCTUALen), REGRE_OPTYPE_SHORT, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_USERID, TE_FIELD(SignedOnUser), REGRE_OPTYPE_STRING, 0, 0, 8, 0, {-1}, 0, 0},
    {KOVA_OP_DEVICE, 0, REGRE_OPTYPE_CVDA, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_TERMMODEL, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_SERVSTATUS, TE_FIELD(OutService), REGRE_OPTYPE_CVDA, 1, 1, 0, 13, {73, 74, 1, 1, -1}, 0, 0},
    {KOVA_OP_OPERID, TE_FIELD(OperatorId), REGRE_OPTYPE_STRING, 0, 0, 3, 0, {-1}, 0, 0},
    {KOVA_OP_ATISTATUS, TE_FIELD(CanStartATIs), REGRE_OPTYPE_CVDA, 0, 0, 0, 4, {75, 76, 1, 1, -1}, 0, 0},
    {KOVA_OP_TTISTATUS, TE_FIELD(CanStartTTIs), REGRE_OPTYPE_CVDA, 0, 1, 0, 18, {77, 78, 1, 1, -1}, 0, 0},
    {KOVA_OP_SCREENHEIGHT, TE_FIELD(NumLines), REGRE_OPTYPE_SHORT, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_SCREENWIDTH, TE_FIELD(NumColumns), REGRE_OPTYPE_SHORT, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_GCHARS, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_GCODES, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_ACCESSMETHOD, 0, REGRE_OPTYPE_CVDA, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_ACQSTATUS, TE_FIELD(AcqState), REGRE_OPTYPE_CVDA, 1, 1, 0, 2, {69, 70, 72, 1, 1, -1}, 0, 0},
    {KOVA_OP_ACQUIRED, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_COLDACQ, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_RELEASED, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_ALTPAGEHT, TE_FIELD(NumLines), REGRE_OPTYPE_SHORT, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_ALTPAGEWD, TE_FIELD(NumColumns), REGRE_OPTYPE_SHORT, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_ALTPRINTER, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_ALTPRTCOPYST, 0, REGRE_OPTYPE_CVDA, 1, 0, 0, 41, {446, 447, 1, 1, -1}, 0, 0},
    {KOVA_OP_ALTPRTCOPY, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NOALTPRTCOPY, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_ALTSCRNHT, TE_FIELD(NumLines), REGRE_OPTYPE_SHORT, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_ALTSCRNWD, TE_FIELD(NumColumns), REGRE_OPTYPE_SHORT, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_ALTSUFFIX, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_APLKYBDST, 0, REGRE_OPTYPE_CVDA, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_APLTEXTST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_ASCII, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_AUDALARMST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_AUTOCONNECT, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_BACKTRANSST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_COLORST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_COPYST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_CREATESESS, 0, REGRE_OPTYPE_CVDA, 1, 0, 0, 7, {67, 68, 1, -1}, 0, 0},
    {KOVA_OP_CREATE, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NOCREATE, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_DATASTREAM, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_DEFPAGEHT, TE_FIELD(NumLines), REGRE_OPTYPE_SHORT, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_DEFPAGEWD, TE_FIELD(NumColumns), REGRE_OPTYPE_SHORT, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_DEFSCRNHT, TE_FIELD(NumLines), REGRE_OPTYPE_SHORT, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_DEFSCRNWD, TE_FIELD(NumColumns), REGRE_OPTYPE_SHORT, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_DEVICEST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_DISCREQST, 0, REGRE_OPTYPE_CVDA, 1, 0, 0, 40, {444, 445, 1, 1, -1}, 0, 0},
    {KOVA_OP_DISCREQ, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NODISCREQ, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_DUALCASEST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_EXITTRACING, 0, REGRE_OPTYPE_CVDA, 1, 0, 0, 27, {362, 363, 1, -1}, 0, 0},
    {KOVA_OP_EXITTRACE, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NOEXITTRACE, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_EXTENDEDDSST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_FMHPARMST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_FORMFEEDST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_HFORMST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_HILIGHTST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_KATAKANAST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_LIGHTPENST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_MAPNAME, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 7, 0, {-1}, 0, 0},
    {KOVA_OP_MAPSETNAME, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 8, 0, {-1}, 0, 0},
    {KOVA_OP_MODENAME, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_MSRCONTROLST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NATLANG, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NATURE, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NEXTTRANSID, TE_FIELD(NextTransId), REGRE_OPTYPE_STRING, 0, 0, 4, 0, {-1}, 0, 0},
    {KOVA_OP_OBFORMATST, 0, REGRE_OPTYPE_CVDA, 1, 0, 0, 38, {422, 421, 1, 1, -1}, 0, 0},
    {KOVA_OP_OBFORMAT, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NOOBFORMAT, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_OBOPERIDST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_OUTLINEST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_PAGEHT, TE_FIELD(NumLines), REGRE_OPTYPE_SHORT, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_PAGESTATUS, 0, REGRE_OPTYPE_CVDA, 1, 0, 0, 9, {80, 79, 1, 1, -1}, 0, 0},
    {KOVA_OP_AUTOPAGEABLE, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_PAGEABLE, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_PAGEWD, TE_FIELD(NumColumns), REGRE_OPTYPE_SHORT, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_PARTITIONSST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_PRINTADAPTST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_PRINTER, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_PROGSYMBOLST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_PRTCOPYST, 0, REGRE_OPTYPE_CVDA, 1, 0, 0, 42, {448, 449, 1, 1, -1}, 0, 0},
    {KOVA_OP_PRTCOPY, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NOPRTCOPY, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_QUERYST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_RELREQST, 0, REGRE_OPTYPE_CVDA, 1, 0, 0, 39, {442, 443, 1, 1, -1}, 0, 0},
    {KOVA_OP_RELREQ, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NORELREQ, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_REMOTENAME, TE_FIELD(RemoteName), REGRE_OPTYPE_STRING, 0, 0, 4, 0, {-1}, 0, 0},
    {KOVA_OP_SCRNHT, TE_FIELD(NumLines), REGRE_OPTYPE_SHORT, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_SCRNWD, TE_FIELD(NumColumns), REGRE_OPTYPE_SHORT, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_SECURITY, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_SESSIONTYPE, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_SIGNONSTATUS, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_SOSIST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_TASKID, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_TCAMCONTROL, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_TERMSTATUS, TE_FIELD(AcqState), REGRE_OPTYPE_CVDA, 1, 1, 0, 2, {69, 72, 70, 1, 1, -1}, 0, 0},
    {KOVA_OP_TEXTKYBDST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_TEXTPRINTST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_TRACING, 0, REGRE_OPTYPE_CVDA, 1, 0, 0, 22, {177, 176, -1}, 0, 0},
    {KOVA_OP_SPECTRACE, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_STANTRACE, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_UCTRANST, TE_FIELD(UCTranFlag), REGRE_OPTYPE_CVDA, 1, 1, 0, 43, {451, 452, 450, 1, 1, -1}, 0, 0},
    {KOVA_OP_UCTRAN, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NOUCTRAN, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_TRANIDONLY, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_USERNAME, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_VALIDATIONST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_VFORMST, 0, REGRE_OPTYPE_SPECIAL, 1, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_ZCPTRACING, 0, REGRE_OPTYPE_CVDA, 1, 0, 0, 28, {365, 364, 1, -1}, 0, 0},
    {KOVA_OP_ZCPTRACE, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NOZCPTRACE, 0, REGRE_OPTYPE_SPECIAL, 0, 0, 0, 0, {-1}, 0, 0},
    {KOVA_OP_FORCEPURGE, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    // The keyword forms of ATISTATUS, TTISTATUS and SERVSTATUS, which SET TERMINAL also takes.
    {KOVA_OP_ATI, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NOATI, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_TTI, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_NOTTI, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_INSERVICE, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {KOVA_OP_OUTSERVICE, 0, REGRE_OPTYPE_SPECIAL, 0, 1, 0, 0, {-1}, 0, 0},
    {0, 0, REGRE_OPTYPE_END, 0, 0, 0, 0, {0}, 0, 0},
};
#undef TE_FIELD

// Writes 4 bytes, whatever the alignment of the program's area. A null area is passed over
// quietly, unlike in putText, where it halts the task.
void put32(void *area, int32_t value) {
    if (area != nullptr) std::memcpy(area, &value, 4);
}

// An entry is local when its RemoteSysId does not name another system. Client terminals can fail
// this test too, which is why some callers also look at IsClientTerminal.
bool isLocal(const RegTE_IEntry &e) {
    return RegRE_IsRemoteSysId(e.RemoteSysId) == 0;
}

// Whether the issuing task's terminal is this one.
bool ownTerminal(const RegTE_IEntry &e) {
    // Without a TCA there is no issuing task, and the answer is false. The comparison covers the 4
    // characters of an id and ends early where both ids end.
    const TCA *tca = TasTA_MyTCA();
    return tca != nullptr && std::strncmp(tca->Task.FacilityId, e.Key, 4) == 0;
}

// The number of the task that owns the terminal's TIOA. It is 0 when the terminal has no TIOA, so
// callers must treat 0 as no task before they look one up or purge it.
uint32_t attachedTask(const RegTE_IEntry &e) {
    const auto *tioa = static_cast<const TerBM_TIOA *>(e.TIOA.get());
    return tioa != nullptr ? tioa->Owner : 0;
}

// A string answer of size characters through the program's copy routine.
void putText(PincaOptions *o, void *area, const char *text, int32_t size) {
    // The copy routine belongs to the program's language, so it decides how a short text fills the
    // answer; the area has to exist before it is called.
    SUPER_ASSERT(area != nullptr, COMPONENT, 7601, "A57A", SUPER_HALT_TASK, "StringArea must not be null");
    o->OutputConversion(static_cast<char *>(area), text, size);
}

// The fixed answers: option, value.
struct Fixed {
    // The option code, compared with the OpCode of the mapping row.
    uint32_t Op;
    int32_t Value;
};
// RegTE_SpecialInqOptHndlr searches this table before its switch, so a case added there for one of
// these options would not be reached until its line here is taken out.
constexpr Fixed kFixed[] = {
    {KOVA_OP_ACCESSMETHOD, 0},   {KOVA_OP_ALTPRTCOPYST, 447}, {KOVA_OP_APLKYBDST, 392},
    {KOVA_OP_APLTEXTST, 394},    {KOVA_OP_ASCII, 617},        {KOVA_OP_AUDALARMST, 395},
    {KOVA_OP_BACKTRANSST, 398},  {KOVA_OP_COLORST, 399},      {KOVA_OP_COPYST, 402},
    {KOVA_OP_DATASTREAM, 615},   {KOVA_OP_DEVICEST, 613},     {KOVA_OP_DISCREQST, 444},
    {KOVA_OP_DUALCASEST, 403},   {KOVA_OP_FMHPARMST, 386},    {KOVA_OP_FORMFEEDST, 408},
    {KOVA_OP_HFORMST, 410},      {KOVA_OP_LIGHTPENST, 418},   {KOVA_OP_MSRCONTROLST, 420},
    {KOVA_OP_OBFORMATST, 422},   {KOVA_OP_OBOPERIDST, 388},   {KOVA_OP_PAGESTATUS, 79},
    {KOVA_OP_PARTITIONSST, 426}, {KOVA_OP_PRINTADAPTST, 428}, {KOVA_OP_PROGSYMBOLST, 430},
    {KOVA_OP_PRTCOPYST, 449},    {KOVA_OP_QUERYST, 432},      {KOVA_OP_RELREQST, 443},
    {KOVA_OP_SECURITY, 243},     {KOVA_OP_SESSIONTYPE, 1},    {KOVA_OP_TEXTKYBDST, 437},
    {KOVA_OP_TEXTPRINTST, 439},  {KOVA_OP_TRACING, 176},      {KOVA_OP_VALIDATIONST, 441},
    {KOVA_OP_VFORMST, 412},      {KOVA_OP_ZCPTRACING, 1},
};

// Turns the terminal shell's install state into the value a program sees. States 0 and 3 both fall
// to 70, and 4 and 5 share 71. The set handler stores 2 for 69 as well as for 72, so a terminal
// set with 72 reads back as 69.
int32_t acqValue(uint32_t state) {
    switch (state) {
    case 1:
        return 549;
    case 2:
        return 69;
    case 4:
    case 5:
        return 71;
    default:
        return 70;
    }
}

// The task number of the last task in the chain whose terminal is this one, or 0.
uint32_t taskAt(const RegTE_IEntry &e) {
    // The walk goes on to the end of the chain after a match, so a later task replaces an earlier
    // one. Tasks with an empty FacilityId are passed over. This finds a task by its facility,
    // where attachedTask goes by the owner of the TIOA.
    uint32_t task = 0;
    TCA *cursor = nullptr;
    while (const TCA *tca = TasTA_NextTCA(&cursor))
        if (tca->Task.FacilityId[0] != 0 && std::strncmp(tca->Task.FacilityId, e.Key, 4) == 0)
            task = uint32_t(tca->TaskNumber);
    return task;
}

// Raises INVREQ with the given RESP2 in the program's EIB and returns the code that says so, which
// lets a check refuse an option in one statement: condition(24) is INVREQ with RESP2 24.
uint32_t condition(uint32_t resp2) {
    RegDC_ECSetResp(KOVA_RESP_INVREQ, resp2, 1);
    return QMV_CONDITION;
}

// Purges the task attached to the terminal: the issuing task's own terminal is refused.
uint32_t purgeAttached(const RegTE_IEntry &e) {
    // This comes before the lookup, so a task asking to purge its own terminal gets RESP2 20 and
    // is not purged itself.
    if (ownTerminal(e)) return condition(20);
    // A terminal without an attached task is no error: nothing is purged and the option is
    // accepted.
    const uint32_t task = attachedTask(e);
    if (task != 0) TasTA_Purge(task); // a front-end interface that could cancel a request is not built
    return 0;
}

// TERMIDERR is the response the class hands to the shared mapper for a terminal that is not found.
// RegTE_ECInquire tests for this response to recognise a browse step that met a model, so the two
// must stay in step.
const RegDC_ECErrorMap kErrors = {COMPONENT, KOVA_RESP_TERMIDERR, "A761"};

// The class mappers' table, but a refused commit is ERROR (1) with its response-2 value.
uint32_t mapErrors(uint32_t Code, uint32_t Resp2) {
    // Every code but the refused commit goes to the shared mapper. A refused commit with Resp2 5,
    // for example, becomes ERROR with RESP2 5.
    if (Code != REGTE_WDELTA_REJECTED) return RegDC_ECMapClassErrors(&kErrors, Code, Resp2);
    RegDC_ECSetResp(KOVA_RESP_ERROR, Resp2, 1);
    return QMV_CONDITION;
}

} // namespace

// Gives callers outside this source the same mapping that the commands below pass to the engine.
KOVA_EXPORT uint32_t RegTE_ECMapErrors(uint32_t Code, uint32_t Resp2) {
    return mapErrors(Code, Resp2);
}

// Answers the options that need more than a copy of an entry field: first from kFixed, then by the
// switch. A table row that sends a new option here needs an answer in one of the two, since an
// unknown option abends the task.
KOVA_EXPORT uint32_t RegTE_SpecialInqOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row) {
    const auto &e = *static_cast<const RegTE_IEntry *>(IEntry);
    void *area = Options->ArgList[AgIndex].Area;
    const uint32_t op = uint32_t(Row->OpCode);
    // A fixed answer ends the call here and does not depend on the terminal's entry.
    for (const Fixed &f : kFixed)
        if (f.Op == op) {
            put32(area, f.Value);
            return 0;
        }
    switch (op) {
    case KOVA_OP_TRANSACTION: {
        // Two things can leave the answer empty: no task owns the TIOA, or the owner's number no
        // longer finds a TCA. The lookup is skipped for 0, which is not a task number.
        const uint32_t task = attachedTask(e);
        const TCA *tca = task != 0 ? TasTA_FindTCA(task, TASTA_KEY_TASKNUMBER) : nullptr;
        putText(Options, area, tca != nullptr ? tca->Task.TranId : "", 4);
        return 0;
    }
    case KOVA_OP_REMOTESYSTEM:
        // Asserted before the local test so that a missing area halts the task for a remote
        // terminal too, where putText is not reached.
        SUPER_ASSERT(area != nullptr, COMPONENT, 7602, "A57A", SUPER_HALT_TASK,
                     "StringArea must not be null");
        // A local terminal answers an empty name. For a remote one nothing is written here; the
        // mapping row names RemoteSysId as the option's field.
        if (isLocal(e)) putText(Options, area, "", 4);
        return 0;
    // The length decides, not the address: with TCTUALen 0 the program gets the no-area value even
    // if UserArea is set.
    case KOVA_OP_USERAREA: {
        // An 8-byte program pointer; no area is 0xFF000000.
        void *p = e.TCTUALen == 0 ? reinterpret_cast<void *>(uintptr_t(0xFF000000u)) : e.UserArea.get();
        if (area != nullptr) std::memcpy(area, &p, sizeof p);
        return 0;
    }
    case KOVA_OP_DEVICE:
        put32(area, int32_t(e.TermType));
        return 0;
    case KOVA_OP_TERMMODEL: {
        // The answer is a halfword, so the one-byte subtype is widened to 2 bytes and exactly 2
        // are copied; put32 would write past the program's area.
        const int16_t model = int16_t(e.TermSubType);
        if (area != nullptr) std::memcpy(area, &model, 2);
        return 0;
    }
    // A terminal owned by another region is reported in service (73) whatever its OutService says,
    // unless a client install holds it. SET TERMINAL refuses this same group with RESP2 24. For
    // the others nothing is written here, and the row's field is OutService.
    case KOVA_OP_SERVSTATUS:
        if (!isLocal(e) && e.IsClientTerminal == 0) put32(area, 73);
        return 0;
    case KOVA_OP_GCHARS:
    case KOVA_OP_GCODES:
        // The character set the terminal's region sent, for a transaction routed from it.
        if (area != nullptr)
            ComTR_XformGetCGC(e.CharacterSetId + (op == KOVA_OP_GCODES ? 2 : 0),
                              static_cast<uint8_t *>(area));
        return 0;
    // Both names of the option give the converted state, since the raw states 0 to 5 are not
    // values a program knows: state 1 becomes 549 and state 5 becomes 71.
    case KOVA_OP_ACQSTATUS:
    case KOVA_OP_TERMSTATUS:
        put32(area, acqValue(e.AcqState));
        return 0;
    // This and the next three groups use nothing from the entry. Each answers an empty text at its
    // option's own width: 4 here, then 7, 8 and 20.
    case KOVA_OP_ALTPRINTER:
    case KOVA_OP_PRINTER:
        putText(Options, area, "", 4);
        return 0;
    case KOVA_OP_MAPNAME:
        putText(Options, area, "", 7);
        return 0;
    case KOVA_OP_MAPSETNAME:
    case KOVA_OP_MODENAME:
        putText(Options, area, "", 8);
        return 0;
    case KOVA_OP_USERNAME:
        putText(Options, area, "", 20);
        return 0;
    // The one-character suffix is a blank, not an empty text.
    case KOVA_OP_ALTSUFFIX:
        putText(Options, area, " ", 1);
        return 0;
    case KOVA_OP_AUTOCONNECT:
        put32(area, isLocal(e) ? 171 : 1);
        return 0;
    case KOVA_OP_CREATESESS:
        put32(area, e.IsSession == 0 ? 67 : 1);
        return 0;
    // 363 is left for a remote terminal that is not a client's session; a local terminal or a
    // session answers 1.
    case KOVA_OP_EXITTRACING:
        put32(area, isLocal(e) || e.IsSession != 0 ? 1 : 363);
        return 0;
    case KOVA_OP_EXTENDEDDSST:
        put32(area, e.ExtDS == 0 ? 406 : 405);
        return 0;
    case KOVA_OP_HILIGHTST:
        put32(area, e.Highlight == 0 ? 414 : 413);
        return 0;
    case KOVA_OP_KATAKANAST:
        put32(area, e.Katakana == 0 ? 416 : 415);
        return 0;
    // Reads the same flag as KATAKANAST, so the two agree: "E" goes with 416 and "K" with 415.
    case KOVA_OP_NATLANG:
        putText(Options, area, e.Katakana == 0 ? "E" : "K", 1);
        return 0;
    // Remoteness is tested first, so a remote terminal is 372 even when IsSession is set. A local
    // one is 213, or 371 when it is a session.
    case KOVA_OP_NATURE:
        put32(area, !isLocal(e) ? 372 : e.IsSession == 0 ? 213 : 371);
        return 0;
    case KOVA_OP_OUTLINEST:
        put32(area, e.Outline == 0 ? 424 : 423);
        return 0;
    // The first character decides whether someone is signed on: a NUL or a blank means nobody
    // (245), anything else a user (244).
    case KOVA_OP_SIGNONSTATUS:
        put32(area, e.SignedOnUser[0] == 0 || e.SignedOnUser[0] == ' ' ? 245 : 244);
        return 0;
    case KOVA_OP_SOSIST:
        put32(area, e.SOSI == 0 ? 435 : 434);
        return 0;
    // With no task at the terminal nothing is written, and the program's area keeps what it held.
    case KOVA_OP_TASKID:
        if (const uint32_t task = taskAt(e); task != 0) put32(area, int32_t(task));
        return 0;
    // A one-byte answer, so put32 would overrun it.
    case KOVA_OP_TCAMCONTROL:
        if (area != nullptr) *static_cast<uint8_t *>(area) = 0xFF;
        return 0;
    // The flag holds two states, so 452 is not answered: a terminal set with 452 stores 1 and
    // reads back as 450.
    case KOVA_OP_UCTRANST:
        put32(area, e.UCTranFlag == 0 ? 451 : 450);
        return 0;
    default:
        SUPER_ABEND_TASK("op is a special option", COMPONENT, 7603,
                         "Non-special pinca option <%d> passed to special option handler", int(op));
        return 0;
    }
}

// Checks one option of SET TERMINAL and, where the option has no field of its own to be stored in,
// changes the entry itself. It returns 0 to accept, or QMV_CONDITION with INVREQ and its RESP2
// already raised.
KOVA_EXPORT uint32_t RegTE_SpecialSetOptHndlr(PincaOptions *Options, int16_t AgIndex, void *IEntry,
                                              const IEntryMapping *Row) {
    auto &e = *static_cast<RegTE_IEntry *>(IEntry);
    const int32_t value = int32_t(uint32_t(Options->ArgList[AgIndex].Value));
    const bool out = int32_t(e.OutService) == V_OUTSERVICE;
    switch (uint32_t(Row->OpCode)) {
    // Refusal alone: a task may not put its own terminal out of service unless that is a printer
    // (RESP2 11). OutService is not written here; it is the field of the mapping row. The
    // OUTSERVICE keyword below applies the same rule and stores the value itself.
    case KOVA_OP_SERVSTATUS:
        return value == V_OUTSERVICE && ownTerminal(e) && e.IsPrinter == 0 ? condition(11) : 0;
    // The same pattern for terminal input: switching it off at the task's own terminal is RESP2
    // 17, unless the terminal is a printer.
    case KOVA_OP_TTISTATUS:
        return value == V_NOTTI && ownTerminal(e) && e.IsPrinter == 0 ? condition(17) : 0;
    case KOVA_OP_ACQSTATUS:
    case KOVA_OP_TERMSTATUS:
        // Acquiring (69 or 72) needs a terminal in service, else RESP2 25, and stores state 2.
        // Releasing (70) stores 0 and has no such condition. Other values leave the state as it
        // is.
        if (value == 69 || value == 72) {
            if (out) return condition(25);
            e.AcqState = 2;
        } else if (value == 70) {
            e.AcqState = 0;
        }
        return 0;
    case KOVA_OP_ACQUIRED:
    case KOVA_OP_COLDACQ:
        return out ? condition(25) : 0;
    case KOVA_OP_RELEASED:
    case KOVA_OP_CANCEL:
        return 0;
    // The three keywords do the same thing: the attached task gets an ordinary purge, or RESP2 20
    // comes back when the terminal is the issuer's own.
    case KOVA_OP_PURGE:
    case KOVA_OP_FORCE:
    case KOVA_OP_FORCEPURGE:
        return purgeAttached(e);
    case KOVA_OP_PURGETYPE:
        // 236 and 237 act like the purge keywords. A value outside the four known here, such as 1,
        // is refused with RESP2 21.
        if (value == 236 || value == 237) return purgeAttached(e);
        return value == 342 || value == 526 ? 0 : condition(21); // 342 and 526: accepted, nothing done
    case KOVA_OP_UCTRANST:
        // 1 leaves the setting alone. It has to be tested before the range check, which would
        // refuse it with RESP2 43.
        if (value == 1) return 0;
        if (value < 450 || value > 452) return condition(43);
        // 451 clears the flag; 450 and 452 both set it.
        e.UCTranFlag = value == 451 ? 0 : 1;
        return 0;
    case KOVA_OP_UCTRAN:
    case KOVA_OP_TRANIDONLY:
        e.UCTranFlag = 1;
        return 0;
    case KOVA_OP_NOUCTRAN:
        e.UCTranFlag = 0;
        return 0;
    case KOVA_OP_ATI:
        e.CanStartATIs = 75;
        return 0;
    // Stored without a look at terminal input; having both switched off is caught by
    // RegTE_CmdChecks, which sees the two fields together.
    case KOVA_OP_NOATI:
        e.CanStartATIs = V_NOATI;
        return 0;
    case KOVA_OP_TTI:
        e.CanStartTTIs = 77;
        return 0;
    case KOVA_OP_NOTTI:
        // The refusal comes before the store, so a refused NOTTI leaves the entry as it was.
        if (ownTerminal(e) && e.IsPrinter == 0) return condition(17);
        e.CanStartTTIs = V_NOTTI;
        return 0;
    case KOVA_OP_INSERVICE:
        e.OutService = 73;
        return 0;
    case KOVA_OP_OUTSERVICE:
        // As for SERVSTATUS, and again before the store. The uninstall that goes with an accepted
        // option is not done here but by RegTE_ECSet, once the engine has succeeded.
        if (ownTerminal(e) && e.IsPrinter == 0) return condition(11);
        e.OutService = V_OUTSERVICE;
        return 0;
    default:
        SUPER_ABEND_TASK("Row->OpCode is a special option", COMPONENT, 7604,
                         "Non-special pinca option <%d> passed to special option handler", int(Row->OpCode));
        return 0;
    }
}

// Guards a rule that no single option can check: terminal input and automatic starts may not both
// be off. With CanStartATIs already 76, storing 78 in CanStartTTIs makes the pair that is refused
// with RESP2 5.
KOVA_EXPORT uint32_t RegTE_CmdChecks(PincaOptions *, void *IEntry) {
    const auto &e = *static_cast<const RegTE_IEntry *>(IEntry);
    return int32_t(e.CanStartTTIs) == V_NOTTI && int32_t(e.CanStartATIs) == V_NOATI ? condition(5) : 0;
}

namespace {

// Runs the engine with the gets and browse steps that pass by models, so a model's id behaves like
// an id that is not defined. The caller owns entry and may look at it afterwards, as
// RegTE_ECInquire does.
uint32_t inquire(PincaOptions *Options, RegTE_IEntry *entry) {
    return RegDC_ECInquire(Options, entry, kMapping, -1, KOVA_OP_TERMINAL, KEY_LENGTH, mapErrors,
                           RegTE_GetNoModelRun, RegTE_StartBrowseRun, RegTE_NextBrowseNoModelRun,
                           RegTE_EndBrowseRun, RegTE_SpecialInqOptHndlr);
}

// Turns the net name into a terminal id by a scan of the class, then answers as INQUIRE TERMINAL
// would for that id.
uint32_t inquireNetname(PincaOptions *Options, RegTE_IEntry *entry) {
    RegTE_NetnameRequest request = {};
    bool given = false;
    int16_t terminal = -1;
    for (int16_t i = 0; i < Options->ListCount; ++i) {
        const PinCA_ArgEntry &a = Options->ArgList[i];
        if (a.Number == KOVA_OP_NETNAME && a.Area != nullptr) {
            // At most 8 characters go into the zeroed 9-byte field, so the name stays terminated.
            std::strncpy(request.Netname, static_cast<const char *>(a.Area), 8);
            given = true;
        } else if (a.Number == KOVA_OP_TERMINAL) {
            terminal = i;
        }
    }
    // A missing or empty name is answered as not found without a scan.
    if (!given || request.Netname[0] == 0) return mapErrors(REGTE_WENTRY_NOTFOUND, 0);
    // The scan stops at the first terminal with the name, so that one answers if several share it.
    RegDC_Scan(REGDC_CLASS_TE, &request, RegTE_GetNetnameIEntryKey);
    if (request.Found == 0) return mapErrors(REGTE_WENTRY_NOTFOUND, 0);
    // The engine reads the key from a TERMINAL option: the program's (answered first), or one added.
    char key[5] = {};
    std::memcpy(key, request.TermId, 4);
    if (terminal >= 0) {
        // Here TERMINAL is an output of the command: the program gets the 4 characters of the id
        // with no terminator.
        std::memcpy(Options->ArgList[terminal].Area, request.TermId, 4);
        const PinCA_ArgEntry saved = Options->ArgList[terminal];
        // For the engine call the option points at the terminated copy in key; the saved entry is
        // put back afterwards, so the program's option list does not keep a pointer to this
        // function's storage.
        Options->ArgList[terminal].Area = key;
        const uint32_t rc = inquire(Options, entry);
        Options->ArgList[terminal] = saved;
        return rc;
    }
    // A full list has no place for the extra TERMINAL option, so this is checked before the count
    // is raised.
    if (Options->ListCount >= int16_t(PINCA_AGMAX)) return QMV_ABEND;
    // The added option takes the first free place and is dropped again after the call. With 2
    // options it goes to index 2, the engine sees 3, and the count returns to 2. The place is
    // cleared first because it may hold values from earlier use.
    PinCA_ArgEntry &added = Options->ArgList[Options->ListCount++];
    added = {};
    added.Number = KOVA_OP_TERMINAL;
    added.Area = key;
    const uint32_t rc = inquire(Options, entry);
    --Options->ListCount;
    return rc;
}

} // namespace

KOVA_EXPORT uint32_t RegTE_ECInquire(PincaOptions *Options) {
    INFTR_ENTRY(COMPONENT, "(#Aggregate = %hd)", Options->ListCount);
    RegTE_IEntry entry;
    // Any function but INQUIRE TERMINAL is taken as INQUIRE NETNAME, which does not browse and
    // needs no repeat.
    if (Options->Function != KOVA_FN_INQUIRE_TERMINAL) INFTR_RETURN_RC(inquireNetname(Options, &entry));
    bool next = false;
    // Finds the first browse option. A repeat makes sense for NEXT alone: the start and end of a
    // browse, and a direct inquiry, run once.
    for (int16_t i = 0; i < Options->ListCount; ++i) {
        const uint32_t op = Options->ArgList[i].Number;
        if (op == REGDC_OPT_START || op == REGDC_OPT_END || op == REGDC_OPT_NEXT) {
            next = op == REGDC_OPT_NEXT;
            break;
        }
    }
    uint32_t rc;
    do {
        // A marker that tells a model from a real failure. When NEXT meets a model, its entry is
        // read with an empty NetName and the step is taken again; a failure that reads no entry
        // leaves the 'x', and the loop ends. It must be set on each pass, or the empty name of the
        // last model would keep the loop going after such a failure.
        entry.NetName[0] = 'x';
        rc = inquire(Options, &entry);
        // A browse step that met a model: the browse has moved past it already.
    } while (next && rc == QMV_CONDITION && TasTA_MyTCA()->Task.EIBPtr->EIBRESP == KOVA_RESP_TERMIDERR &&
             entry.NetName[0] == 0);
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT uint32_t RegTE_ECSet(PincaOptions *Options) {
    INFTR_ENTRY(COMPONENT, "(#Aggregate = %hd)", Options->ListCount);
    // The terminal as it was before the command. It is filled by the loop below and may be read
    // only when known is true.
    RegTE_IEntry before;
    bool known = false, outOfService = false;
    char key[5] = {};
    for (int16_t i = 0; i < Options->ListCount; ++i) {
        const PinCA_ArgEntry &a = Options->ArgList[i];
        if (a.Number == KOVA_OP_TERMINAL && a.Area != nullptr) {
            std::strncpy(key, static_cast<const char *>(a.Area), 4);
            // A missing or unknown terminal is not reported here: known stays false and the
            // engine's own get gives the error.
            known = RegTE_GetRun(key, &before) == QMV_OK;
        } else if ((a.Number == KOVA_OP_SERVSTATUS && int32_t(uint32_t(a.Value)) == V_OUTSERVICE) ||
                   a.Number == KOVA_OP_OUTSERVICE) {
            // Notes the request in either form, SERVSTATUS with 74 or the OUTSERVICE keyword,
            // wherever it stands in the list.
            outOfService = true;
        }
    }
    // Tested before the engine runs, so a refused command changes nothing. A client terminal may
    // carry another system's id and is still accepted.
    if (known && !isLocal(before) && before.IsClientTerminal == 0) INFTR_RETURN_RC(condition(24));
    RegTE_IEntry copy;
    const uint32_t rc =
        RegDC_ECSet(Options, &copy, kMapping, -1, KOVA_OP_TERMINAL, KEY_LENGTH, mapErrors, RegTE_GetPtrRun,
                    RegTE_DeltaRun, RegTE_SpecialSetOptHndlr, RegTE_CmdChecks);
    // The uninstall follows a successful set, so a refused option or commit leaves the terminal
    // installed. It goes by the request, not by a change of state: a terminal already out of
    // service takes this path too.
    if (rc == QMV_OK && outOfService && known) {
        // The entry from before the set chooses the way out: a client terminal goes through the
        // client support with its old entry, any other through the terminal shell by its id.
        if (before.IsClientTerminal != 0) {
            ComCL_OOSTerminal(&before);
        } else {
            TerSH_RemoveTerm(key);
        }
    }
    INFTR_RETURN_RC(rc);
}
