// Debugger attach in dumps: the debug block hung on a debugged definition's run-time entry, the region
// flags and the key mutex with the key chain's head (system dump), and the task debug record (task dump).
// Each data record is written under the dumps' exception guard and only from checked region storage.
#include "inf/du/infdu.h"
#include "kon/co/conco_rca.h"
#include "pin/db/src/pindb_int.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/pr/regpr.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "tas/ta/tasta_tca.h"

#include <cstddef>

namespace {

enum : uint16_t {
    REC_BLOCK_START = 42,
    REC_BLOCK_END = 43,
    REC_BLOCK = 44,
    REC_REGION_START = 45,
    REC_REGION_END = 46,
    REC_FLAGS = 47,
    REC_TASK_START = 48,
    REC_TASK_END = 49,
    REC_TASK_RECORD = 50,
    REC_KEYS = 95,
};
constexpr uint32_t kFlagsLength = 12;
constexpr uint32_t kKeysLength = sizeof(SupPR_Mutex) + sizeof(RegionAddr);
static_assert(offsetof(RCA, PinDB_KeyChain) == offsetof(RCA, PinDB_KeyMutex) + sizeof(SupPR_Mutex),
              "the key chain's head follows its mutex");
static_assert(offsetof(RCA, PinDB_ExternalDebugger) == offsetof(RCA, PinDB_DebugAllowed) + 8,
              "the three region flags are adjacent");

thread_local const void *Dumped = nullptr;
thread_local uint16_t DumpedId = 0;
thread_local uint32_t DumpedLength = 0;

uint32_t writeDumped(int32_t) {
    return InfDU_Write(DumpedId, Dumped, DumpedLength);
}

// One data record under the guard: 0, the write's code, or INFDU_EDAMAGED. A block of region storage is
// checked first; the region control area's own words are where the region mapped them.
uint32_t guardedRecord(uint16_t id, const void *data, uint32_t length, bool checked = true) {
    if (checked && StoRE_InRegionStorage(data, length) == 0) return INFDU_EDAMAGED;
    Dumped = data;
    DumpedId = id;
    DumpedLength = length;
    return SupER_GuardedDumpAs(writeDumped, 0, INFDU_EDAMAGED);
}

} // namespace

KOVA_EXPORT uint32_t PinDB_RegPrivateDump(const char *, void *IEntry, int32_t Class) {
    const void *block = nullptr;
    switch (Class) {
    case REGDC_CLASS_PR:
        block = static_cast<RegPR_IEntry *>(IEntry)->DebugRecord.get();
        break;
    case REGDC_CLASS_TR:
        block = static_cast<RegTR_IEntry *>(IEntry)->DebugAttach.get();
        break;
    case REGDC_CLASS_CO:
        block = static_cast<RegCO_IEntry *>(IEntry)->DebugBlock.get();
        break;
    case REGDC_CLASS_TE:
        block = static_cast<RegTE_IEntry *>(IEntry)->DebugBlock.get();
        break;
    default:
        SUPER_ABEND_TASK("Class is PR, TR, CO or TE", KOVA_COMP_PINDB, 10401,
                         "PinDB_RegPrivateDump does not dump this Reg Class");
    }
    if (block == nullptr) return 0;
    if (uint32_t rc = InfDU_Write(REC_BLOCK_START, nullptr, 0)) return rc;
    if (uint32_t rc = guardedRecord(REC_BLOCK, block, sizeof(PinDB_DebugBlock))) return rc;
    return InfDU_Write(REC_BLOCK_END, nullptr, 0);
}

KOVA_EXPORT uint32_t PinDB_Dump(int32_t part) {
    uint32_t noted = 0;
    auto note = [&noted](uint32_t rc) {
        if (rc == INFDU_EDAMAGED) noted = rc;
    };
    if (part == 0) {
        RCA *rca = ConCO_RCAptr;
        if (rca == nullptr) return 0;
        if (uint32_t rc = InfDU_Write(REC_REGION_START, nullptr, 0)) return rc;
        note(guardedRecord(REC_FLAGS, &rca->PinDB_DebugAllowed, kFlagsLength, false));
        note(guardedRecord(REC_KEYS, &rca->PinDB_KeyMutex, kKeysLength, false));
        if (uint32_t rc = InfDU_Write(REC_REGION_END, nullptr, 0)) return rc;
        return noted;
    }
    if (part == 1) {
        const TCA *tca = TasTA_MyTCA();
        const void *record = tca != nullptr ? tca->Perm.DebugConfig.get() : nullptr;
        if (record == nullptr) return 0;
        if (uint32_t rc = InfDU_Write(REC_TASK_START, nullptr, 0)) return rc;
        note(guardedRecord(REC_TASK_RECORD, record, sizeof(PinDB_TaskDebugRecord)));
        if (uint32_t rc = InfDU_Write(REC_TASK_END, nullptr, 0)) return rc;
        return noted;
    }
    return 0;
}
