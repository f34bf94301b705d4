// The listener section: where it lies in the region control area, its limits, and the call accounting of
// every manager, in atomic steps (a call of the listener takes no region mutex for it).
#include "com/rl/comrl_section.h"

#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "inf/st/infst.h"
#include "sup/er/super.h"

#include <cerrno>
#include <cstdlib>

static_assert(sizeof(ComRL_RegionSection_t) <= sizeof(RCA::ComRL_RCA), "the listener section fits its slot");

namespace {

struct ItemDef {
    uint32_t id, label, keep;
};
constexpr ItemDef kItems[COMRL_STAT_ITEMS] = {
    {0x000B0008, 0x2CD06000, 0}, {0x000B0009, 0x2CD07000, 1}, {0x000B000A, 0x2CD08000, 1},
    {0x000B000B, 0x2CD09000, 1}, {0x000B000C, 0x2CD0A000, 0}, {0x000B000D, 0x2CD0B000, 0},
    {0x000B000E, 0x2CD0C000, 0},
};

// One more of a counter: the listener's call threads and the servers count without a lock.
void bump(ComRL_RegionSection_t *s, uint32_t item) {
    __atomic_add_fetch(&s->Stats[item].Value, 1, __ATOMIC_RELAXED);
}

} // namespace

KOVA_EXPORT ComRL_RegionSection_t *ComRL_Section(void) {
    return reinterpret_cast<ComRL_RegionSection_t *>(ConCO_RCAptr->ComRL_RCA);
}

KOVA_EXPORT uint32_t ComRL_MaxCalls(uint16_t threads, uint16_t maxServer, const char *multiple) {
    uint64_t max = threads;
    if (max == 0) {
        uint64_t factor = COMRL_DEFAULT_MULTIPLE;
        if (multiple != nullptr && *multiple != 0) {
            char *end = nullptr;
            errno = 0;
            const unsigned long long value = std::strtoull(multiple, &end, 10);
            // An overflow is as many as the cap allows.
            if (errno == ERANGE)
                factor = COMRL_MAX_CALLS;
            else if (*end == 0 && value != 0)
                factor = value < COMRL_MAX_CALLS ? value : uint64_t(COMRL_MAX_CALLS);
        }
        max = uint64_t(maxServer) * factor;
    }
    return max > COMRL_MAX_CALLS ? uint32_t(COMRL_MAX_CALLS) : uint32_t(max);
}

KOVA_EXPORT void ComRL_InitSection(ComRL_RegionSection_t *s, uint32_t max) {
    for (uint32_t i = 0; i < COMRL_STAT_ITEMS; ++i)
        s->Stats[i] = {kItems[i].id, kItems[i].label, kItems[i].keep, 0};
    if (SUPPR_MUTEX_TYPE_VALUE(&s->Mutex) == 0)
        SupPR_MutexInit(&s->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ComRL_RegionSection_t::MutexSignature);
    SupPR_MutexLockFP(&s->Mutex);
    s->SyncCalls = 0;
    s->AsyncCalls = 0;
    s->Calls = 0;
    s->AsyncLimit = int32_t(max / 10) > 0 ? int32_t(max / 10) : 1;
    s->SyncLimit = int32_t(max) - s->AsyncLimit;
    SupPR_MutexUnlockFP(&s->Mutex);
}

KOVA_EXPORT int32_t ComRL_Admit(ComRL_RegionSection_t *s, int32_t sync) {
    bump(s, COMRL_STAT_REQUESTS);
    int32_t calls = __atomic_load_n(&s->SyncCalls, __ATOMIC_RELAXED);
    if (sync < 0) {
        // The default rule takes a synchronous share only while one is left: never past SyncLimit.
        sync = 0;
        while (calls < s->SyncLimit)
            if (__atomic_compare_exchange_n(&s->SyncCalls, &calls, calls + 1, true, __ATOMIC_RELAXED,
                                            __ATOMIC_RELAXED)) {
                sync = 1;
                ++calls;
                break;
            }
    } else if (sync != 0) {
        calls = __atomic_add_fetch(&s->SyncCalls, 1, __ATOMIC_RELAXED);
    }
    if (sync != 0) {
        if (calls >= s->SyncLimit) bump(s, COMRL_STAT_SYNC_FULL);
    } else {
        __atomic_add_fetch(&s->AsyncCalls, 1, __ATOMIC_RELAXED);
    }
    // The peak steps up one at a time to the calls now in, each step counted as the one lock did.
    const int32_t in = __atomic_add_fetch(&s->Calls, 1, __ATOMIC_RELAXED);
    int32_t peak = __atomic_load_n(&s->PeakCalls, __ATOMIC_RELAXED);
    while (peak < in)
        if (__atomic_compare_exchange_n(&s->PeakCalls, &peak, peak + 1, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED)) {
            if (++peak >= s->SyncLimit + s->AsyncLimit) bump(s, COMRL_STAT_PEAK_FULL);
        }
    return sync != 0;
}

