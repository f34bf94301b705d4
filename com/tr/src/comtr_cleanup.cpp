// Routing's clean-up after a task that ended inside a relay or a routed transaction (its own end, or its
// process's death seen by another process): the terminal no longer relaying or in routed use, its saved
// COMMAREA gone, and the uses the task held of the surrogate and of the connections ended.
#include "com/tr/comtr.h"

#include "com/cl/comcl.h"
#include "com/su/comsu_bet.h"
#include "com/tr/src/comtr_msg.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"

#include <cstring>

namespace {

using namespace comtr;

constexpr uint32_t REGTE_NOT_INSTALLED = 0x26400003u;

void endUse(RegionAddr &use, bool terminal, int32_t line) {
    if (!use) return;
    auto *u = static_cast<RegDC_UseControl_t *>(use.get());
    const uint32_t rc = terminal ? RegTE_EndUseRun(u) : RegCO_EndUseRun(u);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, line, "A57A", SUPER_HALT_TASK,
                 terminal ? "RegTE_EndUseRun failed %#x" : "RegCO_EndUseRun failed %#x", rc);
    use = nullptr;
}

void freeSavedCommArea(RegTE_IEntry *e, bool own) {
    void *area = e->NextCommArea.get();
    const uint16_t length = e->NextCommAreaLen;
    if (area != nullptr) {
        if (StoRE_InRegionStorage(area, length != 0 ? length : 1) != 0)
            (void)StoRE_TaskSHFree(area);
        else if (own)
            (void)StoTA_Deallocate(area);
    }
    e->NextCommArea = nullptr;
    e->NextCommAreaLen = 0;
}

// The terminal's routing state undone; for a dead process's task also its hold of the surrogate.
void cleanTerminal(TCA_Task *task, bool own) {
    ComTR_TaskArea &r = task->TCA_ComSUBET.Routing;
    const char *termId = task->FacilityId;
    void *p = nullptr;
    uint32_t rc = RegTE_GetPtrRun(termId, &p, REGDC_DELTAMODE_CANCEL);
    if (rc == REGTE_NOT_INSTALLED) return;
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 220, "A57A", SUPER_HALT_TASK, "Unexpected RegTE failure %#x", rc);
    auto *e = static_cast<RegTE_IEntry *>(p);
    e->Relaying = 0;
    e->RoutedInUse = 0;
    e->SyncEndPending = 0;
    e->KeepSignon = 0;
    e->RoutingFieldsSet = 0;
    freeSavedCommArea(e, own);
    rc = RegTE_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 221, "A57A", SUPER_HALT_TASK, "Unexpected RegTE failure %#x", rc);
    if (!r.SurrogateUse || own) return;
    RegTE_IEntry *held = terminalOf(r.SurrogateUse);
    if (held != nullptr) {
        ComTR_SetTermDefData(termId, held);
        signOffStored(termId);
        if (held->IsClientTerminal != 0 && held->DefinitionStale != 0 && held->InstallKind == 0)
            ComCL_FreeTerminal(held);
        const auto *tioa = static_cast<const TerBM_TIOA *>(held->TIOA.get());
        if (!task->PrinFacility && tioa != nullptr && tioa->Owner != 0) TerBM_Detach(r.SurrogateUse.get());
    }
    endUse(r.SurrogateUse, true, 224);
}

} // namespace

KOVA_EXPORT void ComTR_CleanUp(TCA_Task *task) {
    if (task == nullptr || task->FacilityId[0] == '\0') return;
    ComSU_BET &bet = task->TCA_ComSUBET;
    ComTR_TaskArea &r = bet.Routing;
    const bool routedTask = bet.BackEnd != 0 && bet.Kind == 1;
    const TCA *mine = TasTA_MyTCA();
    const bool own = mine != nullptr && &mine->Task == task;
    // Only a task that was relaying or routed holds routing state (a local task's saved COMMAREA is its
    // terminal's next transaction's); at its own end only a relay that did not finish (a routed task's
    // own end releases what it holds).
    const bool holds = own ? bool(r.RelayUse) : r.RelayUse || r.SurrogateUse || routedTask;
    if (!holds) return;
    cleanTerminal(task, own);
    if (routedTask && !own) endUse(bet.UsePtr, false, 225);
    endUse(r.RelayUse, false, 226);
}
