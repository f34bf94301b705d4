// ADDRESS: the addresses of the areas a program may use directly. An area that does not exist reads as
// 0xFF000000, never 0, so that a program can tell it from a pointer it never set.
#include "tas/pr/taspr.h"
#include "pin/ca/kova_api.h"
#include "tas/ta/tasta_cmd.h"

#include "kon/co/conco.h"
#include "pin/ca/pinca.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"

#include <cstring>

namespace {

enum : uint32_t { MSN_ADDRESS = 40 };

void *const None = reinterpret_cast<void *>(uintptr_t(0xFF000000u));

void *areaOf(uint32_t op, const TCA_Task &task) {
    switch (op) {
    case KOVA_OP_CWA:
        return ConCO_RCAptr != nullptr && ConCO_RCAptr->Perm.CWA ? ConCO_RCAptr->Perm.CWA.get() : None;
    case KOVA_OP_EIB:
        SUPER_ASSERT(task.EIBPtr.get() != nullptr, KOVA_COMP_TA, MSN_ADDRESS, "A57A", SUPER_HALT_TASK,
                     "No EIB");
        return task.EIBPtr.get();
    case KOVA_OP_TCTUA: {
        // The terminal user area lies in the principal terminal's entry, which the task's use holds.
        const auto *use = static_cast<const RegDC_UseControl_t *>(task.PrinFacility.get());
        const auto *entry =
            use != nullptr ? reinterpret_cast<const RegTE_IEntry *>(use->IEntry.get()) : nullptr;
        return entry != nullptr && entry->UserArea ? entry->UserArea.get() : None;
    }
    case KOVA_OP_TWA:
        return task.TWA ? task.TWA.get() : None;
    case KOVA_OP_COMMAREA: {
        // The current program level's COMMAREA, as program control passed it.
        const TasPR_ProgramLevel *level = task.TasPR.CurrentLevel.get();
        void *area = level != nullptr ? level->CurrentProg.CommArea.get() : nullptr;
        return area != nullptr ? area : None;
    }
    default:
        SUPER_FAIL("op is an ADDRESS option", KOVA_COMP_TA, MSN_ADDRESS + 1, "A57A", SUPER_HALT_TASK,
                   "Illegal opcode [%#x]", unsigned(op));
        return None;
    }
}

} // namespace

KOVA_EXPORT uint32_t TasTA_Address(PincaOptions *options) {
    const TCA_Task &task = TasTA_MyTCA()->Task;
    for (int i = 0; i < options->ListCount; ++i) {
        PinCA_ArgEntry &e = options->ArgList[i];
        void *area = areaOf(e.Number, task);
        if (e.Area != nullptr) std::memcpy(e.Area, &area, sizeof area);
    }
    return QMV_OK;
}
