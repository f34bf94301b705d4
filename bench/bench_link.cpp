// A LINK to a resident C program that returns at once (the program cache keeps it loaded), issued through
// the command entry kova_api_exec_c as a program issues it, beside a call of the same function looked up
// with dlsym each time and beside a call through a pointer resolved once: what the command entry, a program
// level, the definition check and use, the cache look-up, the guarded call and the region-memory hand-over
// cost per LINK; and beside a bare LINK doing the same kind of work (bare-shared-hash: a definition found and
// used in a shared hash table under a process-shared lock, a level pushed, the entry looked up with dlsym).
// The region's storage, the store and program control are started for real in a temporary region; the
// program is the tests' PCRES.
#include "bench/bench_region.h"
#include "bench/bench_robust.h"
#include "base/procwords.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "reg/dc/regdc.h"
#include "reg/pr/regpr.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/pr/suppr_names.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_tca.h"

#include "tas/co/tasco.h"
#include "test/support/regionpool.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>

// The test program reports through this; the benchmark only counts.
extern "C" __attribute__((visibility("default"))) void kova_test_note(const char *, long) {}
extern "C" __attribute__((visibility("default"))) void kova_test_note_ptr(const char *, const void *) {}

namespace {

uint8_t *eib = nullptr;

// The program's library, opened once as the cache keeps it.
struct Library {
    void *handle = dlopen(KOVA_TASPR_PROGRAMS "/PCRES.so", RTLD_NOW | RTLD_LOCAL);
    ~Library() {
        if (handle != nullptr) dlclose(handle);
    }
};

void BM_LinkBareDlsym(benchmark::State &state) {
    Library lib;
    if (lib.handle == nullptr) {
        state.SkipWithError("cannot load PCRES");
        return;
    }
    for (auto _ : state) {
        auto *entry = reinterpret_cast<kova_program_entry *>(dlsym(lib.handle, "main"));
        benchmark::DoNotOptimize(entry);
        entry("BNCH", nullptr, eib, 0, 0);
    }
}
BENCHMARK(BM_LinkBareDlsym)->Name("Link/bare-dlsym");

void BM_LinkBarePointer(benchmark::State &state) {
    Library lib;
    auto *entry =
        lib.handle != nullptr ? reinterpret_cast<kova_program_entry *>(dlsym(lib.handle, "main")) : nullptr;
    if (entry == nullptr) {
        state.SkipWithError("cannot load PCRES");
        return;
    }
    kova_program_entry *volatile call = entry; // called through the pointer, never inlined
    for (auto _ : state)
        call("BNCH", nullptr, eib, 0, 0);
}
BENCHMARK(BM_LinkBarePointer)->Name("Link/bare-pointer");

// The like-for-like bare LINK: in region storage under one robust process-shared mutex, a hash table of
// program definitions by their 8-byte name; a call finds the definition and takes a use of it, pushes a
// program level (the name and the EIB), looks the entry up with dlsym and calls it, then pops the level and
// ends the use.
constexpr uint32_t kBareBuckets = 64;
struct BareDefinition {
    char Name[8];
    uint32_t Chain; // the next definition of the bucket (an index into Definitions, 0: none)
    uint32_t Uses;
};
struct BareLevel {
    char Program[8];
    uint8_t *Eib;
};
struct BarePrograms {
    pthread_mutex_t Mutex;
    uint32_t Buckets[kBareBuckets];
    BareDefinition Definitions[2]; // index 1 is PCRES
    BareLevel Levels[16];
    uint32_t Depth;
};

uint32_t bareHash(const char *name) {
    uint64_t word;
    std::memcpy(&word, name, 8);
    return uint32_t((word * 0x9E3779B97F4A7C15ull) >> 58) % kBareBuckets;
}

void BM_LinkBareSharedHash(benchmark::State &state) {
    Library lib;
    void *block = nullptr;
    if (lib.handle == nullptr || StoRE_RegionAllocate(sizeof(BarePrograms), nullptr, 47, &block) != QMV_OK) {
        state.SkipWithError("cannot load PCRES or take region storage");
        return;
    }
    auto *b = static_cast<BarePrograms *>(block);
    benchrobust::init(&b->Mutex, 1);
    const char name[8] = {'P', 'C', 'R', 'E', 'S', ' ', ' ', ' '};
    std::memcpy(b->Definitions[1].Name, name, 8);
    b->Buckets[bareHash(name)] = 1;
    for (auto _ : state) {
        char wanted[8];
        std::memcpy(wanted, "PCRES   ", 8);
        benchmark::DoNotOptimize(wanted);
        pthread_mutex_lock(&b->Mutex);
        BareDefinition *d = nullptr;
        for (uint32_t i = b->Buckets[bareHash(wanted)]; i != 0; i = b->Definitions[i].Chain)
            if (std::memcmp(b->Definitions[i].Name, wanted, 8) == 0) d = &b->Definitions[i];
        if (d != nullptr) ++d->Uses;
        pthread_mutex_unlock(&b->Mutex);
        if (d == nullptr) {
            state.SkipWithError("no definition");
            break;
        }
        BareLevel &level = b->Levels[b->Depth++];
        std::memcpy(level.Program, wanted, 8);
        level.Eib = eib;
        auto *entry = reinterpret_cast<kova_program_entry *>(dlsym(lib.handle, "main"));
        benchmark::DoNotOptimize(entry);
        entry("BNCH", nullptr, eib, 0, 0);
        --b->Depth;
        pthread_mutex_lock(&b->Mutex);
        --d->Uses;
        pthread_mutex_unlock(&b->Mutex);
    }
    benchrobust::destroy(&b->Mutex, 1);
    StoRE_RegionDeallocate(b, 0);
}
BENCHMARK(BM_LinkBareSharedHash)->Name("Link/bare-shared-hash");

// LINK PROGRAM(PCRES) NOHANDLE, with the run frame armed as a program arms it.
void BM_LinkCommand(benchmark::State &state) {
    PinCA_ArgBlock block = kova_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(block.ArgValues[KOVA_BIT_LINK_PROGRAM], "PCRES");
    for (auto _ : state) {
        TasTA_TheTCA->Task.TasPR.AbendState = 0;
        if (KOVA_ARM_RUN_FRAME(eib) == 0) kova_api_exec_c(&block);
        if (kova_eib_word(eib, KOVA_EIB_RESP) != 0) {
            state.SkipWithError("LINK failed");
            return;
        }
    }
}
BENCHMARK(BM_LinkCommand)->Name("Link/ours");

struct Server {
    benchregion::Region region;
    bool ok = false;

