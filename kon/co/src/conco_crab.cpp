// Region control's built-in transactions, run in application servers like any task: CAIN (start-up
// recovery of the resource managers), CRAB (the program list of the region state), CROW (the components'
// shutdown) and CLAM (the periodic self-check, with region control's own check ConCO_Introspect).
#include "com/dl/comdl.h"
#include "com/lq/comlq.h"
#include "com/rl/comrl.h"
#include "com/su/comsu.h"
#include "dam/fi/damfi.h"
#include "dam/jo/damjo.h"
#include "dam/td/damtd.h"
#include "dam/ts/damts.h"
#include "inf/cs/infcs.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "pin/db/pindb.h"
#include "kon/ti/conti.h"
#include "kon/ts/conts.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_switch.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_event.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

// CLAM ends the region for RC_BROKEN only. RC_CORRECTED reports a discrepancy that the check has
// already put right, and the run goes on.
enum : uint32_t {
    RC_BROKEN = 0x5200001u,
    RC_CORRECTED = 0x5400001u,
};

// What a failing program of CRAB's list reports: its symptom text and message.
struct ProgramFailure {
    // Compared with the return code of TasPR_IRun to pick the row.
    uint32_t Result;
    // Used only when a start-up program fails; at shutdown the log line carries just the message
    // and the program name.
    const char *Symptom;
    uint32_t Message;
};
// CRAB halts the region on a non-zero result that has no row here, even during shutdown, so a
// further result of TasPR_IRun needs its own row. The two rows that share 0x02805015 are also the
// two whose message gives way to QMV010948E when the program has no definition.
constexpr ProgramFailure kFailures[] = {
    {TASPR_RC_IABEND_CANCEL, "Startup program returned IABEND CANCEL to CRAB", 0x02844151u},
    {QMV_CONDITION, "Startup program returned CONDITION to CRAB", 0x02805015u},
    {QMV_ABEND, "Startup program returned QMV_ABEND to CRAB", 0x0284314Du},
    {TASPR_RC_NO_STORAGE, "Startup program returned memory error to CRAB", 0x02842149u},
    {TASPR_RC_NOT_AUTHORISED, "Startup program returned NOTAUTH to CRAB", 0x02806019u},
    {TASPR_RC_INVALID_PROGRAM, "Startup program returned INVALID PROG to CRAB", 0x02805015u},
};

// __func__ and __LINE__ are taken here, the same for every caller, so diag is what tells the
// callers' halts apart.
void regionAbend(const char *code, uint32_t message, const char *diag, const char *insert) {
    SupER_HaltWithMessage(__func__, __LINE__, message, 1, code, 0, diag, insert);
}

} // namespace

KOVA_EXPORT int32_t ConCO_CAIN(int32_t, char **) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010137I, 1);
    DamFI_CAIN();
    DamTD_Recover();
    DamTS_Recover();
    ComLQ_Initialise();
    DamJO_NotifyLog(0, 0);
    // Stored last, so that success is not reported before the recovery calls have returned.
    ConCO_Control()->StartTranResult = QMV_OK;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010138I, 1);
    INFTR_RETURN_RC(QMV_OK);
}

