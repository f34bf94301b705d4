// Stanza file reading: finding a stanza by key or from an offset and converting it, enumerating a file for
// the start-up install, and the level check of a permanent file. Offsets are byte offsets in the file; a
// line is read in pieces of at most 4095 characters, and a CR before its LF is not part of it.
#include "reg/dc/regdc.h"
#include "reg/dc/src/regdc_stanza_int.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>

using namespace regdc;

namespace {

// Reads the next piece of a line; false at the end of the file.
bool readLine(FILE *f, char *line) {
    if (std::fgets(line, kLineSize, f) == nullptr) return false;
    size_t n = std::strlen(line);
    if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') {
        line[n - 2] = '\n';
        line[n - 1] = '\0';
    }
    return true;
}

bool isComment(const char *line) {
    while (*line != '\0' && std::strchr(" \t\n\r\v\f", *line) != nullptr)
        ++line;
    return *line == '#';
}

bool tell(FILE *f, long *pos) {
    *pos = std::ftell(f);
    if (*pos >= 0) return true;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV034081E, 400, errno);
    return false;
}

// The file's line number (from 1) of the line at offset at; the position of f is kept.
int lineAt(FILE *f, long at) {
    const long here = std::ftell(f);
    int line = 1;
    if (here < 0 || std::fseek(f, 0, SEEK_SET) != 0) return 0;
    for (long i = 0; i < at; ++i) {
        const int c = std::getc(f);
        if (c == EOF) break;
        if (c == '\n') ++line;
    }
    std::fseek(f, here, SEEK_SET);
    return line;
}

// The path f was opened by, or "" (an operator is told which file to mend).
void pathOf(FILE *f, char *path, size_t size) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(f));
    const ssize_t n = readlink(link, path, size - 1);
    path[n > 0 ? n : 0] = '\0';
}

} // namespace

KOVA_EXPORT int32_t RegDC_IsTheKey(const char *String, const char *Key, uint32_t Mode, char *NormalisedKey) {
    REGDC_CHECK(String != nullptr && Key != nullptr && NormalisedKey != nullptr, 401,
                "NULL input pointer - String or Key");
    const char *p = String;
    while (*p != '\0' && std::strchr(" \t\n\r\v\f", *p) != nullptr)
        ++p;
    std::memset(NormalisedKey, 0, REGDC_KEY_MAX + 1);
    int n = 0;
    while (n < REGDC_KEY_MAX && *p != ':' && *p != '\0')
        NormalisedKey[n++] = *p++;
    while (*p != '\0' && std::strchr(" \t\n\r\v\f", *p) != nullptr)
        ++p;
    if (*p != ':') return 0;
    if (Mode == REGDC_PERMMODE_SEEK) return 1;
    return std::strcmp(NormalisedKey, Key) == 0 ? 1 : 0;
}