    Server() {
        if (std::getenv("KOVAPATH") == nullptr) setenv("KOVAPATH", KOVA_STAGE_DIR, 1);
        const auto configure = [](RegRE_IEntry &def) {
            def.MaxRegionPool = 8u << 20;
            def.MaxTSHPool = 65536;
            def.ProgramCacheSize = 4;
            return true;
        };
        const auto prepare = [](TCA &tca) {
            tca.ProcessType = SUPPR_PROCESSTYPE_APPSERV;
            SupPR_MutexInit(&tca.TCAMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV1405M");
            // The task's own thread switches between region and program code.
            tca.TaskThread = drav_ThreadSelf();
        };
        if (!region.start(configure, prepare)) return; // the store's start prepares the recovery images
        TCA *tca = region.tca;
        RegDC_Initialise(region.published);
        void *block = nullptr;
        if (StoTA_Initialise() != QMV_OK) return;
        if (StoTA_TaskPrivateAllocate(nullptr, 108, 1, 0, &block, 0, 14) != QMV_OK) return;
        tca->Task.TCA_EIB = block;
        tca->Task.EIBPtr = reinterpret_cast<EIB *>(static_cast<char *>(block) + 8);
        eib = static_cast<uint8_t *>(block) + 8;
        TasCO_Init(); // the region's condition tables
        TasPR_Startup();
        ConCO_ProcIsAppServer = 1;
        ConCO_PermAttached = 1;
        const std::string bin = std::string(SupPR_GetNames(SUPPR_NAME_REGION_DIR)) + "/bin";
        std::filesystem::create_directories(bin);
        std::filesystem::copy_file(KOVA_TASPR_PROGRAMS "/PCRES.so", bin + "/PCRES.so",
                                   std::filesystem::copy_options::overwrite_existing);
        RegPR_IEntry e;
        std::memset(static_cast<void *>(&e), 0, sizeof e);
        e.ProgType = TASPR_PROGTYPE_PROGRAM;
        e.EnableStatus = TASPR_ENABLED;
        e.Resident = 1;
        std::strcpy(e.PathName, "PCRES");
        // The transaction's own level, as a task's first program has it: each LINK then runs one level down.
        TasPR_ProgInfo first{};
        std::memcpy(first.ProgName, "BNCH", 4);
        ok = RegDC_InsertRun(REGDC_CLASS_PR, "PCRES", &e) == QMV_OK && TasPR_IncLevel(&first) == QMV_OK;
    }

    ~Server() { TasPR_FreeASCache(); }
};

} // namespace

int main(int argc, char **argv) {
    return benchregion::runOverFixture<Server>(argc, argv, "bench_link", "set up the application server");
}
