// Each process's cache of bindings to client terminals: one block of region storage ("QMV11CAC"), whose
// entries name their bindings by tokens of a table of the creating process (a binding is valid in that
// process only; another may only free the block). The walk and the refill of entries take one process-local
// lock, and a binding that an entry gives up while callers still hold it is freed once the entry's in-use
// count comes back to 0, so no caller's binding is freed under it.
#include "ter/sh/tersh_client.h"

#include "base/procwords.h"
#include "platform/toolkit/ombrix.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t COMPONENT = 11;

// The process's bindings by token (index + 1), the lock of its cache's walk, and the bindings given up
// while held, each with the entry whose count decides when it goes.
std::mutex lock;
std::vector<rpc_binding_handle_t> bindings;
struct Retired {
    TerSH_CacheEntry *entry;
    rpc_binding_handle_t binding;
};
std::vector<Retired> retired;

uint32_t tokenOf(rpc_binding_handle_t binding) {
    for (size_t i = 0; i < bindings.size(); ++i)
        if (bindings[i] == nullptr) {
            bindings[i] = binding;
            return uint32_t(i + 1);
        }
    bindings.push_back(binding);
    return uint32_t(bindings.size());
}
rpc_binding_handle_t bindingOf(uint32_t token) {
    return token != 0 && token <= bindings.size() ? bindings[token - 1] : nullptr;
}
void dropToken(uint32_t token) {
    if (token != 0 && token <= bindings.size()) bindings[token - 1] = nullptr;
}

void freeBinding(rpc_binding_handle_t binding) {
    unsigned32 st = 0;
    if (binding != nullptr) rpc_binding_free(&binding, &st);
}

drav_Mutex *mutexOf(TerSH_CacheEntry *e) {
    return reinterpret_cast<drav_Mutex *>(e->Mutex);
}

uint32_t now() {
    return uint32_t(std::time(nullptr));
}

// A new binding of stringBinding, or null when it is refused or cannot be made.
rpc_binding_handle_t bind(const char *stringBinding) {
    if (TerSH_BindingAllowed(stringBinding) == 0) return nullptr;
    rpc_binding_handle_t binding = nullptr;
    unsigned32 st = 0;
    rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(stringBinding)),
                                    &binding, &st);
    return st == rpc_s_ok ? binding : nullptr;
}

uint32_t keyOf(const char *termId) {
    char key[4] = {};
    std::memcpy(key, termId, strnlen(termId, 4));
    uint32_t word;
    std::memcpy(&word, key, 4);
    return word;
}

TerSH_Cache *cacheIn(const void *slot) {
    RegionAddr addr;
    std::memcpy(&addr, slot, sizeof addr);
    return static_cast<TerSH_Cache *>(addr.get());
}

// The text a binding's part was given in, cut at the string binding's field.
std::string field(const char *text, size_t size) {
    return std::string(text, strnlen(text, size));
}

} // namespace

KOVA_EXPORT int32_t TerSH_BindingAllowed(const char *stringBinding) {
    if (stringBinding == nullptr || stringBinding[0] == '\0') return 0;
    unsigned_char_p_t protseq = nullptr, address = nullptr, endpoint = nullptr, options = nullptr;
    unsigned32 st = 0;
    rpc_string_binding_parse(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(stringBinding)), nullptr,
                             &protseq, &address, &endpoint, &options, &st);
    int32_t ok = 0;
    if (st == rpc_s_ok) {
        const std::string p = reinterpret_cast<char *>(protseq), a = reinterpret_cast<char *>(address),
                          e = reinterpret_cast<char *>(endpoint), o = reinterpret_cast<char *>(options);
        if (p == "ncacn_ip_tcp")
            ok = (a == "127.0.0.1" || a == "::1") && !e.empty() && o.empty();
        else if (p == "ncacn_kova_ipc")
            ok = !e.empty() && e.find('/') == std::string::npos && e != "." && e != ".." && o.empty();
    }
    for (unsigned_char_p_t *s : {&protseq, &address, &endpoint, &options})
        rpc_string_free(s, &st);
    return ok;
}

KOVA_EXPORT uint32_t TerSH_InitCache(void *slot) {
    uint32_t n = TERSH_CACHE_MIN;
    if (const char *v = std::getenv("KOVA_RPC_CACHE_SIZE")) {
        const long wanted = std::strtol(v, nullptr, 10);
        n = wanted >= TERSH_CACHE_MIN && wanted <= TERSH_CACHE_MAX ? uint32_t(wanted) : TERSH_CACHE_MIN;
    }
    void *block = nullptr;
    const uint32_t size = uint32_t(offsetof(TerSH_Cache, Entries) + n * sizeof(TerSH_CacheEntry));
    if (StoRE_RegionAllocate(size, "QMV11CAC", COMPONENT, &block) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011042E, 1);
        return TERSH_ENO_STORAGE;
    }
    auto *cache = static_cast<TerSH_Cache *>(block);
    cache->Creator = int32_t(getpid());
    cache->Count = uint16_t(n);
    for (uint32_t i = 0; i < n; ++i) {
        drav_MutexInit(mutexOf(&cache->Entries[i]));
        cache->Entries[i].InUse = 0;
    }
    const RegionAddr addr(cache);
    std::memcpy(slot, &addr, sizeof addr);
    return QMV_OK;
}