// The region state picks the program list, the message logged for each program and how hard a
// failure hits: during start-up a failure ends the region, while in a shutdown state it is logged.
KOVA_EXPORT int32_t ConCO_CRAB(int32_t, char **) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    // Read once, so a state change while the programs run cannot switch the list or the severity
    // halfway.
    const uint32_t state = ConCO_RCAptr->Perm.RegionState;
    const bool startup = state == CONCO_STATE_STARTING;
    RegRE_IEntry *def = nullptr;
    if (RegRE_GetPtrRun(reinterpret_cast<void **>(&def), 1) != QMV_OK) {
        if (startup)
            regionAbend("U1007", kova::msg::QMV010033E, "Failed to get region record for CRAB", nullptr);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010033E, 1);
        INFTR_RETURN_RC(QMV_ABEND);
    }
    // Ten names of eight characters and a terminator. The copies below take all 90 bytes at once,
    // so the lists in the region record must keep this same layout.
    char programs[10][9] = {};
    uint16_t count = 0;
    uint32_t message = 0;
    if (state == CONCO_STATE_STARTING) {
        // The names are copied because access to the region record is given up before the first
        // program runs; def is not used after that.
        std::memcpy(programs, def->StartupProgList, sizeof programs);
        count = def->NumStartupProgList;
        message = kova::msg::QMV010063I;
    } else if (state == CONCO_STATE_NORMAL_SHUTDOWN) {
        std::memcpy(programs, def->ShutdownProgList1, sizeof programs);
        count = def->NumShutdownProgList1;
        message = kova::msg::QMV010109I;
    } else if (state == CONCO_STATE_SECOND_SHUTDOWN) {
        std::memcpy(programs, def->ShutdownProgList2, sizeof programs);
        count = def->NumShutdownProgList2;
        message = kova::msg::QMV010110I;
    }
    // Another state has no program list: CRAB runs nothing and ends as after an empty list.
    if (RegRE_DeltaRun(nullptr, 2) != QMV_OK) {
        if (startup)
            regionAbend("U1007", kova::msg::QMV010033E, "Failed to delta region record for CRAB", nullptr);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010033E, 2);
        INFTR_RETURN_RC(QMV_ABEND);
    }
    // The list ends at its count, at ten entries or at the first empty name, whichever comes
    // first: with a count of 3 and an empty second name, only the first program runs.
    for (uint16_t i = 0; i < count && i < 10 && programs[i][0] != '\0'; ++i) {
        // Ends the name even if all nine bytes of the record's slot were filled, since it is used
        // as a string from here on.
        programs[i][8] = '\0';
        SupER_Log(SUPER_CONSOLE, message, 1, programs[i]);
        const uint32_t rc = TasPR_IRun(programs[i], nullptr, 0, 0, nullptr, nullptr, 1, 0, nullptr, 0);
        if (rc == QMV_OK) continue;
        const ProgramFailure *failure = nullptr;
        for (const ProgramFailure &f : kFailures)
            if (f.Result == rc) failure = &f;
        if (failure == nullptr)
            SUPER_HALT_REGION_U5701("failure != nullptr", KOVA_COMP_CO, 20,
                                    "Unknown return code from TasPR_IRun()");
        // A name without a definition is told apart from a program that failed: the operator's fix differs.
        const uint32_t said = (rc == TASPR_RC_INVALID_PROGRAM || rc == QMV_CONDITION) &&
                                      RegDC_ExistsRun(REGDC_CLASS_PR, programs[i]) != QMV_OK
                                  ? kova::msg::QMV010948E
                                  : failure->Message;
        // Start-up stops at the first failure with U1025. In a shutdown the loop goes on, so if
        // the second of three programs fails, the third still runs and CRAB ends with QMV_OK.
        if (startup) regionAbend("U1025", said, failure->Symptom, programs[i]);
        SupER_Log(SUPER_CONSOLE, said, 1, programs[i]);
    }
    ConCO_Control()->StartTranResult = QMV_OK;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010120I, 1);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT int32_t ConCO_CROW(int32_t, char **) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010139I, 1);
    // An immediate shutdown leaves out InfCS_Term and passes 1 to TerSH_Shutdown; the other
    // components are shut down the same way in both cases.
    const int32_t immediate = ConCO_RCAptr->Perm.RegionState == CONCO_STATE_IMMEDIATE_SHUTDOWN ? 1 : 0;
    // The file-control switch comes with its owner.
    if (!immediate) InfCS_Term();
    TerSH_Shutdown(immediate);
    ComRL_ShutDown();
    DamTS_Shutdown();
    ComLQ_Shutdown();
    DamFI_Shutdown();
    // Set only after the components' shutdown calls have returned.
    ConCO_Control()->ShuttingDown = 1;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010140I, 1);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t ConCO_Introspect(uint32_t) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    uint32_t result = QMV_OK;
    // The signature is compared as eight bytes without a terminator, which is why it is copied
    // into a nine-byte buffer before being logged.
    if (std::memcmp(ConCO_RCAptr->Perm.Signature, "QMV10RCA", 8) != 0) {
        char found[9] = {};
        std::memcpy(found, ConCO_RCAptr->Perm.Signature, 8);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010074E, 1, "QMV10RCA", found);
        result = RC_BROKEN;
    }
    const char *name = TasTA_MyTCA()->Perm.Control.ProcessName;
    // Only the length of ConCO_ProcessName is compared, so padding or further characters after it
    // in the task's copy do not count as a difference.
    if (std::strncmp(name, ConCO_ProcessName, std::strlen(ConCO_ProcessName)) != 0) {
        char found[9] = {};
        std::memcpy(found, name, 8);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010101E, 1, ConCO_ProcessName, found);
        result = RC_BROKEN;
    }
    ConCO_RCA *control = ConCO_Control();
    // Held from the count to the correction, so that a change made under this mutex cannot fall
    // between them.
    SupPR_MutexLockFP(&control->ProcessRecordMutex);
    uint32_t counted = 0;
    // The bound ends the walk on a chain that loops back on itself.
    for (const ConCO_ProcessRecord *r = control->ProcessRecordList; r != nullptr && counted < 100000;
         r = r->Next)
        ++counted;
    if (counted != control->ProcessRecordCount) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010102E, 1, control->ProcessRecordCount, counted);
        // The list is taken as right and the counter follows it: a stored 5 with four records
        // found is logged as 5 and 4 and becomes 4.
        control->ProcessRecordCount = counted;
        // A broken signature or name found earlier must not be softened to RC_CORRECTED, as CLAM
        // would then let the region run on.
        if (result == QMV_OK) result = RC_CORRECTED;
    }
    SupPR_MutexUnlockFP(&control->ProcessRecordMutex);
    INFTR_RETURN_RC(result);
}

