// What the file definition commands share: their function codes, option numbers, conditions and the
// access class of files.
#pragma once

#include "pin/ca/pinca.h"
#include "pin/ca/kova_api.h"
#include "reg/dc/regdc_ec.h"
#include "reg/fi/regfi.h"

#include <cstdint>

inline constexpr uint16_t REGFI_COMPONENT = 70;
