// A bare worker of the whole-transaction benchmark: no region, only the shared queue (a memory file whose
// descriptor it inherits) and the benchmark's program, called through a function pointer for each item.
// The program's commands come to the minimal command entry below: ASSIGN fills its areas, RETURN jumps
// back to the program's run frame.
#include "bench/bench_parked.h"
#include "bench/tran_queue.h"

#include "kova_api.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/mman.h>

namespace {
uint8_t *eib = nullptr; // the worker's one task
}

extern "C" __attribute__((visibility("default"))) void kova_api_exec_c(PinCA_ArgBlock *block) {
    switch (block->FnCode) {
    case KOVA_FN_ASSIGN:
        for (int16_t i = 0; i < block->ArgCount; ++i) {
            uint64_t area = 0;
            std::memcpy(&area, block->ArgValues[i], 8);
            if (block->ArgTypes[i] == KOVA_OP_ABCODE) std::memset(reinterpret_cast<void *>(area), ' ', 4);
        }
        break;
    case KOVA_FN_RETURN:
        std::longjmp(KOVA_RUN_FRAME(eib)->JumpBuffer, -1);
    default:
        break;
    }
}

extern "C" __attribute__((visibility("default"))) void kova_api_exec_c_extended(PinCA_ArgBlockExtended *) {}

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s QUEUE-FD PROGRAM\n", argv[0]);
        return 2;
    }
    void *mapping =
        mmap(nullptr, sizeof(benchq::Queue), PROT_READ | PROT_WRITE, MAP_SHARED, std::atoi(argv[1]), 0);
    void *program = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    auto *entry =
        program != nullptr ? reinterpret_cast<kova_program_entry *>(dlsym(program, "main")) : nullptr;
    // The EIB and the run frame lie below 4 GiB, as the region's do: the EIB holds the frame's 32-bit
    // address.
    void *low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (mapping == MAP_FAILED || entry == nullptr || low == MAP_FAILED) {
        std::fprintf(stderr, "%s: cannot set up: %s\n", argv[0], program == nullptr ? dlerror() : "");
        return 1;
    }
    auto *q = static_cast<benchq::Queue *>(mapping);
    eib = static_cast<uint8_t *>(low);
    const uint32_t frame = uint32_t(uintptr_t(eib + 128));
    std::memcpy(eib + KOVA_EIB_RUNFRAME, &frame, 4);
    q->Ready.fetch_add(1);
    for (int64_t slot; (slot = benchq::take(q)) >= 0;) {
        char tran[5];
        std::memcpy(tran, q->TranIds[slot % benchq::kSlots], 5);
        entry(tran, nullptr, eib, 0, 0);
        if (q->FinishAsleep.load() != 0) {
            q->Ran.store(benchq::stamp());
            benchparked::awaitAsleep(q->PosterPid.load(), q->PosterTid.load());
            q->Answered.store(benchq::stamp());
        }
        benchq::finished(q);
    }
    return 0;
}
