// Keys of the store: each class's rules (length, blanks, case, validator, valid characters) in one table,
// normalisation and validation for the run-time and stanza contexts, the hash that picks a bucket from the
// first 8 bytes, the lookup in a bucket's sorted chain, and the validator of cell-directory server names.
#include "reg/dc/src/regdc_int.h"

#include "dam/ts/damts.h"
#include "reg/jo/regjo.h"
#include "msg/msgids.h"

#include <array>
#include <atomic>
#include <cctype>
#include <cstring>

namespace {

using CharSet = std::array<int32_t, 256>;

constexpr CharSet makeSet(bool (*valid)(int c)) {
    CharSet set{};
    for (int c = 0; c < 256; ++c)
        set[c] = valid(c) ? 1 : 0;
    return set;
}
constexpr bool printable(int c) {
    return c >= 0x21 && c <= 0x7E;
}
constexpr bool digit(int c) {
    return c >= '0' && c <= '9';
}
constexpr bool upper(int c) {
    return c >= 'A' && c <= 'Z';
}
constexpr bool inText(int c, const char *text) {
    for (; *text != 0; ++text)
        if (*text == c) return true;
    return false;
}

constexpr CharSet IDENTIFIER = makeSet([](int c) {
    return c == 0xAA || digit(c) || upper(c) || (c >= 'a' && c <= 'z') || inText(c, "!\"#$%&,-./;<=>?@_|");
});
constexpr CharSet PRINTABLE = makeSet(printable);
constexpr CharSet UPPER = makeSet([](int c) { return digit(c) || upper(c) || inText(c, "#$@"); });
constexpr CharSet DIGIT = makeSet([](int c) { return c == ' ' || digit(c); });
constexpr CharSet OBJECT = makeSet([](int c) { return printable(c) && c != '%'; });
constexpr CharSet STANZA = makeSet([](int c) { return printable(c) && !inText(c, "#'\\:="); });

} // namespace

const RegDC_KeyDescriptor RegDC_KeyDescriptorTable[REGDC_CLASS_MAX] = {
    {REGDC_KEYKIND_NORMAL, 4, 1, 1, nullptr, UPPER.data()},
    {REGDC_KEYKIND_NORMAL, 8, 1, 0, nullptr, PRINTABLE.data()},
    {REGDC_KEYKIND_NORMAL, 8, 1, 1, nullptr, UPPER.data()},
    {REGDC_KEYKIND_NONE, 0, 0, 0, nullptr, nullptr},
    {REGDC_KEYKIND_SPECIAL, 9, 0, 0, DamTS_ValidateKey, nullptr},
    {REGDC_KEYKIND_NORMAL, 4, 1, 0, nullptr, IDENTIFIER.data()},
    {REGDC_KEYKIND_NORMAL, 4, 1, 0, nullptr, IDENTIFIER.data()},
    {REGDC_KEYKIND_NORMAL, 4, 1, 0, nullptr, PRINTABLE.data()},
    {REGDC_KEYKIND_NORMAL, 12, 1, 0, nullptr, nullptr},
    {REGDC_KEYKIND_NORMAL, 8, 1, 0, nullptr, PRINTABLE.data()},
    {REGDC_KEYKIND_NONE, 0, 0, 0, nullptr, nullptr},
    {REGDC_KEYKIND_NORMAL, 2, 1, 0, RegJO_ValidateKey, DIGIT.data()},
    {REGDC_KEYKIND_NORMAL, 12, 1, 1, nullptr, UPPER.data()},
    {REGDC_KEYKIND_NORMAL, 4, 1, 1, nullptr, UPPER.data()},
    {REGDC_KEYKIND_NORMAL, 8, 1, 0, nullptr, OBJECT.data()},
    {REGDC_KEYKIND_NONE, 0, 0, 0, nullptr, nullptr},
    {REGDC_KEYKIND_NONE, 0, 0, 0, nullptr, nullptr},
    {REGDC_KEYKIND_NORMAL, 64, 1, 0, RegDC_NormaliseDCECellName, OBJECT.data()},
    {REGDC_KEYKIND_NORMAL, 64, 1, 0, RegDC_NormaliseDCECellName, OBJECT.data()},
    {REGDC_KEYKIND_NORMAL, 32, 1, 0, nullptr, nullptr},
};

