// File control's own helpers shared by its sources: the calling task's sections, EIBRESP, the switch table,
// the open file's description in the entry, the region-wide counts and the entry's release.
#pragma once

#include "base/procwords.h"
#include "dam/fi/damfi.h"
#include "inf/ev/infev.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_hold.h"
#include "reg/fi/regfi.h"
#include "sup/os/supos_area.h"
#include "tas/ta/tasta_tca.h"

#include <string>

#include <cstdint>
#include <cstring>

namespace damfi {

inline TCA_Task *task() {
    return &TasTA_TheTCA->Task;
}
inline DamFI_TCASection &section(TCA_Task *t) {
    return t->TCA_DamFI;
}
inline void setResp(TCA_Task *t, uint32_t resp) {
    t->EIBPtr->EIBRESP = resp;
}
inline uint32_t resp(TCA_Task *t) {
    return t->EIBPtr->EIBRESP;
}
inline bool has(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask >> bit) & 1u;
}
inline DamFS_FileInfo &info(RegFI_IEntry *e) {
    return *reinterpret_cast<DamFS_FileInfo *>(e->OpenInfo);
}
inline const DamFS_FileInfo &info(const RegFI_IEntry *e) {
    return *reinterpret_cast<const DamFS_FileInfo *>(e->OpenInfo);
}
inline DamFI_RCASection &rca() {
    return ConCO_RCAptr->DamFI_RCA;
}
// A name of at most N - 1 characters into dst, zero-filled after it.
template <size_t N> void copyName(char (&dst)[N], const char *src) {
    const size_t n = strnlen(src, N - 1);
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, N - n);
}
// The process's switch table, loaded at the first use (a failed load abends the task).
const TasLU_SwitchTable *sw();
// One more file-control request of the current task, and one more of its count (0 for none), when the task's
// monitoring is active; a command counts itself once, whatever its outcome. The monitored task, null when
// monitoring is not active: the command's clock goes by the same answer.
TCA_Task *countRequest(uint32_t count);
// Runs call inside the file-control clock of monitored (countRequest's answer) unless it is null.
template <class F> auto timed(TCA_Task *monitored, F &&call) {
    if (monitored == nullptr) return call();
    InfEV_StartClock(monitored, InfEV_FieldTimer(monitored, INFEV_F_FILE_CLOCK));
    const auto rc = call();
    InfEV_StopClock(monitored, InfEV_FieldTimer(monitored, INFEV_F_FILE_CLOCK));
    return rc;
}
// Runs call inside the task's file-control clock when its monitoring is active.
template <class F> auto timed(F &&call) {
    TCA_Task *const monitored = InfEV_MonitoredTask();
    if (monitored == nullptr) return call();
    InfEV_StartClock(monitored, InfEV_FieldTimer(monitored, INFEV_F_FILE_CLOCK));
    const auto rc = call();
    InfEV_StopClock(monitored, InfEV_FieldTimer(monitored, INFEV_F_FILE_CLOCK));
    return rc;
}
// One more of item in the entry's counts and the region's, each by an atomic step: a REWRITE of the task's
// own update counts without the entry's hold.
void count(RegFI_IEntry *e, uint32_t item);
// Ends the calling thread's hold of the entry (quick mode: it cannot fail).
void release(RegFI_IEntry *e);
// The entry of fileName (8 bytes, zero-filled as a task file record keeps it) held as RegFI_GetPtrRun holds
// it: held again without the look-up of the name when the task's thread held it before and it is still the
// store's entry of that name, else looked up (and remembered on the task's thread). None held: *rc says why
// (REGFI_WENTRY_NOTFOUND, ...).
RegDC_Hold holdFile(const char *fileName, uint32_t *rc);
// Hands held on to a caller that has only the entry, whose hold release() ends: a hold taken again is noted
// for the task's thread, so that release() (or takeBack) ends it through the store as it was taken. Null
// when nothing is held (the entry could not be held through the class when no note was free).
RegFI_IEntry *handOn(RegDC_Hold &held, const char *fileName);
// The hold of e, which a caller handed on, back into a scope, with its note taken.
RegDC_Hold takeBack(RegFI_IEntry *e);
// On the task's thread, for an entry with a noted hold taken again: forgets one such note (the caller ends
// that hold through the store) and answers true. False otherwise: the hold is the class's.
bool takeNotedAgain(const RegFI_IEntry *e);
// At task end, when no command holds an entry: every note goes.
void forgetNotes();
// takeNotedAgain, and the hold's end through the store.
bool endNotedAgain(RegFI_IEntry *e);
// The registration of file control with the task's current unit of work, once per unit of work: QMV_OK or
// QMV_ABEND.
uint32_t registerWork(TCA_Task *t);
// Stores the abend code and gives QMV_ABEND.
uint32_t abend(const char *code);
// With the entry held: the file is open in the region, so DamFI_Open would find nothing to do (the command's
// validation registered the unit of work already). False while a test's open stands in.
bool openInRegion(const RegFI_IEntry *e);
// A test's TaskHasFRTE answer (0 or 1), or -1 when none is in front.
int32_t ownTaskHasFRTE(const RegFI_IEntry *IEntry);
// The response a file's enable status gives a command: DISABLED or NOTOPEN while it is not enabled, else
// other.
inline uint32_t enableResp(const RegFI_IEntry *e, uint32_t other) {
    const uint32_t s = e->EnableStatus;
    if (s == REGFI_ENABLESTATUS_DISABLED || s == REGFI_ENABLESTATUS_DISABLE_PENDING)
        return KOVA_RESP_DISABLED;
    if (s == REGFI_ENABLESTATUS_CLOSED || s == REGFI_ENABLESTATUS_CLOSE_PENDING) return KOVA_RESP_NOTOPEN;
    return other;
}
// Ends a command with a condition: the entry's hold goes and EIBRESP is resp; QMV_CONDITION.
inline uint32_t refuse(RegFI_IEntry *e, TCA_Task *t, uint32_t resp) {
    release(e);
    setResp(t, resp);
    return QMV_CONDITION;
}
// Is the FRTE owned by the task's current unit of work?
bool owned(const FRTE *f, const TCA_Task *t);
// Region start: the region's FRTE pool is made afresh (no storage for it halts the region).
void makeFRTEPool();
// An FRTE unchained by a holder of its entry goes back to the pool or the region block it came from.
void freeFRTE(FRTE *f);
// visit(f) for every FRTE of the pool in use, whatever file it is chained on, until a non-zero result,
// which is returned (0 after the last). Takes no lock: for dumps.
uint32_t forEachPooledFRTE(uint32_t (*visit)(const FRTE *f));

