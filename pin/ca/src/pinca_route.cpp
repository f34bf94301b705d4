// The dispatcher: runs one decoded command and resolves its result into the branch value the program gets.
#include "base/procwords.h"
#include "inf/ev/infev.h"
#include "inf/ev/infev_task.h"
#include "inf/tr/inftr.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "pin/ca/src/pinca_int.h"
#include "pin/ca/src/pinca_task.h"
#include "platform/toolkit/ombrix.h"
#include "platform/toolkit/ombrix_tran.h"
#include "sup/er/super.h"
#include "tas/ed/tased.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/lu/taslu_inline.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

enum : uint32_t {
    // A bit number, not a mask: bit(26) gives 0x04000000, which PinCA_PoliceDPLCmd tests in
    // OpMask.
    CONVID_BIT = 26,
};

constexpr uint32_t bit(uint32_t n) {
    return 1u << n;
}

// The diagnostic facility's language class of a language code; -1 for a code it refuses.
int32_t languageClass(uint32_t &language) {
    // Indexed by the language code. Code 7 lies inside the table but is refused by its -1; codes
    // from 10 on are refused by the size test, which counts elements because each is one byte.
    static constexpr int8_t classes[] = {1, 2, 3, 1, 0, 1, 1, -1, 1, 2};
    if (language >= sizeof classes) return -1;
    const int32_t cls = classes[language];
    // The class is read before the code is rewritten: code 4 yields class 0, while code 0 would
    // yield class 1. The parameter is a reference, so whatever runs later sees language 0 in the
    // options record.
    if (language == 4) language = 0;
    return cls;
}

uint32_t eibWord(const uint8_t *eib, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, eib + offset, 4);
    return v;
}

void putEIBWord(uint8_t *eib, uint32_t offset, uint32_t v) {
    std::memcpy(eib + offset, &v, 4);
}

void resetEIB(const PinCA_FnData *row, const PincaOptions *options, uint8_t *eib) {
    // The mask must equal 1 exactly. PUSH HANDLE or POP HANDLE with any further option bit takes
    // the full reset below.
    if (options->OpMask == 1 &&
        (options->Function == KOVA_FN_POP_HANDLE || options->Function == KOVA_FN_PUSH_HANDLE)) {
        std::memset(eib + 86, 0, 2);
        return;
    }
    // The clear stops before byte 88, so the rest of the 100-byte EIB is left as it was.
    std::memset(eib + KOVA_EIB_RCODE, 0, 88 - KOVA_EIB_RCODE);
    std::memset(eib + KOVA_EIB_RSRCE, ' ', 8);
    std::memset(eib + 20, 0, 2);
    pinca::setEIBFN(row, options, eib + KOVA_EIB_FN);
}

// Event records after a command: event 1 when it did not abend, event 2 with the abend code when it did.
void traceCommandEvent(bool abended, const uint8_t *eib) {
    if (!INFTR_WANTED(PINCA_TRACE_COMPONENT, INFTR_CLASS_EVENT)) return;
    // Sized for the longer abend layout: 1 + 6 + 1 + 33 + 2 = 43 bytes; the normal one uses 4 + 1
    // + 33 + 2 = 40. Zero-filled, so a function without a name leaves an empty text.
    uint8_t data[43] = {};
    const char *name = PinCA_EIBfnToStr(eib + KOVA_EIB_FN);
    if (!abended) {
        std::memcpy(data, eib + KOVA_EIB_RESP, 4);
        // The text's length goes in front of it and is the fixed field size, not the name's own
        // length; strncpy fills the remainder with zeros, and the function code follows at 5 + 33
        // = 38.
        data[4] = 33;
        if (name) std::strncpy(reinterpret_cast<char *>(data + 5), name, 33);
        std::memcpy(data + 38, eib + KOVA_EIB_FN, 2);
        InfTR_TraceEvent(PINCA_TRACE_COMPONENT, PINCA_EVENT_COMMAND, 40, data);
        return;
    }
    data[0] = 6;
    SupER_AbToStr(reinterpret_cast<char *>(data + 1), TasTA_MyTCA()->Perm.AbendInfo.LatestAbend);
    data[7] = 33;
    if (name) std::strncpy(reinterpret_cast<char *>(data + 8), name, 33);
    std::memcpy(data + 41, eib + KOVA_EIB_FN, 2);
    InfTR_TraceEvent(PINCA_TRACE_COMPONENT, PINCA_EVENT_ABEND, 43, data);
}

