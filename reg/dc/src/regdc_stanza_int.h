// Inside the stanza layer: message ids, the stream helpers that keep the process's lock table right, and
// the durability steps of an edit.
#pragma once

#include "reg/dc/regdc_stanza.h"
#include "reg/dc/src/regdc_conv_int.h"

#include <cstdint>
#include <cstdio>

namespace regdc {

// Lines are read in pieces of at most 4095 characters.
constexpr int kLineSize = 4096;

// Drops the stream's lock (the lock table is kept by descriptor) and closes it; 0 or the close's errno.
int closeStream(FILE *stream);
// Takes a lock of SUPOS_LOCK_* on the stream; true when held.
bool lockStream(FILE *stream, int32_t mode);
// Opens an existing file of the region's user as a stream (no symbolic link followed); null with errno.
FILE *openExisting(const char *path, const char *mode);
// Writes the stream's buffers and the file's data to disk; false with errno.
bool syncStream(FILE *stream);
// Makes the directory entry changes of path's directory durable.
void syncParent(const char *path);
// White-space-only line.
bool isBlankLine(const char *line);

} // namespace regdc
