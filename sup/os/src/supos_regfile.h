// The registry file behind supos_registry.h: its lines, lookups by key path and value name, and rewrites.
// Lines are kept as read, so a rewrite changes only what the edit touches (comments stay). Internal to
// sup/os.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace supos_reg {

struct Line {
    enum Kind { Other, Section, Value } kind = Other;
    std::string text; // the line as it stands in the file, without its line end
    std::string key; // Section: its key path; Value: the key path of its section ("" before any). Normalised.
    std::string name;  // Value: the value name, lower case
    std::string value; // Value: the value, escapes decoded
};

struct File {
    std::string path;
    bool readable = false; // false: the file is missing or cannot be read (error holds errno)
    int error = 0;
    std::vector<Line> lines;
};

// The registry file in use: KOVA_REGISTRY when set and not empty, else /etc/kova/registry.
std::string path();
// A key path compared: lower case, blanks around it and trailing backslashes dropped.
std::string normKey(std::string_view key);

// Reads and parses the file under a shared lock.
File load();
// True when the key's section or a section below it exists.
bool keyExists(const File &file, std::string_view normalisedKey);
// The first value of that name in a section of that key, or null.
const std::string *findValue(const File &file, std::string_view normalisedKey, std::string_view name);

// Value names that a file line can carry back unchanged.
bool validValueName(std::string_view name);

// Edits of a file's lines. setValue replaces the first line of the value or adds one at the end of the key's
// first section, adding the section (named keyPath as given) when missing.
void setValue(std::vector<Line> &lines, std::string_view keyPath, std::string_view name,
              std::string_view value);
void ensureKey(std::vector<Line> &lines, std::string_view keyPath);
// Removes every section of the key; false (nothing changed) when it has none or a key below it exists.
bool deleteKey(std::vector<Line> &lines, std::string_view keyPath);

// Runs edit on the file's lines under an exclusive lock and puts the result in place by a rename; the file
// and its directory are made when missing. Returns false when the file cannot be locked, read or replaced, or
// when edit returns false (the file is then left unchanged).
bool modify(const std::function<bool(std::vector<Line> &)> &edit);

} // namespace supos_reg
