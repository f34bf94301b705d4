// Region restart of units of work: the recovery manager, run once by the recovery process's host while the
// region starts, and the application of a dead server's old-log records to the transaction table, run in
// the recovery server while it opens that log. What each rebuilt unit of work then needs from the toolkit
// is restart replay's (taslu_replay.cpp).
#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "reg/xa/regxa.h"
#include "tas/lu/src/taslu_int.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace taslu;

// The argument of RegXA_DeleyedLoad: the first is used on a warm start, the second on an emergency
// restart.
constexpr int32_t kPermanentDefinitions = 2, kRecoveryImage = 3;

void event(uint32_t id) {
    INFTR_EVENT(KOVA_COMP_LU, id, 0, nullptr);
}

// The result may be a structure that earlier records already changed, so callers check its State
// before moving it. It is never null, since a failure here halts the region.
TasLU_Transaction *findOrCreate(const Tid *tid, uint32_t msn, const char *format) {
    TasLU_Transaction *t = nullptr;
    if (TasLU_CreateTransaction(tid, &t) != QMV_OK || t == nullptr)
        TASLU_FATAL(kova::msg::QMV016011E, msn, "U1611", SUPER_HALT_REGION, 0, SUPER_CONSOLE, format,
                    TasLU_TidToString(tid));
    // Marks the unit of work as restart's own; reprepareOwed in taslu_replay.cpp counts only
    // structures with this mark.
    t->Rebuilt = 1;
    return t;
}

[[noreturn]] void unexpected(uint32_t msn, const char *format, const Tid *tid) {
    TASLU_FATAL(kova::msg::QMV016006E, msn, "U1606", SUPER_HALT_REGION, 0, SUPER_CONSOLE, format,
                TasLU_TidToString(tid));
    __builtin_unreachable();
}

// The release store lets a thread that reads 0 with acquire order also see the definitions loaded
// before it.
void setXADefinitionsPending(uint32_t value) {
    __atomic_store_n(&TasLU_TheControl()->XADefinitionsPending, value, __ATOMIC_RELEASE);
}

void prepared(const Tid *tid, const void *data, uint32_t size, const DamJO_RecordHandle &handle) {
    INFTR_EVENT(KOVA_COMP_LU, 0x12, sizeof *tid, tid);
    TasLU_Transaction *t = findOrCreate(tid, 0x1A, "Couldn't create transaction for tid %s");
    // Only an ACTIVE unit of work moves to PREPARED, so an outcome already applied is not taken
    // back.
    if (t->State[0] == TASLU_STATE_ACTIVE) t->State[0] = TASLU_STATE_PREPARED;
    t->KOVA_LSN = handle;
    uint32_t tranLength = 0;
    if (data != nullptr && size >= 4) std::memcpy(&tranLength, data, 4);
    // A PREPARED record that carries toolkit data serves as the TRAN record too, so both handles
    // become equal. For example, a length of 10 in the first four bytes sets both, while 0 leaves
    // TRAN_LSN as it was. A TRAN record processed later replaces TRAN_LSN alone.
    if (tranLength != 0) t->TRAN_LSN = handle;
}

void committed(const Tid *tid) {
    INFTR_EVENT(KOVA_COMP_LU, 0x13, sizeof *tid, tid);
    TasLU_Transaction *t = findOrCreate(tid, 0x66, "Couldn't create transaction for tid %s");
    // A repeated COMMITTED record is accepted, and one for an unknown tid builds a structure with
    // no handles. Only a contradiction of an earlier abort or finish halts the region.
    if (t->State[0] == TASLU_STATE_ABORTED || t->State[0] == TASLU_STATE_FINISHED)
        unexpected(0x67, "Unexpected COMMITTED record for tid %s.", tid);
    t->State[0] = TASLU_STATE_COMMITTED;
}

void finished(const Tid *tid) {
    INFTR_EVENT(KOVA_COMP_LU, 0x15, sizeof *tid, tid);
    TasLU_Transaction *t = TasLU_FindTransaction(tid);
    // No structure means nothing is left to settle, so the record is ignored.
    if (t == nullptr) return;
    const uint32_t state = t->State[0];
    const bool logged = !DamJO_IsHandleNull(&t->TRAN_LSN);
    // ACTIVE is accepted only with a TRAN handle. PREPARED without an outcome is refused, because
    // finishing it would lose an undecided unit of work.
    if (state != TASLU_STATE_COMMITTED && state != TASLU_STATE_ABORTED &&
        !(state == TASLU_STATE_ACTIVE && logged))
        unexpected(0xAA, "Unexpected FINISHED record for tid %s.", tid);
    t->TRAN_LSN = DamJO_RecordHandle{};
    t->KOVA_LSN = DamJO_RecordHandle{};
    t->State[0] = TASLU_STATE_FINISHED;
    TasLU_DeleteTransaction(tid);
}

} // namespace

