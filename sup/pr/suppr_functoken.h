// Function tokens: the one form of a handler word in region memory. A function address differs between
// processes and does not fit 32 bits, so region records hold a 32-bit token instead, 0 for none, and each
// process resolves it through its own table.
//
// A token is the table number in its high byte and the index + 1 in its low 24 bits. Tables 1 to 127 are
// fixed at compile time (a module registers a resolver for its table number at load), so their tokens mean
// the same in every process and another process may read and print them. Table 128 holds the functions a
// process registers at run time (tests, late registrations); those tokens are meaningful only in the
// process that made them and belong only in per-process records.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

typedef void (*SupPR_Function)(void);
// The function of index in a fixed table, or null.
typedef SupPR_Function (*SupPR_FnResolver)(uint32_t index);

enum : uint32_t {
    SUPPR_FNTABLE_REGDC = 34,    // the definition store's class descriptor table
    SUPPR_FNTABLE_DYNAMIC = 128, // per-process registrations
    SUPPR_FNTOKEN_NONE = 0,
};

inline uint32_t SupPR_FnToken(uint32_t table, uint32_t index) {
    return (table << 24) | ((index + 1) & 0xFFFFFFu);
}

// Registers the resolver of fixed table (1 to 127); a module does this once, at load. A second
// registration replaces the first.
KOVA_EXPORT void SupPR_FnRegisterTable(uint32_t table, SupPR_FnResolver resolver);
// A token of table SUPPR_FNTABLE_DYNAMIC for fn in this process (the same token for the same function);
// 0 when fn is null or the process's table is full.
KOVA_EXPORT uint32_t SupPR_FnRegister(SupPR_Function fn);
// The function a token names in this process; null for 0, an unknown table or an index out of range.
KOVA_EXPORT SupPR_Function SupPR_FnResolve(uint32_t token);

// Typed forms for callers: the token of a function of any type, and a token back as that type.
template <typename F> uint32_t SupPR_FnRegisterAs(F fn) {
    return SupPR_FnRegister(reinterpret_cast<SupPR_Function>(fn));
}
template <typename F> F SupPR_FnResolveAs(uint32_t token) {
    return reinterpret_cast<F>(SupPR_FnResolve(token));
}
