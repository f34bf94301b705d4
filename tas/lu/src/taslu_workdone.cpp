// The end of a process's units of work: at its orderly end the units of work still in the table are counted
// and awaited until the toolkit has finished them; after a process died, those a recovery server owes are
// left in the table as a checkpoint would give them. Also the consistency check of the units-of-work
// structures.
#include "base/procwords.h"
#include "dam/td/damtd.h"
#include "dam/ts/damts.h"
#include "kon/co/conco_rca.h"
#include "tas/lu/src/taslu_int.h"
#include "tas/lu/taslu_cmd.h"
#include "msg/msgids.h"

#include <cstring>
#include <vector>

namespace {

using namespace taslu;

bool loggedWork(const TasLU_Transaction *t) {
    const DamJO_RecordHandle *h[2] = {&t->KOVA_LSN, &t->TRAN_LSN};
    for (const DamJO_RecordHandle *x : h)
        if (x->SequenceNo != 0 || x->Lsn[0] != 0 || x->Lsn[1] != 0) return true;
    return false;
}

void tagFault(const void *block, const char *tag) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV016017E, 0xE4, RegionWord(block), RegionWord(block), tag);
}

// After its process died every unit of work of the process leaves its structure, which holds that
// process's registrations and toolkit links. Each one a recovery server owes is put back at once as the
// replay of its records would make it (prepared or decided as it was, else active with its handles), for
// the recovery server to collect: the replay of a log begins at the last checkpoint and takes the older
// units of work from the table, as a restart takes them from the checkpoint's image, so one logged before
// that checkpoint would be found by nobody and its committed outcome rolled back. Kept in the table, it is
// also in every later checkpoint until it is resolved. 1 when one with logged work had not finished.
uint32_t leaveForRecovery(TCA *processTCA, uint32_t processId) {
    struct Left {
        Tid Id;
        uint32_t State;
        DamJO_RecordHandle KovaLsn, TranLsn;
        bool Kept;
    };
    std::vector<Left> left;
    uint32_t found = 0;
    TasLU_HTE *hte = TasLU_FindAndLockHTE(processId);
    endRetiredLocked(hte, processTCA);
    for (const TasLU_Transaction *t = hte->FirstTransaction; t != nullptr; t = t->Next) {
        if (t->Tid.ProcessId != processId) continue;
        if (t->State[0] != TASLU_STATE_FINISHED && loggedWork(t)) found = 1;
        left.push_back({t->Tid, replayedState(t->State[0]), t->KOVA_LSN, t->TRAN_LSN, owedToRecovery(*t)});
    }
    SupPR_MutexUnlockFP(&hte->Mutex);
    for (const Left &l : left) {
        TasLU_DeleteTransaction(&l.Id);
        if (l.Kept) restoreTransaction(l.Id, l.State, l.KovaLsn, l.TranLsn, 0xE9);
    }
    return found;
}

} // namespace

uint32_t TasLU_WorkDone(TCA *processTCA, uint32_t mode) {
    if (processTCA == nullptr)
        SUPER_ABEND_TASK("(ProcessTCA != NULL)", KOVA_COMP_LU, 0xE0, "NULL TCA parameter to TasLU_WorkDone");
    const uint32_t processId = uint32_t(processTCA->AppSrvId);
    if (mode == 0) return leaveForRecovery(processTCA, processId);
    TasLU_TCAPerm &p = processTCA->Perm.TCA_PermTasLU;
    const bool forcePurged = tca() != nullptr && tca()->Task.TCA_ForcePurge != 0;
    uint32_t found = 0;
    TasLU_HTE *hte = TasLU_FindAndLockHTE(processId);
    // A finished structure left for the next unit of work is no unit of work: no Finished upcall comes.
    endRetiredLocked(hte, processTCA);
    for (TasLU_Transaction *t = hte->FirstTransaction; t != nullptr;) {
        TasLU_Transaction *next = t->Next;
        if (t->Tid.ProcessId != processId) {
            t = next;
            continue;
        }
        ++p.PendingFinishes;
        const uint32_t state = t->State[0];
        const bool owed = state != TASLU_STATE_FINISHED && loggedWork(t);
        if (!owed) {
            if (forcePurged) {
                if (state == TASLU_STATE_FINISHED) {
                    SupER_ServiceLog(
                        "Transaction state is FINISHED for Transaction %x after FORCEPURGE in TCA %x "
                        "is %d tid %x Appsrv id %d ",
                        RegionWord(t), RegionWord(processTCA), int(state), t->Tid.TranTid,
                        int(t->Tid.ProcessId));
                } else {
                    SupER_ServiceLog(
                        "Transaction %x after FORCEPURGE in TCA %x STATE is %d tid %x Appsrv id %d ",
                        RegionWord(t), RegionWord(processTCA), int(state), t->Tid.TranTid,
                        int(t->Tid.ProcessId));
                    t->State[0] = TASLU_STATE_ACTIVE;
                }
            }
        } else {
            found = 1;
            SupER_ServiceLog("Transaction state for Transaction %x in TCA %x is %d tid %x Appsrv id %d ",
                             RegionWord(t), RegionWord(processTCA), int(state), t->Tid.TranTid,
                             int(t->Tid.ProcessId));
            t->State[0] = TASLU_STATE_ACTIVE;
        }
        t = next;
    }
    SupPR_MutexUnlockFP(&hte->Mutex);
    return found;
}

