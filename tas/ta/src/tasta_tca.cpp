// The process's task control area and the placeholder that stands in for it until it exists, so that values
// stored before (server id, process name) have somewhere to go and readers always find a signature.
#include "tas/ta/tasta.h"

#include <cstring>

TCA *TasTA_TheTCA = nullptr;

namespace {
TCA fallbackTCA;
}

KOVA_EXPORT TCA *TasTA_MyTCA(void) {
    if (TasTA_TheTCA != nullptr) return TasTA_TheTCA;
    std::memcpy(fallbackTCA.TCASignature, "QMV14TCA", 8);
    return &fallbackTCA;
}
