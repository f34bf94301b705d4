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
// The task's word of its current table. With the low bit set, the current level has no table of its own
// yet and reads as the template; the rest of the word is the table of the level below, which the level's
// own table links to once something changes the level's choices and makes it.
inline uint32_t currentWord() {
    return TasTA_MyTCAInLine()->Task.CurrentActionTable.word();
}
inline bool deferred(uint32_t word) {
    return (word & 1u) != 0;
}
inline TasCO_ActionTable *tableOf(uint32_t word) {
    return reinterpret_cast<TasCO_ActionTable *>(uintptr_t(word & ~1u));
}
// Makes the current level's own table when it has none yet; the current table.
TasCO_ActionTable *madeCurrent();
inline TasCO_ActionTable *current() {
    const uint32_t word = currentWord();
    return deferred(word) ? madeCurrent() : tableOf(word);
}
inline void setCurrent(TasCO_ActionTable *t) {
    TasTA_MyTCAInLine()->Task.CurrentActionTable = t;
}
// The name of the task's current program, for messages.
inline const char *currentProgram() {
    return TasTA_MyTCAInLine()->Perm.AbendInfo.Program;
}
// A cell of pool (POOL_*), or null; and its give-back.
void *takeCell(uint32_t pool);
void giveCell(uint32_t pool, void *cell);
// Whether t carries the action table's signature.
bool signed_(const TasCO_ActionTable *t);
// Returns a table's arrays and the table itself to their pools, after ending its exit program's use.
void freeTable(TasCO_ActionTable *t);

} // namespace tasco
