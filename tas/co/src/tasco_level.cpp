// The action tables of a task's logical levels: one is pushed when a level starts and popped with its PUSH
// stack when the level ends; XCTL clears a level's labels; task end frees whatever is left. Only the task's
// own thread touches them; the pools' mutexes guard the cells' free lists.
#include "tas/co/src/tasco_int.h"

#include "inf/tr/inftr.h"
#include "reg/dc/regdc.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"

#include <cstring>

using namespace tasco;

namespace {

[[gnu::noinline, gnu::cold]] void badTable(const char *diag, const void *table, uint32_t msn) {
    SupER_FormatDiag(diag, static_cast<unsigned>(reinterpret_cast<uintptr_t>(table)));
    SUPER_FAIL("signed_(table)", COMP, msn, "A177", SUPER_HALT_TASK, SUPER_DIAG_FORMATTED);
}

} // namespace

namespace tasco {

bool signed_(const TasCO_ActionTable *t) {
    return t != nullptr && std::memcmp(t->Signature, "QMV17AT", 7) == 0;
}

void freeTable(TasCO_ActionTable *t) {
    if (t->AbendProgramUse) RegDC_EndUseRun(static_cast<RegDC_UseControl_t *>(t->AbendProgramUse.get()));
    if (t->AIDLabels) giveCell(POOL_AID, t->AIDLabels.get());
    if (t->ConditionLabels) giveCell(POOL_CONDITION, t->ConditionLabels.get());
    giveCell(POOL_TABLE, t);
}

void *takeCell(uint32_t pool) {
    void *cell = nullptr;
    StoRE_QCGetCellCached(tables()->ActionPools[pool], nullptr, nullptr, &cell);
    return cell;
}

void giveCell(uint32_t pool, void *cell) {
    StoRE_QCFreeCellCached(tables()->ActionPools[pool], nullptr, nullptr, cell);
}

} // namespace tasco

KOVA_EXPORT TasCO_ActionTable *TasCO_GetActionTable(void) {
    TasCO_ActionTable *t = current();
    if (!signed_(t)) {
        SupER_FormatDiag(" Invalid TasCO Action table %#X",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(t)));
        SUPER_FAIL("signed_(t)", COMP, 1, "A171", SUPER_HALT_TASK, SUPER_DIAG_FORMATTED);
    }
    return t;
}

namespace {

// The task-end clean-up, registered with the first level. Out of line, as are the checks' failures, so
// that a LINK's level saves no registers for them.
[[gnu::noinline]] void registerCleanup() {
    const uint32_t registered = TasTA_CallOnExit(TasCO_Cleanup);
    if (registered != QMV_OK) {
        SupER_FormatDiag("Failed to register TasCO_Cleanup: %d", static_cast<int>(registered));
        SUPER_ABEND_TASK("TasTA_CallOnExit(TasCO_Cleanup) == QMV_OK", COMP, 5, SUPER_DIAG_FORMATTED);
    }
}

// The table of the level below a new level, checked; the task-end clean-up registered with the first level.
TasCO_ActionTable *levelBelow() {
    TasCO_ActionTable *old = current();
    if (old != nullptr && !signed_(old)) badTable(" Invalid TasCO Action table %#X", old, 2);
    if (old == nullptr) registerCleanup();
    return old;
}

// A level's own table ended, with the tables its PUSHes left; the level below is current again.
[[gnu::noinline]] void endOwnTables() {
    TasCO_ActionTable *t = TasCO_GetActionTable();
    TasCO_ActionTable *previous = nullptr;
    while (t != nullptr) {
        TasCO_ActionTable *pushed = t->Pushed;
        if (pushed == nullptr) previous = t->PreviousLevel;
        freeTable(t);
        if (pushed != nullptr && !signed_(pushed)) badTable(" Invalid action table %#X", pushed, 6);
        t = pushed;
    }
    if (previous != nullptr && !signed_(previous))
        badTable(" Invalid action table for old logical level %#X", previous, 7);
    setCurrent(previous);
}

// A fresh table of the template's choices for the level above previous.
TasCO_ActionTable *freshTable(TasCO_ActionTable *previous) {
    void *cell = nullptr;
    const uint32_t rc = StoRE_QCGetCellCached(tables()->ActionPools[POOL_TABLE], nullptr, nullptr, &cell);
    if (rc != QMV_OK) {
        SupER_FormatDiag("Error allocating TasCO action table: %d", static_cast<int>(rc));
        SUPER_FAIL("rc == QMV_OK", COMP, 3, "A175", SUPER_HALT_TASK, SUPER_DIAG_FORMATTED);
    }
    if (cell == nullptr) SUPER_ABEND_TASK("cell != nullptr", COMP, 4, "allocated memory chunk NULL");
    auto *t = static_cast<TasCO_ActionTable *>(cell);
    std::memcpy(t, &tables()->TemplateTable, sizeof *t);
    t->PreviousLevel = previous;
    return t;
}

} // namespace

namespace tasco {

TasCO_ActionTable *madeCurrent() {
    TasCO_ActionTable *t = freshTable(tableOf(currentWord()));
    setCurrent(t);
    return t;
}

} // namespace tasco

KOVA_EXPORT void TasCO_Initialise(void) {
    INFTR_ENTRY(COMP, "()");
    setCurrent(freshTable(levelBelow()));
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void TasCO_InitialiseDeferred(void) {
    INFTR_ENTRY(COMP, "()");
    TasCO_ActionTable *old = levelBelow();
    TasTA_MyTCAInLine()->Task.CurrentActionTable = reinterpret_cast<void *>(uintptr_t(RegionWord(old) | 1u));
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void TasCO_Terminate(void) {
    INFTR_ENTRY(COMP, "()");
    const uint32_t word = currentWord();
    if (deferred(word)) {
        // The level never had a table of its own: the level below is current again.
        TasCO_ActionTable *previous = tableOf(word);
        if (previous != nullptr && !signed_(previous))
            badTable(" Invalid action table for old logical level %#X", previous, 7);
        setCurrent(previous);
    } else {
        endOwnTables();
    }
    INFTR_EXIT_VOID();
}

KOVA_EXPORT uint32_t TasCO_Clear(void) {
    for (TasCO_ActionTable *t = current(); t != nullptr; t = t->Pushed) {
        if (t->AIDLabels) giveCell(POOL_AID, t->AIDLabels.get());
        if (t->ConditionLabels) giveCell(POOL_CONDITION, t->ConditionLabels.get());
        t->AIDLabels = nullptr;
        t->ConditionLabels = nullptr;
        // A program exit survives the transfer; a label exit belongs to the program that goes.
        if (t->AbendExit.Kind == 0) {
            t->AbendExit.Branch = TASCO_NOT_SET;
            t->AbendActive = 0;
        }
    }
    return QMV_OK;
}

KOVA_EXPORT void TasCO_Cleanup(uint32_t) {
    TasCO_ActionTable *t = tableOf(currentWord());
    while (t != nullptr) {
        TasCO_ActionTable *next = t->Pushed ? t->Pushed.get() : t->PreviousLevel.get();
        freeTable(t);
        t = next;
    }
    setCurrent(nullptr);
}
