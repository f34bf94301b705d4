// HANDLE ABEND: the command checks its options and the user's right to the program; TasCO_IHandleAbend
// sets, resets or cancels the exit of the current action table. A program exit keeps a task-level use of
// its definition, so that the definition cannot go while it is the exit. CANCEL keeps the exit for a later
// RESET.
#include "tas/co/src/tasco_int.h"

#include "inf/tr/inftr.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "reg/pr/regpr.h"
#include "reg/se/regse.h"
#include "sup/er/super.h"
#include "tas/pr/taspr.h"
#include "msg/msgids.h"

#include <cstring>

using namespace tasco;

namespace {

enum : uint32_t {
    BIT_PROGRAM = 1u << 0,
    BIT_RESET = 1u << 2,
    BIT_LABEL = 1u << 3,
};

uint32_t refuseAsExit(const char *name) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV017008E, 7, name, currentProgram());
    return TASCO_RC_NOT_EXIT;
}

void endProgramUse(TasCO_ActionTable *t) {
    if (!t->AbendProgramUse) return;
    RegPR_EndUseRun(static_cast<RegDC_UseControl_t *>(t->AbendProgramUse.get()));
    t->AbendProgramUse = nullptr;
}

// Only a local, enabled program can be an exit; the use that keeps its definition is returned in *use.
uint32_t takeProgramUse(const char *name, RegDC_UseControl_t **use) {
    if (name[0] == '\0') return refuseAsExit("");
    void *pinned = nullptr;
    RegPR_GetPtrRun(name, &pinned, REGDC_DELTAMODE_CANCEL);
    auto *entry = static_cast<RegPR_IEntry *>(pinned);
    if (entry == nullptr || entry->ProgType != TASPR_PROGTYPE_PROGRAM ||
        entry->EnableStatus != TASPR_ENABLED || entry->RemoteSysId[0] != '\0') {
        if (entry != nullptr) RegPR_DeltaIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK);
        return refuseAsExit(name);
    }
    const uint32_t rc = RegPR_DeltaUseIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK, use);
    if (rc != QMV_OK) {
        SupER_FormatDiag("No space error %#X getting Program UseControl structure", unsigned(rc));
        SUPER_FAIL("RegPR_DeltaUseIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK, use) == QMV_OK", COMP, 15,
                   "A178", SUPER_HALT_TASK, SUPER_DIAG_FORMATTED);
    }
    if (*use == nullptr) SUPER_ABEND_TASK("*use != nullptr", COMP, 16, "UseControl structure NULL");
    return QMV_OK;
}

} // namespace

KOVA_EXPORT uint32_t TasCO_IHandleAbend(int32_t mode, TasCO_Action *handler) {
    INFTR_ENTRY(COMP, "(%d)", mode);
    TasCO_ActionTable *t = TasCO_GetActionTable();
    switch (mode) {
    case TASCO_HANDLEABEND_SET:
        if (handler->Kind == 1) {
            char name[9] = {};
            std::memcpy(name, handler->Program, 8);
            RegDC_UseControl_t *use = nullptr;
            const uint32_t rc = takeProgramUse(name, &use);
            if (rc != QMV_OK) INFTR_RETURN_RC(rc);
            endProgramUse(t);
            t->AbendProgramUse = use;
        } else {
            endProgramUse(t);
        }
        std::memcpy(&t->AbendExit, handler, sizeof t->AbendExit);
        t->AbendActive = 1;
        break;
    case TASCO_HANDLEABEND_RESET: // the stored exit (or none, which the lookup answers with APCT) is active
                                  // again
        t->AbendActive = 1;
        break;
    case TASCO_HANDLEABEND_CANCEL: // the exit and its program use stay for a later RESET
        t->AbendActive = 0;
        break;
    default:
        SupER_FormatDiag("unknown HANDLE ABEND option: %d", mode);
        SUPER_ABEND_TASK("mode is SET, RESET or CANCEL", COMP, 17, SUPER_DIAG_FORMATTED);
    }
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t TasCO_HandleAbend(PincaOptions *args) {
    if (args == nullptr) SUPER_ABEND_TASK("(Args != NULL)", COMP, 18, "Argument structure pointer NULL");
    TasCO_Action handler{};
    uint32_t rc;
    if ((args->OpMask & BIT_LABEL) != 0) {
        handler.Kind = 0;
        handler.Branch = args->Values.LABEL.Half;
        rc = TasCO_IHandleAbend(TASCO_HANDLEABEND_SET, &handler);
    } else if ((args->OpMask & BIT_PROGRAM) != 0) {
        const char *name = args->Values.PROGRAM.Str;
        if (name[0] == '\0') {
            refuseAsExit("");
            return TasTA_RaiseCondition(KOVA_RESP_PGMIDERR);
        }
        int32_t allowed = 0;
        if (RegSE_IsAccessAllowed(name, REGSE_CLASS_PROGRAM, nullptr, &allowed) != QMV_OK || !allowed) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV017014E, 13, name, TasTA_MyTCA()->Task.UserId,
                      currentProgram());
            return TasTA_RaiseCondition(KOVA_RESP_NOTAUTH);
        }
        handler.Kind = 1;
        std::memcpy(handler.Program, name, strnlen(name, 8));
        rc = TasCO_IHandleAbend(TASCO_HANDLEABEND_SET, &handler);
    } else if ((args->OpMask & BIT_RESET) != 0) {
        rc = TasCO_IHandleAbend(TASCO_HANDLEABEND_RESET, nullptr);
    } else {
        rc = TasCO_IHandleAbend(TASCO_HANDLEABEND_CANCEL, nullptr);
    }
    if (rc == QMV_OK) return QMV_OK;
    if (rc == TASCO_RC_NOT_EXIT) return TasTA_RaiseCondition(KOVA_RESP_PGMIDERR);
    SupER_FormatDiag("Unexpected return from TasCO_IHandleAbend(): %d", int(rc));
    SUPER_ABEND_TASK("rc == QMV_OK || rc == TASCO_RC_NOT_EXIT", COMP, 19, SUPER_DIAG_FORMATTED);
    return QMV_ABEND;
}