namespace {

// The normalised length of a key by the class's rules, its first width characters normalised into out
// (width + 1 bytes: the rest, and out[width], cleared; already so when cleared16 says the first 16 bytes
// were cleared and width is below 16). One pass, writing only what the caller keeps.
uint16_t normaliseInto(const RegDC_KeyDescriptor &d, const char *key, char *out, size_t width,
                       bool cleared16 = false) {
    if (key == nullptr) key = "";
    // Up to the terminator, at most the work copy's REGDC_KEY_MAX characters (a special key's maximum).
    const size_t bound = d.Kind == REGDC_KEYKIND_NORMAL ? REGDC_KEY_MAX : d.MaxLength;
    // The locale's own table, read once per key: what toupper answers, without a call per character.
    const int32_t *upper = d.UpperCase ? *__ctype_toupper_loc() : nullptr;
    const bool blanks = d.BlanksToNul != 0;
    size_t length = 0;
    size_t i = 0;
    for (; i < bound && key[i] != 0; ++i) {
        char c = key[i];
        if (blanks && c == ' ') {
            c = 0; // a blank's NUL does not count
        } else {
            ++length;
            if (upper != nullptr) c = char(upper[static_cast<unsigned char>(c)]);
        }
        if (i < width) out[i] = c;
    }
    const size_t kept = i < width ? i : width;
    if (!cleared16 || width >= 16) std::memset(out + kept, 0, width + 1 - kept);
    return d.Kind == REGDC_KEYKIND_NORMAL ? uint16_t(length)
                                          : uint16_t(length > d.MaxLength ? d.MaxLength : length);
}

// The normalised length and the whole work copy (REGDC_KEY_MAX + 1 bytes) of a key.
uint16_t normalise(const RegDC_KeyDescriptor &d, const char *key, char *work) {
    return normaliseInto(d, key, work, REGDC_KEY_MAX);
}

bool validCharacters(const int32_t *set, const char *work, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (set[static_cast<unsigned char>(work[i])] == 0) return false;
    return true;
}

} // namespace

int RegDC_KeyCompare(const char *a, const char *b) {
    return std::strncmp(a, b, REGDC_KEY_COMPARE);
}

KOVA_EXPORT void RegDC_NormaliseKey(int32_t Class, const char *KeyToCheck, char *KeyToUse,
                                    uint16_t *KeyToUseLength) {
    const RegDC_KeyDescriptor &d = RegDC_KeyDescriptorTable[Class];
    *KeyToUseLength = normaliseInto(d, KeyToCheck, KeyToUse, d.MaxLength);
}

KOVA_EXPORT uint32_t RegDC_ValidKey(int32_t Class, int32_t DBType, int32_t NormalizeTheKey,
                                    const char *KeyToCheck, char *KeyToUse) {
    const RegDC_KeyDescriptor &d = RegDC_KeyDescriptorTable[Class];
    const char *given = KeyToCheck != nullptr ? KeyToCheck : "";
    const size_t givenLength = std::strlen(given);
    char work[REGDC_KEY_MAX + 1];
    size_t n;
    if (NormalizeTheKey) {
        n = normalise(d, given, work);
    } else {
        n = d.Kind == REGDC_KEYKIND_NORMAL ? givenLength : d.MaxLength;
        std::memset(work, 0, sizeof work);
        if (n <= d.MaxLength) std::strncpy(work, given, n);
    }
    if (n > d.MaxLength ||
        (DBType == REGDC_DBTYPE_STANZA && d.Kind == REGDC_KEYKIND_SPECIAL && givenLength > d.MaxLength)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034090E, 30, int(d.MaxLength), regdc::fileName(Class));
        return REGDC_EKEY_TOO_LONG;
    }
    if (d.Validator != nullptr && d.Validator(DBType, work) != 0) return REGDC_EINVALID_KEY;
    // As many characters as the caller's key has, at most the whole work copy: its last byte is always NUL,
    // so a stanza key longer than the work copy is refused.
    const size_t checked = givenLength < sizeof work ? givenLength : sizeof work;
    if ((DBType == REGDC_DBTYPE_STANZA && !validCharacters(STANZA.data(), work, checked)) ||
        (d.CharSet != nullptr && !validCharacters(d.CharSet, work, n))) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034085E, 31, given, regdc::fileName(Class));
        return REGDC_EINVALID_KEY;
    }
    std::memcpy(KeyToUse, work, d.MaxLength + 1u);
    return QMV_OK;
}

