// The stack walk of a traceback and the first-failure stash it fills. The walker is glibc's backtrace()
// (unwind tables, so it also crosses a signal frame), names come from the modules' symbol tables
// (supos_symbols.cpp) and no line table is read. One stash and one walk guard per process, without a lock: a
// walk that finds the guard set clears it and does nothing.
#include "sup/os/src/supos_tbint.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cinttypes>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <sys/stat.h>
#include <ucontext.h>

namespace {

struct StashStore {
    SupOS_CallStackStash stash;
    uint32_t complete; // 1 once a walk ended, 0 after SupOS_StashDumpUsed
    char empty[4];     // the service level of every frame
    SupOS_StashFrame entries[SUPOS_STASH_FRAMES];
};
StashStore store;

volatile uint32_t walkGuard = 0;
volatile int engineLoaded = 0;

// Room for the frames of the walk itself and of a signal handler above the 64 that are kept.
constexpr int kWalkDepth = SUPOS_STASH_FRAMES + 32;

void resetStash() {
    std::memset(&store, 0, sizeof store);
    store.stash.Capacity = SUPOS_STASH_FRAMES;
    for (int i = 0; i < SUPOS_STASH_FRAMES; ++i) {
        store.stash.Frames[i] = &store.entries[i];
        store.entries[i].Level = store.empty;
    }
}

const char *symbolType(bool have, const supos_tb::Symbol &symbol) {
    if (!have) return "-nosymbols-";
    return symbol.fromTable ? "SYM" : "-exported-";
}

// The frames to keep: from the context's program counter, or from the caller's frame on.
int framesOf(void **walked, int n, const void *context, uintptr_t caller, uintptr_t *pcs) {
    int from = 0, count = 0;
    if (context != nullptr) {
        const auto pc = uintptr_t(static_cast<const ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP]);
        from = -1;
        for (int i = 0; i < n && from < 0; ++i)
            if (uintptr_t(walked[i]) == pc) from = i;
        // The faulting frames are gone (a guarded block caught the check): the fault, then where it was
        // caught.
        if (from < 0) {
            pcs[count++] = pc;
            from = 0;
            for (int i = 0; i < n; ++i)
                if (uintptr_t(walked[i]) == caller) from = i;
        }
    } else {
        for (int i = 0; i < n; ++i)
            if (uintptr_t(walked[i]) == caller) {
                from = i;
                break;
            }
    }
    for (int i = from; i < n && count < SUPOS_STASH_FRAMES; ++i)
        pcs[count++] = uintptr_t(walked[i]);
    return count;
}

void writeFrame(const supos_tb::Out &out, int number, uintptr_t pc, uintptr_t returnAddress, uintptr_t frame,
                const supos_tb::Symbol &symbol, bool haveSymbol) {
    out.line("Symbol Name:  %s \n ", haveSymbol ? symbol.qualified : "");
    out.line("LINE:0x%04" PRIxPTR " (%s:%d+%d) \n", haveSymbol ? pc - symbol.start : 0, "unknown", 0, 0);
    const char *module;
    uintptr_t base;
    if (supos_tb::moduleOf(pc, &module, &base)) {
        char stamp[32] = "";
        struct stat st;
        if (stat(module, &st) == 0) {
            ctime_r(&st.st_mtime, stamp);
            stamp[strcspn(stamp, "\n")] = '\0';
        }
        const char *image = std::strrchr(module, '/');
        out.line("0x%08" PRIxPTR " 0x%08" PRIxPTR " 0x%08" PRIxPTR " (%s 0x%08" PRIxPTR " %s)\n", pc,
                 returnAddress, frame, image != nullptr ? image + 1 : module, base, stamp);
        out.line("Image name: %s    File Name: %s    Symbol Type: %s\n\n\n",
                 image != nullptr ? image + 1 : module, module, symbolType(haveSymbol, symbol));
    } else {
        out.line("%02d 0x%08" PRIxPTR " 0x%08" PRIxPTR " 0x%08" PRIxPTR "\n", number, pc, returnAddress,
                 frame);
    }
}

