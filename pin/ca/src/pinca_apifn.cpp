// The handler of each function code.
#include "com/dp/comdp.h"
#include "com/lu/comlu.h"
#include "com/sn/comsn.h"
#include "dam/fi/damfi.h"
#include "dam/jo/damjo.h"
#include "dam/td/damtd.h"
#include "dam/ts/damts.h"
#include "inf/cs/infcs.h"
#include "inf/du/infdu.h"
#include "inf/ev/infev.h"
#include "inf/od/infod.h"
#include "inf/tr/inftr_commands.h"
#include "kon/co/conco.h"
#include "kon/ti/conti.h"
#include "pin/ca/pinca.h"
#include "pin/ca/src/pinca_int.h"
#include "reg/co/regco.h"
#include "reg/fi/regfi.h"
#include "reg/jo/regjo.h"
#include "reg/pr/regpr.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "reg/te/regte.h"
#include "reg/td/regtd.h"
#include "reg/tr/regtr.h"
#include "reg/ts/regts.h"
#include "sup/er/super.h"
#include "tas/co/tasco.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_cmd.h"
#include "ter/bm/terbm_window.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "ter/bm/terbm.h"
#include "ter/by/terby.h"
#include "ter/sh/tersh.h"

namespace {

// The trace commands take their own record: the option bits, and the listed attributes as pairs.
uint32_t traceCommand(PincaOptions *options) {
    // Room for the longest list a command can carry, the same PINCA_AGMAX entries as ArgList. The
    // entries start uninitialised and only the first PairCount of them are filled, so nothing may
    // read past that count. The array lives on this stack frame, so the pointer to it in the
    // command record is good only until the handler called below returns.
    InfTR_AttributePair pairs[PINCA_AGMAX];
    // The pair count starts at 0 and stays there for a command of another type, whose options are
    // told by the mask alone.
    InfTR_CommandOptions o = {options->OpMask, 0, pairs};
    if (PinCA_FnTab[options->Function].Type == PINCA_FN_LIST) {
        // ListCount is taken as it stands, so it must already lie between 0 and PINCA_AGMAX (95).
        // An empty list runs no iteration and passes a count of 0.
        for (int i = 0; i < options->ListCount; ++i) {
            const PinCA_ArgEntry &e = options->ArgList[i];
            // Value and Area are the same eight bytes of the entry's union, and the pair gets both
            // readings because this loop does not know which one the attribute wants. An address
            // 0x7F0012345678 gives the number 0x12345678 and the whole pointer; a plain value 5
            // gives the number 5 and a pointer 0x5 that must not be followed. The attribute number
            // in front has to decide which reading counts.
            pairs[i] = {e.Number, uint32_t(e.Value), static_cast<uint32_t *>(e.Area)};
        }
        o.PairCount = uint32_t(options->ListCount);
    }
    // The look-up is repeated because a PinCA_Handler receives nothing but the options record. It
    // is called without a null test: handlerOf hands out traceCommand only for codes where this
    // same look-up found a handler, so it must give the same answer for a code throughout the life
    // of the process. The handler's result goes back unchanged.
    return InfTR_FindCommandHandler(options->Function)(&o);
}

// The handler of a valid function code.
PinCA_Handler handlerOf(uint32_t fnCode) {
    // The trace commands are asked for first, since their handlers take a different record and
    // cannot stand in the table themselves; traceCommand stands there for all of them. A code
    // found here never reaches the switch, even if it has a case there.
    if (InfTR_FindCommandHandler(fnCode) != nullptr) return traceCommand;
    switch (fnCode) {
    // The number is the function code, which is also the row index in PinCA_FnTab, so it has to
    // stay in step with that table just as the named constants do.
    case 2: // ADDRESS
        return TasTA_Address;
    case KOVA_FN_ASSIGN:
        return TasTA_Assign;
    case KOVA_FN_FEPI_SP_NOOP:
        return ComLU_FEPISpiSpNoop;
    case KOVA_FN_FEPI_AP_NOOP:
        return ComLU_FEPIApiApNoop;
    case KOVA_FN_FEPI_ALLOCATE_PASSCONVID:
        return ComLU_FEPIApiAllocatePassConvid;
    case KOVA_FN_FEPI_ALLOCATE_POOL:
        return ComLU_FEPIApiAllocatePool;
    case KOVA_FN_FEPI_CONVERSE_DATASTREAM:
        return ComLU_FEPIApiConverseData;
    case KOVA_FN_FEPI_EXTRACT_CONV:
        return ComLU_FEPIApiExtractConv;
    case KOVA_FN_FEPI_EXTRACT_STSN:
        return ComLU_FEPIApiExtractSTSN;
    case KOVA_FN_FEPI_FREE:
        return ComLU_FEPIApiFree;
    case KOVA_FN_FEPI_ISSUE:
        return ComLU_FEPIApiIssue;
    case KOVA_FN_FEPI_RECEIVE_DATASTREAM:
        return ComLU_FEPIApiReceiveData;
    case KOVA_FN_FEPI_SEND_DATASTREAM:
        return ComLU_FEPIApiSendData;
    case KOVA_FN_FEPI_START:
        return ComLU_FEPIApiStart;
    case KOVA_FN_FEPI_INQUIRE_CONNECTION:
        return ComLU_FEPISpiInquireConnection;
    case KOVA_FN_FEPI_INQUIRE_NODE:
        return ComLU_FEPISpiInquireNode;
    case KOVA_FN_FEPI_INQUIRE_POOL:
        return ComLU_FEPISpiInquirePool;
    case KOVA_FN_FEPI_INQUIRE_PROPERTYSET:
        return ComLU_FEPISpiInquirePropertySet;
    case KOVA_FN_FEPI_INQUIRE_TARGET:
        return ComLU_FEPISpiInquireTarget;
    case KOVA_FN_FEPI_ADD_POOL:
        return ComLU_FEPISpiAddPool;
    case KOVA_FN_FEPI_DELETE_POOL:
        return ComLU_FEPISpiDeletePool;
    case KOVA_FN_FEPI_DISCARD_NODELIST:
        return ComLU_FEPISpiDiscardNodeList;
    case KOVA_FN_FEPI_DISCARD_POOL:
        return ComLU_FEPISpiDiscardPool;
    case KOVA_FN_FEPI_DISCARD_PROPERTYSET:
        return ComLU_FEPISpiDiscardPropertySet;
    case KOVA_FN_FEPI_DISCARD_TARGETLIST:
        return ComLU_FEPISpiDiscardTargetList;
    case KOVA_FN_FEPI_INSTALL_NODELIST:
        return ComLU_FEPISpiInstallNodeList;
    case KOVA_FN_FEPI_INSTALL_POOL:
        return ComLU_FEPISpiInstallPool;
    case KOVA_FN_FEPI_INSTALL_PROPERTYSET:
        return ComLU_FEPISpiInstallPropertySet;
    case KOVA_FN_FEPI_INSTALL_TARGETLIST:
        return ComLU_FEPISpiInstallTargetList;
    // These five codes have a handler of their own instead of falling to the default. A program
    // that issues one of them therefore gets whatever result that handler returns, and not the
    // task abend that PinCA_APIfn raises for a null entry.
    case KOVA_FN_FEPI_CONVERSE_FORMATTED:
    case KOVA_FN_FEPI_EXTRACT_FIELD:
    case KOVA_FN_FEPI_RECEIVE_FORMATTED:
    case KOVA_FN_FEPI_REQUEST_PASSTICKET:
    case KOVA_FN_FEPI_SEND_FORMATTED:
        return ComLU_FEPIUnsupported;
    case KOVA_FN_FEPI_SET_CONNECTION:
        return ComLU_FEPISpiSetConnection;
    case KOVA_FN_FEPI_SET_NODE:
        return ComLU_FEPISpiSetNode;
    case KOVA_FN_FEPI_SET_POOL:
        return ComLU_FEPISpiSetPool;
    case KOVA_FN_FEPI_SET_TARGET:
        return ComLU_FEPISpiSetTarget;
    // Codes stacked on one return share a handler. The table entry does not say which code was
    // used, but the options record does, in its Function field.
    case KOVA_FN_DUMP:
    case KOVA_FN_DUMP_TRANSACTION:
        return InfDU_ECDump;
    case KOVA_FN_INQUIRE_DUMP:
        return InfDU_InqDump;
    case KOVA_FN_INQUIRE_DUMPOPTIONS:
        return InfDU_InqDumpOptions;
    case KOVA_FN_SET_DUMP:
        return InfDU_SetDump;
    case KOVA_FN_SET_DUMPOPTIONS:
        return InfDU_SetDumpOptions;
    case KOVA_FN_PERFORM_SNAP:
        return InfDU_PerformSnap;
    case KOVA_FN_ABEND:
        return TasPR_Abend;
    case KOVA_FN_ALLOCATE:
        return ComDP_ECAllocate;
    case KOVA_FN_CONNECT_PROCESS:
        return ComDP_ECConProc;
    case KOVA_FN_ISSUE_ABEND:
        return ComDP_IssAbend;
    case KOVA_FN_ISSUE_CONFIRMATION:
        return ComDP_IssConf;
    case KOVA_FN_ISSUE_ERROR:
        return ComDP_IssError;
    case KOVA_FN_ISSUE_PREPARE:
        return ComDP_IssPrepare;
    case KOVA_FN_ISSUE_SIGNAL:
        return ComDP_IssSig;
    case KOVA_FN_FREE:
        return ComDP_Free;
    case KOVA_FN_EXTRACT_ATTRIBUTES:
        return ComDP_ExtAtt;
    case KOVA_FN_EXTRACT_PROCESS:
        return ComDP_ExtProc;
    case KOVA_FN_LINK:
        return TasPR_Run;
    case KOVA_FN_RETURN:
        return TasPR_Return;
    case KOVA_FN_XCTL:
        return TasPR_Xctl;
    case KOVA_FN_DISPLAY_WINDOW:
        return TerBM_ECDisplayWindow;
    case KOVA_FN_START:
        return ConTI_RequestStart;
    case KOVA_FN_ASKTIME:
        return ConTI_Ask;
    case KOVA_FN_CANCEL:
        return ConTI_Cancel;
    case KOVA_FN_DELAY:
        return ConTI_Delay;
    case KOVA_FN_RETRIEVE:
        return ConTI_Retrieve;
    case KOVA_FN_FORMATTIME:
        return ConTI_Format;
    case KOVA_FN_READ:
        return DamFI_Read;
    case KOVA_FN_WRITE:
        return DamFI_Write;
    case KOVA_FN_REWRITE:
        return DamFI_Rewrite;
    case KOVA_FN_DELETE:
        return DamFI_Delete;
    case KOVA_FN_UNLOCK:
        return DamFI_Unlock;
    case KOVA_FN_STARTBR:
        return DamFI_StartBr;
    case KOVA_FN_READNEXT:
        return DamFI_ReadNext;
    case KOVA_FN_READPREV:
        return DamFI_ReadPrev;
    case KOVA_FN_RESETBR:
        return DamFI_ResetBr;
    case KOVA_FN_ENDBR:
        return DamFI_EndBr;
    case KOVA_FN_ENQ:
        return ConTI_Enq;
    case KOVA_FN_DEQ:
        return ConTI_Deq;
    case KOVA_FN_POST:
        return ConTI_RequestPost;
    case KOVA_FN_WAIT_EVENT:
        return ConTI_RequestWaitEvent;
    case KOVA_FN_INQUIRE_REQID:
        return ConTI_InqReqID;
    case 99: // SYNCPOINT
        return TasLU_Syncpoint;
    case KOVA_FN_SEND:
    case KOVA_FN_SEND_CONTROL:
    case KOVA_FN_SEND_MAP:
    case KOVA_FN_SEND_TEXT:
        return TerBM_ECSend;
    case KOVA_FN_SEND_MESSAGE:
        return TerBM_ECSendMessage;
    case KOVA_FN_WAIT_TERMINAL:
    case KOVA_FN_WAIT_CONVID:
        return TerBM_ECWaitTerm;
    case KOVA_FN_RECEIVE:
    case KOVA_FN_RECEIVE_MAP:
        return TerBM_ECReceive;
    case KOVA_FN_CONVERSE:
        return TerBM_ECConverse;
    case KOVA_FN_FREEMAIN:
        return StoTA_Release;
    case KOVA_FN_GETMAIN:
        return StoTA_Acquire;
    case KOVA_FN_LOAD:
        return StoRE_Load;
    case KOVA_FN_RELEASE:
        return StoRE_Release;
    case KOVA_FN_HELP:
        return InfOD_ECGiveHelp;
    case KOVA_FN_HANDLE_ABEND:
        return TasCO_HandleAbend;
    case KOVA_FN_HANDLE_AID:
        return TasCO_HandleAID;
    case KOVA_FN_HANDLE_CONDITION:
        return TasCO_HandleCondition;
    case KOVA_FN_IGNORE_CONDITION:
        return TasCO_IgnoreCondition;
    case KOVA_FN_POP_HANDLE:
        return TasCO_PopHandles;
    case KOVA_FN_PUSH_HANDLE:
        return TasCO_PushHandles;
    case KOVA_FN_SET_TASK:
        return TasTA_SetTask;
    case KOVA_FN_CHANGE_TASK:
        return TasTA_ChangeTask;
    case KOVA_FN_SUSPEND:
        return TasTA_Suspend;
    case KOVA_FN_INQUIRE_TASK:
        return TasTA_InquireTask;
    case KOVA_FN_INQUIRE_TASK_LIST:
        return TasTA_ListTask;
    case KOVA_FN_INQUIRE_TCLASS:
        return ConCO_InquireTClass;
    case KOVA_FN_SET_TCLASS:
        return ConCO_SetTClass;
    case KOVA_FN_PERFORM_SHUTDOWN:
        return ConCO_RegionShutdown;
    case KOVA_FN_INQUIRE_SYSTEM:
        return RegRE_ECInquire;
    case KOVA_FN_SET_SYSTEM:
        return RegRE_ECSet;
    case KOVA_FN_INQUIRE_PROGRAM:
        return RegPR_ECInquire;
    case KOVA_FN_SET_PROGRAM:
        return RegPR_ECSet;
    case KOVA_FN_INQUIRE_TRANSACTION:
        return RegTR_ECInquire;
    case KOVA_FN_SET_TRANSACTION:
        return RegTR_ECSet;
    case KOVA_FN_INQUIRE_FILE:
    case KOVA_FN_INQUIRE_DSNAME:
        return RegFI_ECInquire;
    case KOVA_FN_SET_FILE:
        return RegFI_ECSet;
    case KOVA_FN_COLLECT_STATISTICS:
        return InfCS_Collect;
    case KOVA_FN_INQUIRE_STATISTICS:
        return InfCS_Inquire;
    case KOVA_FN_PERFORM_STATISTICS_RECORD:
        return InfCS_Perform;
    case KOVA_FN_SET_STATISTICS:
        return InfCS_Set;
    case KOVA_FN_INQUIRE_MONITOR:
        return InfEV_InqMonitor;
    case KOVA_FN_SET_MONITOR:
        return InfEV_SetMonitor;
    // This entry takes effect only while the trace look-up at the top of handlerOf does not claim
    // the code.
    case KOVA_FN_ENTER:
        return InfEV_Enter;
    case KOVA_FN_INQUIRE_JOURNALNUM:
        return RegJO_ECInquire;
    case KOVA_FN_SET_JOURNALNUM:
        return RegJO_ECSet;
    case KOVA_FN_INQUIRE_TDQUEUE:
        return RegTD_ECInquire;
    case KOVA_FN_SET_TDQUEUE:
        return RegTD_ECSet;
    case KOVA_FN_INQUIRE_TSQUEUE:
        return RegTS_ECInquire;
    case KOVA_FN_READQ_TS:
        return DamTS_ECRead;
    case KOVA_FN_WRITEQ_TS:
        return DamTS_ECWrite;
    case KOVA_FN_DELETEQ_TS:
        return DamTS_ECDelete;
    case KOVA_FN_WRITEQ_TD:
        return DamTD_Write;
    case KOVA_FN_READQ_TD:
        return DamTD_Read;
    case KOVA_FN_DELETEQ_TD:
        return DamTD_Delete;
    case KOVA_FN_WRITE_OPERATOR:
        return DamTD_WriteOperator;
    case KOVA_FN_JOURNAL:
        return DamJO_ECWrite;
    case KOVA_FN_INQUIRE_CONNECTION:
        return RegCO_ECInquire;
    case KOVA_FN_INQUIRE_MODENAME:
        return ComSN_ECInquire;
    case KOVA_FN_SET_CONNECTION:
        return RegCO_ECSet;
    case KOVA_FN_INQUIRE_TERMINAL:
    case KOVA_FN_INQUIRE_NETNAME:
        return RegTE_ECInquire;
    case KOVA_FN_SET_TERMINAL:
        return RegTE_ECSet;
    case KOVA_FN_VERIFY:
        return RegSE_VerifyPassword;
    case KOVA_FN_CHANGE:
        return RegSE_DoChangePassword;
    case KOVA_FN_WAIT_JOURNAL:
        return DamJO_ECSynchronise;
    case KOVA_FN_INQUIRE_AUTOINSTALL:
        return TerSH_InquireAutoInstall;
    case KOVA_FN_SET_AUTOINSTALL:
        return TerSH_SetAutoInstall;
    case KOVA_FN_SIGNON:
        return TerBY_SignOn;
    case KOVA_FN_SIGNOFF:
        return TerBY_SignOff;
    case KOVA_FN_SIGNON_PRIV:
        return TerBY_SignOn_Priv;
    case KOVA_FN_SIGNOFF_PRIV:
        return TerBY_SignOff_Priv;
    case KOVA_FN_EXTRACT_TCPIP:
        return ComDP_ExtractTcpip;
    default:
        // Null is only recorded here, and the abend is left to PinCA_APIfn. The table is filled
        // for all codes at once, so an abend at this point would strike whichever command came
        // first instead of the one that has no handler.
        return nullptr;
    }
}

// Every command looks its handler up: the table is made once instead of walking the trace commands and the
// switch each time.
struct HandlerTable {
    // Indexed directly by function code, with no offset. The initialiser makes every entry null,
    // and entry 0 stays so because the loop below skips it.
    PinCA_Handler Handler[PINCA_FNCODE_ENUM_SIZE] = {};
    [[gnu::noinline]] HandlerTable() {
        // Runs from 1 to 163, since row 0 (NOP) is never dispatched. A new command needs
        // PINCA_FNCODE_ENUM_SIZE to cover its code, and either a case in handlerOf or a handler
        // among the trace commands; without the latter its entry is null and its first use abends.
        for (uint32_t fn = 1; fn < PINCA_FNCODE_ENUM_SIZE; ++fn)
            Handler[fn] = handlerOf(fn);
    }
};

} // namespace

