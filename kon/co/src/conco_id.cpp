// The control section: made once per region start in the region pool and laid out by the main region process
// before any other process exists, so nothing here takes a lock.
#include "kon/co/conco.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <unistd.h>

// Allocates the region's control section, anchors it in the region control area, then gives its
// mutexes, conditions and counters their first values. ConCO_InitData calls ConCO_InitMem first,
// and ConCO_RCAptr must already be set, so the pools have to exist. A second ConCO_InitMem keeps
// the existing section, whereas ConCO_InitData initialises every field it covers again.
void ConCO_InitMem(void) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    RCA_Perm &perm = ConCO_RCAptr->Perm;
    if (perm.ControlSection) INFTR_RETURN_VOID();
    void *block = nullptr;
    const uint32_t rc = StoRE_RegionAllocate(sizeof(ConCO_RCA), "QMV10RCA", KOVA_COMP_CO, &block);
    if (rc != QMV_OK || block == nullptr)
        SUPER_HALT_REGION_U5701("(rc == QMV_OK)", KOVA_COMP_CO, 1, "failed to get ConCO RCA storage");
    perm.ControlSection = static_cast<ConCO_RCA *>(block);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void ConCO_InitData(void) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    ConCO_InitMem();
    ConCO_RCA *c = ConCO_Control();
    SupPR_MutexInit(&c->StateMutex, SUPPR_MUTEXTYPE_CRUCIAL, ConCO_RCA::StateMutexSignature);
    SupPR_MutexInit(&ConCO_RCAptr->Perm.RegionStateMutex, SUPPR_MUTEXTYPE_CRUCIAL,
                    RCA_Perm::RegionStateMutexSignature);
    SupPR_MutexInit(&c->SyncMutex, SUPPR_MUTEXTYPE_CRUCIAL, ConCO_RCA::SyncMutexSignature);
    SupPR_CondInit(&c->SyncCond);
    c->SyncCount = 0;
    c->RegionHalt = 0;
    SupPR_MutexInit(&c->ProcessRecordMutex, SUPPR_MUTEXTYPE_CRUCIAL, ConCO_RCA::ProcessRecordMutexSignature);
    c->ProcessRecordCount = 0;
    // Count and list start empty together; takeOverRecord later unlinks a child's record and
    // lowers the count under ProcessRecordMutex.
    c->ProcessRecordList = nullptr;
    SupPR_MutexInit(&c->ServerMutex, SUPPR_MUTEXTYPE_CRUCIAL, ConCO_RCA::ServerMutexSignature);
    SupPR_MutexInit(&c->RecoveryMutex, SUPPR_MUTEXTYPE_CRUCIAL, ConCO_RCA::RecoveryMutexSignature);
    SupPR_CondInit(&c->RecoveryCond);
    SupPR_MutexInit(&c->ShutdownRequestMutex, SUPPR_MUTEXTYPE_CRUCIAL,
                    ConCO_RCA::ShutdownRequestMutexSignature);
    SupPR_CondInit(&c->ShutdownRequestCond);
    // Must run in the main process: the others copy this id into ConCO_KovaPid and watch that
    // process.
    c->MainPid = static_cast<uint32_t>(getpid());
    SupPR_MutexInit(&c->AbendMutex, SUPPR_MUTEXTYPE_CRUCIAL, ConCO_RCA::AbendMutexSignature);
    c->AbendDumpTaken = 0;
    c->PendingState = CONCO_STATE_RUNNING;
    drav_MutexInit(&ConCO_ReapMutex);
    // Set last, once everything above is usable; the other processes set their own flag when they
    // join.
    ConCO_ControlReady = 1;
    INFTR_EXIT_VOID();
}
