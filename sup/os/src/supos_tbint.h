// Inside the traceback writer: the line writer every part of a traceback goes through, and the pieces
// (exception description, register block, memory dump, stack walk) the writer and the stash share. All of it
// may run in a signal handler: no allocation, output by write(2), memory read only after a probe.
#pragma once

#include "sup/os/supos_traceback.h"

#include <cstddef>
#include <cstdint>

namespace supos_tb {

// Formats each line through a 1,024-byte buffer (longer text is cut) and writes it whole to fd; fd -1
// writes nothing.
struct Out {
    int fd = -1;
    void line(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    void text(const char *s) const;
};

// Copies n bytes at address into copy when all of them are readable, without touching them (a fault in a
// handler would be fatal). True when copied.
bool readMemory(uintptr_t address, void *copy, size_t n);

// The dump of the bytes from start to end (exclusive), lines of 32, offsets shown from mark.
void memoryDump(const Out &out, uintptr_t start, uintptr_t end, uintptr_t mark);
// The x86-64 registers of context (a ucontext_t) and the 96 bytes around each.
void registerBlock(const Out &out, const void *context);

// The module holding address strictly inside it: its file name, base and load bias (what its symbol values
// are relative to; may be null); false for none.
bool moduleOf(uintptr_t address, const char **name, uintptr_t *base, uintptr_t *bias = nullptr);

// The function holding pc (a return address: the call before it, which may end the function): its name
// qualified ("ns::name") and its own name alone, its start, and whether it came from the module's full symbol
// table (else from the exported symbols). False when none is known.
struct Symbol {
    char qualified[512];
    char simple[64];
    uintptr_t start;
    bool fromTable;
};
bool symbolOf(uintptr_t pc, bool returnAddress, Symbol *symbol);
// Keeps the path of the program, which the module list names with an empty text.
void rememberProgramPath();
// Whether SupOS_LoadSymbolEngine has run (the walker and the module list are then usable).
bool symbolEngineLoaded();
// The description of the exception (at most two lines) and its code.
void describe(const SupOS_ExceptionPointers *ep, char *description, size_t room, uint32_t *code);

// Walks the calling thread's stack into the stash and, with out, into the file. With context (a ucontext_t)
// the walk starts at its program counter; without, at the frame whose return address is caller (the frames
// of the walk itself are left out).
void stackWalk(const Out *out, const void *context, uintptr_t caller);

} // namespace supos_tb
