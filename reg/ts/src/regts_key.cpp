// The TS key and the lookup of the definition that applies to a queue. A queue name may hold NULs in any of
// its 8 positions; the key shows them as blanks and keeps which were NULs in its fill-flag byte, so that a
// name padded with NULs and the same name padded with blanks stay two queues.
#include "reg/ts/regts.h"

#include "reg/dc/regdc.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

constexpr int FLAGS = 8; // the fill-flag byte

uint8_t flagOf(int position) {
    return uint8_t(1u << (8 - position));
}

} // namespace

KOVA_EXPORT void RegTS_NormaliseKey(char *Key) {
    uint8_t flags = 0;
    for (int i = 0; i < 8; ++i) {
        if (Key[i] != '\0') continue;
        Key[i] = ' ';
        if (i > 0) flags |= flagOf(i);
    }
    Key[FLAGS] = char(flags);
    Key[9] = '\0';
}

KOVA_EXPORT void RegTS_DenormaliseKey(char *Key) {
    const uint8_t flags = uint8_t(Key[FLAGS]);
    for (int i = 1; i < 8; ++i)
        if (Key[i] == ' ' && (flags & flagOf(i)) != 0) Key[i] = '\0';
    // Position 0 has no flag of its own: it goes with the flag of position 1.
    if (Key[0] == ' ' && (flags & flagOf(1)) != 0) Key[0] = '\0';
    Key[FLAGS] = '\0';
    Key[9] = '\0';
}

KOVA_EXPORT uint32_t RegTS_GetPtrRunGeneric(const char *Key, char *MatchedKey, void **IEntryPtr,
                                            int32_t Mode) {
    uint32_t rc = RegTS_GetPtrRun(Key, IEntryPtr, Mode);
    if (rc == QMV_OK) {
        std::memcpy(MatchedKey, Key, REGTS_KEY_MAX + 1);
        return QMV_OK;
    }
    char candidate[REGTS_KEY_MAX + 1];
    std::memcpy(candidate, Key, sizeof candidate);
    candidate[FLAGS] = '\0';
    // No cell for a hold is no answer about the queue: a shorter key must not stand in for the entry found.
    for (int length = 8; length >= 1 && rc != REGTS_EALLOC_FAILED; --length) {
        candidate[length] = '\0';
        void *entry = nullptr;
        rc = RegTS_GetPtrRun(candidate, &entry, Mode);
        if (rc != QMV_OK) continue;
        if (static_cast<const RegTS_IEntry *>(entry)->DynamicEntry == 0) {
            std::memcpy(MatchedKey, candidate, sizeof candidate);
            *IEntryPtr = entry;
            return QMV_OK;
        }
        // Another queue's own entry, never a definition of this one.
        const uint32_t RegTSRC = RegTS_DeltaIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK);
        if (RegTSRC != QMV_OK)
            SUPER_HALT_REGION_U5701("(RegTSRC==QMV_OK)", 78, 7801, "RegTS_DeltaIEntry() failed rc=(%d)",
                                    int(RegTSRC));
    }
    *IEntryPtr = nullptr;
    return rc == REGTS_EALLOC_FAILED ? rc : REGTS_WENTRY_NOTFOUND;
}