void walk(const supos_tb::Out &out, const void *context, uintptr_t caller) {
    resetStash();
    if (!engineLoaded) {
        out.text("Warning: dbghelp.dll not found. No Stackdump will be taken.\n");
        return;
    }
    if (context != nullptr && out.fd >= 0) {
        out.text("\n-- Register Information --\n");
        supos_tb::registerBlock(out, context);
    }
    char path[512] = ".";
    for (const char *name : {"SystemRoot", "_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH"}) {
        const char *value = std::getenv(name);
        if (value == nullptr) continue;
        const size_t used = std::strlen(path);
        std::snprintf(path + used, sizeof path - used, ";%s%s", value,
                      std::strcmp(name, "SystemRoot") == 0 ? "/symbols" : "");
    }
    out.text("\n------- Stack Trace ------\n");
    out.line("SymbolPath=%s\n", path);

    void *walked[kWalkDepth];
    const int n = backtrace(walked, kWalkDepth);
    uintptr_t pcs[SUPOS_STASH_FRAMES];
    const int count = framesOf(walked, n, context, caller, pcs);
    const uintptr_t framePointer =
        context != nullptr ? uintptr_t(static_cast<const ucontext_t *>(context)->uc_mcontext.gregs[REG_RBP])
                           : 0;
    for (int i = 0; i < count; ++i) {
        const uintptr_t pc = pcs[i];
        if (pc == 0) {
            out.text("Can't get PC\n");
            break;
        }
        supos_tb::Symbol symbol;
        // Every frame but a program check's own holds a return address.
        const bool haveSymbol = supos_tb::symbolOf(pc, !(i == 0 && context != nullptr), &symbol);
        // The stash keeps the outermost frame first.
        SupOS_StashFrame &entry = store.entries[count - 1 - i];
        if (haveSymbol) {
            entry.Name = entry.NameField;
            std::memcpy(entry.NameField, symbol.simple, strnlen(symbol.simple, sizeof entry.NameField - 1));
            entry.Offset = uint32_t(pc - symbol.start);
        } else {
            const char *module;
            uintptr_t base;
            if (supos_tb::moduleOf(pc, &module, &base)) entry.Offset = uint32_t(pc - base);
        }
        const uintptr_t returnAddress = i + 1 < count ? pcs[i + 1] : 0;
        writeFrame(out, i, pc, returnAddress, i == 0 ? framePointer : 0, symbol, haveSymbol);
    }
    store.stash.Count = uint16_t(count);
}

} // namespace

namespace supos_tb {

bool symbolEngineLoaded() {
    return engineLoaded != 0;
}

void stackWalk(const Out *out, const void *context, uintptr_t caller) {
    if (walkGuard) {
        walkGuard = 0;
        return;
    }
    walkGuard = 1;
    const Out none;
    const Out &to = out != nullptr ? *out : none;
    // clang-format off
    TRY
        walk(to, context, caller);
    CATCH_ALL
        to.text("Error occured whilst walking the stack\n");
        store.stash.Count = 0;
    ENDTRY
    // clang-format on
    store.complete = 1;
    walkGuard = 0;
}

} // namespace supos_tb

KOVA_EXPORT void SupOS_LoadSymbolEngine(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    if (!engineLoaded) {
        // The first backtrace() loads the unwinder; later ones, in a signal handler, load nothing.
        void *frames[4];
        backtrace(frames, 4);
        supos_tb::rememberProgramPath();
        engineLoaded = 1;
    }
    INFTR_RETURN_VOID();
}

KOVA_EXPORT SupOS_CallStackStash *SupOS_StashDumpCreate(void) {
    const uintptr_t caller = uintptr_t(__builtin_return_address(0));
    if (!engineLoaded) SupOS_LoadSymbolEngine();
    if (store.complete == 0) supos_tb::stackWalk(nullptr, nullptr, caller);
    return &store.stash;
}

KOVA_EXPORT void SupOS_StashDumpUsed(void) {
    store.complete = 0;
}
