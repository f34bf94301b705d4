// The condition that a task command raises: EIBRESP (and EIBRESP2 when the command sets it) in the issuing
// task's EIB, and QMV_CONDITION for the dispatcher.
#include "tas/ta/tasta_cmd.h"

#include "sup/er/super.h"
#include "tas/ta/tasta.h"

KOVA_EXPORT uint32_t TasTA_RaiseCondition(uint32_t resp, int64_t resp2) {
    EIB *eib = TasTA_MyTCA()->Task.EIBPtr.get();
    SUPER_ASSERT(eib != nullptr, KOVA_COMP_TA, 90, "A57A", SUPER_HALT_TASK, "TCA EIB pointer NULL");
    eib->EIBRESP = resp;
    if (resp2 >= 0) eib->EIBRESP2 = uint32_t(resp2);
    return QMV_CONDITION;
}
