// Region start of the terminal shell's section: its three mutexes, the model cache's condition, the empty
// trees, the autoinstall mode word and the net-name generation counter.
#include "ter/sh/src/tersh_cache.h"

#include "kon/co/conco.h"
#include "reg/re/regre.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

using namespace tersh;

namespace {

constexpr char EYECATCHER[8] = {'Q', 'M', 'V', '1', '1', 'R', 'C', 'A'};
constexpr uint32_t GENERATION_LIMIT = 1212030; // the counter's largest seed; it wraps after 1,212,031

bool setUp() {
    return ConCO_RCAptr != nullptr && std::memcmp(section().Eyecatcher, EYECATCHER, sizeof EYECATCHER) == 0;
}

// KOVAAUTOINSTALLMODE (a decimal number) when set, else the region definition's AutoinstallMode; bit 8
// added while KOVA_AUTO_NETNAME is set.
uint32_t modeFromSettings() {
    uint32_t m = 0;
    const RegRE_IEntry *region = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionRecord.get() : nullptr;
    if (region != nullptr) m = region->AutoinstallMode;
    if (const char *text = std::getenv("KOVAAUTOINSTALLMODE"); text != nullptr && *text != '\0') {
        char *end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(text, &end, 10);
        if (errno == 0 && *end == '\0' && value <= 0xFFFFFFFFul) m = uint32_t(value);
    }
    if (std::getenv("KOVA_AUTO_NETNAME") != nullptr) m |= TERSH_AIMODE_NETNAME_FROM_PROGRAM;
    return m;
}

// The counter's seed: milliseconds of the monotonic clock seed a generator of this call's own (never the
// process-wide rand), whose draws masked to 21 bits are taken until one is in range.
uint32_t seed() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::minstd_rand draw(uint32_t(now.tv_sec * 1000 + now.tv_nsec / 1000000));
    uint32_t value;
    do
        value = uint32_t(draw()) & 0x1FFFFFu;
    while (value > GENERATION_LIMIT);
    return value + 1;
}

} // namespace

uint32_t tersh::mode() {
    return setUp() ? section().Mode : modeFromSettings();
}

KOVA_EXPORT uint32_t TerSH_AutoinstallMode(void) {
    return mode();
}

KOVA_EXPORT void TerSH_InitCacheMutexes(void) {
    if (ConCO_RCAptr == nullptr || setUp()) return;
    TerSH_RCASection &s = section();
    SupPR_MutexInit(&s.Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TerSH_RCASection::MutexSignature);
    SupPR_MutexInit(&s.ModelMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TerSH_RCASection::ModelMutexSignature);
    SupPR_MutexInit(&s.NetNameMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TerSH_RCASection::NetNameMutexSignature);
    SupPR_CondInit(&s.ModelCond);
    s.Counters[TERSH_COUNTER_AUTOINSTALLS] = {0x000B0005u, 0x2CCC6000u, 0, 0};
    s.Counters[TERSH_COUNTER_UNINSTALLS] = {0x000B0007u, 0x2CCC7000u, 0, 0};
    s.Counters[TERSH_COUNTER_FAILED] = {0x000B0006u, 0x2CCC8000u, 0, 0};
    s.NetNameRoot = nullptr;
    s.IdRoot = nullptr;
    s.Readers = s.WritersWaits = 0;
    // Terminals installed from a sorted file would make the plain trees lists (hundreds of times slower to
    // search than balanced at 10,000 names): the trees are rebalanced whatever the mode says.
    s.Mode = modeFromSettings() | TERSH_AIMODE_REBALANCE;
    uint32_t counter = 0;
    uint16_t length = sizeof counter;
    const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
    const bool restored = region != nullptr && region->StartType == REGRE_START_AUTO &&
                          ConCO_RestRead(11, &counter, &length) == QMV_OK && length == sizeof counter &&
                          counter <= GENERATION_LIMIT + 1;
    s.NetNameCounter = restored ? counter : seed();
    std::memcpy(s.Eyecatcher, EYECATCHER, sizeof EYECATCHER);
}
