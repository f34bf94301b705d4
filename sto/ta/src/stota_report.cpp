// Task storage's reports: the statistics counts, the three-way task messages (the queue
// CSMT while a transaction runs, the console otherwise) and the report of an overwritten end tag.
#include "sto/ta/src/stota_local.h"

#include "inf/du/infdu.h"
#include "inf/ev/infev.h"

#include <atomic>

void StoTA_Count(uint32_t item, int32_t delta) {
    // Every allocation and free of every server counts: one atomic step, no region-wide mutex. The
    // interval's reset takes the value in one step too, so no count falls between its read and its reset.
    std::atomic_ref<uint32_t>(StoTA_Region().Stats[item].Value)
        .fetch_add(uint32_t(delta), std::memory_order_relaxed);
}

void StoTA_LogByContext(const uint32_t (&ids)[3], uint32_t msn, int addresses, uint32_t first,
                        uint32_t second) {
    const StoRE_TaskInserts t = StoRE_TaskContext();
    const uint32_t id = ids[t.Context];
    const uint16_t to = t.Context == 2 ? SUPER_CONSOLE : SUPER_CSMT;
    switch (addresses * 3 + t.Context) {
    case 0:
        SupER_Log(to, id, msn, t.Tran, t.Term);
        break;
    case 1:
        SupER_Log(to, id, msn, t.Tran);
        break;
    case 3:
        SupER_Log(to, id, msn, first, t.Tran, t.Term);
        break;
    case 4:
        SupER_Log(to, id, msn, first, t.Tran);
        break;
    case 5:
        SupER_Log(to, id, msn, first);
        break;
    case 6:
        SupER_Log(to, id, msn, first, second, t.Tran, t.Term);
        break;
    case 7:
        SupER_Log(to, id, msn, first, second, t.Tran);
        break;
    case 8:
        SupER_Log(to, id, msn, first, second);
        break;
    default:
        SupER_Log(to, id, msn);
        break;
    }
}

void StoTA_ReportOverwrite(const StoTA_PDB *pdb, const uint32_t (&ids)[3], uint32_t msn, const char *label) {
    if (TCA_Task *task = InfEV_MonitoredTask()) InfEV_SetException(task, INFEV_EXC_STORAGE_VIOLATION);
    const char *tag = StoTA_EndTagOf(pdb);
    StoTA_LogByContext(ids, msn, 2, pdb->Block.word(), StoTA_Word(tag - 1));
    StoTA_Count(STOTA_STAT_REFUSED, 1);
    SupER_ServiceLog("%s Size %d", label, int(pdb->Size));
    // 50 bytes before the tag, but not before the block.
    const uint32_t before = pdb->Size - STOTA_END_TAG_SIZE < 50 ? pdb->Size - STOTA_END_TAG_SIZE : 50;
    InfDu_DumpMemory(tag - before, before + STOTA_END_TAG_SIZE);
}

void StoTA_FreePDB(StoTA_PDB *pdb) {
    StoRE_QCFreeCellCached(ConCO_RCAptr->StoRE.PDBPool, nullptr, nullptr, pdb);
}