KOVA_EXPORT void TerSH_FreeCache(void *slot) {
    if (slot == nullptr) return;
    TerSH_Cache *cache = cacheIn(slot);
    if (cache == nullptr) return;
    if (cache->Creator == int32_t(getpid())) {
        std::lock_guard<std::mutex> hold(lock);
        for (uint32_t i = 0; i < cache->Count; ++i) {
            TerSH_CacheEntry &e = cache->Entries[i];
            freeBinding(bindingOf(e.Binding));
            dropToken(e.Binding);
            e.Binding = 0;
        }
        for (const Retired &r : retired)
            freeBinding(r.binding);
        retired.clear();
    }
    StoRE_RegionDeallocate(cache, 1);
    const RegionAddr none;
    std::memcpy(slot, &none, sizeof none);
}

KOVA_EXPORT TerSH_Cache *TerSH_ProcessCache(void) {
    TCA *tca = TasTA_TheTCA;
    return tca != nullptr ? cacheIn(tca->Perm.TerSH_BindingCache) : nullptr;
}

KOVA_EXPORT rpc_binding_handle_t TerSH_GetRPCHandle(const TerSH_Identity *identity, uint32_t flags, void *,
                                                    TerSH_CacheEntry **cacheEntry) {
    *cacheEntry = nullptr;
    const std::string binding = field(identity->StringBinding, sizeof identity->StringBinding);
    if (identity->TermId[0] == '\0') return bind(binding.c_str());
    // A process without a cache of its own (one that ends another process's task) binds for the one call.
    TerSH_Cache *cache = TerSH_ProcessCache();
    if (cache == nullptr || cache->Creator != int32_t(getpid())) return bind(binding.c_str());
    const uint32_t key = keyOf(identity->TermId);
    std::lock_guard<std::mutex> hold(lock);
    TerSH_CacheEntry *chosen = nullptr, *candidate = nullptr;
    uint32_t candidateTime = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < cache->Count && chosen == nullptr; ++i) {
        TerSH_CacheEntry &e = cache->Entries[i];
        uint32_t entryKey;
        std::memcpy(&entryKey, e.Key, 4);
        if (entryKey == key && entryKey != 0) {
            if (e.InstanceStamp != identity->InstanceStamp) {
                chosen = &e; // another instance of the client: refilled
                break;
            }
            if ((flags & TERSH_HANDLE_RENEW) != 0) {
                flags &= ~TERSH_HANDLE_RENEW;
            } else {
                e.LastUse = now();
                if ((flags & TERSH_HANDLE_REBUILD) != 0) {
                    chosen = &e;
                    break;
                }
                rpc_binding_handle_t held = bindingOf(e.Binding);
                if (held != nullptr) {
                    drav_MutexLock(mutexOf(&e));
                    ++e.InUse;
                    drav_MutexUnlock(mutexOf(&e));
                    *cacheEntry = &e;
                    return held;
                }
                chosen = &e; // the entry lost its binding (it could not be made): made again
                break;
            }
        }
        if (entryKey == 0) {
            chosen = &e;
            break;
        }
        if (e.InUse == 0 && e.LastUse < candidateTime) {
            candidate = &e;
            candidateTime = e.LastUse;
        }
    }
    if (chosen == nullptr) chosen = candidate;
    if (chosen == nullptr) return bind(binding.c_str()); // every entry in use
    rpc_binding_handle_t fresh = bind(binding.c_str());
    drav_MutexLock(mutexOf(chosen));
    if (rpc_binding_handle_t old = bindingOf(chosen->Binding)) {
        if (chosen->InUse == 0)
            freeBinding(old);
        else
            retired.push_back({chosen, old});
    }
    dropToken(chosen->Binding);
    chosen->Binding = 0;
    std::memcpy(chosen->Key, &key, 4);
    chosen->InstanceStamp = identity->InstanceStamp;
    chosen->LastUse = now();
    if (fresh != nullptr) {
        chosen->Binding = tokenOf(fresh);
        ++chosen->InUse;
        *cacheEntry = chosen;
    }
    drav_MutexUnlock(mutexOf(chosen));
    return fresh;
}

KOVA_EXPORT void TerSH_ReleaseRPCHandle(rpc_binding_handle_t binding, TerSH_CacheEntry *cacheEntry) {
    if (cacheEntry == nullptr) {
        freeBinding(binding);
        return;
    }
    std::lock_guard<std::mutex> hold(lock);
    drav_MutexLock(mutexOf(cacheEntry));
    if (cacheEntry->InUse > 0) --cacheEntry->InUse;
    const bool idle = cacheEntry->InUse == 0;
    drav_MutexUnlock(mutexOf(cacheEntry));
    if (!idle) return;
    for (size_t i = 0; i < retired.size();) {
        if (retired[i].entry == cacheEntry) {
            freeBinding(retired[i].binding);
            retired[i] = retired.back();
            retired.pop_back();
        } else {
            ++i;
        }
    }
}

namespace {
uint32_t cleanUpSlot = 0xFFFFFFFFu;
std::once_flag cleanUpOnce;
} // namespace

KOVA_EXPORT void TerSH_SetCleanUpTask(TCA_Task *task) {
    std::call_once(cleanUpOnce, [] { cleanUpSlot = drav_ThreadAllocDataSlot(); });
    if (cleanUpSlot != 0xFFFFFFFFu) drav_ThreadSetData(cleanUpSlot, task, 0);
}

KOVA_EXPORT TCA_Task *TerSH_TakeCleanUpTask(void) {
    if (cleanUpSlot == 0xFFFFFFFFu) return nullptr;
    auto *task = static_cast<TCA_Task *>(drav_ThreadGetData(cleanUpSlot));
    if (task != nullptr) drav_ThreadSetData(cleanUpSlot, nullptr, 0);
    return task;
}