namespace {

// The abends of PinCA_APIfn, out of its line: every command looks its handler up.
__attribute__((noinline, cold)) PinCA_Handler noHandler(uint32_t fnCode) {
    // The same range test as in PinCA_APIfn, repeated to choose the message: 0 or 164 is reported
    // as a bad code, while a code from 1 to 163 can only have come here through a null entry. The
    // code is printed signed, so 4294967295 shows as -1.
    if (fnCode < 1 || fnCode >= PINCA_FNCODE_ENUM_SIZE)
        SUPER_ABEND_TASK("!(fnCode < 1 || fnCode >= PINCA_FNCODE_ENUM_SIZE)", KOVA_COMP_PR,
                         PINCA_MSN_BAD_FNCODE, "Bad FnCode<%d>", int(fnCode));
    // Every code of the tables has its handler (a test walks them): none is a code the tables gained alone.
    SUPER_ABEND_TASK("(Handler != nullptr)", KOVA_COMP_PR, PINCA_MSN_BAD_FNCODE, "No handler for FnCode<%d>",
                     int(fnCode));
    return nullptr;
}

// Made at the first command; out of PinCA_APIfn's line, so that its making costs the look-up no registers.
__attribute__((noinline)) const HandlerTable &handlerTable() {
    // A function-local static is built by the first caller, and the language makes other threads
    // that arrive meanwhile wait until it is complete. After that it is constant, so it can be
    // read without a lock.
    static const HandlerTable table;
    // Publishes the address of entry 0, so a reader can index by function code as is done here.
    // The release order pairs with an acquire load: a reader that sees the pointer also sees the
    // filled entries. The store is repeated on each call, with the same address every time.
    pinca::Handlers.store(table.Handler, std::memory_order_release);
    return table;
}

} // namespace

// Null until the first look-up through PinCA_APIfn has built the table. Code that indexes through
// this pointer bypasses the checks of PinCA_APIfn, so it must itself keep the code within 1 to 163
// and allow for a null entry.
std::atomic<const PinCA_Handler *> pinca::Handlers{nullptr};

KOVA_EXPORT PinCA_Handler PinCA_APIfn(uint32_t fnCode) {
    // This has to come before the table is indexed: code 164 would read one entry past the end.
    // The code is unsigned, so a negative number converted to it is very large and fails the upper
    // bound.
    if (fnCode < 1 || fnCode >= PINCA_FNCODE_ENUM_SIZE) [[unlikely]]
        return noHandler(fnCode);
    const PinCA_Handler handler = handlerTable().Handler[fnCode];
    // A code within range may still have no handler, which handlerOf left as null. Testing it here
    // means that the caller can call the result without a test of its own.
    if (handler == nullptr) [[unlikely]]
        return noHandler(fnCode);
    return handler;
}
