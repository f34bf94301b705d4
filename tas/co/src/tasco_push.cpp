// PUSH HANDLE and POP HANDLE: a stack of action tables within one logical level. PUSH puts a table with
// none of the level's choices on top; POP frees the top one and brings back the one it covered. The bottom
// table of a level has no Pushed link, so a POP never crosses into the level below.
#include "tas/co/src/tasco_int.h"

#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

using namespace tasco;

KOVA_EXPORT uint32_t TasCO_PushHandles(PincaOptions *args) {
    if (args == nullptr) SUPER_ABEND_TASK("(Args != NULL)", COMP, 22, "Argument pointer NULL");
    TasCO_ActionTable *t = TasCO_GetActionTable();
    void *cell = nullptr;
    const uint32_t rc = StoRE_QCGetCellCached(tables()->ActionPools[POOL_TABLE], nullptr, nullptr, &cell);
    if (rc != QMV_OK) {
        SupER_FormatDiag("Error allocating new action table: %d", int(rc));
        SUPER_FAIL("rc == QMV_OK", COMP, 4, "A175", SUPER_HALT_TASK, SUPER_DIAG_FORMATTED);
    }
    if (cell == nullptr) SUPER_ABEND_TASK("cell != nullptr", COMP, 23, "allocated chunk NULL");
    auto *pushed = static_cast<TasCO_ActionTable *>(cell);
    std::memcpy(pushed, &tables()->TemplateTable, sizeof *pushed);
    pushed->Pushed = t;
    setCurrent(pushed);
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasCO_PopHandles(PincaOptions *args) {
    if (args == nullptr) SUPER_ABEND_TASK("(Args != NULL)", COMP, 24, "Argument pointer NULL");
    TasCO_ActionTable *t = TasCO_GetActionTable();
    TasCO_ActionTable *under = t->Pushed;
    if (under == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV017006E, 5, currentProgram());
        return TasTA_RaiseCondition(KOVA_RESP_INVREQ);
    }
    freeTable(t);
    if (!signed_(under)) {
        SupER_FormatDiag(" Invalid TasCO Action table %#X", unsigned(reinterpret_cast<uintptr_t>(under)));
        SUPER_FAIL("signed_(under)", COMP, 1, "A171", SUPER_HALT_TASK, SUPER_DIAG_FORMATTED);
    }
    setCurrent(under);
    return QMV_OK;
}
