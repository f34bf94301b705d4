// Function tokens: a handler word in region memory (a call list, a signal or built-in table, an event or
// idle callback, a class callback) holds a 32-bit token, 0 for none, never a function's address. A process
// resolves a token through its own table. Two kinds:
// - process tokens (bit 31 set): handed out at run time by KovaFT_Token; they mean something only in the
//   process that made them, so only that process may follow them;
// - fixed tokens (bit 31 clear): constants that the owning module binds to its function at load time
//   (KOVA_FUNCTOKEN_FIXED); every process of the region loads the same library, so such a token means the
//   same function everywhere, and another process may read and resolve it (a dump prints it).
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The type tokens are made from and resolved to; callers cast to the handler's real type.
typedef void (*KovaFT_Function)(void);

// A fixed token: the owner's component number (1-127) and its own row number (1-65535).
#define KOVA_FUNCTOKEN(component, row) ((uint32_t(component) << 16) | uint32_t(row))

// The process token of function (the same token for the same function every time), or 0 for null. A full
// table (4,095 functions) also gives 0, after one line on standard error. Thread-safe.
KOVA_EXPORT uint32_t KovaFT_Token(KovaFT_Function function);
// The function a token names in this process, or null for 0, a token nobody made, or a fixed token that no
// module bound. Thread-safe, lock-free.
KOVA_EXPORT KovaFT_Function KovaFT_Resolve(uint32_t token);
// Binds fixed token to function; called at load time through KOVA_FUNCTOKEN_FIXED. Binding a token twice
// to another function, or a token with bit 31 set, is a build fault: said on standard error, first binding
// kept. Returns token.
KOVA_EXPORT uint32_t KovaFT_BindFixed(uint32_t token, KovaFT_Function function);

// Typed forms.
template <typename F> inline uint32_t KovaFT_TokenOf(F *function) {
    return KovaFT_Token(reinterpret_cast<KovaFT_Function>(function));
}
template <typename F> inline F *KovaFT_As(uint32_t token) {
    return reinterpret_cast<F *>(KovaFT_Resolve(token));
}

// At namespace scope in the owner's source: binds fixed token `token` to `function` when the library loads.
#define KOVA_FUNCTOKEN_FIXED(name, token, function)                                                          \
    [[maybe_unused]] static const uint32_t kova_functoken_##name =                                           \
        KovaFT_BindFixed((token), reinterpret_cast<KovaFT_Function>(function))
