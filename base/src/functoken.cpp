// The per-process table of function tokens (functoken.h): process tokens index a table of slots filled
// in order; fixed tokens live in an open-addressed table filled at load time. Both tables are constant-
// initialised, so owners may bind from their static initialisers in any order.
#include "base/functoken.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

constexpr uint32_t PROCESS_BIT = 0x80000000u;
constexpr uint32_t PROCESS_SLOTS = 4095;
constexpr uint32_t FIXED_SLOTS = 2048; // a power of two, well above the fixed tokens the library binds

std::atomic<KovaFT_Function> processSlots[PROCESS_SLOTS];
std::atomic<uint32_t> processUsed{0};
std::mutex processMutex;

struct FixedSlot {
    std::atomic<uint32_t> token;
    std::atomic<KovaFT_Function> function;
};
FixedSlot fixedSlots[FIXED_SLOTS];
std::mutex fixedMutex;

uint32_t hashOf(uint32_t token) {
    return (token * 2654435761u) & (FIXED_SLOTS - 1);
}

} // namespace

KOVA_EXPORT uint32_t KovaFT_Token(KovaFT_Function function) {
    if (function == nullptr) return 0;
    // A slot is filled before the count that shows it and never changes: a function given its token
    // before is found without the mutex, which only a new token needs.
    const uint32_t seen = processUsed.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < seen; ++i)
        if (processSlots[i].load(std::memory_order_relaxed) == function) return PROCESS_BIT | (i + 1);
    std::lock_guard<std::mutex> hold(processMutex);
    const uint32_t used = processUsed.load(std::memory_order_relaxed);
    for (uint32_t i = seen; i < used; ++i)
        if (processSlots[i].load(std::memory_order_relaxed) == function) return PROCESS_BIT | (i + 1);
    if (used == PROCESS_SLOTS) {
        std::fprintf(stderr, "KOVA: the function token table is full\n");
        return 0;
    }
    processSlots[used].store(function, std::memory_order_release);
    processUsed.store(used + 1, std::memory_order_release);
    return PROCESS_BIT | (used + 1);
}

KOVA_EXPORT KovaFT_Function KovaFT_Resolve(uint32_t token) {
    if (token == 0) return nullptr;
    if (token & PROCESS_BIT) {
        const uint32_t index = (token & ~PROCESS_BIT) - 1;
        if (index >= processUsed.load(std::memory_order_acquire)) return nullptr;
        return processSlots[index].load(std::memory_order_acquire);
    }
    for (uint32_t i = hashOf(token), n = 0; n < FIXED_SLOTS; i = (i + 1) & (FIXED_SLOTS - 1), ++n) {
        const uint32_t t = fixedSlots[i].token.load(std::memory_order_acquire);
        if (t == 0) return nullptr;
        if (t == token) return fixedSlots[i].function.load(std::memory_order_acquire);
    }
    return nullptr;
}

KOVA_EXPORT uint32_t KovaFT_BindFixed(uint32_t token, KovaFT_Function function) {
    if (token == 0 || (token & PROCESS_BIT) || function == nullptr) {
        std::fprintf(stderr, "KOVA: fixed function token 0x%08x cannot be bound\n", token);
        return token;
    }
    std::lock_guard<std::mutex> hold(fixedMutex);
    for (uint32_t i = hashOf(token), n = 0; n < FIXED_SLOTS; i = (i + 1) & (FIXED_SLOTS - 1), ++n) {
        const uint32_t t = fixedSlots[i].token.load(std::memory_order_relaxed);
        if (t == token) {
            if (fixedSlots[i].function.load(std::memory_order_relaxed) != function)
                std::fprintf(stderr, "KOVA: fixed function token 0x%08x bound twice\n", token);
            return token;
        }
        if (t == 0) {
            // The function first, so a reader that finds the token finds its function.
            fixedSlots[i].function.store(function, std::memory_order_release);
            fixedSlots[i].token.store(token, std::memory_order_release);
            return token;
        }
    }
    std::fprintf(stderr, "KOVA: the fixed function token table is full\n");
    return token;
}
