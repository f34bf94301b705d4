// The task-context messages of region storage: one failure has three catalogue messages, chosen by what the
// current task runs, so that the operator sees the transaction and terminal when there are some. The task
// abends of task-shared storage report the same way.
#include "sto/re/src/store_region.h"

#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

// A 4-character id of the task control area as a terminated text, even when the field is not terminated.
void idText(char (&out)[5], const char (&field)[5]) {
    std::memcpy(out, field, 4);
    out[4] = 0;
}

} // namespace

StoRE_TaskInserts StoRE_TaskContext(void) {
    StoRE_TaskInserts inserts = {2, {}, {}};
    const TCA *tca = TasTA_TheTCA;
    // A transaction runs while the task holds the use of its definition.
    if (tca == nullptr || !tca->Task.TranDef) return inserts;
    idText(inserts.Tran, tca->Task.TranId);
    idText(inserts.Term, tca->Task.FacilityId);
    inserts.Context = inserts.Term[0] != 0 ? 0 : 1;
    return inserts;
}

void StoRE_LogForTask(const uint32_t (&ids)[3], uint32_t msn, const void *address) {
    const uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    const StoRE_TaskInserts t = StoRE_TaskContext();
    if (t.Context == 0)
        SupER_Log(SUPER_CONSOLE, ids[0], msn, a, t.Tran, t.Term);
    else if (t.Context == 1)
        SupER_Log(SUPER_CONSOLE, ids[1], msn, a, t.Tran);
    else
        SupER_Log(SUPER_CONSOLE, ids[2], msn, a);
}

void StoRE_TaskAbend(const char *function, int32_t line, const char *abend, const uint32_t (&ids)[3],
                     uint32_t msn, uint32_t returnCode, const char *diagnosis) {
    const SupER_AbendCode code = SupER_StrToAb(abend, 0);
    SupER_StoreAbend(code);
    SupER_FormatDiag("%s", diagnosis);
    SupER_StoreSymptom(function, KOVA_SERVICE_LEVEL, line, ids[0], msn, SUPER_SOURCE_ASSERT, returnCode, code,
                       SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    const StoRE_TaskInserts t = StoRE_TaskContext();
    if (t.Context == 0)
        SupER_Log(SUPER_CONSOLE, ids[0], msn, t.Tran, t.Term);
    else if (t.Context == 1)
        SupER_Log(SUPER_CONSOLE, ids[1], msn, t.Tran);
    else
        SupER_Log(SUPER_CONSOLE, ids[2], msn);
}
