// Program control's own helpers: message sites, the section and task words, process-local language slots.
#pragma once

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/pinca.h"
#include "sup/os/supos_area.h"
#include "sup/os/supos_strings.h"
#include "tas/pr/kova_ue.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_tca.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct TCA;
struct RegTE_IEntry;
struct TerBM_TIOA;

// Message sequence numbers of program control's failure sites.
enum : uint32_t {
    TASPR_MSN_TCA_SIZE = 1,
    TASPR_MSN_RCA_SIZE = 2,
    TASPR_MSN_NO_REGIONDEF = 3,
    TASPR_MSN_POOL = 4,
    TASPR_MSN_FREE = 5,
    TASPR_MSN_INTROSPECT = 6,
    TASPR_MSN_ASSERT = 7,
    TASPR_MSN_USE = 8,
    TASPR_MSN_LANG = 9,
    TASPR_MSN_ATTACH = 10,
    TASPR_MSN_CHECK = 11,
    TASPR_MSN_UNLOAD = 12,
    TASPR_MSN_EXCEPTION = 13,
    TASPR_MSN_COMMAREA = 14,
    TASPR_MSN_EXIT = 15,
    TASPR_MSN_DPL = 16,
    TASPR_MSN_RDO = 17,
    TASPR_MSN_TERMINAL = 18,
};