KOVA_EXPORT int32_t ConCO_CLAM(int32_t, char **) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010030I, 1);
    // The file-control switch is checked where this process has loaded it; the debug configuration keys
    // while debugging is allowed and a key exists. Every check runs whatever the others found.
    const TasLU_SwitchTable *sw = FSSwitchTable;
    // A braced list is evaluated from left to right, so the checks run in the order written, and
    // all have finished before the first result is judged.
    const uint32_t results[] = {
        ComSU_Introspect(0),
        ComDL_Introspect(0),
        ConCO_Introspect(0),
        ConTI_Introspect(0),
        sw != nullptr && sw->Introspect != nullptr ? sw->Introspect(0) : QMV_OK,
        DamJO_Introspect(0),
        DamTD_Introspect(0),
        DamTS_Introspect(0),
        TasTA_Introspect(0),
        TasLU_Introspect(0),
        TasPR_Introspect(0),
        TerBM_Introspect(0),
        ConTS_Introspect(0),
        StoRE_Introspect(0),
        RegDC_DCIntrospect(0),
        PinDB_IsDebuggerAllowed() != 0 && PinDB_IsCADBConfigured() != 0 ? PinDB_CADBIntrospect(0) : QMV_OK,
    };
    for (uint32_t rc : results)
        if (rc == RC_BROKEN)
            regionAbend("U1018", kova::msg::QMV010148E, "KOVA self-consistency checking failed", nullptr);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010054I, 1);
    RegRE_IEntry *def = nullptr;
    if (RegRE_GetPtrRun(reinterpret_cast<void **>(&def), 1) != QMV_OK)
        regionAbend("U1007", kova::msg::QMV010033E, "Unable to obtain access to Region record", nullptr);
    // Copied while access to the record is still held, because the rescheduling below comes after
    // it is released.
    const uint16_t interval = def->IntrospectInterval;
    if (RegRE_DeltaRun(nullptr, 2) != QMV_OK)
        regionAbend("U1008", kova::msg::QMV010034E, "Unable to relinquish access to Region record", nullptr);
    // A zero interval asks for no further run.
    if (interval > 0 && ConTI_RequestRun("CLAM", nullptr, nullptr, 0, interval, 0, 2, nullptr) != QMV_OK)
        regionAbend("U1009", kova::msg::QMV010049E, "Unable to reschedule CLAM to execute", nullptr);
    ConCO_RCA *control = ConCO_Control();
    SupPR_MutexLockFP(&control->StateMutex);
    drav_GetTime(&control->StartTime);
    SupPR_MutexUnlockFP(&control->StateMutex);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_FUNCTOKEN_FIXED(cain, TASTA_BUILTIN_TOKEN(10), ConCO_CAIN);
KOVA_FUNCTOKEN_FIXED(crab, TASTA_BUILTIN_TOKEN(7), ConCO_CRAB);
KOVA_FUNCTOKEN_FIXED(crow, TASTA_BUILTIN_TOKEN(11), ConCO_CROW);
KOVA_FUNCTOKEN_FIXED(clam, TASTA_BUILTIN_TOKEN(6), ConCO_CLAM);
