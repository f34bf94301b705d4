// Registry access: where the installation lies, where its data lives and the entries of its servers. On Linux
// the registry is one text file, /etc/kova/registry or the file that KOVA_REGISTRY names:
//
//   [SOFTWARE\Xelm\Morvek-KOVA\CurrentVersion\]
//   InstallPath=/opt/kova
//   DataPath=/var
//   [SOFTWARE\Xelm\Morvek-KOVA\CurrentVersion\KOVARegions\kova.R1]
//   UserId=kova
//
// A section names a key by its path below HKEY_LOCAL_MACHINE; key paths and value names compare without case,
// and trailing backslashes of a key path do not count. A key exists when its section or a section below it
// does. Name=Value lines: blanks around the name are dropped, the value is everything after the first '=' up
// to the end of the line (a CR before the line end is dropped), with the escapes "\\" (backslash), "\n" (line
// feed) and "\r" (carriage return); any other backslash stands for itself, so hand-written Linux values need
// no escapes. Lines starting with '#' or ';' and blank lines are comments and survive rewrites.
// Reads take a shared flock on the file; writes take an exclusive flock, write a temporary file beside it and
// rename it into place, creating the directory (0755) and the file when missing. A new file gets mode 0644:
// it holds paths and user names, no secrets, and every region process and administration tool, whatever its
// user, must read it; an existing file keeps its mode.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The product key and the toolkit's key.
#define SUPOS_REG_PRODUCT_KEY "SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\"
#define SUPOS_REG_OMBRIX_KEY "SOFTWARE\\Xelm\\Morvek-Ombrix\\CurrentVersion\\"

// A value read holds at most this many bytes with its terminator; a longer value counts as unreadable.
#define SUPOS_REG_VALUE_SIZE 255

// Results of the server-entry operations and of the general query.
enum : uint32_t {
    SUPOS_REG_ENTRY_FAILED = 0x1D20000Eu, // a registry operation on a server entry failed
    SUPOS_REG_KEY_FAILED = 0x1D200064u,   // the key of a general query cannot be opened
    SUPOS_REG_VALUE_FAILED = 0x1D200065u, // its value cannot be read
    SUPOS_REG_BAD_KIND = 1u,              // a server kind of 4 or more
};

// Server kinds, each with its kind key below the product key.
enum : uint32_t {
    SUPOS_SERVER_REGION = 0,  // "KOVARegions\", entries named "kova." + region name
    SUPOS_SERVER_FILE = 1,    // "JorvServers\"
    SUPOS_SERVER_GATEWAY = 2, // "WexaGateways\"
    SUPOS_SERVER_LOG = 3,     // "LOGServers\"
    SUPOS_SERVER_KINDS = 4,
};

// One server entry, in process memory. For reads each buffer holds at least SUPOS_REG_VALUE_SIZE bytes; for
// writes they hold terminated texts. Name is the last component of the entry's key: it may not hold a
// backslash, ']' or a control character.
struct SupOS_ServerEntry {
    uint32_t Kind;
    const char *Name;
    char *ExecutablePath;
    char *Arguments;
    char *UserId;
    char *GroupId;
    char *StdOut;
    char *StdErr;
};

// Reads value valueName of the product key into buffer (at least SUPOS_REG_VALUE_SIZE bytes). A missing file,
// key or value, an empty value or one too long for the buffer reads as the empty text, with one warning line
// per value name and process, so that the callers' defaults apply. Returns 1.
KOVA_EXPORT int32_t SupOS_GetRegistry(const char *valueName, char *buffer);
// SupOS_GetRegistry whose warning names what applies instead (fallback, for example "KOVAPATH (/opt/x)").
// Inside the library.
int32_t SupOS_GetRegistryOr(const char *valueName, char *buffer, const char *fallback);
// Forgets which value names were warned about, so the next read of each warns again (for tests).
void SupOS_RegistryForgetWarnings();
// Writes the whole of value as value valueName of the product key, creating file and key when missing.
// A value name may not be empty, hold '=' or a control character, begin or end with a blank, or begin with
// '[', '#' or ';'. Returns 1 on success, 0 otherwise (bad name, NULL value, file not writable).
KOVA_EXPORT int32_t SupOS_SetRegistry(const char *valueName, const char *value);
// The toolkit key's PathName, or the empty text. The text lives in a static buffer that the next call
// overwrites.
KOVA_EXPORT const char *SupOS_RegGetOmbrixPath(void);
// Creates (or opens) the entry's key and writes its six values; all six are attempted even after a failure.
// Returns 0, SUPOS_REG_ENTRY_FAILED or SUPOS_REG_BAD_KIND.
KOVA_EXPORT uint32_t SupOS_RegCreateServerEntry(const SupOS_ServerEntry *entry);
// Deletes the entry's key (Kind and Name only); a missing key, or one with keys below it, fails.
// Returns 0, SUPOS_REG_ENTRY_FAILED or SUPOS_REG_BAD_KIND.
KOVA_EXPORT uint32_t SupOS_RegDestroyServerEntry(const SupOS_ServerEntry *entry);
// Reads the six values of the entry's key into its buffers; a value that cannot be read leaves its buffer
// empty and makes the result SUPOS_REG_ENTRY_FAILED, the others are still read. Returns 0,
// SUPOS_REG_ENTRY_FAILED or SUPOS_REG_BAD_KIND.
KOVA_EXPORT uint32_t SupOS_RegGetServerEntry(SupOS_ServerEntry *entry);
// Reads UserId and GroupId of the product key into the entry's buffers (the other fields are not used).
// Returns 0 or SUPOS_REG_ENTRY_FAILED.
KOVA_EXPORT uint32_t SupOS_RegGetDefaultEntry(SupOS_ServerEntry *entry);
// keyPath relative to HKEY_LOCAL_MACHINE. valueName NULL only tests that the key exists. Otherwise the value
// is read into buffer: *size is the buffer's size on entry and the value's size with its terminator on
// return; a buffer too small leaves it empty (when it has room for that), sets *size to the size needed and
// fails. Returns 0, SUPOS_REG_KEY_FAILED or SUPOS_REG_VALUE_FAILED.
KOVA_EXPORT uint32_t SupOS_RegQueryKey(const char *keyPath, const char *valueName, char *buffer,
                                       uint32_t *size);