KOVA_EXPORT uint32_t RegDC_ReadPerm(FILE *Handle, uint32_t Class, ConvTab *Table, uint32_t Mode, char *Key,
                                    uint32_t *StanzaStart, void *IEntry, uint32_t *EntryLng) {
    REGDC_CHECK(Mode == REGDC_PERMMODE_KEY || Mode == REGDC_PERMMODE_SEEK, 410, "Unknown Perm-mode: %d",
                int(Mode));
    REGDC_CHECK(Class < REGDC_CLASS_MAX, 411, "Unknown class: %d", int(Class));
    REGDC_CHECK(Handle != nullptr, 412, "No file to read from");
    REGDC_CHECK(Key != nullptr, 413, "No stanza key");
    REGDC_CHECK(Mode == REGDC_PERMMODE_KEY || StanzaStart != nullptr, 414, "No stanza position to seek to");
    REGDC_CHECK(Mode == REGDC_PERMMODE_KEY || Key[0] == '\0', 415, "Require zero-len key in seek mode");
    REGDC_CHECK(Mode == REGDC_PERMMODE_SEEK || std::strlen(Key) <= REGDC_KEY_MAX, 416,
                "Stanza key too big for key mode");
    REGDC_CHECK(IEntry == nullptr || Table != nullptr, 417, "Invalid input - NULL pointer(s)");
    long from = Mode == REGDC_PERMMODE_KEY ? 0 : long(*StanzaStart);
    if (std::fseek(Handle, from, SEEK_SET) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034076E, 418, errno);
        return REGDC_EFILE;
    }
    char line[kLineSize];
    char found[REGDC_KEY_MAX + 1];
    long start = -1, candidate = -1, pos, keyAt = -1;
    bool afterBlank = false;
    while (start < 0) {
        if (!tell(Handle, &pos)) return REGDC_EFILE;
        if (!readLine(Handle, line)) break;
        if (isBlankLine(line)) {
            if (!tell(Handle, &candidate)) return REGDC_EFILE;
            afterBlank = true;
            continue;
        }
        if (isComment(line)) continue;
        if (RegDC_IsTheKey(line, Key, Mode, found)) {
            start = afterBlank ? candidate : pos;
            keyAt = pos;
        }
        afterBlank = false;
    }
    if (start < 0)
        return Mode == REGDC_PERMMODE_KEY && Key[0] == '\0' ? REGDC_ENO_DEFAULT : REGDC_WSTANZA_FAILED;

    ConvGuard guard(Table);
    uint32_t result = 0;
    long refused = -1; // the offset of the first line refused
    if (IEntry != nullptr) RegDC_ConvInit(Class, Table, RegDC_ClassEntrySize(Class), IEntry);
    if (StanzaStart != nullptr) *StanzaStart = uint32_t(start);
    if (Mode == REGDC_PERMMODE_SEEK) {
        if ((Class == REGDC_CLASS_SS || Class == REGDC_CLASS_GS) && found[2] == ';') found[2] = ':';
        char checked[REGDC_KEY_MAX + 1];
        if (RegDC_ValidKey(Class, 0, 0, found, checked) != 0) result = REGDC_EFAULTY_STANZA;
        refused = keyAt;
        std::memcpy(Key, found, REGDC_KEY_MAX + 1);
    }
    if (result == 0) refused = -1;
    long end = -1;
    while (end < 0) {
        if (!tell(Handle, &pos)) return REGDC_EFILE;
        if (!readLine(Handle, line)) break;
        if (isBlankLine(line)) {
            if (!tell(Handle, &end)) return REGDC_EFILE;
            break;
        }
        if (isComment(line)) continue;
        if (IEntry != nullptr && RegDC_EEntryToIEntry(line, Table, IEntry, Class) != 0) {
            result = REGDC_EFAULTY_STANZA;
            if (refused < 0) refused = pos;
        }
    }
    if (end < 0 && !tell(Handle, &end)) return REGDC_EFILE;
    if (EntryLng != nullptr) *EntryLng = uint32_t(end - start);
    if (result == REGDC_EFAULTY_STANZA) {
        char path[4096];
        pathOf(Handle, path, sizeof path);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034038E, 419, RegDC_ClassFileName(Class), Key, path,
                  lineAt(Handle, refused));
    }
    return result;
}

