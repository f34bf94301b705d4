// Region names and directories: the per-process name table (35 texts of at most 255 characters: the region
// name, the install, region and data directories, RPC names), built by SupPR_InitNames and read by index;
// name templates (%H host, %R region, %S short name, %V level); full server names; single attributes of the
// region definition's stanza files.
// The table lives in each process's static storage, not in region memory; it is rebuilt in place by each
// SupPR_InitNames, which runs at process start before other threads read it.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Name table entries. I install directory, D data path, B regions base directory D/kova_regions, N region
// name, R region directory B/N. Entries marked (region) are empty while no usable region name exists.
enum : int32_t {
    SUPPR_NAME_REGION = 0,           // N (region)
    SUPPR_NAME_REGION_DIR = 1,       // R (region)
    SUPPR_NAME_INSTALL_DIR = 2,      // I
    SUPPR_NAME_INSTALL_BIN = 3,      // I/bin
    SUPPR_NAME_INSTALL_LIB = 4,      // I/lib
    SUPPR_NAME_INSTALL_ETC = 5,      // I/etc: code-set and conversion tables
    SUPPR_NAME_INSTALL_INCLUDE = 6,  // I/include
    SUPPR_NAME_INSTALL_DATA = 7,     // I/data
    SUPPR_NAME_INSTALL_MAPS = 8,     // I/maps
    SUPPR_NAME_REGION_BIN = 9,       // R/bin (region)
    SUPPR_NAME_REGION_MAPS = 10,     // R/maps (region)
    SUPPR_NAME_REGION_DATA = 11,     // R/data (region)
    SUPPR_NAME_REGION_CLASSES = 12,  // R/classes (region)
    SUPPR_NAME_LEVEL = 13,           // the product level "0620"
    SUPPR_NAME_REGIONS_DIR = 14,     // B
    SUPPR_NAME_REGION_DATABASE = 15, // R/database: the stanza files (region)
    SUPPR_NAME_RESERVED = 16,        // always empty
    SUPPR_NAME_INSTALL_ROM = 17,     // I/rom
    SUPPR_NAME_INSTALL_PATH = 18,    // I again
    SUPPR_NAME_INSTALL_MSG = 19,     // I/msg: message catalogues
    SUPPR_NAME_INSTALL_DEFAULT = 20, // I/DEFAULT
    SUPPR_NAME_TS_PROFILE = 21,      // "kova/profile/kova_profile"
    SUPPR_NAME_TS_NAME = 22,         // "kova/" N "/ts" (region)
    SUPPR_NAME_TRPC_NAME = 23,       // "kova/" N "/trpc" (region)
    SUPPR_NAME_PRINCIPAL = 24,       // "/.:/kova/" N (region)
    SUPPR_NAME_EMPTY = 25,           // always empty: the entity search's current directory
    SUPPR_NAME_SERVERS_DIR = 26,     // D/kova_servers
    SUPPR_NAME_SSD_DIR = 27,         // D/kova_servers/SSD
    SUPPR_NAME_LSD_DIR = 28,         // D/kova_servers/LSD
    SUPPR_NAME_GSD_DIR = 29,         // D/kova_servers/GSD
    SUPPR_NAME_SCD_DIR = 30,         // D/kova_servers/SCD
    SUPPR_NAME_CLIENTS_DIR = 31,     // D/kova_clients
    SUPPR_NAME_STANZA_LEVEL = 32,    // "ml13", the level line of every stanza file
    SUPPR_NAME_TMP_DIR = 33,         // D/kova_tmp
    SUPPR_NAME_INSTALL_CLASSES = 34, // I/classes
    SUPPR_NAME_COUNT = 35,
};

#define SUPPR_NAME_SIZE 256         // bytes of an entry, terminator included
#define SUPPR_REGION_NAME_MAX 8     // characters of a region name
#define SUPPR_TS_NAME_SIZE 17       // longest entry 22
#define SUPPR_TRPC_NAME_SIZE 19     // longest entry 23
#define SUPPR_PROFILE_NAME_SIZE 26  // longest entry 21
#define SUPPR_STANZA_VALUE_SIZE 200 // a stanza value buffer: one line of at most 199 characters