bool TasLU_DeadTaskPrepared(const TCA *processTCA) {
    const TasLU_Transaction *tran = processTCA->Task.TCA_TasLU.CurrentTransaction.get();
    return tran != nullptr && tran->State[0] != TASLU_STATE_ACTIVE;
}

uint32_t TasLU_TaskOutcome(const TCA *processTCA) {
    const TasLU_TCATask &part = processTCA->Task.TCA_TasLU;
    return part.Committing == 0 && part.CommitsDone == 0 ? TASLU_TASK_NOTHING_COMMITTED
                                                         : TASLU_TASK_SOME_COMMITTED;
}

KOVA_EXPORT uint32_t TasLU_WorkDoneBeforeExit(TCA *processTCA) {
    const TasLU_TCATask &part = processTCA->Task.TCA_TasLU;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&part);
    bool empty = true;
    for (size_t i = 0; i < sizeof part && empty; ++i)
        empty = bytes[i] == 0;
    // Its structures leave the table also when its task's part is clear (a force-purged task's thread).
    const uint32_t found = TasLU_WorkDone(processTCA, 0);
    if (empty) return 0;
    if ((found == 1 && TasLU_TMXAGetXARegistered()) || processTCA->Perm.TCA_PermTasLU.TSWorkRegistered) {
        TasLU_RSInfo *block = TasLU_CreateRS_Info(uint32_t(processTCA->AppSrvId));
        DamTS_TransferTSQs(processTCA, block);
        DamTD_TransferWorkRecords(processTCA, block);
        return 1;
    }
    return 0;
}

KOVA_EXPORT void TasLU_Terminate(void) {
    TCA *me = tca();
    TasLU_TCAPerm &p = perm();
    if (p.RecoveryServiceId == 0) return;
    {
        DravLock hold(&p.LUWMutex);
        TasLU_WorkDone(me, 1);
        // The event responder of a force-purged task must not wait: the toolkit may need it to finish.
        const bool responderOfPurge =
            drav_ThreadSelf() == drav_Thread(me->ERTThreadId) && me->Task.TCA_ForcePurge == 1;
        if (!responderOfPurge)
            while (p.PendingFinishes > 0)
                drav_CondWait(&p.LUWCond, &p.LUWMutex);
    }
    tran_Terminate();
    trpc_Terminate();
}

KOVA_EXPORT uint32_t TasLU_Introspect(uint32_t level) {
    if (ConCO_RCAptr == nullptr)
        TASLU_FATAL(kova::msg::QMV016016E, 0xE1, "U1616", SUPER_HALT_REGION, 0, SUPER_CONSOLE, "Invalid RCA");
    TasLU_Control *c = TasLU_TheControl();
    if (c == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV016016E, 0xE2, "");
        return 0;
    }
    uint32_t rc = 0;
    const uint32_t bad = 0x05200001;
    if (std::strncmp(c->StorageTag, "QMV16CON", 8) != 0) {
        tagFault(c, "QMV16CON");
        rc = bad;
    }
    if (SupPR_IntrospectUniqIdPool(int32_t(level), c->ControlIdPool) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV016018E, 0xE5, "Unique Control Id Pool is inconsistent");
        rc = bad;
    }
    if (SupPR_IntrospectUniqIdPool(int32_t(level), c->ApplIdPool) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV016018E, 0xE6, "Unique Application Id Pool is inconsistent");
        rc = bad;
    }
    if (SupPR_IntrospectUniqIdPool(int32_t(level), c->ListenerIdPool) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV016095E, 0xE7, "Unique Listener Id Pool is inconsistent");
        rc = bad;
    }
    TasLU_HashTable *table = c->HashTable;
    if (table == nullptr || std::memcmp(table->StorageTag, "QMV16HT", 8) != 0) {
        tagFault(table, "QMV16HT");
        rc = bad;
    }
    if (std::strncmp(c->Stats.StorageTag, "QMV16STS", 8) != 0) {
        tagFault(&c->Stats, "QMV16STS");
        rc = bad;
    }
    if (table == nullptr) return rc;
    for (uint32_t i = 0; i < table->HTECount; ++i) {
        TasLU_HTE &hte = table->HTE[i];
        SupPR_MutexLockFP(&hte.Mutex);
        uint32_t count = 0;
        for (const TasLU_Transaction *t = hte.FirstTransaction; t != nullptr; t = t->Next) {
            if (std::strncmp(t->StorageTag, "QMV16TRN", 8) != 0) {
                tagFault(t, "QMV16TRN");
                SupPR_MutexUnlockFP(&hte.Mutex);
                return bad;
            }
            ++count;
        }
        if (count != hte.TransactionCount) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV016021E, 0xE8, count, RegionWord(&hte),
                      hte.TransactionCount);
            SupPR_MutexUnlockFP(&hte.Mutex);
            return bad;
        }
        const TasLU_Transaction *spare = c->SpareTable ? c->SpareTable->Spare[i].Transaction.get() : nullptr;
        if (spare != nullptr && std::strncmp(spare->StorageTag, "QMV16SPR", 8) != 0) {
            tagFault(spare, "QMV16SPR");
            SupPR_MutexUnlockFP(&hte.Mutex);
            return bad;
        }
        SupPR_MutexUnlockFP(&hte.Mutex);
    }
    return rc;
}