KOVA_EXPORT uint32_t RegDC_EnumStanza(uint32_t StanzaType, uint32_t Class, void *IEntry, void *SelectCriteria,
                                      ConvTab *Table, RegDC_SelectFunc SelectFunc) {
    REGDC_CHECK(IEntry != nullptr && Table != nullptr && SelectCriteria != nullptr && SelectFunc != nullptr &&
                    Class < REGDC_CLASS_MAX,
                420, "Invlaid input - NULL pointer(s)");
    FILE *f = nullptr;
    if (RegDC_OpenRead(StanzaType, Class, &f) != 0) return REGDC_EFILE;
    const char *file = RegDC_ClassFileName(Class);
    bool error = false, stopped = false, defaultInvalid = false;
    int defaults = 0;
    uint32_t last = 0;
    uint32_t offset = 0;
    for (;;) {
        char key[REGDC_KEY_MAX + 1] = {0};
        int32_t invalid = 0;
        uint32_t start = offset, length = 0;
        // The flags of the table stay this stanza's until the select function is done with it.
        ConvGuard guard(Table);
        uint32_t rc = RegDC_ReadPerm(f, Class, Table, REGDC_PERMMODE_SEEK, key, &start, IEntry, &length);
        const bool atEnd = std::feof(f) != 0;
        if (rc == REGDC_EFILE) {
            RegDC_CloseRead(StanzaType, f);
            return REGDC_EFILE;
        }
        if (rc == REGDC_WSTANZA_FAILED) break;
        if (rc == REGDC_EFAULTY_STANZA) {
            error = true;
            invalid = 1;
        }
        if (key[0] == '\0') {
            if (rc == 0) {
                ++defaults;
                if (defaults == 1 && RegDC_CheckMand(Table, Class, key) != 0) {
                    defaultInvalid = true;
                    error = true;
                }
            } else {
                defaultInvalid = true;
            }
        } else {
            if (rc == 0 && RegDC_CheckMand(Table, Class, key) != 0) {
                error = true;
                invalid = 1;
            }
            // The header keeps 16 bits; a longer stanza goes on from its true length unless the select
            // function moved it.
            uint16_t stored = uint16_t(length > UINT16_MAX ? UINT16_MAX : length);
            *RegDC_EntryStanzaLength(IEntry) = stored;
            last = SelectFunc(key, IEntry, SelectCriteria, invalid);
            if (last == REGDC_SELECT_STOP) {
                stopped = true;
                break;
            }
            if (last == REGDC_ESELECT_FAILED) {
                error = true;
                break;
            }
            uint16_t back = *RegDC_EntryStanzaLength(IEntry);
            if (back != stored) length = back;
        }
        if (atEnd || length == 0) break;
        // The next read begins on the line end of the blank line that closed this stanza.
        offset = start + length - 1;
    }
    if (defaults != 1 || defaultInvalid) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034098E, 421, file);
        error = true;
    }
    if (RegDC_CloseRead(StanzaType, f) != 0) error = true;
    if (error) return REGDC_EFILE;
    if (stopped) return REGDC_SELECT_STOP;
    return last;
}

KOVA_EXPORT uint32_t RegDC_EnumPerm(uint32_t Class, void *IEntry, void *SelectCriteria, ConvTab *Table,
                                    RegDC_SelectFunc SelectFunc) {
    return RegDC_EnumStanza(REGDC_STANZATYPE_PERM, Class, IEntry, SelectCriteria, Table, SelectFunc);
}

KOVA_EXPORT uint32_t RegDC_EnumAuto(uint32_t Class, void *IEntry, void *SelectCriteria, ConvTab *Table,
                                    RegDC_SelectFunc SelectFunc) {
    return RegDC_EnumStanza(REGDC_STANZATYPE_AUTO, Class, IEntry, SelectCriteria, Table, SelectFunc);
}

KOVA_EXPORT uint32_t RegDC_CheckStanzaLevel(uint32_t Class, char *Level) {
    FILE *f = nullptr;
    uint32_t rc = RegDC_OpenRead(REGDC_STANZATYPE_PERM, Class, &f);
    if (rc != 0) return rc;
    char line[kLineSize];
    bool scanning = true, searching = true, found = false;
    while (searching && readLine(f, line)) {
        if (isBlankLine(line)) continue; // keeps the kind of the line before it
        const char *first = line;
        while (*first != '\0' && std::strchr(" \t\n\r\v\f", *first) != nullptr)
            ++first;
        char kind = *first;
        if (scanning) {
            const char *hit = std::strpbrk(line, "#*:=");
            kind = hit != nullptr ? *hit : 'o';
            if (hit != nullptr) scanning = false;
        }
        if (kind != ':') continue;
        if (*first != ':') {
            searching = false; // past: no later line can hold the level
            break;
        }
        found = true;
        searching = false;
        std::string_view rest(first + 1);
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r'))
            rest.remove_suffix(1);
        const char *installed = SupPR_GetNames(SUPPR_NAME_STANZA_LEVEL);
        if (Level != nullptr) {
            size_t n = rest.size() < REGDC_PATH_SIZE - 1 ? rest.size() : REGDC_PATH_SIZE - 1;
            std::memcpy(Level, rest.data(), n);
            Level[n] = '\0';
            rc = 0;
        } else if (installed == nullptr || rest != installed) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034111E, 430, RegDC_ClassShortName(Class));
            rc = REGDC_EBAD_LEVEL;
        }
    }
    if (!found) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034098E, 431, RegDC_ClassShortName(Class));
        rc = REGDC_ENO_LEVEL;
    }
    if (RegDC_CloseRead(REGDC_STANZATYPE_PERM, f) != 0) rc = REGDC_ELEVEL_CLOSE;
    return rc;
}
