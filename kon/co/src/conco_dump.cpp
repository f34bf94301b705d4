// Region control's entry in the dump table: scope 0 writes the head of the region control area, its control
// section, the listener manager's tables, the common work area and this process's region-control words;
// scope 1 the current task's region-control part and the same words, under the dumps' exception guard.
// Nothing is locked: the structures are copied as they stand, also in the middle of a change.
#include "kon/co/conco_listn.h"
#include "kon/co/src/conco_int.h"

#include "inf/du/infdu.h"
#include "inf/tr/inftr.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"

#include <cstddef>
#include <cstring>

namespace {

enum : uint16_t {
    REC_START = 0x8C0,
    REC_HEAD = 0x8C1,
    REC_SECTION = 0x8C2,
    REC_TASK = 0x8C3,
    REC_CWA = 0x8C4,
    REC_GLOBALS = 0x8C5,
    REC_PIB = 0x8C6,
    REC_PIB_TABLE = 0x8C7,
    REC_LM_BLOCK = 0x8C9,
};
enum : uint32_t {
    HEAD_SIZE = offsetof(RCA, Perm.ControlSection),
    GLOBALS_SIZE = 144,
    PROGRAM_NAME_SIZE = sizeof(ConCO_PIB::ProgramName),
};
static_assert(HEAD_SIZE == 152 && sizeof(drav_Mutex) == 24, "the dump records' slots");

uint32_t writeGlobals() {
    uint8_t rec[GLOBALS_SIZE] = {};
    auto word = [&](size_t at, int32_t v) { std::memcpy(rec + at, &v, 4); };
    word(0, ConCO_MemKey);
    word(4, ConCO_KovaPid);
    word(8, ConCO_AppManagerPid);
    std::memcpy(rec + 12, &ConCO_AttachMutex, sizeof(drav_Mutex));
    word(36, ConCO_MemAttached);
    word(40, ConCO_PermAttached);
    word(44, ConCO_LockFileFlag);
    word(48, ConCO_RegionValidFlag);
    word(52, ConCO_ControlReady);
    word(56, ConCO_ProcIsAppServer);
    std::memcpy(rec + 60, ConCO_ProcessName, sizeof ConCO_ProcessName); // 9 bytes of a 12-byte slot
    std::memcpy(rec + 72, &conco_shutdown::abendEntryMutex, sizeof(drav_Mutex));
    std::memcpy(rec + 96, &conco_shutdown::abendGuard, sizeof(drav_Mutex));
    std::memcpy(rec + 120, &ConCO_ReapMutex, sizeof(drav_Mutex));
    return InfDU_Write(REC_GLOBALS, rec, GLOBALS_SIZE);
}

// The block, then the length and the bytes of its program name.
uint32_t writePIB(const ConCO_PIB *pib) {
    uint8_t rec[sizeof(ConCO_PIB) + 4 + PROGRAM_NAME_SIZE];
    std::memcpy(rec, pib, sizeof(ConCO_PIB));
    const uint32_t n = static_cast<uint32_t>(strnlen(pib->ProgramName, PROGRAM_NAME_SIZE));
    std::memcpy(rec + sizeof(ConCO_PIB), &n, 4);
    std::memcpy(rec + sizeof(ConCO_PIB) + 4, pib->ProgramName, n);
    return InfDU_Write(REC_PIB, rec, static_cast<uint32_t>(sizeof(ConCO_PIB) + 4 + n));
}

uint32_t writeTask(int32_t) {
    uint32_t rc = InfDU_Write(REC_TASK, &TasTA_MyTCA()->Perm.Control, sizeof(ConCO_TCA));
    if (rc == 0) rc = writeGlobals();
    return rc;
}

} // namespace

KOVA_EXPORT uint32_t ConCO_DumpLMBlocks(ConCO_LMBlock *block) {
    INFTR_ENTRY(KOVA_COMP_CO, "(%p)", static_cast<void *>(block));
    uint32_t rc = InfDU_Write(REC_LM_BLOCK, block, sizeof *block);
    const ConCO_PIBTable *table = block->Table.get();
    if (rc == 0 && table != nullptr) {
        rc = InfDU_Write(REC_PIB_TABLE, table, sizeof *table);
        // A chain damaged by a change in flight ends at the count rather than running on.
        uint32_t written = 0;
        for (uint32_t b = 0; rc == 0 && b < CONCO_PIB_BUCKETS && written < table->Count; ++b)
            for (const ConCO_PIB *pib = table->Buckets[b].get(); rc == 0 && pib != nullptr;
                 pib = pib->Next.get()) {
                rc = writePIB(pib);
                ++written;
            }
    }
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT uint32_t ConCO_Dump(int32_t scope) {
    INFTR_ENTRY(KOVA_COMP_CO, "(%d)", scope);
    uint32_t rc = InfDU_Write(REC_START, nullptr, 0);
    if (rc != 0) INFTR_RETURN_RC(rc);
    if (scope == 0) {
        rc = InfDU_Write(REC_HEAD, ConCO_RCAptr, HEAD_SIZE);
        ConCO_RCA *control = ConCO_Control();
        if (rc == 0 && control != nullptr) rc = InfDU_Write(REC_SECTION, control, sizeof *control);
        if (rc == 0 && control != nullptr && control->PIBTable)
            rc = ConCO_DumpLMBlocks(static_cast<ConCO_LMBlock *>(control->PIBTable.get()));
        const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
        if (rc == 0 && region != nullptr && region->CWASize != 0 && ConCO_RCAptr->Perm.CWA)
            rc = InfDU_Write(REC_CWA, ConCO_RCAptr->Perm.CWA.get(), region->CWASize);
        if (rc == 0) rc = writeGlobals();
    } else if (scope == 1) {
        rc = SupER_GuardedDump(writeTask, scope);
    } else {
        SUPER_ABEND_TASK("(scope == 0 || scope == 1)", KOVA_COMP_CO, 520,
                         "Invalid Scope supplied to ConCO Dump");
        rc = SUPER_DUMP_BAD_LEVEL;
    }
    INFTR_RETURN_RC(rc);
}
