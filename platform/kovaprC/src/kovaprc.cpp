// The C language support library. Load: the program's shared object through the region's TasPR_Load with
// its entry "main", the module's storage through TasPR_LdQuery, and the level's entry point set to a
// trampoline that arms the run frame and calls the program; the run frame's C word names the program in this
// library's table. Unload: TasPR_Unload. Events and flushes mean nothing for C.
#include "tas/pr/taspr.h"

#include <csetjmp>
#include <mutex>

namespace {

struct Loaded {
    void *handle;
    kova_program_entry *entry;
};
// Slot 0 is never used, so that a run frame's word 0 names no program.
constexpr uint32_t kSlots = 4096;
Loaded table[kSlots];
std::mutex tableMutex;

uint32_t take(void *handle, kova_program_entry *entry) {
    std::lock_guard<std::mutex> hold(tableMutex);
    for (uint32_t i = 1; i < kSlots; ++i) {
        if (table[i].handle != nullptr) continue;
        table[i] = {handle, entry};
        return i;
    }
    return 0;
}

// The program's call: the region jumps back here (RETURN, XCTL, an abend of the level) instead of returning.
void trampoline(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    TasPR_RunFrame *frame = KOVA_RUN_FRAME(eib);
    const uint32_t slot = frame->MethodWordC;
    if (slot == 0 || slot >= kSlots || table[slot].entry == nullptr) return;
    kova_program_entry *entry = table[slot].entry;
    if (setjmp(frame->JumpBuffer) != 0) return;
    entry(tranid, commarea, eib, commlen, label);
}

uint32_t load(TasPR_ProgramLevel *level, const char *path) {
    void *handle = nullptr, *entry = nullptr;
    const uint32_t rc = TasPR_Load(path, "main", &handle, &entry, TASPR_METHOD_C);
    if (rc != 0) return rc;
    const uint32_t slot = take(handle, reinterpret_cast<kova_program_entry *>(entry));
    if (slot == 0) {
        TasPR_Unload(handle, TASPR_METHOD_C);
        return TASPR_NO_STORAGE;
    }
    level->RunFrame.get()->MethodWordC = slot;
    level->EntryPoint.set(reinterpret_cast<void *>(&trampoline));
    const uint32_t query = TasPR_LdQuery(handle);
    if (query != 0) {
        TasPR_Unload(handle, TASPR_METHOD_C);
        std::lock_guard<std::mutex> hold(tableMutex);
        table[slot] = {nullptr, nullptr};
        return query;
    }
    return 0;
}

uint32_t unload(TasPR_ProgramLevel *level, int32_t) {
    const uint32_t slot = level->RunFrame.get() != nullptr ? level->RunFrame.get()->MethodWordC : 0;
    if (slot == 0 || slot >= kSlots) return 0;
    void *handle = nullptr;
    {
        std::lock_guard<std::mutex> hold(tableMutex);
        handle = table[slot].handle;
        table[slot] = {nullptr, nullptr};
    }
    if (handle != nullptr) TasPR_Unload(handle, TASPR_METHOD_C);
    return 0;
}

uint32_t event(uint32_t, uint32_t) {
    return 0;
}

uint32_t flush() {
    return 0;
}

TasPR_LanguageMethods methods = {load, unload, event, flush};

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t PinCA_InitLang(TasPR_LanguageMethods **table) {
    *table = &methods;
    return 0;
}