// Results of this module's calls.
enum : uint32_t {
    SUPPR_NAMES_NO_REGION = 0x1C200001u,     // no region name, or KOVAREGION names no directory under B
    SUPPR_NAMES_NO_ACCESS = 0x1C200002u,     // caller's region directory not readable and writable; stanza
                                             // file cannot be opened
    SUPPR_NAMES_BAD_NAME = 0x1C200009u,      // region name longer than 8 characters or not safe in a path
    SUPPR_NAMES_NOT_FOUND = 0x1C20000Au,     // stanza attribute not found
    SUPPR_NAMES_NO_HOST = 0x1C20000Cu,       // the host name cannot be found
    SUPPR_NAMES_OVERFLOW = 0x1C20000Fu,      // the expansion does not fit
    SUPPR_NAMES_ENV_NO_ACCESS = 0x1C200013u, // KOVAREGION's region directory not readable and writable
};

// Builds the whole name table. region: the region name, or NULL or empty to take KOVAREGION (which must then
// name a directory under B). A name may hold at most 8 characters and none of '/', '\', blanks or control
// characters, and may not begin with '.' or '-' (it becomes part of paths and object names). Returns 0,
// SUPPR_NAMES_NO_REGION, SUPPR_NAMES_BAD_NAME, SUPPR_NAMES_NO_ACCESS (caller's name) or
// SUPPR_NAMES_ENV_NO_ACCESS (KOVAREGION's). On the first three the region entries are empty and the install
// and data entries filled; on the access failures every entry is filled. An entry that would exceed 255
// characters is left empty and said so on the service log; when that hits a region entry (B too long) the
// result is SUPPR_NAMES_NO_REGION.
KOVA_EXPORT uint32_t SupPR_InitNames(const char *region);
// Entry index (0 to 34), valid for the life of the process; NULL for any other index.
KOVA_EXPORT const char *SupPR_GetNames(int32_t index);
// Fills buffer (at least 256 bytes) with the install directory (selector 0: registry InstallPath, else
// KOVAPATH made absolute, else KOVA_DEFAULT_INSTALL_DIR) or B (any other selector: registry DataPath, else
// "/var", then "/kova_regions"; empty when that exceeds 255 characters). Returns buffer, or a static empty
// text when buffer is NULL.
KOVA_EXPORT const char *SupPR_GetPath(int32_t selector, char *buffer);
// path when it names an existing directory, else NULL.
KOVA_EXPORT const char *SupPR_ReadDefault(const char *path);

// Expands templ into output (size bytes). letters: NULL for all of H, R, S, V, else the letters (any case)
// to expand. %H the host's node name up to its first '.', %R entry 0, %S shortName ("%S" when NULL), %V entry
// 13; "%%" is one '%', a final '%' stays, any other '%' pair is copied as it stands. Returns 0,
// SUPPR_NAMES_NO_HOST or SUPPR_NAMES_OVERFLOW (the result needs size characters or more). The output is
// terminated in every case where size is at least 1; on a failure it holds the parts copied before.
// A NULL templ or output abends the task (A57A).
KOVA_EXPORT uint32_t SupPR_ExpandNames(const char *templ, const char *letters, const char *shortName,
                                       uint32_t size, char *output);
// The full directory-service name of a peer gateway (kind 0) or a file server (kind 1): name itself when it
// holds the kind's prefix, else the prefix and name. The caller frees the result; NULL for another kind, a
// NULL name or no memory.
KOVA_EXPORT char *SupPR_ExpandServerName(const char *name, int32_t kind);

// The value of attribute in the region definition: directory/database/RD/RD.<regionName>/RD.auto first, then
// directory/database/RD/RD.stanza. value: at least SUPPR_STANZA_VALUE_SIZE bytes. Returns 0,
// SUPPR_NAMES_NOT_FOUND or SUPPR_NAMES_NO_ACCESS (the permanent file cannot be opened).
KOVA_EXPORT uint32_t SupPR_StanzaValue(const char *regionName, const char *directory, const char *attribute,
                                       char *value);
// The first line of file path, leading blanks skipped, that begins with the whole attribute name (followed
// by a blank, a tab or '=') gives the value: the text between its first double quote and the next single one
// ("" inside stands for a quote), or, without quotes, the text after '=' without surrounding blanks. A line
// with an opening quote but no closing one has no usable value: SUPPR_NAMES_NOT_FOUND. Lines longer than 199
// characters are read in pieces of 199. Returns 0, SUPPR_NAMES_NOT_FOUND or SUPPR_NAMES_NO_ACCESS.
KOVA_EXPORT uint32_t SupPR_SearchFile(const char *path, const char *attribute, char *value);
