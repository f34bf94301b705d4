// The object broker's own helpers, shared by its start-up and its gateway reference.
#pragma once

#include "sup/er/super.h"

#include <cstdint>

struct RegRE_IEntry;

namespace pincb {

inline constexpr uint32_t COMPONENT = 114;

// Halts the region for a bad IIOP group setting: abend, the message with the abend code, the symptom text.
[[noreturn]] void haltBadSetting(SupER_MessageNumber id, uint32_t msn, const char *abend, uint32_t rc,
                                 const char *text);
// The region and task control areas are of this build's sizes: else a region halt (U5701) or a task abend
// (A57A), at sites msn and msn + 1.
void checkSizes(uint32_t msn);
// The region definition's IIOPObjrefsVersion, "1.1" when it is left empty.
const char *objrefsVersion(const RegRE_IEntry *def);

} // namespace pincb
