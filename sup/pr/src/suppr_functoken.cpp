// Function tokens: per-process resolution of the 32-bit handler words kept in region memory. Fixed tables
// are resolvers that modules register at load; run-time registrations go to one append-only table that
// readers walk without a lock.
#include "sup/pr/suppr_functoken.h"

#include <atomic>
#include <mutex>

namespace {

constexpr uint32_t FIXED_TABLES = 128;
constexpr uint32_t DYNAMIC_SLOTS = 1024;

std::atomic<SupPR_FnResolver> fixedTables[FIXED_TABLES];
std::atomic<SupPR_Function> dynamicSlots[DYNAMIC_SLOTS];
std::atomic<uint32_t> dynamicCount{0};
std::mutex registerMutex; // one registration at a time; resolution takes no lock

} // namespace

KOVA_EXPORT void SupPR_FnRegisterTable(uint32_t table, SupPR_FnResolver resolver) {
    if (table == 0 || table >= FIXED_TABLES) return;
    fixedTables[table].store(resolver, std::memory_order_release);
}

KOVA_EXPORT uint32_t SupPR_FnRegister(SupPR_Function fn) {
    if (fn == nullptr) return SUPPR_FNTOKEN_NONE;
    std::lock_guard<std::mutex> guard(registerMutex);
    const uint32_t count = dynamicCount.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; ++i)
        if (dynamicSlots[i].load(std::memory_order_relaxed) == fn)
            return SupPR_FnToken(SUPPR_FNTABLE_DYNAMIC, i);
    if (count == DYNAMIC_SLOTS) return SUPPR_FNTOKEN_NONE;
    dynamicSlots[count].store(fn, std::memory_order_release);
    dynamicCount.store(count + 1, std::memory_order_release);
    return SupPR_FnToken(SUPPR_FNTABLE_DYNAMIC, count);
}

KOVA_EXPORT SupPR_Function SupPR_FnResolve(uint32_t token) {
    const uint32_t table = token >> 24;
    const uint32_t slot = token & 0xFFFFFFu;
    if (slot == 0) return nullptr;
    if (table == SUPPR_FNTABLE_DYNAMIC) {
        if (slot > dynamicCount.load(std::memory_order_acquire)) return nullptr;
        return dynamicSlots[slot - 1].load(std::memory_order_acquire);
    }
    if (table >= FIXED_TABLES) return nullptr;
    const SupPR_FnResolver resolver = fixedTables[table].load(std::memory_order_acquire);
    return resolver != nullptr ? resolver(slot - 1) : nullptr;
}
