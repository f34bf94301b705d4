// SET SYSTEM: every listed value is checked into a work copy of the run-time region definition; only when
// all checks pass are the six settable attributes stored into the held entry, each change logged, and the
// server pool grown or shrunk. The entry lock is held from the first check to the release, so two SET SYSTEM
// commands never interleave; outputs into the program's areas wait until the lock is given back.
#include "reg/re/regre.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "kon/ts/conts.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "reg/re/src/regre_ec_int.h"
#include "sup/er/super.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_cmd.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace regre_ec;

enum : uint32_t {
    MSN_CONSOLE = 6,
};

bool within(int32_t v, int32_t low, int32_t high) {
    return v >= low && v <= high;
}

// What one command has decided so far: the last failure and the outputs still to store.
struct Outcome {
    uint32_t Result = QMV_OK;
    struct Output {
        void *Area;
        uint32_t Value;
    } Outputs[PINCA_AGMAX];
    int32_t OutputCount = 0;

    // A failed check: the last one's EIBRESP and EIBRESP2 stand.
    void fail(uint32_t resp, uint32_t resp2) {
        TasTA_RaiseCondition(resp, resp2);
        Result = QMV_CONDITION;
    }
};

// One option into the work copy; false for an option SET SYSTEM does not have.
bool takeOption(const PinCA_ArgEntry &e, RegRE_IEntry &work, Outcome &out, int32_t &maxTasks) {
    const int32_t value = int32_t(e.Value);
    switch (e.Number) {
    case KOVA_OP_SET:
    case KOVA_OP_SYSTEM:
    case KOVA_OP_DTRPROGRAM:
    case KOVA_OP_GMMTEXT:
    case KOVA_OP_CTLGALL:
    case KOVA_OP_CTLGMODIFY:
    case KOVA_OP_CTLGNONE:
    case KOVA_OP_AUTOACTIVE:
    case KOVA_OP_AUTOINACTIVE:
        break;
    case KOVA_OP_MINSERVER:
        work.MinServer = uint16_t(e.Value);
        break;
    case KOVA_OP_MAXSERVER:
        work.MaxServer = uint16_t(e.Value);
        break;
    case KOVA_OP_AKP:
        if (value == 0 || within(value, 200, 65535))
            work.CheckpointInterval = uint32_t(value);
        else
            out.fail(KOVA_RESP_INVREQ, 3);
        break;
    case KOVA_OP_DFLTREMSYS: {
        char key[REGDC_KEY_MAX + 1] = {};
        const char *given = static_cast<const char *>(e.Area);
        if (given == nullptr || RegDC_ValidKey(REGDC_CLASS_CO, REGDC_DBTYPE_STANZA, 1, given, key) != 0)
            out.fail(KOVA_RESP_INVREQ, 0);
        break;
    }
    case KOVA_OP_DSALIMIT:
        if (!within(value, 2097152, 16777216)) out.fail(KOVA_RESP_INVREQ, 20);
        break;
    case KOVA_OP_DUMPING:
        if (value == 184)
            work.SysDump = REGRE_ON;
        else if (value == 185)
            work.SysDump = REGRE_OFF;
        else if (value != 1)
            out.fail(KOVA_RESP_INVREQ, 9);
        break;
    case KOVA_OP_NOSYSDUMP:
        work.SysDump = REGRE_OFF;
        break;
    case KOVA_OP_SYSDUMP:
        work.SysDump = REGRE_ON;
        break;
    case KOVA_OP_EDSALIMIT:
        if (!within(value, 10485760, 2147483647)) out.fail(KOVA_RESP_INVREQ, 21);
        break;
    case KOVA_OP_GMMLENGTH:
        if (!within(int16_t(e.Value), 1, 246)) out.fail(KOVA_RESP_LENGERR, 20);
        break;
    case KOVA_OP_MAXTASKS:
        if (within(value, 1, 999))
            maxTasks = value;
        else
            out.fail(KOVA_RESP_INVREQ, 1);
        break;
    case KOVA_OP_NEWMAXTASKS:
        // Without a valid MAXTASKS before it the program's area is left as it is.
        if (maxTasks > 0 && e.Area != nullptr) out.Outputs[out.OutputCount++] = {e.Area, uint32_t(maxTasks)};
        break;
    case KOVA_OP_MROBATCH:
        if (!within(value, 1, 255)) out.fail(KOVA_RESP_INVREQ, 7);
        break;
    case KOVA_OP_PROGAUTOCTLG:
        if (value != 1 && value != 632 && value != 633 && value != 634) out.fail(KOVA_RESP_INVREQ, 18);
        break;
    case KOVA_OP_PROGAUTOEXIT:
        // At once, whatever later options do; a program that is not defined changes nothing.
        if (e.Area != nullptr) TasPR_SetProgAutoExit(static_cast<const char *>(e.Area));
        break;
    case KOVA_OP_PROGAUTOINST:
        if (value == 630)
            TasPR_GLUESetStatus(SLOT_AUTOINSTALL, 1);
        else if (value == 631)
            TasPR_GLUESetStatus(SLOT_AUTOINSTALL, 0);
        else if (value != 1)
            out.fail(KOVA_RESP_INVREQ, 17);
        break;
    case KOVA_OP_PRTYAGING:
        if (!within(value, 0, 65535)) out.fail(KOVA_RESP_INVREQ, 14);
        break;
    case KOVA_OP_RUNAWAY:
        if (value == 0 || within(value, 500, 2700000))
            work.MaxTaskCPU = uint32_t(value);
        else
            out.fail(KOVA_RESP_INVREQ, 6);
        break;
    case KOVA_OP_SCANDELAY:
        if (!within(value, 0, 5000)) out.fail(KOVA_RESP_INVREQ, 15);
        break;
    case KOVA_OP_TIME:
        if (!within(value, 100, 3600000)) out.fail(KOVA_RESP_INVREQ, 5);
        break;
    case KOVA_OP_XPRECVTIMEOUT:
        work.XPRecvTimeout = value;
        break;
    default:
        return false;
    }
    return true;
}

