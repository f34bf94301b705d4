// What an exception is called in a traceback: the system's code of a program check (from the signal and its
// si_code, so that tracebacks read the same on every platform the region runs on), its name, and the module
// that holds the faulting address.
#include "sup/os/src/supos_tbint.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <link.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// Turns a signal record into traceback text in two steps: the signal and its si_code become a
// 32-bit code, and the code is looked up in a name table. describe() joins both with the
// instruction pointer from the saved context and the loaded module that surrounds it. The module
// comes from a walk over the loader's list, in which the main program has no name of its own, so
// rememberProgramPath() has to run beforehand for its path to appear.
enum : uint32_t {
    kAccessViolation = 0xC0000005u,
    kArrayBoundsExceeded = 0xC000008Cu,
    kBreakpoint = 0x80000003u,
    kDatatypeMisalignment = 0x80000002u,
    kFltDenormalOperand = 0xC000008Du,
    kFltDivideByZero = 0xC000008Eu,
    kFltInexactResult = 0xC000008Fu,
    kFltInvalidOperation = 0xC0000090u,
    kFltOverflow = 0xC0000091u,
    kFltStackCheck = 0xC0000092u,
    kFltUnderflow = 0xC0000093u,
    kIllegalInstruction = 0xC000001Du,
    kInPageError = 0xC0000006u,
    kIntDivideByZero = 0xC0000094u,
    kIntOverflow = 0xC0000095u,
    kInvalidDisposition = 0xC0000026u,
    kNoncontinuable = 0xC0000025u,
    kPrivInstruction = 0xC0000096u,
    kSingleStep = 0x80000004u,
    kStackOverflow = 0xC00000FDu,
};

