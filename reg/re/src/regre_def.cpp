// Default values of the region definition, used by tests and by start-up until the definition store builds
// the record from the region's stanza files.
#include "reg/re/regre.h"

#include <cstring>

void RegRE_DefaultRecord(RegRE_IEntry *def) {
    if (def == nullptr) return;
    std::memset(static_cast<void *>(def), 0, sizeof *def);
    def->StartType = REGRE_START_COLD;
    def->MaxServer = 2;
    def->SafetyLevel = REGRE_SAFETY_NONE;
    def->MaxRegionPool = 32u << 20;
    def->MaxTSHPool = 16u << 20;
    def->RegionPoolThreshold = 90;
    def->TaskShPoolThreshold = 90;
    def->TaskSHNumBuckets = 512;
    def->LoadDataNumBuckets = 512;
    for (uint16_t &buckets : def->ClassTableSize)
        buckets = 64;
    std::strcpy(def->DumpName, "dumps");
    std::strcpy(def->CoreDumpName, "core");
    def->TraceMaxSizeAux = 10u << 20;
    def->TraceMaxSizeBuffer = 1u << 20;
    def->MaxConsoleSize = 0;
    def->MaxTaskPrivatePool = 1u << 20;
    def->MinServer = 1;
    def->RegionPoolBase = 0x70000000u;
    def->TaskSharedPoolBase = 0x79c00000u;
    def->ServerIdleLimit = 300;
    for (uint16_t &max : def->ClassMaxTasks)
        max = 10;
    def->FileSystemType = REGRE_FS_ORACLE;
    def->ServerSideTran = REGRE_OFF;
}
