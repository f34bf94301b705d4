// Units of work's words that every command and program call reads, in line: each is one word, and the
// call goes only where there is something to do.
#pragma once

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/ta/tasta_tca.h"

// TasLU_TMXAGetXARegistered's answer (1 or 0) without its call.
inline int32_t TasLU_XARegisteredInLine() {
    const RCA *rca = ConCO_RCAptr;
    const auto *c = rca != nullptr ? static_cast<const TasLU_Control *>(rca->TasLU_Anchor.get()) : nullptr;
    return c != nullptr && c->XARegistered == 1 ? 1 : 0;
}

// TasLU_CheckAbendA167, called only when an A167 is pending (other threads set the word under AbortMutex).
inline void TasLU_CheckAbendA167InLine() {
    const TCA *tca = TasTA_MyTCAInLine();
    if (__atomic_load_n(&tca->Task.TCA_TasLU.A167Pending, __ATOMIC_ACQUIRE) != 0) TasLU_CheckAbendA167();
}