namespace taspr {

// The task's principal facility (its use of the terminal definition), that definition and the terminal's
// input/output area; each null when there is none.
RegDC_UseControl_t *principalFacility();
RegTE_IEntry *principalTerminal();
TerBM_TIOA *principalTIOA();
// TasPR_Section and TasPR_Task in line, for LINK's steps.
inline TasPR_RCA *section() {
    RCA *rca = ConCO_RCAptr;
    return rca == nullptr ? nullptr : reinterpret_cast<TasPR_RCA *>(rca->TasPR_RCA);
}
inline TCA_TasPR *task() {
    return &TasTA_MyTCAInLine()->Task.TasPR;
}
// The task's EIB (100 bytes), or null without a task.
inline uint8_t *eib() {
    TCA *tca = TasTA_TheTCA;
    return tca == nullptr ? nullptr : reinterpret_cast<uint8_t *>(tca->Task.EIBPtr.get());
}
// The task's transaction id (4 characters and a zero).
void tranId(char out[5]);
// Stores abend code text (4 characters) for the task.
void storeAbend(const char *code);
// Clears the task's program-control words (TCA_TasPR) under its TCAMutex, as one change of its level chain.
void clearTaskWords(TCA *tca);
// Gives back the level block and run frame that the calling thread keeps for its task's next LINK (at the
// task's end; the pop of its first level does it too).
void releaseSpareLevel();
// LINK's two checks of a local program (it exists and may run; its definition, statistics and use) made on
// one look-up, Name the command's PROGRAM field (9 bytes, all read): true with rc the checks' answer (on
// QMV_OK Info is filled as check 3 fills it, with the use and the definition's TransId in TranId, 5 bytes);
// false when the program is missing, refused or remote, and the caller makes the two checks one after the
// other.
bool checkToLink(const char *Name, TasPR_ProgInfo *Info, char *TranId, uint32_t *rc);
// TasPR_IRun, for a program that checkToLink accepted (Checked, its TranId) when Checked is not null: its
// description and TranId zero where the check wrote nothing, so that their name fields are copied whole.
uint32_t iRun(const char *Prog, void *CommArea, int16_t Length, int16_t DataLength, const char *TranId,
              const char *SysId, int32_t Exists, int32_t SyncOnReturn, void *InputMsg, int16_t InputMsgLen,
              TasPR_ProgInfo *Checked, const char *CheckedTran);
// Ends a program-definition use; a failure halts the region (U1507).
void endUse(RegDC_UseControl_t *use);
// The cell in which a LINK issued by level's program keeps its use (level is a cell of the level pool).
RegDC_UseControl_t *linkUseOf(TasPR_ProgramLevel *level);
// The program-definition entry behind a use, or null.
void *useEntry(const RegDC_UseControl_t *use);
// The task's exit area as the header of an exit call; allocated (zeroed task storage) when missing and
// asked for; null without one.
KovaUE_Header *exitHeader(bool allocate);
// The message of an exit's code 7 or 8, and the region-wide disabling of its slot.
void logDisabled(uint32_t slot, uint32_t code);
void disableExit(uint32_t slot);
// The dynamic distributed-program-link exit's part in one LINK: its block (task storage) from the route
// selection to the end of the LINK, whether it was asked and wants the termination call, and the user id it
// gave.
struct DplRoute {
    KovaUE_DynamicDPL *Parms = nullptr;
    bool Asked = false;
    bool WantsTermination = false;
    bool UserChanged = false;
    char UserId[9] = {};
};
// Asks the exit (slot 5, usable here) to route the LINK of info, whose system is in sysBuffer (5 bytes):
// QMV_OK with info's program, mirror transaction and sysBuffer as the exit chose them; or the code that ends
// the LINK (*ended true).
uint32_t dplRouteSelect(TasPR_ProgInfo *info, char *sysBuffer, bool defined, DplRoute *route, bool *ended);
// The exit's termination call for a LINK that ended with result, when it asked for one; frees its block.
void dplRouteEnd(DplRoute *route, uint32_t result);
// Drops the cache entries of deleted definitions that the event responder received (task thread only).
void applyPendingDeletes(TasPR_ASCache *cache);
// The cache indexes received and not dropped yet, oldest first.
std::vector<uint16_t> pendingDeletes();
// Process-local language slots.
extern void *LangHandle[TASPR_METHODS];
extern TasPR_LanguageMethods *LangTable[TASPR_METHODS];
// The standard streams' copies while a program's streams are redirected, -1 when none.
extern int SavedStdIO[3];
// The process's program cache and whether it was made (a server's start adopts it, another process makes
// it on its first program run); in line, as every program run asks.
extern TasPR_ASCache *ProcessCache;
extern bool ProcessCacheMade;
TasPR_ASCache *makeCache();
// TasPR_Cache in line.
inline TasPR_ASCache *processCache() {
    return ProcessCacheMade ? ProcessCache : makeCache();
}
// The process's program cache when one has been made, else null (never makes one).
inline TasPR_ASCache *madeCache() {
    return ProcessCache;
}
// The exits' entries this process loaded, by slot (null where none); the look every LINK makes at its exit.
extern KovaUE_Entry *GlueEntry[TASPR_GLUE_SLOTS];
inline bool glueEntryLoaded(uint32_t slot) {
    return slot < TASPR_GLUE_SLOTS && GlueEntry[slot] != nullptr;
}
// TasPR_GLUEStatus, called only where this process loaded the exit (most commands ask about one it never
// loaded).
inline int32_t glueStatus(uint32_t slot) {
    return glueEntryLoaded(slot) ? TasPR_GLUEStatus(slot) : 0;
}
// The leak checker's settings (TasPR_LeakSettings in line: each program run and level asks).
extern TasPR_LeakDebug Leak;
// Region values read by program runs.
uint16_t programCacheSize();
uint32_t cobolCacheOn();
// The region definition's local system id (empty when none).
const char *localSysId();
uint16_t maxServer();
// The COBOL switch of the process environment: 0 when COBSW turns COBOL tracking off, else 1.
uint32_t cobolSwitchForTest();
// Whether the command gave the option of bit.
inline bool optionGiven(const PincaOptions *o, int bit) {
    return (o->OpMask & (1u << bit)) != 0;
}
// An area option of LINK or XCTL with its length option (COMMAREA and LENGTH, INPUTMSG and its length): when
// the area is given, *areaOut gets area and *lengthOut length (a negative one counts as 0); an area without
// its length abends the task with the text missing. Nothing is written when the area is not given. QMV_OK,
// or QMV_ABEND with ASRA stored when the area cannot be read whole.
uint32_t areaOptionGiven(const PincaOptions *o, int lengthBit, void *area, int16_t length,
                         const char *missing, void **areaOut, int16_t *lengthOut);
inline uint32_t areaOption(const PincaOptions *o, int areaBit, int lengthBit, void *area, int16_t length,
                           const char *missing, void **areaOut, int16_t *lengthOut) {
    if (!optionGiven(o, areaBit)) return QMV_OK;
    return areaOptionGiven(o, lengthBit, area, length, missing, areaOut, lengthOut);
}

} // namespace taspr
