// Online help: the help of a key (a screen's or a program's) shown on the task's terminal.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

enum : uint32_t { INFOD_EFAIL = 0x0A200001u };

// Shows the help of key ("CEDF", "CEDFB", or a program's): 0 or an error code.
KOVA_EXPORT uint32_t InfOD_GiveHelp(const char *key);
