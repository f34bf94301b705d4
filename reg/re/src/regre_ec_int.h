// What INQUIRE SYSTEM and SET SYSTEM share: the module's component, the option numbers of both commands and
// the user-exit slots they read and switch.
#pragma once

#include <cstdint>

namespace regre_ec {

constexpr uint16_t Component = 74;

// Slots of the user-exit table: the dynamic transaction routing exit and the program-autoinstall exit.
enum : uint32_t { SLOT_DTR = 2, SLOT_AUTOINSTALL = 9 };

} // namespace regre_ec