namespace {

// The first REGDC_KEY_COMPARE bytes of Key up to its terminator, the rest cleared: the caller's key may be
// shorter than the compared bytes, and a normalised key's buffer is cleared only to its class's maximum.
struct PaddedKey {
    char bytes[REGDC_KEY_COMPARE] = {};
    explicit PaddedKey(const char *Key) {
        if (Key != nullptr) std::memcpy(bytes, Key, strnlen(Key, REGDC_KEY_COMPARE));
    }
};

// The bucket of a padded key among tableSize (above 0).
inline uint32_t hashOf(const PaddedKey &key, uint32_t tableSize) {
    uint32_t low, high;
    std::memcpy(&low, key.bytes, 4); // x86-64 is little-endian, as the bucket choice is defined
    std::memcpy(&high, key.bytes + 4, 4);
    return (low + high) % tableSize;
}

} // namespace

KOVA_EXPORT uint32_t RegDC_Hash(uint32_t TableSize, const char *Key) {
    const PaddedKey padded(Key);
    if (TableSize == 0) {
        SUPER_HALT_REGION_U5701("(TableSize > 0)", KOVA_COMP_DC, 32, "Invalid table size");
        return 0;
    }
    return hashOf(padded, TableSize);
}

namespace {

// The bucket walk compares keys as RegDC_KeyCompare does, a word at a time instead of a call per entry: the
// first 8 and the next 4 of the 12 compared bytes, each word loaded big-endian with the bytes after the
// terminator cleared, so that word order is string order.
constexpr uint64_t ONES = 0x0101010101010101ull;
constexpr uint64_t HIGHS = 0x8080808080808080ull;

// The bytes of w (little-endian, first byte lowest) up to its first NUL, the rest cleared; *ended when it
// has a NUL.
inline uint64_t toTerminator(uint64_t w, bool *ended) {
    const uint64_t zeros = (w - ONES) & ~w & HIGHS; // the lowest flag marks the first NUL exactly
    *ended = zeros != 0;
    if (zeros == 0) return w;
    const unsigned at = unsigned(__builtin_ctzll(zeros)) / 8;
    return w & ((uint64_t(1) << (8 * at)) - 1);
}

struct WordKey {
    uint64_t first;  // bytes 0 to 7, big-endian
    uint64_t second; // bytes 8 to 11, big-endian, in the high half
    bool endsEarly;  // ends within the first 8 bytes
};

// key: at least REGDC_KEY_COMPARE readable bytes.
inline WordKey wordKey(const char *key) {
    uint64_t w;
    std::memcpy(&w, key, 8);
    WordKey k;
    k.first = __builtin_bswap64(toTerminator(w, &k.endsEarly));
    k.second = 0;
    if (!k.endsEarly) {
        uint32_t v;
        std::memcpy(&v, key + 8, 4);
        bool ended;
        k.second = __builtin_bswap64(toTerminator(v, &ended));
    }
    return k;
}

// The sign of the 12-byte string comparison of stored against k.
inline int compareWords(const char *stored, const WordKey &k) {
    uint64_t w;
    std::memcpy(&w, stored, 8);
    bool ended;
    const uint64_t first = __builtin_bswap64(toTerminator(w, &ended));
    if (first != k.first) return first < k.first ? -1 : 1;
    if (ended) return 0; // the same first word, so both end in it
    uint32_t v;
    std::memcpy(&v, stored + 8, 4);
    const uint64_t second = __builtin_bswap64(toTerminator(v, &ended));
    return second < k.second ? -1 : second > k.second ? 1 : 0;
}

// The key of an entry lies at a fixed offset: reading it there spares the load of the Key pointer, on
// another cache line than the chain link.
inline const char *storedKey(const RegDC_Private_t *e) {
    return reinterpret_cast<const char *>(e) + REGDC_KEY_OFFSET;
}

// The entry of key in bucket's chain (which its mutex or a pin keeps), or null.
RegDC_Private_t *walk(RegDC_HashEntry *bucket, const WordKey &key) {
    RegDC_Private_t *e = regdc::linked(bucket->Chain);
    int order = 1;
    while (e != nullptr && (order = compareWords(storedKey(e), key)) < 0)
        e = regdc::linked(e->Next);
    if (e == nullptr || order != 0) return nullptr;
    __builtin_prefetch(&e->Mutex, 1); // every caller takes the entry lock next
    return e;
}

} // namespace

