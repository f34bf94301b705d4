// The class TSD callbacks of the definition store: a remote definition gets its remote name, and an entry
// whose queue exists may not be deleted.
#include "dam/ts/src/damts_int.h"

#include "pin/cv/pincv.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr int32_t CONVERSION_CLASS = 2; // TS queue definitions

} // namespace

using namespace damts;

// An empty remote name takes over the key; one that is given must be as long as the key. For key
// ABCD, WXYZ is accepted and XYZ refused.
KOVA_EXPORT uint32_t DamTS_ProcessInsert(const char *Key, void *IEntry) {
    auto *e = static_cast<RegTS_IEntry *>(IEntry);
    if (isRemote(e)) {
        const size_t keyLength = strnlen(Key, REGTS_KEY_MAX);
        if (e->RemoteName[0] == '\0') {
            // Only the first byte was tested, so the field is cleared to leave no old bytes behind
            // the copied key.
            std::memset(e->RemoteName, 0, sizeof e->RemoteName);
            std::memcpy(e->RemoteName, Key, keyLength);
        } else if (strnlen(e->RemoteName, sizeof e->RemoteName) != keyLength) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023026E, 2430, e->RemoteName, Key);
            return DAMTS_REFUSED;
        }
    }
    // Comes after the refusal, so a refused definition never reaches PinCV.
    if (e->ConvTemplate) PinCV_ProcessInsert(Key, e, CONVERSION_CLASS);
    return 0;
}

// A private block means the queue exists. The entry's dynamic status changes the message only, not
// the refusal.
KOVA_EXPORT uint32_t DamTS_ValidDelete(const char *Key, void *IEntry) {
    const auto *e = static_cast<const RegTS_IEntry *>(IEntry);
    if (!e->DamTSPrivate) return 0;
    SupER_Log(SUPER_CONSOLE,
              e->DynamicEntry == REGTS_STATUS_DYNAMIC ? kova::msg::QMV023032E : kova::msg::QMV023033E, 2431,
              Key);
    return DAMTS_REFUSED;
}

KOVA_EXPORT uint32_t DamTS_ProcessDelete(const char *Key, void *IEntry) {
    auto *e = static_cast<RegTS_IEntry *>(IEntry);
    // DamTS_ValidDelete refuses this state, so meeting it here halts the region.
    if (e->DamTSPrivate)
        SUPER_HALT_REGION_U5701("!e->DamTSPrivate", COMPONENT, 2432,
                                "There are privates - should not be deleting");
    if (e->ConvTemplate) PinCV_ProcessDelete(Key, e, CONVERSION_CLASS);
    entryLeaving(e);
    return 0;
}