// ---- blocks of task file records (damfi_taskfile.cpp) ----
// A zero-filled block of the calling server's task, its first record tagged: that record, or null when no
// storage is left.
DamFI_TaskFile *takeTaskFileBlock();
// Frees the block whose first record is first.
void freeTaskFileBlock(DamFI_TaskFile *first);
// visit(tf) for every tagged record of the blocks that server appSrvId's task holds, until a non-zero
// result, which is returned (0 after the last). Takes no lock: for dumps.
uint32_t forEachTaskFile(int32_t appSrvId, uint32_t (*visit)(const DamFI_TaskFile *tf));
// Frees the blocks that dead server appSrvId's task held.
void freeDeadServersTaskFiles(uint32_t appSrvId);

// ---- browses (damfi_brws.cpp) ----
// The command's request id: REQID, or 0 without it.
inline int16_t reqId(const PincaOptions *o) {
    return has(o, DAMFI_OPT_REQID) ? o->Values.REQID.Half : int16_t(0);
}
// A switch result as the command's: 0 and QMV_ABEND stay, any other code is mapped to EIBRESP.
inline uint32_t mapped(uint32_t rc, TCA_Task *t) {
    return rc == 0 || rc == QMV_ABEND ? rc : DamFI_FSErrorToResp(rc, t);
}
// A code with which the backend says it will re-open its file at the next call: the call is made once more.
inline bool retried(uint32_t rc) {
    return rc == 0x0CA0000Du || rc == 0x0CA0000Fu;
}
// Did a read deliver a record (rc 0, or a LENGERR or DUPKEY condition)? Its length's low 16 bits then go to
// the program's LENGTH halfword when it asked for one (a record of 32,768 bytes or more shows negative).
inline bool delivered(uint32_t rc, TCA_Task *t, void *lengthOut, uint32_t length) {
    const uint32_t r = resp(t);
    if (rc != 0 && !(rc == QMV_CONDITION && (r == KOVA_RESP_LENGERR || r == KOVA_RESP_DUPKEY))) return false;
    if (lengthOut != nullptr) {
        const uint16_t low = uint16_t(length);
        std::memcpy(lengthOut, &low, 2);
    }
    return true;
}
// The program's areas of a command shipped to another region, probed as the local commands probe theirs, so
// that a bad one abends the task ASRA before anything is sent: what the request reads must be readable,
// what the reply surely writes writable. QMV_OK or QMV_ABEND.
uint32_t checkShippedAreas(const PincaOptions *o);
// Does the command's RIDFLD kind (RBA, RRN, key) fit the organisation?
bool ridKindFits(const PincaOptions *o, uint32_t org);
// Switch EndBrowse (its result ignored), then the FRTE released: the browse is over.
void endBrowse(FRTE *f);
// File control starts in this process: no file has had its not-browsable browse logged yet.
void forgetNotBrowsable();
// After a mapped failure: ILLOGIC and IOERR end the browse. Gives rc back.
uint32_t failBrowse(uint32_t rc, FRTE *f, TCA_Task *t);
// Positions the browse's handle at RIDFLD as STARTBR and RESETBR do (first, last, RBA, key, generic key or
// RRN), NOLOCK; retry repeats a call that answered a code of a lost server or file once. The switch's code.
uint32_t positionBrowse(DamFS_Handle *h, uint32_t org, bool generic, int16_t keyLength, uint32_t selector,
                        const void *ridfld, bool retry);

} // namespace damfi
