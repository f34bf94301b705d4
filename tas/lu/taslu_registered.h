// Whether XA resource managers are registered, read in line: every program call and every command's way
// back to application code ask, and the answer is one word of the units-of-work control block.
#pragma once

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "tas/lu/taslu.h"

// TasLU_TMXAGetXARegistered's answer (1 or 0) without its call.
inline int32_t TasLU_XARegisteredInLine() {
    const RCA *rca = ConCO_RCAptr;
    const auto *c = rca != nullptr ? static_cast<const TasLU_Control *>(rca->TasLU_Anchor.get()) : nullptr;
    return c != nullptr && c->XARegistered == 1 ? 1 : 0;
}
