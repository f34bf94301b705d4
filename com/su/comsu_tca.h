// Intersystem support's section of the per-process part of the task control area (TCAPerm): the state of
// the process's ASCII/EBCDIC converters, then function shipping's conversion templates of the current
// request. The converters themselves are process-local objects: the words hold tokens of this process's
// converter slots (1 ASCII to EBCDIC, 2 EBCDIC to ASCII), never addresses. Layout only.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

enum : uint32_t { COMSU_CONVERTER_A2E = 1, COMSU_CONVERTER_E2A = 2 };

struct ComFS_TemplateConverters {
    char Local[80];
    char Remote[80];
    uint32_t ToRemote; // converter tokens
    uint32_t ToLocal;
};
KOVA_LAYOUT_SIZE(ComFS_TemplateConverters, 168);

struct ComSU_TCAPerm {
    uint32_t ConvertersReady; // 1 once both converters are open in this process
    uint32_t E2A;
    uint32_t A2E;
    ComFS_TemplateConverters Templates;
};
KOVA_LAYOUT_SIZE(ComSU_TCAPerm, 180);
