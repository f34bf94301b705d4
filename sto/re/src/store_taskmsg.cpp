// The task-context messages of region storage: one failure has three catalogue messages, chosen by what the
// current task runs, so that the operator sees the transaction and terminal when there are some.
#include "sto/re/src/store_region.h"

#include "tas/ta/tasta.h"

#include <cstring>

namespace {

// A 4-character id of the task control area as a terminated text, even when the field is not terminated.
void idText(char (&out)[5], const char (&field)[5]) {
    std::memcpy(out, field, 4);
    out[4] = 0;
}

} // namespace

void StoRE_LogForTask(const uint32_t (&ids)[3], uint32_t msn, const void *address) {
    const uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    const TCA *tca = TasTA_TheTCA;
    // A transaction runs while the task holds the use of its definition.
    if (tca == nullptr || !tca->Task.TranDef) {
        SupER_Log(SUPER_CONSOLE, ids[2], msn, a);
        return;
    }
    char tran[5], term[5];
    idText(tran, tca->Task.TranId);
    idText(term, tca->Task.FacilityId);
    if (term[0] != 0)
        SupER_Log(SUPER_CONSOLE, ids[0], msn, a, tran, term);
    else
        SupER_Log(SUPER_CONSOLE, ids[1], msn, a, tran);
}
