// What the kernel tells a process about itself through /proc/self: one numeric field of a status-style file
// and the mapping that holds an address. Internal to sup/os; read with plain system calls into fixed
// buffers, so callers on error paths need no heap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace supos_proc {

// The number after "field:" in a file of "name: value" lines (/proc/self/status, /proc/self/io), read in
// the given base. False when the file cannot be read or has no such line.
bool readField(const char *path, const char *field, int base, uint64_t *value);
// Each of count fields from one read of the file: values[i] and found[i] for fields[i]. False when the file
// cannot be read (nothing found).
bool readFields(const char *path, const char *const *fields, size_t count, int base, uint64_t *values,
                bool *found);
// The same from /proc/self/io in base 10, through a descriptor the process keeps open (a monitored task reads
// it at every record): a read costs one system call, no open and close of the file.
bool readOwnIOFields(const char *const *fields, size_t count, uint64_t *values, bool *found);

// The mapping of /proc/self/maps that holds address: its start and end. False when none holds it or the
// maps cannot be read.
bool mappingOf(uintptr_t address, uintptr_t *start, uintptr_t *end);

// Whether /proc/<id>/stat says thread or process id has ended (a zombie, or dead). Anything unreadable
// counts as not ended.
bool hasEnded(uint32_t id);

} // namespace supos_proc
