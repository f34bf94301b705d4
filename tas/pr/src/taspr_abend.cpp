// ABEND: records the abend in the task (code, state, dump flags) and returns QMV_ABEND; the dispatcher and
// the LINK body carry it to the handlers or up the levels.
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "tas/pr/src/taspr_int.h"
#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"
#include "sup/pr/suppr_mbstr.h"
#include "tas/ta/tasta_cmd.h"

#include <cstring>

KOVA_EXPORT uint32_t TasPR_Abend(PincaOptions *Args) {
    if (Args == nullptr)
        SUPER_ABEND_TASK("Args != nullptr", KOVA_COMP_PR, TASPR_MSN_ASSERT, "PinCA Args pointer NULL");
    const bool cancel = (Args->OpMask & (1u << KOVA_BIT_ABEND_CANCEL)) != 0;
    if ((Args->OpMask & (1u << KOVA_BIT_ABEND_ABCODE)) == 0) return TasPR_IAbend(nullptr, cancel, 1);
    return TasPR_IAbend(Args->Values.ABCODE.Str, cancel, (Args->OpMask & (1u << KOVA_BIT_ABEND_NODUMP)) != 0);
}

// The transaction dump is dump control's, which is not built: the flags record the decision only.
KOVA_EXPORT uint32_t TasPR_IAbend(const char *AbCode, int32_t Cancel, int32_t NoDump) {
    TCA *tca = TasTA_MyTCA();
    TCA_TasPR &t = tca->Task.TasPR;
    t.AbendState = Cancel ? TASPR_ABENDSTATE_CANCEL : TASPR_ABENDSTATE_ABEND;
    t.AbendNoDump = NoDump;
    if (AbCode == nullptr || AbCode[0] == '\0') {
        t.AbendNoDump = 1;
        if (tca->Perm.AbendInfo.FirstAbend == 0) taspr::storeAbend("????");
        return QMV_ABEND;
    }
    char code[6] = {};
    SupPR_MBCSstrncpy(code, AbCode, 4);
    taspr::storeAbend(code);
    if (!Cancel) {
        TasCO_Action action = {};
        if (TasCO_Lookup(TASCO_LOOKUP_ABEND, 0, &action) == QMV_OK &&
            (action.Kind == 1 || action.Branch != 1))
            t.AbendNoDump = 1;
    }
    return QMV_ABEND;
}

KOVA_EXPORT void TasPR_SetNoAbendState(void) {
    TasPR_Task()->AbendState = TASPR_ABENDSTATE_NONE;
}