KOVA_EXPORT void ComRL_Release(ComRL_RegionSection_t *s, int32_t sync, int32_t result) {
    __atomic_sub_fetch(&s->Calls, 1, __ATOMIC_RELAXED);
    __atomic_sub_fetch(sync != 0 ? &s->SyncCalls : &s->AsyncCalls, 1, __ATOMIC_RELAXED);
    if (result != 0) bump(s, COMRL_STAT_NONZERO);
}

KOVA_EXPORT uint32_t ComRL_RegionInit(void) {
    ComRL_RegionSection_t *s = ComRL_Section();
    SupPR_MutexInitOnce(&s->ClientMutex, SUPPR_MUTEXTYPE_CRUCIAL,
                        ComRL_RegionSection_t::ClientMutexSignature);
    s->ClientTree = nullptr;
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComRL_RegionCleanUp(void) {
    ComRL_RegionSection_t *s = ComRL_Section();
    // Blocks still in the tree keep their mutex.
    if (s->ClientTree.get() == nullptr && SUPPR_MUTEX_TYPE_VALUE(&s->ClientMutex) != 0)
        SupPR_MutexTerminate(&s->ClientMutex);
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComRL_ProduceStats(uint32_t category, uint32_t format, const char *, uint32_t type,
                                        InfST_Item *items) {
    // Wrong arguments are the caller's programming errors.
    if (category != COMRL_TERM_CATEGORY) {
        SUPER_HALT_REGION_U5701("(Category == QMV51_TERM_CATEGORY)", 41, 1, "Invalid category");
        return 0;
    }
    if (format != INFST_FORMAT_SUMMARY) {
        SUPER_HALT_REGION_U5701("(Format == INFST_FORMAT_SUMMARY)", 41, 2, "Invalid InfST_Format");
        return 0;
    }
    if (type != INFST_OUTPUTTYPE_REQUESTED && type != INFST_OUTPUTTYPE_INTERVAL) {
        SUPER_HALT_REGION_U5701(
            "((Type == INFST_OUTPUTTYPE_REQUESTED) || (Type == INFST_OUTPUTTYPE_INTERVAL))", 41, 3,
            "Invalid InfST_OutputType");
        return 0;
    }
    ComRL_RegionSection_t *s = ComRL_Section();
    SupPR_MutexLockFP(&s->Mutex);
    __atomic_store_n(&s->Stats[COMRL_STAT_SYNC].Value,
                     uint32_t(__atomic_load_n(&s->SyncCalls, __ATOMIC_RELAXED)), __ATOMIC_RELAXED);
    __atomic_store_n(&s->Stats[COMRL_STAT_ASYNC].Value,
                     uint32_t(__atomic_load_n(&s->AsyncCalls, __ATOMIC_RELAXED)), __ATOMIC_RELAXED);
    __atomic_store_n(&s->Stats[COMRL_STAT_PEAK].Value,
                     uint32_t(__atomic_load_n(&s->PeakCalls, __ATOMIC_RELAXED)), __ATOMIC_RELAXED);
    for (uint32_t i = 0; i < COMRL_STAT_ITEMS; ++i) {
        // A counter's value and its zero in one step: a call counted meanwhile goes into the next interval.
        uint32_t *value = &s->Stats[i].Value;
        const uint32_t v = type == INFST_OUTPUTTYPE_INTERVAL && s->Stats[i].Keep == 0
                               ? __atomic_exchange_n(value, 0u, __ATOMIC_RELAXED)
                               : __atomic_load_n(value, __ATOMIC_RELAXED);
        items[i] = {s->Stats[i].Id, s->Stats[i].Label, v};
    }
    SupPR_MutexUnlockFP(&s->Mutex);
    return 0;
}
