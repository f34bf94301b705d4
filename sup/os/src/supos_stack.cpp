// The calling thread's stack extent and the diagnostic facility's memory probe. Both ask which mapping holds
// an address and measure it from that address's page up to the mapping's end: for a stack, which grows down,
// that is the part in use. Also the debugging heap's two stack helpers.
#include "sup/os/supos_stack.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_procfs.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

// Where the diagnostic facility's bounds lie in a program block.
constexpr size_t kProgramBlockCEDFBase = 664;
constexpr size_t kProgramBlockCEDFSize = 672;

uintptr_t pageOf(uintptr_t address) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return address & ~(page - 1);
}

// The page of address and the size of its mapping from that page on; false when no mapping holds it.
bool regionFrom(uintptr_t address, uintptr_t *base, uintptr_t *size) {
    uintptr_t start = 0, end = 0;
    if (!supos_proc::mappingOf(address, &start, &end)) return false;
    *base = pageOf(address);
    *size = end - *base;
    return true;
}

// Without the maps file the thread's own stack attributes tell where its stack ends.
bool stackTopFromAttributes(uintptr_t *top) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return false;
    void *low = nullptr;
    size_t length = 0;
    const bool ok = pthread_attr_getstack(&attributes, &low, &length) == 0;
    pthread_attr_destroy(&attributes);
    if (ok) *top = reinterpret_cast<uintptr_t>(low) + length;
    return ok;
}

} // namespace

KOVA_EXPORT __attribute__((noinline)) void SupOS_StackAddress(void **address) {
    if (address != nullptr) *address = __builtin_frame_address(0);
}

KOVA_EXPORT size_t SupOS_Stack(void **address) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(address));
    void *position = nullptr;
    SupOS_StackAddress(&position);
    if (address != nullptr) *address = position;
    const uintptr_t where = reinterpret_cast<uintptr_t>(position);
    uintptr_t base = 0, size = 0, top = 0;
    if (!regionFrom(where, &base, &size)) {
        size = 0;
        if (stackTopFromAttributes(&top) && top > where) size = top - pageOf(where);
    }
    size_t result = size;
    INFTR_EXIT_VALUE(result, 0);
    return result;
}

// The program block's language-data words are native (only this process reads them), so any mapping fits.
KOVA_EXPORT void SupOS_CEDFdata(const void *address) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", address);
    if (TasTA_TheTCA == nullptr || !ConCO_RegionMemoryAttached()) INFTR_RETURN_VOID();
    char *program = reinterpret_cast<char *>(TasTA_TheTCA->Task.TasPR.CurrentLevel.get());
    if (program == nullptr) INFTR_RETURN_VOID();
    uintptr_t base = 0, size = 0;
    if (!regionFrom(reinterpret_cast<uintptr_t>(address), &base, &size)) base = size = 0;
    const uint64_t words[2] = {base, size};
    std::memcpy(program + kProgramBlockCEDFBase, &words[0], 8);
    std::memcpy(program + kProgramBlockCEDFSize, &words[1], 8);
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void SupOS_StackWalkStub(void *, void *) {}

KOVA_EXPORT __attribute__((noinline)) void *SupOS_GetStackPosition(void) {
    // The return-address slot lies just above the frame address on x86-64.
    return static_cast<char *>(__builtin_frame_address(0)) + sizeof(void *);
}