void TasLU_ProcessLogRecord(const void *data, uint32_t size, const Tid *tid, uint16_t type,
                            DamJO_RecordHandle handle) {
    INFTR_ENTRY(KOVA_COMP_LU, "(%p, %u, %p, %u)", data, size, static_cast<const void *>(tid), unsigned(type));
    if (tid == nullptr)
        SUPER_HALT_REGION_U5701("(TidP != NULL)", KOVA_COMP_LU, 0x1B,
                                "NULL tid address given to TasLU_ProcessLogRecord");
    switch (type) {
    case TASLU_RECTYPE_PREPARED:
        prepared(tid, data, size, handle);
        break;
    // The order matters: prepared() stores the handles that replay reads the record by, then
    // committed() moves the state on from PREPARED.
    case TASLU_RECTYPE_PREPARED_COMMITTED:
        prepared(tid, data, size, handle);
        committed(tid);
        break;
    case TASLU_RECTYPE_COMMITTED:
        committed(tid);
        break;
    // committed() builds the structure if it is absent, so finished() finds it COMMITTED and
    // deletes it; nothing of the unit of work stays in the table.
    case TASLU_RECTYPE_COMMITTED_FINISHED:
        committed(tid);
        finished(tid);
        break;
    // The mirror of committed(): the handles stay as they were, so replay can still return the log
    // data before it tells the toolkit of the abort.
    case TASLU_RECTYPE_ABORTED: {
        INFTR_EVENT(KOVA_COMP_LU, 0x14, sizeof *tid, tid);
        TasLU_Transaction *t = findOrCreate(tid, 0x68, "Couldn't create transaction for tid %s");
        if (t->State[0] == TASLU_STATE_COMMITTED || t->State[0] == TASLU_STATE_FINISHED)
            unexpected(0x69, "Unexpected ABORTED record for tid %s.", tid);
        t->State[0] = TASLU_STATE_ABORTED;
        break;
    }
    case TASLU_RECTYPE_TRAN:
        // A TRAN record without a transaction is the toolkit's restart data: the log preserves it and
        // replay hands it back whole.
        if (tid->TranTid != 0) {
            INFTR_EVENT(KOVA_COMP_LU, 0x16, sizeof *tid, tid);
            // The state is left alone. An ACTIVE unit of work with this handle is replayed to the
            // toolkit, and one without it is rolled back locally.
            findOrCreate(tid, 0x1C, "Couldn't create transaction for tid %s.")->TRAN_LSN = handle;
        }
        break;
    // Type 4 changes nothing in the table, but it needs its own case or the default would halt the
    // region.
    case 4:
        break;
    case TASLU_RECTYPE_FINISHED:
        finished(tid);
        break;
    default:
        TASLU_FATAL(kova::msg::QMV016006E, 0x1E, "U1606", SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                    "Invalid log record type received.");
    }
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void TasLU_RecoveryManager(void) {
    INFTR_ENTRY(KOVA_COMP_LU, "()");
    perm().RecoveryServer = 0;
    perm().RecoveryServiceId = 0;
    TasLU_Control *c = TasLU_TheControl();
    if (c == nullptr)
        SUPER_HALT_REGION_U5701("(ControlP != NULL)", KOVA_COMP_LU, 0x13E,
                                "Cannot access Region Control information");
    {
        const SupPR_MutexHold hold(&c->ReplayMutex);
        // Replay hands out task numbers downwards from here: -1, -2, -3 and so on, taken under the
        // same mutex.
        c->ReplayTranNumber = -1;
    }
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    // Without a region record, or with a start type other than AUTO, no old log is read and no
    // definitions are loaded here, and the function returns before the two calls at its end.
    if (def == nullptr || def->StartType != REGRE_START_AUTO) {
        DamJO_ColdStart();
        DamJO_ReleaseMasterLog();
        INFTR_RETURN_VOID();
    }
    // Raised before the checkpoints are processed and lowered only once the definitions are
    // loaded. A failed load halts the region with the flag still up.
    setXADefinitionsPending(1);
    event(3);
    int32_t warmStart = 0;
    DamJO_ProcessCheckpoints(&warmStart);
    event(4);
    DamJO_OpenOldLogs();
    // A warm start discards the old logs and loads the permanent definitions. Otherwise the old
    // logs are kept and the recovery image is loaded.
    if (warmStart == 1) {
        DamJO_TruncateOldLogs();
        if (RegXA_DeleyedLoad(kPermanentDefinitions) != QMV_OK)
            TASLU_FATAL(kova::msg::QMV016078E, 0x13F, "U1678", SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                        "Failed to load permanent Product Definitions");
    } else {
        if (RegXA_DeleyedLoad(kRecoveryImage) != QMV_OK)
            TASLU_FATAL(kova::msg::QMV016078E, 0x140, "U1678", SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                        "Failed to load emergency restart Product Definitions");
        DamJO_InitRsn();
        event(5);
    }
    setXADefinitionsPending(0);
    DamJO_CloseOldLogs();
    DamJO_ReleaseMasterLog();
    // Comes after the old logs are closed and the master log is released, and only when the
    // checkpoints reported no warm start.
    if (warmStart == 0) DamJO_StartServersForRecovery();
    TasLU_WaitLogRecords();
    event(7);
    TasLU_WaitActiveTransactions();
    event(8);
    INFTR_EXIT_VOID();
}
