// Inside the stanza layer: message ids, the stream helpers that keep the process's lock table right, and
// the durability steps of an edit.
#pragma once

#include "reg/dc/regdc_stanza.h"
#include "reg/dc/src/regdc_conv_int.h"

#include <cstdint>
#include <cstdio>

namespace regdc {

enum : uint32_t {
    // reading
    MSG_SEEK_FAILED = 0x08841131u,    // QMV034076E errno
    MSG_TELL_FAILED = 0x08846145u,    // QMV034081E errno
    MSG_FAULTY_STANZA = 0x08822099u,  // QMV034038E class, key, file, line
    MSG_DEFAULT_STANZA = 0x08854189u, // QMV034098E class
    MSG_LEVEL_MISMATCH = 0x088611BDu, // QMV034111E class
    // files
    MSG_NO_PATH = 0x08816065u,            // QMV034025E path
    MSG_PERM_NO_ACCESS = 0x08812051u,     // QMV034020E class
    MSG_AUTO_NO_ACCESS = 0x08811049u,     // QMV034018E class
    MSG_PERM_MISSING = 0x088661D5u,       // QMV034117E class
    MSG_AUTO_MISSING = 0x088651D1u,       // QMV034116E class
    MSG_UNSAFE_FILE = 0x088671D9u,        // QMV034118E path
    MSG_OPEN_FAILED = 0x08817069u,        // QMV034026E path, errno
    MSG_SHARED_LOCK = 0x0883D11Du,        // QMV034071E path, errno
    MSG_EXCLUSIVE_LOCK = 0x0881B079u,     // QMV034030E path, errno
    MSG_RECOVER_FAILED = 0x0881806Du,     // QMV034027E path
    MSG_CLOSE_FAILED = 0x0881A075u,       // QMV034029E path, errno
    MSG_PERM_EMPTY = 0x0884D165u,         // QMV034089E path
    MSG_TEMP_REMOVE = 0x08819071u,        // QMV034028E path, result
    MSG_FLUSH_FAILED = 0x0883F129u,       // QMV034074E path, errno
    MSG_RENAME_FAILED = 0x0884413Du,      // QMV034079E temp, backup, errno
    MSG_CLOSE_READ = 0x0883E125u,         // QMV034073E errno
    MSG_COPY_SEEK_TO = 0x0884012Du,       // QMV034075E result
    MSG_COPY_WRITE = 0x08842135u,         // QMV034077E errno
    MSG_TRUNCATE = 0x08821091u,           // QMV034036E file, errno
    MSG_REMOVE = 0x08836101u,             // QMV034064E file, errno
    MSG_SET_ACCESS = 0x0881405Du,         // QMV034023E path, errno
    MSG_PATH_TOO_LONG = 0x08847149u,      // QMV034082E class
    MSG_AUTO_PATH_TOO_LONG = 0x08845141u, // QMV034080E class
    MSG_AUTO_CREATE = 0x0885919Du,        // QMV034103E path, errno
    // definitions
    MSG_DUPLICATE = 0x0880D036u,        // QMV034013W key, class
    MSG_NOT_FOUND = 0x0884C15Eu,        // QMV034087W key, class
    MSG_DELETE_PERMANENT = 0x0880F042u, // QMV034016W class, key
    MSG_AMEND_PERMANENT = 0x0880E03Eu,  // QMV034015W class, key
    MSG_AMEND_CONVERT = 0x0880A029u,    // QMV034010E class, key
    MSG_AMEND_COUNTER = 0x0884814Du,    // QMV034083E class, key, stored, caller's
    MSG_WRITE_FAILED = 0x0880B02Du,     // QMV034011E class, key, errno
    MSG_AUTO_REBUILD = 0x0881D081u,     // QMV034032E class
};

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
