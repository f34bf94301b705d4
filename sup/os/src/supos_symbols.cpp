// Names of code addresses for tracebacks and the stash: the module file's own symbol table (so functions
// that are not exported have names too), else the dynamic symbols dladdr knows. The file is mapped and read
// without allocating, since this runs in signal handlers too; C++ names are cut down to their nested-name
// parts by a small reader of their mangled form (no allocation: the full demangler allocates).
#include "sup/os/src/supos_tbint.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads "<length><identifier>" at *p; false when there is none.
bool sourceName(const char *&p, const char *&id, size_t &length) {
    if (*p < '1' || *p > '9') return false;
    size_t n = 0;
    while (*p >= '0' && *p <= '9')
        n = n * 10 + size_t(*p++ - '0');
    if (std::strlen(p) < n) return false;
    id = p;
    length = n;
    p += n;
    return true;
}

void append(char *out, size_t room, const char *text, size_t length) {
    const size_t used = std::strlen(out);
    if (used + 1 >= room) return;
    if (length > room - used - 1) length = room - used - 1;
    std::memcpy(out + used, text, length);
    out[used + length] = '\0';
}

} // namespace

namespace supos_tb {

namespace {

// "_ZN3foo3barEv" gives "foo::bar" and "bar"; "_ZL4funcv" "func"; anything else stays as it is.
void simplify(const char *mangled, Symbol &s) {
    s.qualified[0] = '\0';
    s.simple[0] = '\0';
    const char *p = mangled;
    bool parsed = false;
    if (p[0] == '_' && p[1] == 'Z') {
        p += 2;
        if (*p == 'L') ++p;
        const char *id;
        size_t length;
        if (*p == 'N') {
            ++p;
            while (*p == 'r' || *p == 'V' || *p == 'K')
                ++p;
            for (;;) {
                if (*p == 'L') ++p; // internal linkage
                if (p[0] == 'S' && p[1] == 't') {
                    id = "std";
                    length = 3;
                    p += 2;
                } else if (!sourceName(p, id, length)) {
                    break;
                }
                if (s.qualified[0] != '\0') append(s.qualified, sizeof s.qualified, "::", 2);
                append(s.qualified, sizeof s.qualified, id, length);
                s.simple[0] = '\0';
                append(s.simple, sizeof s.simple, id, length);
                parsed = true;
            }
        } else if (sourceName(p, id, length)) {
            append(s.qualified, sizeof s.qualified, id, length);
            append(s.simple, sizeof s.simple, id, length);
            parsed = true;
        }
    }
    if (!parsed) {
        std::snprintf(s.qualified, sizeof s.qualified, "%s", mangled);
        std::snprintf(s.simple, sizeof s.simple, "%s", mangled);
    }
}

// The function of the module file that holds the address value (relative to the load bias).
bool fromSymbolTable(const char *file, uintptr_t value, Symbol &s) {
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    void *map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size > off_t(sizeof(Elf64_Ehdr)))
        map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return false;
    const auto *bytes = static_cast<const unsigned char *>(map);
    const size_t size = size_t(st.st_size);
    const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(bytes);
    bool found = false;
    const bool elf64 = std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64;
    if (elf64 && eh->e_shoff != 0 && eh->e_shentsize == sizeof(Elf64_Shdr) &&
        eh->e_shoff + size_t(eh->e_shnum) * sizeof(Elf64_Shdr) <= size) {
        const auto *sections = reinterpret_cast<const Elf64_Shdr *>(bytes + eh->e_shoff);
        for (int i = 0; i < eh->e_shnum && !found; ++i) {
            const Elf64_Shdr &tab = sections[i];
            if (tab.sh_type != SHT_SYMTAB || tab.sh_link >= eh->e_shnum) continue;
            const Elf64_Shdr &strings = sections[tab.sh_link];
            if (tab.sh_offset + tab.sh_size > size || strings.sh_offset + strings.sh_size > size) continue;
            const auto *syms = reinterpret_cast<const Elf64_Sym *>(bytes + tab.sh_offset);
            const size_t count = tab.sh_size / sizeof(Elf64_Sym);
            for (size_t k = 0; k < count; ++k) {
                const Elf64_Sym &sym = syms[k];
                if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_size == 0) continue;
                if (value < sym.st_value || value >= sym.st_value + sym.st_size) continue;
                if (sym.st_name >= strings.sh_size) break;
                const char *name = reinterpret_cast<const char *>(bytes + strings.sh_offset + sym.st_name);
                if (std::memchr(name, '\0', strings.sh_size - sym.st_name) == nullptr) break;
                simplify(name, s);
                s.start = uintptr_t(sym.st_value);
                found = true;
                break;
            }
        }
    }
    munmap(map, size);
    return found;
}

} // namespace

bool symbolOf(uintptr_t pc, bool returnAddress, Symbol *symbol) {
    const char *module;
    uintptr_t base, bias;
    // The return address of a call that ends its function belongs to the next one: look one byte back.
    if (moduleOf(pc, &module, &base, &bias) && module[0] != '\0' &&
        fromSymbolTable(module, pc - (returnAddress ? 1 : 0) - bias, *symbol)) {
        symbol->start += bias;
        symbol->fromTable = true;
        return true;
    }
    Dl_info info;
    std::memset(&info, 0, sizeof info);
    if (dladdr(reinterpret_cast<void *>(pc), &info) == 0 || info.dli_sname == nullptr) return false;
    simplify(info.dli_sname, *symbol);
    symbol->start = uintptr_t(info.dli_saddr);
    symbol->fromTable = false;
    return true;
}

} // namespace supos_tb
