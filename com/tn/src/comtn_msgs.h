// The gateway's console messages (in the terminal shell's set, 11).
#pragma once

#include <cstdint>
