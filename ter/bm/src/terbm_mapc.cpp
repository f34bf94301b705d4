// The map compiler: reads the map-set source line by line (a keyword, an optional name, key=value options),
// builds the maps and fields, checks them (names, sizes, fields inside their map and not overlapping,
// initial data that fits) and lays out the image: header, then per map its record, its field array and its
// initial-data area, every pointer as the offset from the image's start (build address 0).
#include "ter/bm/terbm_mapc.h"
#include "ter/bm/terbm_map.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr size_t MAX_FIELDS = 4096;     // more than a 132 x 43 screen can hold
constexpr size_t MAX_IMAGE = 16u << 20; // far beyond any real map set

struct Token {
    std::string key, value; // value empty without "="
    bool hasValue = false;
    uint32_t column = 0, valueColumn = 0;
};

struct Field {
    std::string name;
    uint32_t line = 0, column = 0, length = 0;
    uint8_t attribute = 0;
    uint8_t ext[6] = {}; // field defaults: validation, highlight, colour, PS, outline, SO/SI
    std::string initial;
    uint32_t just = 0, group = 0, mixedCase = 0;
    uint32_t srcLine = 0, srcColumn = 0;
};

struct Map {
    std::string name;
    uint32_t lines = 0, columns = 0, line = 1, column = 1, printer = 0, bottom = 0;
    uint8_t wcc = 0;
    std::vector<int> ext; // ExtOffset kinds carried, in entry order
    std::vector<Field> fields;
    uint32_t srcLine = 0;
};

struct Fault {
    uint32_t line, column;
    std::string text;
};

struct Word {
    const char *word;
    uint32_t value;
};

bool lookup(const Word *table, size_t n, const std::string &w, uint32_t *value) {
    for (size_t i = 0; i < n; ++i)
        if (w == table[i].word) {
            *value = table[i].value;
            return true;
        }
    return false;
}

std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

bool identifier(const std::string &s) {
    if (s.empty() || !((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// One line into tokens: words, key=value, values in double quotes with \" and \\.
bool tokenize(const std::string &line, uint32_t lineNo, std::vector<Token> *out, Fault *fault) {
    size_t i = 0;
    while (i < line.size()) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#') break;
        Token t;
        t.column = uint32_t(i + 1);
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '=' && line[i] != '\r') {
            if (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == '"') {
                *fault = {lineNo, uint32_t(i + 1), "a character that does not belong in a word"};
                return false;
            }
            t.key += line[i++];
        }
        if (i < line.size() && line[i] == '=') {
            t.hasValue = true;
            t.valueColumn = uint32_t(++i + 1);
            if (t.key.empty()) {
                *fault = {lineNo, t.column, "an option without its name"};
                return false;
            }
            if (i < line.size() && line[i] == '"') {
                ++i;
                bool closed = false;
                while (i < line.size()) {
                    char d = line[i++];
                    if (d == '"') {
                        closed = true;
                        break;
                    }
                    if (d == '\\' && i < line.size()) d = line[i++];
                    if (static_cast<unsigned char>(d) < 0x20) {
                        *fault = {lineNo, uint32_t(i), "a control character in a quoted value"};
                        return false;
                    }
                    t.value += d;
                }
                if (!closed) {
                    *fault = {lineNo, t.valueColumn, "a quoted value without its closing quote"};
                    return false;
                }
            } else {
                while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                    if (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == '"' || line[i] == '=') {
                        *fault = {lineNo, uint32_t(i + 1), "a character that does not belong in a value"};
                        return false;
                    }
                    t.value += line[i++];
                }
            }
        }
        out->push_back(std::move(t));
    }
    return true;
}

bool number(const Token &t, uint32_t lineNo, uint32_t low, uint32_t high, uint32_t *value, Fault *fault,
            const std::string &text, uint32_t column) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
        *fault = {lineNo, column, "'" + t.key + "' needs a number"};
        return false;
    }
    const uint32_t v = uint32_t(std::stoul(text));
    if (v < low || v > high) {
        *fault = {lineNo, column,
                  "'" + t.key + "' must lie from " + std::to_string(low) + " to " + std::to_string(high)};
        return false;
    }
    *value = v;
    return true;
}

