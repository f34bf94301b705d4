// Region start-up of units of work (main region process, once): the control block with its mutexes,
// conditions and id pools, the transaction table with its spare slots, the statistics, the shared "Unknown"
// global-id block, the server-side-transaction switch, the log registration and the process's file-control
// switch.
#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "tas/lu/src/taslu_int.h"
#include "tas/lu/taslu_switch.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

// Builds the region's shared unit-of-work storage in dependency order and halts the region when a
// piece cannot be allocated. The control block is prepared and anchored first, because the id
// pools and later lookups reach it through the anchor; the tables, statistics and shared text
// block are then hung on it. The region definition sizes the tables and selects the file-system
// settings, with defaults when there is none. Two queries at the end let other code read the
// resulting switch settings.
[[noreturn]] void noStorage(const char *text) {
    TASLU_FATAL(kova::msg::QMV016010E, 0x29, "U1610", SUPER_HALT_REGION, 0, SUPER_CONSOLE, "%s", text);
    __builtin_unreachable();
}

void *allocate(uint32_t size, const char *tag, const char *failure) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(size, tag, KOVA_COMP_LU, &block) != QMV_OK) noStorage(failure);
    // Clearing starts after the first 8 bytes to keep the storage tag there. The size must
    // therefore be at least 8, or the unsigned subtraction would wrap.
    std::memset(static_cast<char *>(block) + 8, 0, size - 8);
    return block;
}

} // namespace

KOVA_EXPORT void TasLU_Init(void) {
    INFTR_ENTRY(KOVA_COMP_LU, "()");
    // RCA and TCA are shared structures, so a size that differs from this build's would mean
    // fields at other offsets; both are checked before anything is stored through them.
    if (ConCO_RCAptr->Perm.SizeofRCA != sizeof(RCA))
        SUPER_HALT_REGION_U5701("(SizeofRCA == sizeof(RCA))", KOVA_COMP_LU, 0x1, "Mismatched RCA sizes");
    if (TasTA_MyTCA()->SizeOfTCA != sizeof(TCA))
        SUPER_ABEND_TASK("(SizeOfTCA == sizeof(TCA))", KOVA_COMP_LU, 0x2, "Mismatched TCA sizes");
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    // A missing definition or a limit of 0 counts as one server, so the tables below have at least
    // one entry.
    const uint16_t maxServer = def != nullptr && def->MaxServer > 0 ? def->MaxServer : 1;

    auto *c = static_cast<TasLU_Control *>(allocate(
        sizeof(TasLU_Control), "QMV16CON", "Failed to allocate memory for TasLU_Control structure."));
    SupPR_MutexInit(&c->RSInfoMutex, SUPPR_MUTEXTYPE_CRUCIAL, TasLU_Control::RSInfoMutexSignature);
    SupPR_MutexInit(&c->ReplayMutex, SUPPR_MUTEXTYPE_CRUCIAL, TasLU_Control::ReplayMutexSignature);
    SupPR_MutexInit(&c->LogRecordsMutex, SUPPR_MUTEXTYPE_CRUCIAL, TasLU_Control::LogRecordsMutexSignature);
    SupPR_MutexInit(&c->ActiveTransMutex, SUPPR_MUTEXTYPE_CRUCIAL, TasLU_Control::ActiveTransMutexSignature);
    SupPR_CondInit(&c->LogRecordsCond);
    SupPR_CondInit(&c->ActiveTransCond);
    // Anchored only after its mutexes and conditions are ready, and before the pools are made:
    // TasLU_InitIdPools looks for this anchor and would otherwise allocate a second control block.
    ConCO_RCAptr->TasLU_Anchor = c;
    if (TasLU_InitIdPools(maxServer) != 0)
        noStorage("Failed to allocate memory for the Application Id Pool.");

    // The header up to HTE plus one bucket for each server: a maxServer of 10 gives ten buckets,
    // and HTECount records the same number.
    const uint32_t tableSize = uint32_t(offsetof(TasLU_HashTable, HTE) + maxServer * sizeof(TasLU_HTE));
    auto *table = static_cast<TasLU_HashTable *>(
        allocate(tableSize, "QMV16HT", "Failed to allocate memory for TasLU_HashTable structure."));
    table->HTECount = maxServer;
    // Each bucket has its own mutex, initialised before the table is linked into the control
    // block.
    for (uint32_t i = 0; i < maxServer; ++i)
        SupPR_MutexInit(&table->HTE[i].Mutex, SUPPR_MUTEXTYPE_CRUCIAL, TasLU_HTE::MutexSignature);
    c->HashTable = table;
    c->SpareTable = static_cast<TasLU_SpareTable *>(
        allocate(uint32_t(offsetof(TasLU_SpareTable, Spare) + maxServer * sizeof(TasLU_Spares)), "QMV16SPT",
                 "Failed to allocate memory for TasLU_SpareTable structure."));

    // The statistics lie inside the control block, so allocate() has not tagged them.
    std::memcpy(c->Stats.StorageTag, "QMV16STS", 8);
    SupPR_MutexInit(&c->Stats.StatsMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TasLU_Stats::StatsMutexSignature);
    c->Stats.AbortItem[0] = 0x00050001;
    c->Stats.AbortItem[1] = 0x2CCAE000;

    // Every process shares one "Unknown" block: a global id that is not available points here.
    char *unknown = static_cast<char *>(
        allocate(16, "QMV16GTD", "Failed to allocate memory for TasLU_Control structure."));
    // Copies seven letters and the terminator, filling the 16-byte block behind its 8-byte prefix,
    // where TasLU_GlobalTidText expects the text.
    std::memcpy(unknown + 8, "Unknown", 8);
    c->UnknownGlobalTid = unknown;

    const uint32_t fsType = def != nullptr ? def->FileSystemType : REGRE_FS_ORACLE;
    c->ServerSideTrans = 0;
    // The switch takes effect only with the JORV file system; with another kind the request is
    // reported and the value stays 0.
    if (def != nullptr && def->ServerSideTran == REGRE_ON) {
        if (fsType == REGRE_FS_JORV)
            c->ServerSideTrans = 1;
        else
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV016098E, 0x9);
    }
    DamJO_Register(KOVA_COMP_LU);
    taslu::perm().RecoveryServer = 0;
    taslu::perm().RecoveryServiceId = 0;
    INFTR_EVENT(KOVA_COMP_LU, 1, 0, nullptr);
    TasLU_LoadFSSwitch();
    SupER_Log(SUPER_CONSOLE,
              fsType == REGRE_FS_JORV   ? kova::msg::QMV016080I
              : fsType == REGRE_FS_QOLM ? kova::msg::QMV016079I
                                        : kova::msg::QMV016088I,
              0xE);
    INFTR_RETURN_VOID();
}

// True when server-side transactions are on or the file system is the Qolm kind, but only once the
// control block and the switch table exist. The flag is tested first, so the definition is read
// only when it is 0.
bool taslu::switchEndsWork() {
    const TasLU_Control *c = theControl();
    if (c == nullptr || FSSwitchTable == nullptr) return false;
    if (c->ServerSideTrans != 0) return true;
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    return def != nullptr && def->FileSystemType == REGRE_FS_QOLM;
}

// A region without a control block yet reads as switched off.
KOVA_EXPORT uint32_t TasLU_ServerSideTransEnabled(void) {
    const TasLU_Control *c = TasLU_TheControl();
    return c != nullptr ? c->ServerSideTrans : 0;
}