KOVA_EXPORT uint32_t RegDC_FindRun(RegDC_ClassDB *ClassDBPtr, const char *Key, RegDC_HashEntry **HashEntry,
                                   RegDC_Private_t **IEntry) {
    if (ClassDBPtr == nullptr) {
        SUPER_HALT_REGION_U5701("ClassDBPtr != NULL", KOVA_COMP_DC, 33, "No database structure");
        return REGDC_ENO_CLASSDB;
    }
    RegDC_HashEntry *bucket = &ClassDBPtr->Buckets[RegDC_Hash(ClassDBPtr->TableEntries, Key)];
    *HashEntry = bucket;
    const PaddedKey padded(Key);
    // The chain head and the counts lie on other lines than the mutex: fetched while it is taken.
    __builtin_prefetch(&bucket->Chain);
    __builtin_prefetch(&bucket->Stats[REGDC_STAT_GETPTR]);
    SupPR_MutexLockFP(&bucket->Mutex);
    RegDC_Private_t *e = walk(bucket, wordKey(padded.bytes));
    if (e != nullptr) {
        *IEntry = e;
        return QMV_OK;
    }
    SupPR_MutexUnlockFP(&bucket->Mutex);
    *IEntry = nullptr;
    return REGDC_WENTRY_NOTFOUND;
}

RegDC_Private_t *regdc::findPinned(RegDC_ClassDB *db, const char *key, RegDC_HashEntry **bucket) {
    const WordKey k = wordKey(key);
    // The hash of the padded key from its first word: back to memory order, the bytes after the terminator
    // already cleared.
    const uint64_t first = __builtin_bswap64(k.first);
    RegDC_HashEntry *b = &db->Buckets[(uint32_t(first) + uint32_t(first >> 32)) % db->TableEntries];
    __builtin_prefetch(&b->Chain);
    *bucket = b;
    pin(b);
    RegDC_Private_t *e = walk(b, k);
    if (e == nullptr) unpin(b);
    return e;
}

namespace {

// Key normalised into key (REGDC_KEY_MAX + 1 bytes, at least the first 16 cleared past the key): false for
// a key longer than Class allows.
bool normalised(int32_t Class, const char *Key, char *key) {
    const RegDC_KeyDescriptor &d = RegDC_KeyDescriptorTable[Class];
    // The compared bytes are read as words, past a short class's terminator too.
    static_assert(REGDC_KEY_COMPARE <= 16 && REGDC_KEY_MAX + 1 >= 16);
    std::memset(key, 0, 16);
    return normaliseInto(d, Key, key, d.MaxLength, true) <= d.MaxLength;
}

} // namespace

RegDC_HashEntry *regdc::bucketOf(int32_t Class, RegDC_ClassDB *db, const char *Key, char *key) {
    return normalised(Class, Key, key) ? &db->Buckets[RegDC_Hash(db->TableEntries, key)] : nullptr;
}

RegDC_Private_t *regdc::lookUp(int32_t Class, RegDC_ClassDB *db, const char *Key, char *key,
                               RegDC_HashEntry **bucket) {
    *bucket = nullptr;
    return normalised(Class, Key, key) ? findPinned(db, key, bucket) : nullptr;
}

KOVA_EXPORT void RegDC_DecrementHashUse(RegDC_HashEntry *HashEntry) {
    regdc::unpin(HashEntry);
}

KOVA_EXPORT int32_t RegDC_NormaliseDCECellName(int32_t, char *Key) {
    const char *rest;
    bool local = false;
    if (std::strncmp(Key, "/.:", 3) == 0) {
        Key[2] = ';';
        local = true;
        rest = Key + 3;
    } else if (std::strncmp(Key, "/...", 4) == 0) {
        rest = std::strlen(Key) > 5 ? std::strchr(Key + 5, '/') : nullptr;
        if (rest == nullptr) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034012E, 34, Key);
            return int32_t(REGDC_EINVALID_KEY);
        }
    } else {
        if (Key[0] == 0) return 0;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034096E, 35, Key);
        return int32_t(REGDC_EINVALID_KEY);
    }
    if (std::strncmp(rest, "/kova/jorv", 10) != 0 && std::strncmp(rest, "/kova/wexa/gateway", 18) != 0) {
        if (local) Key[2] = ':';
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034012E, 36, Key);
        return int32_t(REGDC_EINVALID_KEY);
    }
    return 0;
}

KOVA_EXPORT int32_t RegDC_RecreateDCECellName(int32_t, char *Key) {
    if (std::strlen(Key) >= 3 && Key[2] == ';') Key[2] = ':';
    return 0;
}
