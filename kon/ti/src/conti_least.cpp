// The least of a started task's ties to its element until the task-start and task-end notifications are
// built: at its start a task finds the expired element of its reqid and marks it started; at its end the
// element goes with its start data (a protected start's at the end of the unit of work).
#include "kon/ti/src/conti_area.h"

#include "dam/ts/damts.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> said{false};
void notBuilt() {
    if (!said.exchange(true)) KOVA_NOT_BUILT("interval control's task notifications");
}

int32_t startTypeOf(const ConTI_ICE *ice) {
    switch (ice->Type) {
    case CONTI_ICETYPE_START:
        return ice->DataFlags != 0 ? 1 : 2;
    case CONTI_ICETYPE_TRIGGER:
        return 3;
    case CONTI_ICETYPE_INTERNAL:
        return 4;
    case CONTI_ICETYPE_FEPI:
        return 7;
    default:
        return 0;
    }
}

} // namespace

KOVA_EXPORT int32_t ConTI_GetStartType(void) {
    return int32_t(TasTA_MyTCA()->Task.ConTI_StartType);
}

KOVA_EXPORT uint32_t ConTI_NotifyAsyncStart(void) {
    notBuilt();
    TCA_Task &task = TasTA_MyTCA()->Task;
    task.ConTI_StartType = 0;
    bool named = false;
    for (char c : task.ReqId)
        named = named || c != '\0';
    if (!named) return 0;
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    ConTI_ICE *ice = ConTI_GetICE(task.ReqId);
    if (ice != nullptr && ice->Status == CONTI_ICESTATUS_EXPIRED) {
        ice->Status = CONTI_ICESTATUS_STARTED;
        task.ConTI_StartElement = ice;
        task.ConTI_StartType = uint32_t(startTypeOf(ice));
    }
    SupPR_MutexUnlockFP(&a->ICQMutex);
    return 0;
}

KOVA_EXPORT void ConTI_NotifyAsyncEnding(TCA *tca, int32_t) {
    notBuilt();
    TCA_Task &task = tca->Task;
    auto *ice = static_cast<ConTI_ICE *>(task.ConTI_StartElement.get());
    task.ConTI_StartType = 0;
    if (ice == nullptr) return;
    task.ConTI_StartElement = nullptr;
    // The start data go with the task; a protected start's element goes with the unit of work.
    if (ice->StartKind != CONTI_STARTKIND_INTERNAL && ice->Unhashed == 0) {
        char queue[9];
        std::memcpy(queue, ice->ReqId, sizeof queue);
        DamTS_LocalDelete(queue, 0);
    }
    const TasLU_TCATask &uow = task.TCA_TasLU;
    if (ice->StartKind == CONTI_STARTKIND_PROTECTED && uow.CurrentTidValid != 0 &&
        ConTI_CreateTIDE(CONTI_TIDETYPE_RETCAN, ice, &uow.CurrentTid, nullptr) == QMV_OK)
        return;
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    if (ice->Status == CONTI_ICESTATUS_STARTED || ice->Status == CONTI_ICESTATUS_RETRIEVED)
        ConTI_DeleteICE(ice);
    else
        ice->Status = CONTI_ICESTATUS_EXTRACTED_ENDED;
    SupPR_MutexUnlockFP(&a->ICQMutex);
}
