// Task storage's internal helpers: the sections, the statistics counts, the three-way task messages and the
// end tag. Internal to task storage.
#pragma once

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <cstdint>
#include <cstring>

constexpr char STOTA_END_TAG[8] = {'Q', 'M', 'V', '4', '7', 'E', 'S', 'T'};
constexpr uint32_t STOTA_END_TAG_SIZE = sizeof STOTA_END_TAG;

inline StoTA_RCA &StoTA_Region() {
    return ConCO_RCAptr->StoTA;
}
// The current task control area's section, or null without one.
inline StoTA_TCA *StoTA_MySection() {
    return TasTA_TheTCA != nullptr ? &TasTA_TheTCA->Perm.StoTA : nullptr;
}
// The kept list beside section, which is always a task control area's.
inline StoTA_KeptList &StoTA_KeptOf(StoTA_TCA &section) {
    static_assert(offsetof(TCAPerm, StoTAKept) == offsetof(TCAPerm, StoTA) + sizeof(StoTA_TCA));
    return *reinterpret_cast<StoTA_KeptList *>(&section + 1);
}
inline char *StoTA_EndTagOf(const StoTA_PDB *pdb) {
    return static_cast<char *>(pdb->Block.get()) + pdb->Size - STOTA_END_TAG_SIZE;
}
inline bool StoTA_TagIntact(const StoTA_PDB *pdb) {
    return std::memcmp(StoTA_EndTagOf(pdb), STOTA_END_TAG, STOTA_END_TAG_SIZE) == 0;
}
inline uint32_t StoTA_Word(const void *p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Adds delta to statistics item (atomically; "QMV4701M" serialises the producers and the set-up).
void StoTA_Count(uint32_t item, int32_t delta);
// Logs one of three messages by the current task's context: ids[0] to CSMT with the transaction and terminal
// ids after the given address inserts, ids[1] to CSMT with the transaction id, ids[2] to the console
// without them. addresses (0 to 2) says how many of first and second are inserts.
void StoTA_LogByContext(const uint32_t (&ids)[3], uint32_t msn, int addresses, uint32_t first = 0,
                        uint32_t second = 0);
// The report of an overwritten end tag: the storage-violation flag for a monitored task, ids by context with
// the block and the address of its last byte before the tag, the refused count, the service line
// "<label> Size %d" and a dump of the 100 bytes around the tag.
void StoTA_ReportOverwrite(const StoTA_PDB *pdb, const uint32_t (&ids)[3], uint32_t msn, const char *label);
// Returns a PDB to the PDB quickcell pool.
void StoTA_FreePDB(StoTA_PDB *pdb);
// The PDB of address on the task's chain (at most ChainCount links, never round the head again) and the
// link that points at it; null when it is not there.
StoTA_PDB *StoTA_OnChain(StoTA_TCA &section, const void *address, RegionPtr<StoTA_PDB> **link);
// Trace event 2 (no storage), 3 (a block taken) or 4 (a release refused) with the length and the address.
void StoTA_SizeEvent(uint32_t event, uint32_t size, const void *address);
// Gives back section's kept blocks: all of them, or (at a task's end) those an earlier task kept, the
// running task's becoming the earlier ones. Their storage is freed only when freeBlocks (the caller's own,
// live pool); their release was counted when they were kept.
void StoTA_DropKept(StoTA_TCA &section, bool all, bool freeBlocks);
