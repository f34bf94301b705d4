// Register block and memory dumps of a traceback. Memory is copied out through the kernel before it is
// shown, so an unreadable range is reported instead of faulting inside the handler. Addresses and registers
// are 64-bit: they are shown with at least 8 hexadecimal digits, more where the value needs them.
#include "sup/os/src/supos_tbint.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

namespace supos_tb {

// Formats into a fixed stack buffer and hands it straight to write(), so no stdio buffer is
// involved. A negative fd makes the call do nothing, an interrupted write is retried, a partial
// one resumes where it stopped, and another error drops the rest silently.
void Out::line(const char *format, ...) const {
    if (fd < 0) return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the whole text would have had, so a cut text must be clamped to
    // the 1023 bytes present or the loop would write past the buffer.
    if (size_t(n) >= sizeof buffer) n = sizeof buffer - 1;
    const char *p = buffer;
    while (n > 0) {
        const ssize_t w = write(fd, p, size_t(n));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= int(w);
    }
}

// Goes through "%s" so that percent signs in s are printed, not read as conversions; the 1023 byte
// limit of line applies here too.
void Out::text(const char *s) const {
    line("%s", s);
}

namespace {

// Where process_vm_readv is refused (a sandbox), a write into a pipe asks the kernel the same question.
bool readThroughPipe(uintptr_t address, void *copy, size_t n) {
    int fds[2];
    // Non-blocking ends keep a full or empty pipe from hanging the caller.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < n;) {
        // Each chunk is read back before the next is written, so the pipe never holds more than
        // 4096 bytes: 5000 bytes go as 4096 and then 904.
        const size_t chunk = n - done < 4096 ? n - done : 4096;
        const ssize_t w = write(fds[1], reinterpret_cast<const void *>(address + done), chunk);
        // An unreadable source makes write fail with EFAULT instead of raising a signal. On
        // failure, copy may already hold earlier chunks.
        ok = w == ssize_t(chunk) && read(fds[0], static_cast<char *>(copy) + done, chunk) == ssize_t(chunk);
        done += chunk;
    }
    close(fds[0]);
    close(fds[1]);
    return ok;
}

} // namespace

bool readMemory(uintptr_t address, void *copy, size_t n) {
    if (n == 0) return true;
    // A range that wraps past the top of the address space is refused before the kernel is asked.
    if (address + n < address) return false;
    iovec local = {copy, n};
    iovec remote = {reinterpret_cast<void *>(address), n};
    const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (got == ssize_t(n)) return true;
    // Only a refused or absent system call is worth a second way; a bad address fails at once.
    if (got < 0 && (errno == EPERM || errno == ENOSYS)) return readThroughPipe(address, copy, n);
    return false;
}

// Shows [start, end) in rows of 32 bytes, each labelled with its distance from mark. The range is
// read whole before the first row, so one unreadable byte replaces the entire dump with the
// message; an empty or reversed range prints nothing.
void memoryDump(const Out &out, uintptr_t start, uintptr_t end, uintptr_t mark) {
    if (end <= start) return;
    unsigned char bytes[4096];
    const size_t length = end - start;
    if (length > sizeof bytes || !readMemory(start, bytes, length)) {
        out.line("  Invalid Address 0x%08" PRIxPTR "-0x%08" PRIxPTR "\n", start, end);
        return;
    }
    char last[73] = "";
    bool haveLast = false;
    int skipped = 0;
    for (size_t at = 0; at < length; at += 32) {
        const size_t count = length - at < 32 ? length - at : 32;
        // Eight groups of a space and eight digits make 72 characters, plus the terminator.
        char hex[73];
        char chars[33];
        size_t h = 0;
        for (size_t i = 0; i < count; ++i) {
            if (i % 4 == 0) hex[h++] = ' ';
            const unsigned char b = bytes[at + i];
            std::snprintf(hex + h, 3, "%02x", b);
            h += 2;
            chars[i] = (b < 128 && std::isprint(b) && b != ' ') ? char(b) : '.';
        }
        hex[h] = '\0';
        chars[count] = '\0';
        // The last row is printed even when it repeats, so the end of the range stays visible:
        // four equal rows give the first, "2 lines skipped" and the fourth.
        const bool lastLine = at + 32 >= length;
        if (haveLast && !lastLine && std::strcmp(hex, last) == 0) {
            ++skipped;
            continue;
        }
        if (skipped > 0) {
            out.line("             %d lines skipped, same as above\n", skipped);
            skipped = 0;
        }
        const uintptr_t address = start + at;
        char offset[16];
        if (address >= mark)
            std::snprintf(offset, sizeof offset, "+%05" PRIxPTR, address - mark);
        else
            std::snprintf(offset, sizeof offset, "-%05" PRIxPTR, mark - address);
        out.line(" %s 0x%08" PRIxPTR " %-72s |%-32s|\n", offset, address, hex, chars);
        std::memcpy(last, hex, sizeof hex);
        haveLast = true;
    }
}

void registerBlock(const Out &out, const void *context) {
    const auto *uc = static_cast<const ucontext_t *>(context);
    const greg_t *g = uc->uc_mcontext.gregs;
    struct Reg {
        const char *name;
        int index;
    };
    // The lines below pick registers by position in this table, so its order must match their
    // labels.
    static const Reg kRegs[] = {{"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX},
                                {"RSI", REG_RSI}, {"RDI", REG_RDI}, {"RIP", REG_RIP}, {"RSP", REG_RSP},
                                {"RBP", REG_RBP}, {"R8", REG_R8},   {"R9", REG_R9},   {"R10", REG_R10},
                                {"R11", REG_R11}, {"R12", REG_R12}, {"R13", REG_R13}, {"R14", REG_R14},
                                {"R15", REG_R15}};
    auto v = [&](int i) { return uint64_t(g[kRegs[i].index]); };
    out.line("RAX=0x%016" PRIx64 " RBX=0x%016" PRIx64 " RCX=0x%016" PRIx64 " RDX=0x%016" PRIx64
             " RSI=0x%016" PRIx64 "\n",
             v(0), v(1), v(2), v(3), v(4));
    out.line("RDI=0x%016" PRIx64 " RIP=0x%016" PRIx64 " RSP=0x%016" PRIx64 " RBP=0x%016" PRIx64 "\n", v(5),
             v(6), v(7), v(8));
    out.line("R8 =0x%016" PRIx64 " R9 =0x%016" PRIx64 " R10=0x%016" PRIx64 " R11=0x%016" PRIx64 "\n", v(9),
             v(10), v(11), v(12));
    out.line("R12=0x%016" PRIx64 " R13=0x%016" PRIx64 " R14=0x%016" PRIx64 " R15=0x%016" PRIx64 "\n\n", v(13),
             v(14), v(15), v(16));
    for (size_t i = 0; i < sizeof kRegs / sizeof kRegs[0]; ++i) {
        const uintptr_t value = uintptr_t(v(int(i)));
        out.line("%s = 0x%016" PRIx64 "\n", kRegs[i].name, uint64_t(value));
        // Below 32 the range would wrap: such a register holds no address.
        const uintptr_t start = value >= 32 ? value - 32 : 0;
        // Covers 32 bytes before the value and 64 from it on: 0x1000 gives 0xfe0 to 0x1040, with
        // the row at the value marked +00000. Near the top of the address space the end wraps
        // below start and no dump appears.
        memoryDump(out, start, start + 96, value);
    }
}

} // namespace supos_tb