// "A,B" as two numbers.
bool pair(const Token &t, uint32_t lineNo, uint32_t high1, uint32_t high2, uint32_t *a, uint32_t *b,
          Fault *fault) {
    const size_t comma = t.value.find(',');
    if (comma == std::string::npos) {
        *fault = {lineNo, t.valueColumn, "'" + t.key + "' needs two numbers, as " + t.key + "=LINE,COLUMN"};
        return false;
    }
    return number(t, lineNo, 1, high1, a, fault, t.value.substr(0, comma), t.valueColumn) &&
           number(t, lineNo, 1, high2, b, fault, t.value.substr(comma + 1),
                  t.valueColumn + uint32_t(comma) + 1);
}

// The comma-separated words of a value, each with its column.
template <typename F> bool words(const Token &t, F each) {
    size_t from = 0;
    for (;;) {
        const size_t comma = t.value.find(',', from);
        const std::string w =
            t.value.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!each(w, t.valueColumn + uint32_t(from))) return false;
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

const Word ATTRIBUTES[] = {{"askip", 0x30},  {"prot", 0x20},   {"unprot", 0x00}, {"num", 0x10},
                           {"bright", 0x08}, {"normal", 0x00}, {"dark", 0x0C},   {"detect", 0x04},
                           {"fset", 0x01},   {"ic", 0x80}};
// Colour and highlight values as the ASCII form carries them (the translation makes F1-F7 of them).
const Word COLOURS[] = {{"default", 0x00}, {"blue", '1'},      {"red", '2'},    {"pink", '3'},
                        {"green", '4'},    {"turquoise", '5'}, {"yellow", '6'}, {"neutral", '7'}};
const Word HIGHLIGHTS[] = {{"off", 0x00}, {"blink", '1'}, {"reverse", '2'}, {"underline", '4'}};
const Word CONTROLS[] = {{"frset", TERBM_WCC_FRSET},
                         {"freekb", TERBM_WCC_FREEKB},
                         {"alarm", TERBM_WCC_ALARM},
                         {"print", TERBM_WCC_PRINT}};
// ext= words: the map record's ExtOffset index of each.
const Word EXTS[] = {{"validation", 0}, {"highlight", 1}, {"colour", 2},
                     {"ps", 3},         {"sosi", 4},      {"outline", 5}};
const Word USAGES[] = {
    {"input", TERBM_USAGE_INPUT}, {"output", TERBM_USAGE_OUTPUT}, {"inout", TERBM_USAGE_INOUT}};
const Word JUSTS[] = {{"left", TERBM_JUST_LEFT},
                      {"right", TERBM_JUST_RIGHT},
                      {"zero", TERBM_JUST_ZERO},
                      {"blank", TERBM_JUST_BLANK},
                      {"asis", TERBM_JUST_NONE}};
const char EXT_SUFFIX[6] = {'V', 'H', 'C', 'P', 'S', 'O'};

template <size_t N>
bool wordList(const Token &t, uint32_t lineNo, const Word (&table)[N], const char *what, uint32_t *bits,
              Fault *fault) {
    return words(t, [&](const std::string &w, uint32_t column) {
        uint32_t v = 0;
        if (!lookup(table, N, w, &v)) {
            *fault = {lineNo, column, std::string("unknown ") + what + " '" + w + "'"};
            return false;
        }
        *bits |= v;
        return true;
    });
}

template <size_t N>
bool oneWord(const Token &t, uint32_t lineNo, const Word (&table)[N], const char *what, uint32_t *value,
             Fault *fault) {
    if (!lookup(table, N, t.value, value)) {
        *fault = {lineNo, t.valueColumn, std::string("unknown ") + what + " '" + t.value + "'"};
        return false;
    }
    return true;
}

struct Compiler {
    std::string setName;
    uint32_t usage = TERBM_USAGE_INOUT;
    std::vector<Map> maps;
    Fault fault{0, 0, ""};

    bool fail(uint32_t line, uint32_t column, std::string text) {
        fault = {line, column, std::move(text)};
        return false;
    }

    bool name(const Token &t, uint32_t lineNo, std::string *out) {
        if (!identifier(t.key))
            return fail(lineNo, t.column,
                        "'" + t.key + "' is not a name (a letter, then letters and digits)");
        if (t.key.size() > 7)
            return fail(lineNo, t.column, "the name '" + t.key + "' is longer than 7 characters");
        *out = upper(t.key);
        return true;
    }

    bool mapset(const std::vector<Token> &ts, uint32_t lineNo) {
        if (!setName.empty()) return fail(lineNo, ts[0].column, "a second mapset line");
        if (ts.size() < 2 || ts[1].hasValue) return fail(lineNo, ts[0].column, "mapset needs its name");
        if (!name(ts[1], lineNo, &setName)) return false;
        for (size_t i = 2; i < ts.size(); ++i) {
            if (ts[i].key == "usage" && ts[i].hasValue) {
                if (!oneWord(ts[i], lineNo, USAGES, "usage", &usage, &fault)) return false;
            } else {
                return fail(lineNo, ts[i].column, "unknown option '" + ts[i].key + "' of mapset");
            }
        }
        return true;
    }

    bool map(const std::vector<Token> &ts, uint32_t lineNo) {
        if (setName.empty()) return fail(lineNo, ts[0].column, "a map before the mapset line");
        if (ts.size() < 2 || ts[1].hasValue) return fail(lineNo, ts[0].column, "map needs its name");
        Map m;
        m.srcLine = lineNo;
        if (!name(ts[1], lineNo, &m.name)) return false;
        for (const Map &other : maps)
            if (other.name == m.name) return fail(lineNo, ts[1].column, "a second map named " + m.name);
        bool sized = false;
        for (size_t i = 2; i < ts.size(); ++i) {
            const Token &t = ts[i];
            uint32_t v = 0;
            if (t.key == "size" && t.hasValue) {
                if (!pair(t, lineNo, 255, 255, &m.lines, &m.columns, &fault)) return false;
                sized = true;
            } else if (t.key == "at" && t.hasValue) {
                if (!pair(t, lineNo, 255, 255, &m.line, &m.column, &fault)) return false;
            } else if (t.key == "control" && t.hasValue) {
                if (!wordList(t, lineNo, CONTROLS, "control", &v, &fault)) return false;
                m.wcc = uint8_t(v);
            } else if (t.key == "printer" && t.hasValue) {
                if (!number(t, lineNo, 0, 255, &m.printer, &fault, t.value, t.valueColumn)) return false;
            } else if (t.key == "bottom" && !t.hasValue) {
                m.bottom = 1;
            } else if (t.key == "ext" && t.hasValue) {
                if (!words(t, [&](const std::string &w, uint32_t column) {
                        uint32_t kind = 0;
                        if (!lookup(EXTS, 6, w, &kind))
                            return fail(lineNo, column, "unknown extended attribute '" + w + "'");
                        if (std::find(m.ext.begin(), m.ext.end(), int(kind)) != m.ext.end())
                            return fail(lineNo, column, "extended attribute '" + w + "' twice");
                        m.ext.push_back(int(kind));
                        return true;
                    }))
                    return false;
            } else {
                return fail(lineNo, t.column, "unknown option '" + t.key + "' of map");
            }
        }
        if (!sized) return fail(lineNo, ts[0].column, "map needs size=LINES,COLUMNS");
        if (m.bottom && m.line != 1)
            return fail(lineNo, ts[0].column,
                        "a bottom map takes its line from the screen's foot: no line in at=");
        maps.push_back(std::move(m));
        return true;
    }

    bool field(const std::vector<Token> &ts, uint32_t lineNo) {
        if (maps.empty()) return fail(lineNo, ts[0].column, "a field before its map");
        Map &m = maps.back();
        if (m.fields.size() >= MAX_FIELDS)
            return fail(lineNo, ts[0].column, "more than 4096 fields in a map");
        Field f;
        f.srcLine = lineNo;
        f.srcColumn = ts[0].column;
        size_t i = 1;
        if (ts.size() > 1 && !ts[1].hasValue) {
            if (!name(ts[1], lineNo, &f.name)) return false;
            for (const Field &other : m.fields)
                if (other.name == f.name) return fail(lineNo, ts[1].column, "a second field named " + f.name);
            i = 2;
        }
        bool placed = false, hasLength = false;
        uint32_t initialColumn = 0;
        for (; i < ts.size(); ++i) {
            const Token &t = ts[i];
            uint32_t v = 0;
            if (t.key == "at" && t.hasValue) {
                if (!pair(t, lineNo, 255, 255, &f.line, &f.column, &fault)) return false;
                f.srcColumn = t.valueColumn;
                placed = true;
            } else if (t.key == "length" && t.hasValue) {
                if (!number(t, lineNo, 0, 4095, &f.length, &fault, t.value, t.valueColumn)) return false;
                hasLength = true;
            } else if (t.key == "attr" && t.hasValue) {
                if (!wordList(t, lineNo, ATTRIBUTES, "attribute", &v, &fault)) return false;
                f.attribute = uint8_t(v);
            } else if (t.key == "colour" && t.hasValue) {
                if (!oneWord(t, lineNo, COLOURS, "colour", &v, &fault)) return false;
                f.ext[2] = uint8_t(v);
            } else if (t.key == "highlight" && t.hasValue) {
                if (!oneWord(t, lineNo, HIGHLIGHTS, "highlight", &v, &fault)) return false;
                f.ext[1] = uint8_t(v);
            } else if (t.key == "initial" && t.hasValue) {
                f.initial = t.value;
                initialColumn = t.valueColumn;
            } else if (t.key == "just" && t.hasValue) {
                if (!wordList(t, lineNo, JUSTS, "justification", &f.just, &fault)) return false;
                if ((f.just & TERBM_JUST_LEFT) && (f.just & TERBM_JUST_RIGHT))
                    return fail(lineNo, t.valueColumn, "a field cannot be justified both left and right");
            } else if (t.key == "group" && t.hasValue) {
                if (t.value == "start")
                    f.group = 1;
                else if (t.value == "next")
                    f.group = 2;
                else
                    return fail(lineNo, t.valueColumn, "group is start or next");
            } else if (t.key == "mixedcase" && !t.hasValue) {
                f.mixedCase = 1;
            } else {
                return fail(lineNo, t.column, "unknown option '" + t.key + "' of field");
            }
        }
        if (!placed) return fail(lineNo, ts[0].column, "field needs at=LINE,COLUMN");
        if (!hasLength) return fail(lineNo, ts[0].column, "field needs length=N");
        if (f.line > m.lines || f.column > m.columns)
            return fail(lineNo, f.srcColumn,
                        "the field lies outside its map of " + std::to_string(m.lines) + " x " +
                            std::to_string(m.columns));
        if (f.column + f.length > m.columns)
            return fail(lineNo, f.srcColumn,
                        "the field's " + std::to_string(f.length) + " columns pass the map's width of " +
                            std::to_string(m.columns));
        if (f.initial.size() > 2u * f.length)
            return fail(lineNo, initialColumn, "initial data longer than the field");
        if (f.group == 2) {
            const Field *prev = m.fields.empty() ? nullptr : &m.fields.back();
            if (prev == nullptr || prev->group == 0)
                return fail(lineNo, ts[0].column, "group=next without a group before it");
            if (!f.name.empty())
                return fail(lineNo, ts[1].column, "a later member of a group has no name of its own");
        }
        m.fields.push_back(std::move(f));
        return true;
    }

    // Fields in line and column order, none starting inside another's columns.
    bool order(Map &m) {
        std::vector<size_t> idx(m.fields.size());
        for (size_t i = 0; i < idx.size(); ++i)
            idx[i] = i;
        std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
            const Field &x = m.fields[a], &y = m.fields[b];
            return x.line != y.line ? x.line < y.line : x.column < y.column;
        });
        for (size_t k = 1; k < idx.size(); ++k) {
            const Field &prev = m.fields[idx[k - 1]], &f = m.fields[idx[k]];
            const Field &later = idx[k] > idx[k - 1] ? f : prev;
            if (prev.line == f.line && f.column <= prev.column + prev.length)
                return fail(later.srcLine, later.srcColumn,
                            "the field overlaps the field at line " + std::to_string(prev.line) +
                                ", column " + std::to_string(prev.column));
        }
        for (size_t k = 0; k < idx.size(); ++k)
            if (idx[k] != k && m.fields[idx[k]].group != 0)
                return fail(m.fields[idx[k]].srcLine, m.fields[idx[k]].srcColumn,
                            "the fields of a group must be written in screen order");
        std::vector<Field> sorted;
        for (size_t i : idx)
            sorted.push_back(std::move(m.fields[i]));
        m.fields = std::move(sorted);
        return true;
    }

    bool parse(const char *source, size_t length) {
        uint32_t lineNo = 0;
        size_t at = 0;
        while (at < length) {
            const char *nl = static_cast<const char *>(std::memchr(source + at, '\n', length - at));
            const size_t end = nl != nullptr ? size_t(nl - source) : length;
            const std::string line(source + at, end - at);
            at = end + 1;
            ++lineNo;
            std::vector<Token> ts;
            if (!tokenize(line, lineNo, &ts, &fault)) return false;
            if (ts.empty()) continue;
            const Token &k = ts[0];
            if (k.hasValue) return fail(lineNo, k.column, "a line starts with mapset, map or field");
            bool ok = false;
            if (k.key == "mapset")
                ok = mapset(ts, lineNo);
            else if (k.key == "map")
                ok = map(ts, lineNo);
            else if (k.key == "field")
                ok = field(ts, lineNo);
            else
                return fail(lineNo, k.column, "unknown keyword '" + k.key + "'");
            if (!ok) return false;
        }
        if (setName.empty()) return fail(lineNo + 1, 1, "no mapset line");
        for (Map &m : maps)
            if (!order(m)) return false;
        return true;
    }

    // Each named field's symbolic offset (its group's first member's for later members) and the map's
    // symbolic length.
    bool symbolic(const Map &m, std::vector<uint32_t> *offsets, uint32_t *total) {
        uint32_t at = TERBM_SYMBOLIC_PREFIX;
        for (size_t i = 0; i < m.fields.size(); ++i) {
            const Field &f = m.fields[i];
            if (f.group >= 2) {
                (*offsets)[i] = (*offsets)[i - 1];
                continue;
            }
            if (f.name.empty()) continue;
            (*offsets)[i] = at;
            uint32_t data = f.length;
            for (size_t j = i + 1; f.group == 1 && j < m.fields.size() && m.fields[j].group >= 2; ++j)
                data += m.fields[j].length;
            at += 3 + uint32_t(m.ext.size()) + data;
            if (at > 0xFFFF) return fail(f.srcLine, f.srcColumn, "the symbolic map passes 65,535 bytes");
        }
        *total = at;
        return true;
    }

    // Whether field i has a symbolic entry (named, or a later member of a named group).
    static bool named(const Map &m, size_t i) {
        size_t first = i;
        while (first > 0 && m.fields[first].group >= 2)
            --first;
        return !m.fields[first].name.empty();
    }

    bool layout(std::string *out) {
        std::vector<uint8_t> image(sizeof(TerBM_MapSet), 0);
        TerBM_MapSet h{};
        std::memcpy(h.Eyecatcher, "QMV62MAP", 8);
        h.Version = TERBM_MAP_VERSION;
        std::memcpy(h.Name, setName.data(), setName.size());
        h.Usage = usage;
        h.BuildAddress = 0;
        std::vector<uint32_t> mapAt;
        for (const Map &m : maps) {
            const uint32_t mapOff = uint32_t(image.size());
            const uint32_t arrayOff = mapOff + sizeof(TerBM_Map);
            const uint32_t areaOff = arrayOff + uint32_t(m.fields.size() * sizeof(TerBM_Field));
            const uint32_t area = m.lines * m.columns * 2;
            const size_t end = (size_t(areaOff) + area + 3) & ~size_t(3);
            if (end > MAX_IMAGE) return fail(m.srcLine, 1, "the map set passes 16 MiB");
            image.resize(end, 0);
            std::vector<uint32_t> offsets(m.fields.size(), 0);
            uint32_t symLength = 0;
            if (!symbolic(m, &offsets, &symLength)) return false;
            TerBM_Map r{};
            std::memcpy(r.Name, m.name.data(), m.name.size());
            r.ExtCount = int16_t(m.ext.size());
            for (size_t k = 0; k < m.ext.size(); ++k)
                r.ExtOffset[m.ext[k]] = uint8_t(3 + k);
            r.Control.Command = '1';
            r.Control.WCC = m.wcc;
            r.Control.PrinterWidth = uint16_t(m.printer);
            r.BufferLines = uint16_t(m.lines);
            r.BufferColumns = uint16_t(m.columns);
            r.Height = uint16_t(m.lines);
            r.Width = uint16_t(m.columns);
            r.Column = uint16_t(m.column);
            r.Line = uint16_t(m.line);
            r.Bottom = m.bottom;
            r.FieldSlots = uint16_t(m.fields.size());
            r.SymbolicLength = uint16_t(symLength);
            r.ExtPresent = m.ext.empty() ? 0 : 1;
            r.InitialData = reinterpret_cast<uint8_t *>(uintptr_t(areaOff));
            if (!m.fields.empty()) {
                r.FieldArray = reinterpret_cast<TerBM_Field *>(uintptr_t(arrayOff));
                r.FirstField = r.FieldArray;
                r.LastField = reinterpret_cast<TerBM_Field *>(
                    uintptr_t(arrayOff + (m.fields.size() - 1) * sizeof(TerBM_Field)));
            }
            for (size_t i = 0; i < m.fields.size(); ++i) {
                const Field &f = m.fields[i];
                TerBM_Field fr{};
                fr.Length = uint16_t(f.length);
                fr.DataLength = uint16_t(f.initial.size());
                const uint32_t dataOff = areaOff + 2 * ((f.line - 1) * m.columns + f.column - 1);
                fr.InitialData = reinterpret_cast<uint8_t *>(uintptr_t(dataOff));
                std::memcpy(image.data() + dataOff, f.initial.data(), f.initial.size());
                fr.Named = named(m, i) ? 1 : 0;
                fr.GroupPosition = uint16_t(f.group == 0 ? 0 : f.group == 1 ? 1 : 2);
                fr.Just.Bits = f.just;
                fr.Attribute = f.attribute;
                std::memcpy(fr.ExtDefault, f.ext, 6);
                fr.Column = uint16_t(f.column);
                fr.Line = uint16_t(f.line);
                fr.MixedCase = f.mixedCase;
                fr.SymbolicOffset = fr.Named ? offsets[i] : 0;
                if (i + 1 < m.fields.size())
                    fr.Next =
                        reinterpret_cast<TerBM_Field *>(uintptr_t(arrayOff + (i + 1) * sizeof(TerBM_Field)));
                std::memcpy(image.data() + arrayOff + i * sizeof(TerBM_Field), &fr, sizeof fr);
            }
            mapAt.push_back(mapOff);
            std::memcpy(image.data() + mapOff, &r, sizeof r);
        }
        for (size_t k = 0; k + 1 < mapAt.size(); ++k) {
            RegionPtr<TerBM_Map> next(reinterpret_cast<TerBM_Map *>(uintptr_t(mapAt[k + 1])));
            std::memcpy(image.data() + mapAt[k] + offsetof(TerBM_Map, NextMap), &next, sizeof next);
        }
        if (!mapAt.empty()) h.FirstMap = reinterpret_cast<TerBM_Map *>(uintptr_t(mapAt[0]));
        std::memcpy(image.data(), &h, sizeof h);
        out->assign(reinterpret_cast<const char *>(image.data()), image.size());
        return true;
    }

    void header(const char *sourceName, std::string *out) const {
        std::string s;
        s += "/* Symbolic maps of map set " + setName + ", made by kovamapc from " + sourceName +
             ". Do not edit.\n"
             "   A field's entry: its length (low byte first; -1 on output asks for the cursor), its "
             "attribute\n"
             "   (output) or flag (input: 0x80 erased), its extended attributes, its data. */\n";
        s += "#ifndef KOVA_MAPSET_" + setName + "_H\n#define KOVA_MAPSET_" + setName + "_H\n\n";
        s += "#include <stdint.h>\n\n";
        for (const Map &m : maps) {
            std::vector<uint32_t> offsets(m.fields.size(), 0);
            uint32_t total = 0;
            Compiler copy = *this;
            copy.symbolic(m, &offsets, &total);
            const std::string type = setName + "_" + m.name;
            s += "#define " + type + "_LENGTH " + std::to_string(total) + "\n";
            s += "typedef struct __attribute__((packed)) " + type + " {\n    char Prefix[12];\n";
            for (size_t i = 0; i < m.fields.size(); ++i) {
                const Field &f = m.fields[i];
                if (f.name.empty() || f.group >= 2) continue;
                uint32_t data = f.length;
                for (size_t j = i + 1; f.group == 1 && j < m.fields.size() && m.fields[j].group >= 2; ++j)
                    data += m.fields[j].length;
                s += "    int16_t " + f.name + "L;\n    char " + f.name + "A;\n";
                for (int kind : m.ext)
                    s += std::string("    char ") + f.name + EXT_SUFFIX[kind] + ";\n";
                s += "    char " + f.name + "[" + std::to_string(data) + "];\n";
            }
            s += "} " + type + ";\n";
            for (size_t i = 0; i < m.fields.size(); ++i)
                if (!m.fields[i].name.empty())
                    s += "#define " + type + "_" + m.fields[i].name + "_OFFSET " +
                         std::to_string(offsets[i]) + "\n";
            s += "#ifdef __cplusplus\nstatic_assert(sizeof(" + type + ") == " + type +
                 "_LENGTH, \"symbolic map length\");\n#else\n_Static_assert(sizeof(" + type + ") == " + type +
                 "_LENGTH, \"symbolic map length\");\n#endif\n\n";
        }
        s += "#endif\n";
        *out = std::move(s);
    }
};

} // namespace

bool TerBM_CompileMapSet(const char *source, size_t length, const char *sourceName, std::string *image,
                         std::string *header, TerBM_MapFault *fault) {
    Compiler c;
    std::string built;
    const bool ok = (source != nullptr || length == 0) && c.parse(source != nullptr ? source : "", length) &&
                    c.layout(&built);
    if (!ok) {
        if (fault != nullptr) *fault = {c.fault.line, c.fault.column, c.fault.text};
        return false;
    }
    const char *reason = nullptr;
    if (TerBM_CheckImage(built.data(), uint32_t(built.size()), &reason) != QMV_OK) {
        // The compiler's own layout broke a rule of the image: never write such an image.
        if (fault != nullptr) *fault = {1, 1, std::string("the image breaks its layout: ") + reason};
        return false;
    }
    if (image != nullptr) *image = std::move(built);
    if (header != nullptr) c.header(sourceName != nullptr ? sourceName : "", header);
    return true;
}