// The exec trace's entry and exit records: {function code or EIBRESP, EIBRESP2, command name (32 and a zero),
// pad, text length, text}. The text is built again at exit, so that it shows the values after the command.
// Called when InfTR_ExecWanted.
void traceExec(bool entry, PincaOptions *options) {
    // 44 bytes of header, the longest text, and one byte for its closing zero.
    uint8_t record[44 + PINCA_EXEC_TEXT_MAX + 1] = {};
    char *text = reinterpret_cast<char *>(record + 44);
    if (PinCA_BuildCommandString(nullptr, text, options) != 0) return;
    const uint8_t *eib = pinca::taskEIB();
    if (entry) {
        std::memcpy(record, &options->Function, 4);
    } else if (eib != nullptr) {
        // Takes EIBRESP and EIBRESP2 together, as they are adjacent. Without an EIB the eight
        // bytes stay zero.
        std::memcpy(record, eib + KOVA_EIB_RESP, 8);
    }
    std::strncpy(reinterpret_cast<char *>(record + 8), PinCA_FnTab[options->Function].Name, 32);
    const uint16_t length = uint16_t(strnlen(text, PINCA_EXEC_TEXT_MAX));
    // The length leaves out the closing zero, but the record sent includes it: a text of 20
    // characters gives 20 here and a record of 44 + 20 + 1 = 65 bytes.
    std::memcpy(record + 42, &length, 2);
    (entry ? InfTR_TraceExecEntry : InfTR_TraceExecExit)(length + 45u, record);
}

bool listNames(const PincaOptions *options, uint32_t op) {
    for (int i = 0; i < options->ListCount; ++i)
        if (options->ArgList[i].Number == op) return true;
    return false;
}

} // namespace

// Returns 1 when a program running as a DPL target may issue the command and 0 when it may not;
// PinCA_RouteFromEntry turns 0 into INVREQ with RESP2 200. Commands not named in the switch are
// allowed.
KOVA_EXPORT int32_t PinCA_PoliceDPLCmd(const PincaOptions *options) {
    // ASSIGN options that name the principal facility or the terminal.
    static constexpr uint32_t assignRefused[] = {31,  39,  105, 107, 109, 124, 125, 130, 169, 186,
                                                 189, 190, 193, 206, 243, 248, 251, 253, 305, 311,
                                                 350, 351, 364, 369, 395, 397, 423, 435, 455};
    switch (options->Function) {
    case KOVA_FN_ADDRESS:
        return listNames(options, KOVA_OP_TCTUA) ? 0 : 1;
    case KOVA_FN_ASSIGN:
        // One refused option refuses the whole ASSIGN, even beside permitted ones; an empty list
        // passes.
        for (uint32_t op : assignRefused)
            if (listNames(options, op)) return 0;
        return 1;
    case KOVA_FN_CONVERSE:
    case KOVA_FN_RECEIVE:
    case KOVA_FN_SEND:
    case KOVA_FN_WAIT_TERMINAL:
        return (options->OpMask & bit(CONVID_BIT)) ? 1 : 0;
    case KOVA_FN_HANDLE_AID:
    case KOVA_FN_RECEIVE_MAP:
    case KOVA_FN_SEND_CONTROL:
    case KOVA_FN_SEND_MAP:
    case KOVA_FN_SEND_TEXT:
        return 0;
    case KOVA_FN_SYNCPOINT:
        // Without a task control area the flags read as 0, so the answer is a refusal.
        return (pinca::dplFlags() & COMSU_BET_DPL_SYNCPOINT) ? 1 : 0;
    default:
        return 1;
    }
}

KOVA_EXPORT uint32_t PinCA_Route(PincaOptions *options) {
    return PinCA_RouteFromEntry(options, false);
}

