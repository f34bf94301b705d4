// HANDLE CONDITION, IGNORE CONDITION and HANDLE AID: the listed items go into the current action table's
// condition or AID array, which the first such command of the table takes from its pool. An item the array
// has no entry for is logged and skipped; the others are stored.
#include "tas/co/src/tasco_int.h"

#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

using namespace tasco;

namespace {

void checkArgs(const PincaOptions *args) {
    if (args == nullptr) SUPER_ABEND_TASK("(Args != NULL)", COMP, 20, "Argument structure pointer NULL");
}

// The table's array of pool (POOL_CONDITION or POOL_AID), made and filled with TASCO_NOT_SET on first use.
int16_t *arrayOf(TasCO_ActionTable *t, uint32_t pool) {
    RegionPtr<int16_t> &slot = pool == POOL_CONDITION ? t->ConditionLabels : t->AIDLabels;
    if (slot) return slot.get();
    void *cell = nullptr;
    const uint32_t rc = StoRE_QCGetCellCached(tables()->ActionPools[pool], nullptr, nullptr, &cell);
    if (rc != QMV_OK) {
        if (pool == POOL_CONDITION) {
            SupER_FormatDiag("Error: %d Allocating new condition table", int(rc));
            SUPER_FAIL("rc == QMV_OK", COMP, 9, "A17A", SUPER_HALT_TASK, SUPER_DIAG_FORMATTED);
        }
        SupER_FormatDiag("Error: %d Allocating new AID table", int(rc));
        SUPER_FAIL("rc == QMV_OK", COMP, 8, "A179", SUPER_HALT_TASK, SUPER_DIAG_FORMATTED);
    }
    if (cell == nullptr) SUPER_ABEND_TASK("cell != nullptr", COMP, 21, "allocated memory chunk NULL");
    auto *entries = static_cast<int16_t *>(cell);
    const uint32_t n = pool == POOL_CONDITION ? TASCO_CONDITIONS : TASCO_AID_SLOTS;
    for (uint32_t i = 0; i < n; ++i)
        entries[i] = TASCO_NOT_SET;
    slot = entries;
    return entries;
}

// ignore: store "no action" for every listed condition; else its label, or its default without one.
uint32_t storeConditions(PincaOptions *args, bool ignore) {
    checkArgs(args);
    int16_t *labels = arrayOf(TasCO_GetActionTable(), POOL_CONDITION);
    const TasCO_Tables *d = tables();
    for (int16_t i = 0; i < args->ListCount; ++i) {
        const PinCA_ArgEntry &e = args->ArgList[i];
        if (e.Number < 1 || e.Number >= TASCO_CONDITIONS) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV017003W, 3, e.Number);
            continue;
        }
        const int16_t label = int16_t(e.Value);
        if (ignore)
            labels[e.Number] = TASCO_NO_ACTION;
        else
            labels[e.Number] = label == -1 ? int16_t(d->DefaultAction[e.Number]) : label;
    }
    return QMV_OK;
}

} // namespace

KOVA_EXPORT uint32_t TasCO_HandleCondition(PincaOptions *args) {
    return storeConditions(args, false);
}

KOVA_EXPORT uint32_t TasCO_IgnoreCondition(PincaOptions *args) {
    return storeConditions(args, true);
}

KOVA_EXPORT uint32_t TasCO_HandleAID(PincaOptions *args) {
    checkArgs(args);
    int16_t *labels = arrayOf(TasCO_GetActionTable(), POOL_AID);
    const TasCO_Tables *d = tables();
    for (int16_t i = 0; i < args->ListCount; ++i) {
        const PinCA_ArgEntry &e = args->ArgList[i];
        const uint8_t byte = uint8_t(e.Number & 0xFF);
        const uint8_t slot = d->AIDIndex[byte];
        if (slot == TASCO_NO_AID) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV017002W, 2, uint32_t(byte));
            continue;
        }
        // A key without a label gets no action, not the ANYKEY fallback.
        const int16_t label = int16_t(e.Value);
        labels[slot] = label == -1 ? int16_t(TASCO_NO_ACTION) : label;
    }
    return QMV_OK;
}
