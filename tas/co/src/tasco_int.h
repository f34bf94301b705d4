// What the condition-handling sources share: the region tables, the current task's action table and the
// cells of the three pools.
#pragma once

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "tas/co/tasco.h"
#include "tas/ta/tasta_tca.h"

namespace tasco {

enum : uint32_t {
    COMP = 17,
    POOL_CONDITION = 0,
    POOL_AID = 1,
    POOL_TABLE = 2,
};

inline TasCO_Tables *tables() {
    return static_cast<TasCO_Tables *>(ConCO_RCAptr->TasCO_RCA.get());
}
inline TasCO_ActionTable *current() {
    return static_cast<TasCO_ActionTable *>(TasTA_MyTCA()->Task.CurrentActionTable.get());
}
inline void setCurrent(TasCO_ActionTable *t) {
    TasTA_MyTCA()->Task.CurrentActionTable = t;
}
// The name of the task's current program, for messages.
inline const char *currentProgram() {
    return TasTA_MyTCA()->Perm.AbendInfo.Program;
}
// A cell of pool (POOL_*), or null; and its give-back.
void *takeCell(uint32_t pool);
void giveCell(uint32_t pool, void *cell);
// Whether t carries the action table's signature.
bool signed_(const TasCO_ActionTable *t);
// Returns a table's arrays and the table itself to their pools, after ending its exit program's use.
void freeTable(TasCO_ActionTable *t);

} // namespace tasco