struct CodeName {
    uint32_t code;
    const char *name;
};
// Denormal operand, stack check, invalid disposition and noncontinuable are never produced by
// programCheckCode(); their rows serve only a caller that passes such a code to
// SupOS_ExceptionName().
constexpr CodeName kNames[] = {
    {kAccessViolation, "EXCEPTION_ACCESS_VIOLATION"},
    {kArrayBoundsExceeded, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {kBreakpoint, "EXCEPTION_BREAKPOINT"},
    {kDatatypeMisalignment, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {kFltDenormalOperand, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {kFltDivideByZero, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {kFltInexactResult, "EXCEPTION_FLT_INEXACT_RESULT"},
    {kFltInvalidOperation, "EXCEPTION_FLT_INVALID_OPERATION"},
    {kFltOverflow, "EXCEPTION_FLT_OVERFLOW"},
    {kFltStackCheck, "EXCEPTION_FLT_STACK_CHECK"},
    {kFltUnderflow, "EXCEPTION_FLT_UNDERFLOW"},
    {kIllegalInstruction, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {kInPageError, "EXCEPTION_IN_PAGE_ERROR"},
    {kIntDivideByZero, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {kIntOverflow, "EXCEPTION_INT_OVERFLOW"},
    {kInvalidDisposition, "EXCEPTION_INVALID_DISPOSITION"},
    {kNoncontinuable, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {kPrivInstruction, "EXCEPTION_PRIV_INSTRUCTION"},
    {kSingleStep, "EXCEPTION_SINGLE_STEP"},
    {kStackOverflow, "EXCEPTION_STACK_OVERFLOW"},
};

// Bit 1 of the page-fault error code the kernel reports in REG_ERR: the access was a write.
constexpr greg_t kPageFaultWrite = 2;

// Error code 6 has the bit set and counts as a write, 4 does not. An instruction fetch leaves it
// clear too, so it reads as "read", as does a record without a context.
bool faultIsWrite(const SupOS_ExceptionPointers *ep) {
    if (ep->Context == nullptr) return false;
    return (static_cast<const ucontext_t *>(ep->Context)->uc_mcontext.gregs[REG_ERR] & kPageFaultWrite) != 0;
}

// A fault within 64 KiB of the stack pointer hits the guard below the stack: nothing else is mapped that
// near a running stack's end.
bool faultInStackGuard(const SupOS_ExceptionPointers *ep) {
    if (ep->Context == nullptr) return false;
    const auto sp = uintptr_t(static_cast<const ucontext_t *>(ep->Context)->uc_mcontext.gregs[REG_RSP]);
    const auto addr = uintptr_t(ep->Address);
    // With sp at 0x20000 the addresses 0x10000 to 0x2FFFF match. A null pointer access does not,
    // since 0 + 65536 lies below any ordinary stack pointer.
    return addr + 65536 >= sp && addr < sp + 65536;
}

uint32_t programCheckCode(const SupOS_ExceptionPointers *ep) {
    switch (ep->Signal) {
    case SIGSEGV:
        return faultInStackGuard(ep) ? kStackOverflow : kAccessViolation;
    case SIGBUS:
        // Everything but misalignment lands in the second code, such as touching a mapped page
        // beyond the end of its file.
        return ep->Code == BUS_ADRALN ? kDatatypeMisalignment : kInPageError;
    case SIGILL:
        return (ep->Code == ILL_PRVOPC || ep->Code == ILL_PRVREG) ? kPrivInstruction : kIllegalInstruction;
    case SIGTRAP:
        return ep->Code == TRAP_TRACE ? kSingleStep : kBreakpoint;
    case SIGFPE:
        switch (ep->Code) {
        case FPE_INTDIV:
            return kIntDivideByZero;
        case FPE_INTOVF:
            return kIntOverflow;
        case FPE_FLTDIV:
            return kFltDivideByZero;
        case FPE_FLTOVF:
            return kFltOverflow;
        case FPE_FLTUND:
            return kFltUnderflow;
        case FPE_FLTRES:
            return kFltInexactResult;
        case FPE_FLTSUB:
            return kArrayBoundsExceeded;
        // Takes FPE_FLTINV and also any si_code not listed, for instance that of a SIGFPE sent
        // with kill().
        default:
            return kFltInvalidOperation;
        }
    default:
        // Other signals keep their number in the low bits: SIGABRT, 6, gives 0xE0000006, which has
        // no row in kNames and prints as "UNKNOWN 0xe0000006".
        return 0xE0000000u | uint32_t(ep->Signal);
    }
}

// Carries the question (address) into the dl_iterate_phdr callback and the answer out; the other
// fields mean something only once found is true.
struct ModuleSearch {
    uintptr_t address;
    const char *name;
    uintptr_t base;
    uintptr_t bias;
    bool found;
};

// An empty string until rememberProgramPath() has filled it.
char programPath[256];

int findModule(dl_phdr_info *info, size_t, void *data) {
    auto *search = static_cast<ModuleSearch *>(data);
    // These starting values form an empty range, so an object without PT_LOAD segments can never
    // match.
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (start < low) low = start;
        if (start + ph.p_memsz > high) high = start + ph.p_memsz;
    }
    // The range runs from the lowest segment start to the highest end, gaps included. Address 0,
    // which describe() uses when there is no context, matches no module because no start is below
    // it.
    if (low < search->address && search->address < high) {
        search->found = true;
        search->base = low;
        // Bias and base differ when the first segment is not linked at 0: a program linked at the
        // fixed address 0x400000 has bias 0 and base 0x400000.
        search->bias = info->dlpi_addr;
        search->name =
            info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name : programPath;
        // A nonzero return ends the walk at the first match.
        return 1;
    }
    return 0;
}

} // namespace

namespace supos_tb {

void rememberProgramPath() {
    // readlink() adds no terminator, so one byte is held back for it; a failed call leaves the
    // path empty.
    const ssize_t n = readlink("/proc/self/exe", programPath, sizeof programPath - 1);
    programPath[n > 0 ? n : 0] = '\0';
}

// On false the outputs stay untouched. The name is not a copy: it points into the loader's data or
// at programPath, so it should be used while the module is still loaded. Only bias may be null.
bool moduleOf(uintptr_t address, const char **name, uintptr_t *base, uintptr_t *bias) {
    ModuleSearch search = {address, "", 0, 0, false};
    dl_iterate_phdr(findModule, &search);
    if (!search.found) return false;
    *name = search.name;
    *base = search.base;
    if (bias != nullptr) *bias = search.bias;
    return true;
}

// Needs a non-null ep, although SupOS_ExceptionCode() accepts null, because the context is read
// right after it.
void describe(const SupOS_ExceptionPointers *ep, char *description, size_t room, uint32_t *code) {
    *code = SupOS_ExceptionCode(ep);
    const uintptr_t at =
        ep->Context != nullptr
            ? uintptr_t(static_cast<const ucontext_t *>(ep->Context)->uc_mcontext.gregs[REG_RIP])
            : 0;
    // This text stays when symbolEngineLoaded() is false. Otherwise it becomes the path and the
    // offset from the module's base, so 0x401136 in a module at 0x400000 ends in "+0x1136", or
    // "not found".
    char module[300] = "unknown (install psapi.dll)";
    if (symbolEngineLoaded()) {
        const char *name;
        uintptr_t base;
        if (moduleOf(at, &name, &base))
            std::snprintf(module, sizeof module, "%s +0x%" PRIxPTR, name, at - base);
        else
            std::snprintf(module, sizeof module, "not found");
    }
    // Has to outlive the formatting below, since name points into it for an unknown code. The 32
    // bytes are what SupOS_ExceptionName() assumes.
    char nameBuffer[32];
    const char *name = SupOS_ExceptionName(*code, nameBuffer);
    // Only this code reports the data address and the direction of the access; a SIGSEGV judged to
    // be a stack overflow takes the short form.
    if (*code == kAccessViolation)
        std::snprintf(description, room,
                      "Exception %s at 0x%08" PRIxPTR " (Attempt to %s memory at 0x%08" PRIxPTR
                      ")\nException module %s",
                      name, at, faultIsWrite(ep) ? "write" : "read", uintptr_t(ep->Address), module);
    else
        std::snprintf(description, room, "Exception %s at 0x%08" PRIxPTR "\nException module %s", name, at,
                      module);
}

} // namespace supos_tb

KOVA_EXPORT uint32_t SupOS_ExceptionCode(const SupOS_ExceptionPointers *ep) {
    // No record, or one with signal 0, stands for an exception that no signal caused.
    if (ep == nullptr || ep->Signal == 0) return SUPOS_EXCEPTION_DCE;
    return programCheckCode(ep);
}

// The buffer must hold 32 bytes and is written only for an unknown code; a known one returns the
// table's literal, so callers must use the returned pointer, not the buffer.
KOVA_EXPORT const char *SupOS_ExceptionName(uint32_t code, char *buffer) {
    for (const CodeName &row : kNames)
        if (row.code == code) return row.name;
    std::snprintf(buffer, 32, "UNKNOWN 0x%x", code);
    return buffer;
}