// Runs in stages: EIB reset, first EDF interaction, DPL check, handler, second EDF interaction,
// purges, then resolution of the AID, condition or abend into BranchValue. The return code tells
// how the command ended, and BranchValue tells where the program goes. Pass certified as true when
// the entry has already certified the thread's transaction; otherwise the thread is asked.
uint32_t PinCA_RouteFromEntry(PincaOptions *options, bool certified) {
    // Must come first: Function indexes PinCA_FnTab and selects the handler below, and 0 is not a
    // command.
    SUPER_ASSERT(options->Function > 0 && options->Function < PINCA_FNCODE_ENUM_SIZE, KOVA_COMP_PR,
                 PINCA_MSN_ROUTE_RANGE, "A57A", SUPER_HALT_TASK, "Function <%d> out of range",
                 int(options->Function));
    if (pinca::processBeingEnded()) {
        // The event responder ends this process: the command never completes.
        SupER_ServiceLog("Waiting for ERT to terminate");
        // Region code is left before the wait, so this thread does not sleep while still inside
        // it. The loop starts the sleep again whenever it runs out.
        pinca::leaveRegionCode(pinca::mainThread());
        for (;;)
            drav_ThreadSleep(&drav_alarmMaxTime);
    }
    TasLU_CheckAbendA167InLine();
    // Nothing on the way from the entry changes the thread's own binding.
    const bool wasCertified = certified || threadTid_IsCertified() != 0;
    if (!wasCertified) threadTid_Certify();
    const PinCA_FnData *row = &PinCA_FnTab[options->Function];
    uint8_t *eib = pinca::taskEIB();
    if (InfTR_ExecWanted()) [[unlikely]]
        traceExec(true, options);
    SUPER_ASSERT(eib != nullptr, KOVA_COMP_PR, PINCA_MSN_ROUTE_RANGE, "A57A", SUPER_HALT_TASK,
                 "No EIB for function <%d>", int(options->Function));
    // The task's area, read once before the handler and once after it: it stays while its task runs region
    // code (task end and the clean-up after a dead server wait for the task's claim), and its tests then
    // keep it in a register.
    TCA *tca = TasTA_TheTCA;
    const TasPR_RunFrame *frame = pinca::currentRunFrame();
    const bool edf = frame != nullptr && frame->EdfActive != 0;
    // StatementNo -1, the value kova_block fills in, means there is no statement to show, so EDF
    // passes over such a command.
    const bool intercepts = edf && options->StatementNo != -1;
    // The clocks stopped at the end are those started here, so a switch of monitoring during the command
    // leaves no clock running.
    TCA_Task *monitored = InfEV_TaskIfMonitored();
    if (monitored != nullptr) InfEV_RegionClocks(monitored, INFEV_REGION_START);

    const int32_t cls = languageClass(options->Language);
    if (cls < 0)
        SUPER_ABEND_TASK("cls >= 0", KOVA_COMP_PR, PINCA_MSN_LANGUAGE,
                         "illegal programming language specified <%d>", int(options->Language));
    // Handlers return text to the program through this routine, blank-padded and without a
    // terminator: "abc" into 8 bytes becomes "abc" and five blanks.
    options->OutputConversion = PinCA_StrOut;

    uint32_t rc = QMV_OK;
    bool suppressed = false;
    TasCO_Action action = {0, 0};
    bool resolve = true;

    // A soft purge already pending skips the handler and the EIB reset, so the EIB keeps its
    // earlier contents; the purge block below then makes the result an abend.
    if (!pinca::softPurged(tca)) {
        resetEIB(row, options, eib);
        // An abend asked for before the command: the command is not run and ends in that abend.
        if (intercepts && TasED_Interact(1, cls, options->StatementNo, options) == QMV_ABEND) {
            // Keeps the handler and the second interaction from running, while rc still sends the
            // command through abend resolution.
            suppressed = true;
            rc = QMV_ABEND;
        }
        if (options->Function != 0 && !suppressed) {
            if ((pinca::dplFlags(tca) & COMSU_BET_DPL_TARGET) && !PinCA_PoliceDPLCmd(options)) {
                // The refusal is an ordinary condition: a SEND without CONVID ends with INVREQ and
                // RESP2 200, and goes through NOHANDLE and the condition lookup like one raised by
                // a handler.
                putEIBWord(eib, KOVA_EIB_RESP, KOVA_RESP_INVREQ);
                putEIBWord(eib, KOVA_EIB_RESP2, 200);
                rc = QMV_CONDITION;
            } else if (!pinca::forcePurged(tca)) {
                // Zeroed because Logged is tested after the handler even when the call that fills
                // the record was skipped.
                TasPR_LeakCommand leak = {};
                if (TasPR_LeakSettings()->LeakTaskActive != 0)
                    TasPR_LeakCommandBefore(&leak, options->Language, options->Function, row->Name,
                                            intercepts ? options->StatementNo : -1);
                rc = pinca::handlerFor(options->Function)(options);
                // Read again because the area may have changed while the handler ran; the helpers
                // used from here on accept null.
                tca = TasTA_TheTCA;
                if (pinca::cpuCheckArmed(tca) && TasTA_CPUCheck() == QMV_ABEND) rc = QMV_ABEND;
                if (leak.Logged) TasPR_LeakCommandAfter(&leak, row->Name);
                // After a forced purge the handler's return code is neither checked nor traced,
                // since the purge block replaces it.
                if (!pinca::forcePurged(tca)) {
                    if (rc != QMV_OK && rc != QMV_CONDITION && rc != QMV_ABEND)
                        SUPER_FAIL("(Rc == QMV_OK || Rc == QMV_CONDITION || Rc == QMV_ABEND)", KOVA_COMP_PR,
                                   PINCA_MSN_BAD_RC, "A57A", SUPER_HALT_TASK,
                                   "Bad return code from API function: FnCode<%d>, RtnCode<%d>",
                                   int(options->Function), int(rc));
                    if (rc == QMV_ABEND) TasLU_CheckAbendA167InLine();
                    traceCommandEvent(rc == QMV_ABEND, eib);
                    if (!pinca::respClearedRCode(eib)) PinCA_SetRCode(eib);
                }
            }
        }
        // A RETURN or XCTL that succeeded gets no second interaction; one that raised a condition
        // does.
        const bool returned =
            (options->Function == KOVA_FN_RETURN || options->Function == KOVA_FN_XCTL) && rc == QMV_OK;
        if (intercepts && !suppressed && !pinca::forcePurged(tca) && rc != QMV_ABEND && !returned) {
            const uint32_t after = TasED_Interact(2, cls, options->StatementNo, options);
            if (after != TASED_LEFT_ALONE) rc = after;
            tca = TasTA_TheTCA;
        }
    }

    // Purges.
    if (tca != nullptr && pinca::purged(tca)) [[unlikely]] {
        // A soft purge leaves resolve true, so a HANDLE ABEND label can still take the abend.
        if (pinca::softPurged(tca)) {
            pinca::setAbendState(TASPR_ABENDSTATE_ABEND);
            rc = QMV_ABEND;
        }
        // Tested last so that it wins when both purges are set: no label is looked up, and the
        // branch value is 1.
        if (pinca::forcePurged(tca)) {
            pinca::setAbendState(TASPR_ABENDSTATE_ABEND);
            action.Branch = 1;
            rc = QMV_ABEND;
            resolve = false;
        }
    }

    const bool nohandle = (options->OpMask & bit(PINCA_NOHANDLE_BIT)) != 0;
    if (resolve) {
        // An attention identifier that arrived with the command.
        if (!nohandle && rc != QMV_ABEND && pinca::aidReceived(tca)) {
            if (TasCO_Lookup(TASCO_LOOKUP_AID, eib[KOVA_EIB_AID], &action) != 0)
                SUPER_ABEND_TASK("TasCO_Lookup(TASCO_LOOKUP_AID, eib[KOVA_EIB_AID], &action) == 0",
                                 KOVA_COMP_PR, PINCA_MSN_LOOKUP, "Bad value returned by TasCO_Lookup");
        }
        // Cleared even under NOHANDLE or after an abend; otherwise the same identifier would cause
        // a branch at a later command.
        pinca::clearAidReceived(tca);

        // Kept apart from rc: a condition that turns into an abend sets this flag while rc is
        // still QMV_CONDITION, and the two cases differ below.
        bool abend = rc == QMV_ABEND;
        if (rc == QMV_CONDITION) {
            const uint32_t resp = eibWord(eib, KOVA_EIB_RESP);
            SUPER_ASSERT(resp != 0, KOVA_COMP_PR, PINCA_MSN_CONDITION_ZERO, "A57A", SUPER_HALT_TASK,
                         "API returned QMV_CONDITION and EIBRESP is zero");
            if (nohandle) {
                // rc stays QMV_CONDITION and the program continues in line, with the outcome in
                // EIBRESP.
                action.Branch = 0;
            } else if (action.Branch != 0) {
                rc = QMV_OK; // the AID's label wins over the command's condition
            } else if (TasCO_Lookup(TASCO_LOOKUP_CONDITION, resp, &action) == QMV_ABEND) {
                const bool nosuspend = (options->OpMask & bit(PINCA_NOSUSPEND_BIT)) != 0;
                // With NOSUSPEND these two shortages do not abend. A GETMAIN that meets NOSTG
                // returns QMV_CONDITION with branch 0 and no abend code left behind.
                if (nosuspend && ((options->Function == KOVA_FN_GETMAIN && resp == KOVA_RESP_NOSTG) ||
                                  (options->Function == KOVA_FN_WRITEQ_TS && resp == KOVA_RESP_NOSPACE))) {
                    TasTA_MyTCA()->Perm.AbendInfo.LatestAbend = 0;
                    action = {0, 0};
                } else {
                    abend = true;
                }
            }
        }
        if (abend) {
            if (intercepts) TasED_Interact(5, cls, options->StatementNo, options);
            // Only a command that itself ended in an abend is looked up here. For a condition that
            // became one, action already holds the result of the condition lookup, so this test
            // must precede setting rc.
            if (rc == QMV_ABEND) TasCO_Lookup(TASCO_LOOKUP_ABEND, 0, &action);
            rc = QMV_ABEND;
            // Must come before the branches below, which may set the word to 1 again. An ABEND
            // command keeps the value that stands.
            if (options->Function != KOVA_FN_ABEND) pinca::setAbendNoDump(0);
            // ABEND CANCEL passes over any label that was found: branch 1 with its own return
            // code.
            if (pinca::abendState() == TASPR_ABENDSTATE_CANCEL) {
                action.Branch = 1;
                rc = PINCA_ROUTE_CANCELLED;
            } else if (action.Kind == 1 || action.Branch == 0 || action.Branch == 1) {
                pinca::setAbendState(TASPR_ABENDSTATE_ABEND);
                if (action.Kind == 1) {
                    pinca::setAbendNoDump(1);
                    action.Branch = 1;
                }
            } else {
                // A HANDLE ABEND label takes the abend once.
                pinca::setAbendNoDump(1);
                // The label handles the abend, so the task no longer counts as abending when the
                // program resumes there.
                pinca::setAbendState(TASPR_ABENDSTATE_NONE);
                if (TasCO_IHandleAbend(TASCO_HANDLEABEND_CANCEL, &action) != 0)
                    SUPER_ABEND_TASK("TasCO_IHandleAbend(TASCO_HANDLEABEND_CANCEL, &action) == 0",
                                     KOVA_COMP_PR, PINCA_MSN_IHANDLEABEND,
                                     "Bad value returned by TasCO_IHandleAbend");
            }
        }
    }
    options->BranchValue = action.Branch;
    if (monitored != nullptr) {
        // A RETURN or XCTL that went leaves for the program call by a long jump: region code to its end.
        const bool leaves =
            (options->Function == KOVA_FN_RETURN || options->Function == KOVA_FN_XCTL) && rc == QMV_OK;
        InfEV_RegionClocks(monitored, leaves ? INFEV_REGION_STOP_KEPT : INFEV_REGION_STOP);
    }
    if (InfTR_ExecWanted()) [[unlikely]]
        traceExec(false, options);
    // Undoes only a certification made by this call, and not while XA is registered.
    if (!wasCertified && !TasLU_XARegisteredInLine()) threadTid_Decertify();
    return rc;
}

// Resolves an abend without running a command, by the same test of kind and branch as the
// dispatcher. A label's value is returned with the abend state untouched; 0 or 1 means no label
// took it, and the state is then set to abend.
KOVA_EXPORT int16_t PinCA_LookupAbend(int32_t edf) {
    if (edf) TasED_Interact(5, 0, 0, nullptr);
    TasCO_Action action = {0, 1};
    TasCO_Lookup(TASCO_LOOKUP_ABEND, 0, &action);
    if (action.Kind == 1 || action.Branch == 0 || action.Branch == 1)
        pinca::setAbendState(TASPR_ABENDSTATE_ABEND);
    if (action.Kind == 1) action.Branch = 1;
    return action.Branch;
}