// The checks of the whole work copy, after the options: each failure overwrites the one before.
void crossCheck(const RegRE_IEntry &work, Outcome &out) {
    if (work.MaxServer == 0) out.fail(KOVA_RESP_INVREQ, 31);
    if (work.MinServer > work.MaxServer) out.fail(KOVA_RESP_INVREQ, 32);
    if (work.XPRecvTimeout < 0) out.fail(KOVA_RESP_INVREQ, 33);
}

uint32_t runningServers() {
    const ConCO_RCA *control = ConCO_Control();
    return control != nullptr ? control->ServerCount : 0;
}

// Stores the six attributes into the held definition and resizes the server pool.
void apply(RegRE_IEntry &held, const RegRE_IEntry &work) {
    RegRE_ECConsole("MinServer", held.MinServer, work.MinServer);
    RegRE_ECConsole("MaxServer", held.MaxServer, work.MaxServer);
    RegRE_ECConsole("XPRecvTimeout", held.XPRecvTimeout, work.XPRecvTimeout);
    held.XPRecvTimeout = work.XPRecvTimeout;
    RegRE_ECConsole("SysDump", int32_t(held.SysDump), int32_t(work.SysDump));
    held.SysDump = work.SysDump;
    RegRE_ECConsole("CheckpointInterval", int32_t(held.CheckpointInterval), int32_t(work.CheckpointInterval));
    held.CheckpointInterval = work.CheckpointInterval;
    RegRE_ECConsole("MaxTaskCPU", int32_t(held.MaxTaskCPU), int32_t(work.MaxTaskCPU));
    held.MaxTaskCPU = work.MaxTaskCPU;
    const uint32_t oldMax = held.MaxServer, newMax = work.MaxServer;
    if (newMax != oldMax) {
        held.MaxServer = uint16_t(newMax);
        if (newMax > oldMax && oldMax == runningServers()) ConTS_AskAMToStartServers(newMax - oldMax);
        if (newMax < oldMax) ConTS_TerminateAS(oldMax - newMax);
    }
    if (work.MinServer != held.MinServer) {
        held.MinServer = work.MinServer;
        const uint32_t running = runningServers();
        if (work.MinServer > running) ConTS_AskAMToStartServers(work.MinServer - running);
    }
}

void release() {
    if (RegRE_DeltaRun(nullptr, REGDC_DELTAMODE_QUICK) != QMV_OK)
        SUPER_ABEND_TASK("RegRE_DeltaRun(nullptr, REGDC_DELTAMODE_QUICK) == QMV_OK", Component, 7405,
                         "RegRE_ECSet: Failed to release pointer to region record");
}

} // namespace

KOVA_EXPORT void RegRE_ECConsole(const char *AttrName, int32_t OldValue, int32_t NewValue) {
    INFTR_ENTRY(Component, "(AttrName=%s, oldValue=%d, newValue=%d)", AttrName, OldValue, NewValue);
    if (OldValue != NewValue)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV074096I, MSN_CONSOLE, AttrName, OldValue, NewValue);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT uint32_t RegRE_ECSet(PincaOptions *Options) {
    INFTR_ENTRY(Component, "(#Aggregate = %hd)", Options->ListCount);
    TasTA_RaiseCondition(0, 0);
    void *pinned = nullptr;
    if (RegRE_GetPtrRun(&pinned, REGDC_DELTAMODE_CANCEL) != QMV_OK || pinned == nullptr)
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_INVREQ, 30));
    auto *held = static_cast<RegRE_IEntry *>(pinned);
    const RegRE_IEntry *current = ConCO_RCAptr->Perm.RegionRecord.get();
    RegRE_IEntry work;
    std::memcpy(static_cast<void *>(&work), current != nullptr ? current : held, sizeof work);

    Outcome out;
    int32_t maxTasks = 0; // a valid MAXTASKS seen so far, 0 for none
    for (int16_t i = 0; i < Options->ListCount; ++i) {
        const PinCA_ArgEntry &e = Options->ArgList[i];
        if (!takeOption(e, work, out, maxTasks)) {
            release();
            SUPER_ABEND_TASK("takeOption(e, work, out, maxTasks)", Component, 7404,
                             "RegRE_ECSet: Invalid Aggregate OpCode (%d)", int(e.Number));
        }
    }
    crossCheck(work, out);
    if (out.Result == QMV_OK) apply(*held, work);
    release();
    for (int32_t k = 0; k < out.OutputCount; ++k)
        std::memcpy(out.Outputs[k].Area, &out.Outputs[k].Value, 4);
    INFTR_RETURN_RC(out.Result);
}
