// Conversion template files from a table: the table's text form read, and the file written in the format
// the loader reads (pin/cv/pincv.h). Header-only, for the kovacnv tool and the tests.
//
// The table, one directive per line ("#" starts a comment, names and words separated by blanks):
//   resource FD|TDD|TSD|TD|PD NAME    the definition (name up to 8 characters)
//   local CODEPAGE                    the code page of the data in this region (a short code or code set)
//   remote CODEPAGE                   the requester's code page when the partner's cannot be used
//   user yes|no                       whether KJWUCNV runs before the selections
//   select data                       data, unconditional
//   select chars OFFSET LENGTH TEXT   data whose LENGTH bytes at OFFSET are TEXT (local code page)
//   select bytes OFFSET LENGTH HEX    data whose LENGTH bytes at OFFSET are the hexadecimal bytes HEX
//   select key                        the key
//   field char|dbcs|none|half|full OFFSET LENGTH    a field of the selection above it
#pragma once

#include "pin/cv/pincv.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace pincvtool {

struct Field {
    uint32_t type = 0;
    uint16_t offset = 0, length = 0;
};
struct Select {
    uint32_t kind = 0;
    uint16_t offset = 0, length = 0;
    std::string value; // the compared bytes of kinds 1 and 2
    std::vector<Field> fields;
};
struct Table {
    int32_t type = 0;
    std::string name, local, remote;
    uint32_t user = 0;
    std::vector<Select> selects;
    uint32_t base = 0x00100000u; // the image's address space
};
// Where build put each structure in the image (offsets), for tests that damage one.
struct Layout {
    uint32_t root = 0;
    std::vector<uint32_t> selects, fields;
};

inline int32_t typeOf(const std::string &word) {
    static const char *names[] = {"FD", "TDD", "TSD", "TD", "", "PD"};
    for (int32_t i = 0; i < 6; ++i)
        if (word == names[i] && names[i][0] != '\0') return i;
    return -1;
}

// The table's text into t: true, or false with error naming the line.
inline bool parse(const std::string &text, Table &t, std::string &error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string &what) {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    auto num = [](const std::string &w, uint16_t &out) {
        char *end = nullptr;
        const unsigned long v = std::strtoul(w.c_str(), &end, 0);
        if (w.empty() || *end != '\0' || v > 0xFFFF) return false;
        out = uint16_t(v);
        return true;
    };
    bool named = false;
    while (std::getline(in, line)) {
        ++number;
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string op;
        if (!(words >> op)) continue;
        std::vector<std::string> a;
        for (std::string w; words >> w;)
            a.push_back(w);
        if (op == "resource") {
            if (a.size() != 2 || typeOf(a[0]) < 0 || a[1].size() > 8)
                return fail("resource FD|TDD|TSD|TD|PD NAME");
            t.type = typeOf(a[0]);
            t.name = a[1];
            named = true;
        } else if (op == "local" || op == "remote") {
            if (a.size() != 1 || a[0].size() > 79) return fail(op + " CODEPAGE");
            (op == "local" ? t.local : t.remote) = a[0];
        } else if (op == "user") {
            if (a.size() != 1 || (a[0] != "yes" && a[0] != "no")) return fail("user yes|no");
            t.user = a[0] == "yes";
        } else if (op == "select") {
            Select s;
            if (a.size() == 1 && (a[0] == "data" || a[0] == "key")) {
                s.kind = a[0] == "data" ? PINCV_SELECT_ALWAYS : PINCV_SELECT_KEY;
            } else if (a.size() == 4 && (a[0] == "chars" || a[0] == "bytes") && num(a[1], s.offset) &&
                       num(a[2], s.length)) {
                s.kind = a[0] == "chars" ? PINCV_SELECT_CHARACTERS : PINCV_SELECT_BYTES;
                if (s.kind == PINCV_SELECT_CHARACTERS) {
                    s.value = a[3];
                } else {
                    if (a[3].size() % 2 != 0) return fail("an even number of hexadecimal digits");
                    for (size_t i = 0; i < a[3].size(); i += 2)
                        s.value += char(std::stoi(a[3].substr(i, 2), nullptr, 16));
                }
                if (s.value.size() != s.length) return fail("the value is not LENGTH bytes long");
            } else {
                return fail("select data|key, or select chars|bytes OFFSET LENGTH VALUE");
            }
            t.selects.push_back(s);
        } else if (op == "field") {
            static const char *types[] = {"char", "dbcs", "none", "", "half", "full"};
            Field f;
            f.type = 99;
            for (uint32_t i = 0; i < 6; ++i)
                if (a.size() == 3 && a[0] == types[i] && types[i][0] != '\0') f.type = i;
            if (f.type == 99 || !num(a[1], f.offset) || !num(a[2], f.length))
                return fail("field char|dbcs|none|half|full OFFSET LENGTH");
            if (t.selects.empty()) return fail("a field before any select");
            t.selects.back().fields.push_back(f);
        } else {
            return fail("unknown directive " + op);
        }
    }
    if (!named) return fail("no resource line");
    return true;
}

// The file of t: header, root, each selection followed by its fields, then the strings.
inline std::vector<uint8_t> build(const Table &t, Layout *layout = nullptr) {
    uint32_t size = sizeof(KOVA_FSCV_ConvInitial);
    for (const Select &s : t.selects)
        size += sizeof(KOVA_FSCV_ConvSelect) + uint32_t(s.fields.size() * sizeof(KOVA_FSCV_ConvField));
    const uint32_t strings = size;
    size += uint32_t(t.local.size() + 1 + t.remote.size() + 1);
    for (const Select &s : t.selects)
        size += uint32_t(s.value.size());
    std::vector<uint8_t> file(sizeof(PinCV_FileHeader) + size, 0);
    uint8_t *image = file.data() + sizeof(PinCV_FileHeader);
    auto addr = [&](uint32_t off) { return t.base + off; };
    PinCV_FileHeader h{};
    h.ResourceType = uint32_t(t.type);
    std::memset(h.ResourceName, ' ', 8);
    std::memcpy(h.ResourceName, t.name.data(), std::min<size_t>(t.name.size(), 8));
    h.ImageBase = t.base;
    h.Root = addr(0);
    h.ImageSize = size;
    std::memcpy(file.data(), &h, sizeof h);
    uint32_t str = strings;
    auto put = [&](const std::string &s, bool nul) {
        std::memcpy(image + str, s.data(), s.size());
        const uint32_t at = str;
        str += uint32_t(s.size() + (nul ? 1 : 0));
        return addr(at);
    };
    KOVA_FSCV_ConvInitial root{};
    std::memcpy(root.Signature, PINCV_SIG_INITIAL, 8);
    root.UserConversion = t.user;
    root.LocalCodePage = put(t.local, true);
    root.RemoteCodePage = put(t.remote, true);
    uint32_t at = sizeof root;
    root.FirstSelect = t.selects.empty() ? 0 : addr(at);
    std::memcpy(image, &root, sizeof root);
    if (layout != nullptr) *layout = Layout{};
    for (size_t i = 0; i < t.selects.size(); ++i) {
        const Select &s = t.selects[i];
        const uint32_t self = at;
        at += sizeof(KOVA_FSCV_ConvSelect);
        KOVA_FSCV_ConvSelect sel{};
        std::memcpy(sel.Signature, PINCV_SIG_SELECT, 8);
        sel.Kind = s.kind;
        sel.Offset = s.offset;
        sel.Length = s.length;
        sel.Value = s.value.empty() ? 0 : put(s.value, false);
        sel.FirstField = s.fields.empty() ? 0 : addr(at);
        if (layout != nullptr) layout->selects.push_back(self);
        for (size_t j = 0; j < s.fields.size(); ++j) {
            KOVA_FSCV_ConvField f{};
            std::memcpy(f.Signature, PINCV_SIG_FIELD, 8);
            f.Offset = s.fields[j].offset;
            f.Type = s.fields[j].type;
            f.Length = s.fields[j].length;
            f.Next = j + 1 < s.fields.size() ? addr(at + sizeof f) : 0;
            if (layout != nullptr) layout->fields.push_back(at);
            std::memcpy(image + at, &f, sizeof f);
            at += sizeof f;
        }
        sel.Next = i + 1 < t.selects.size() ? addr(at) : 0;
        std::memcpy(image + self, &sel, sizeof sel);
    }
    return file;
}

} // namespace pincvtool
