// Key rules of every class, the hash that picks a bucket, and the cell-directory server names.
#include "reg/dc/regdc.h"

#include "test/support/kovatest.h"

#include <cstring>
#include <string>

namespace regdc_key_test {

// Checks how given keys become stored ones: RegDC_ValidKey accepts or refuses a key,
// RegDC_NormaliseKey pads it to its class's width, and the cell-directory functions rewrite server
// names in place. Two tables hold the expected results, and a loop over each reports the failing
// key. Output buffers are filled with a marker beforehand, so that a missing or stray write shows.
struct KeyCase {
    int32_t Class;
    // The same key can fare differently by context: the twelve characters of QUEUE1234567 are cut
    // to nine at run time but refused as too long in a stanza.
    int32_t DBType;
    const char *Given;
    uint32_t Result;
    const char *Stored; // the key kept on success
};

// One row per rule worth pinning; the normalised run-time form where it differs from the given one.
const KeyCase KEY_CASES[] = {
    {REGDC_CLASS_PR, REGDC_DBTYPE_RUNTIME, "myprog", 0, "MYPROG"},
    {REGDC_CLASS_FI, REGDC_DBTYPE_RUNTIME, "myfile", 0, "myfile"},
    {REGDC_CLASS_PR, REGDC_DBTYPE_RUNTIME, "AB  ", 0, "AB"},
    {REGDC_CLASS_FI, REGDC_DBTYPE_RUNTIME, "AB  ", 0, "AB"},
    {REGDC_CLASS_FI, REGDC_DBTYPE_RUNTIME, "AB CD", REGDC_EINVALID_KEY, nullptr}, // the inner blank's NUL
    {REGDC_CLASS_FI, REGDC_DBTYPE_STANZA, "AB  ", REGDC_EINVALID_KEY, nullptr},
    {REGDC_CLASS_FI, REGDC_DBTYPE_RUNTIME, "ninechars", REGDC_EKEY_TOO_LONG, nullptr},
    {REGDC_CLASS_TR, REGDC_DBTYPE_RUNTIME, "A(B", REGDC_EINVALID_KEY, nullptr},
    {REGDC_CLASS_TR, REGDC_DBTYPE_RUNTIME, "AB\xAA", 0, "AB\xAA"},
    {REGDC_CLASS_TR, REGDC_DBTYPE_STANZA, "AB\xAA", REGDC_EINVALID_KEY, nullptr},
    {REGDC_CLASS_TR, REGDC_DBTYPE_RUNTIME, "cemt", 0, "cemt"}, // case kept
    {REGDC_CLASS_CO, REGDC_DBTYPE_RUNTIME, "sys1", 0, "SYS1"},
    {REGDC_CLASS_CO, REGDC_DBTYPE_RUNTIME, "S-1", REGDC_EINVALID_KEY, nullptr},
    {REGDC_CLASS_JO, REGDC_DBTYPE_RUNTIME, "7", 0, "07"},
    {REGDC_CLASS_JO, REGDC_DBTYPE_RUNTIME, " 7", 0, "07"},
    {REGDC_CLASS_JO, REGDC_DBTYPE_STANZA, "", 0, ""},
    {REGDC_CLASS_JO, REGDC_DBTYPE_RUNTIME, "", REGDC_EINVALID_KEY, nullptr},
    {REGDC_CLASS_JO, REGDC_DBTYPE_RUNTIME, "00", REGDC_EINVALID_KEY, nullptr},
    {REGDC_CLASS_JO, REGDC_DBTYPE_RUNTIME, "123", REGDC_EKEY_TOO_LONG, nullptr},
    {REGDC_CLASS_JO, REGDC_DBTYPE_RUNTIME, "7a", REGDC_EINVALID_KEY, nullptr},
    {REGDC_CLASS_RE, REGDC_DBTYPE_RUNTIME, "anything", 0, ""},
    {REGDC_CLASS_MO, REGDC_DBTYPE_RUNTIME, "x", 0, ""},
    {REGDC_CLASS_RE, REGDC_DBTYPE_STANZA, "", 0, ""},
    {REGDC_CLASS_RE, REGDC_DBTYPE_STANZA, "x", REGDC_EINVALID_KEY, nullptr},
    {REGDC_CLASS_TS, REGDC_DBTYPE_RUNTIME, "QUEUE1234567", 0, "QUEUE1234"},
    {REGDC_CLASS_TS, REGDC_DBTYPE_STANZA, "QUEUE1234567", REGDC_EKEY_TOO_LONG, nullptr},
    {REGDC_CLASS_TS, REGDC_DBTYPE_RUNTIME, "q (x)", 0, "q (x)"}, // no character rule
    {REGDC_CLASS_LI, REGDC_DBTYPE_RUNTIME, "listener1", 0, "LISTENER1"},
    {REGDC_CLASS_OD, REGDC_DBTYPE_RUNTIME, "obj%1", REGDC_EINVALID_KEY, nullptr},
    {REGDC_CLASS_OD, REGDC_DBTYPE_RUNTIME, "obj#1", 0, "obj#1"},
    {REGDC_CLASS_OD, REGDC_DBTYPE_STANZA, "obj#1", REGDC_EINVALID_KEY, nullptr},
    {REGDC_CLASS_XA, REGDC_DBTYPE_RUNTIME, "any:thing", 0, "any:thing"},
    {REGDC_CLASS_SS, REGDC_DBTYPE_STANZA, "/.:/kova/jorv/server", 0, "/.;/kova/jorv/server"},
    {REGDC_CLASS_SS, REGDC_DBTYPE_STANZA, "/.../cell/kova/wexa/gateway/g1", 0,
     "/.../cell/kova/wexa/gateway/g1"},
    {REGDC_CLASS_SS, REGDC_DBTYPE_STANZA, "/.../cell", REGDC_EINVALID_KEY, nullptr},
    {REGDC_CLASS_GS, REGDC_DBTYPE_STANZA, "/.:/other/place", REGDC_EINVALID_KEY, nullptr},
    {REGDC_CLASS_SS, REGDC_DBTYPE_STANZA, "server", REGDC_EINVALID_KEY, nullptr},
};

TEST(RegDCKeys, EveryClassRuleAsOneTable) {
    for (const KeyCase &c : KEY_CASES) {
        char out[REGDC_KEY_MAX + 1];
        // No stored key expected below begins with x, so an x in front after a refusal means the
        // first byte was not written.
        std::memset(out, 'x', sizeof out);
        const uint32_t rc = RegDC_ValidKey(c.Class, c.DBType, 1, c.Given, out);
        EXPECT_EQ(rc, c.Result) << "class " << c.Class << " context " << c.DBType << " key [" << c.Given
                                << "]";
        if (rc == 0 && c.Stored != nullptr) {
            EXPECT_STREQ(out, c.Stored) << "key [" << c.Given << "]";
        } else if (rc != 0) {
            EXPECT_EQ(out[0], 'x') << "a refused key leaves the output unwritten";
        }
    }
}

TEST(RegDCKeys, SeventyCharacterServerNameIsRefusedInAStanza) {
    // The prefix is 14 characters long, so 56 more make 70.
    const std::string name = "/.:/kova/jorv/" + std::string(70 - 14, 'a');
    char out[REGDC_KEY_MAX + 1];
    EXPECT_NE(RegDC_ValidKey(REGDC_CLASS_SS, REGDC_DBTYPE_STANZA, 1, name.c_str(), out), 0u);
}

TEST(RegDCKeys, LocalCellNameIsReadBackWithItsColon) {
    // An array, not a literal, because the name is changed in place. This is the stored form, with
    // the semicolon that RegDC_ValidKey puts in for the colon.
    char key[REGDC_KEY_MAX + 1] = "/.;/kova/jorv/s";
    EXPECT_EQ(RegDC_RecreateDCECellName(0, key), 0);
    EXPECT_STREQ(key, "/.:/kova/jorv/s");
    char refused[REGDC_KEY_MAX + 1] = "/.:/other";
    EXPECT_NE(RegDC_NormaliseDCECellName(0, refused), 0);
    EXPECT_STREQ(refused, "/.:/other") << "the colon is put back when the name is refused";
}

// Length and Bytes are separate expectations, as the length can exceed what is kept: PROGRAM99
// reports 9 although only its first eight characters are stored.
struct NormaliseCase {
    int32_t Class;
    const char *Given;
    uint16_t Length;
    // Holds NULs inside the text, as in AB, two NULs, CD, where blanks stood. A new row needs a
    // literal of at least the class's maximum + 1 bytes, its closing NUL included, because the
    // test reads that many.
    const char *Bytes; // the class's maximum + 1 bytes the caller gets
};

// Blanks count nowhere, also past the class's maximum; a special key's length stops at its maximum.
const NormaliseCase NORMALISE_CASES[] = {
    {REGDC_CLASS_PR, "myprog", 6, "MYPROG\0\0\0"},    {REGDC_CLASS_PR, "AB  cd", 4, "AB\0\0CD\0\0\0"},
    {REGDC_CLASS_PR, "PROGRAM9   ", 8, "PROGRAM9\0"}, {REGDC_CLASS_PR, "PROGRAM99", 9, "PROGRAM9\0"},
    {REGDC_CLASS_PR, "", 0, "\0\0\0\0\0\0\0\0\0"},    {REGDC_CLASS_PR, nullptr, 0, "\0\0\0\0\0\0\0\0\0"},
    {REGDC_CLASS_TR, "ab ", 2, "ab\0\0\0"},           {REGDC_CLASS_TS, "QUEUE1234567", 9, "QUEUE1234\0"},
    {REGDC_CLASS_TS, "q x", 3, "q x\0\0\0\0\0\0\0"},  {REGDC_CLASS_LI, "listener1", 9, "LISTENER1\0\0\0\0"},
};

TEST(RegDCKeys, NormaliseFillsExactlyTheClassMaximumPlusOne) {
    for (const NormaliseCase &c : NORMALISE_CASES) {
        const size_t width = RegDC_KeyDescriptorTable[c.Class].MaxLength;
        // One byte more than the longest key and its NUL, so that even the widest class has a
        // guard byte behind its output.
        char out[REGDC_KEY_MAX + 2];
        std::memset(out, 0x5A, sizeof out);
        // A value no row expects, so a length that was never set is noticed.
        uint16_t length = 99;
        RegDC_NormaliseKey(c.Class, c.Given, out, &length);
        // A std::string must not be built from a null pointer, and one row passes null as its key.
        const std::string given = c.Given != nullptr ? c.Given : "(null)";
        EXPECT_EQ(length, c.Length) << given;
        // Compared by explicit length: a C string comparison would stop at the first NUL and miss
        // the CD of AB, two NULs, CD, and the padding.
        EXPECT_EQ(std::string(out, width + 1), std::string(c.Bytes, width + 1)) << given;
        EXPECT_EQ(out[width + 1], 0x5A) << given << ": written past the class's maximum + 1";
    }
}

TEST(RegDCKeys, HashUsesTheFirstEightBytes) {
    // The expected 7 agrees with the four letters read as a little-endian number, 1414350147,
    // taken modulo the 10 buckets.
    EXPECT_EQ(RegDC_Hash(10, "CEMT"), 7u);
    EXPECT_EQ(RegDC_Hash(37, "ABCDEFGH"), 0u);
    // XYZ lies beyond the eighth byte and changes nothing, so longer keys that differ only there
    // share a bucket.
    EXPECT_EQ(RegDC_Hash(37, "ABCDEFGHXYZ"), RegDC_Hash(37, "ABCDEFGH"));
    EXPECT_EQ(RegDC_Hash(13, ""), 0u);
}

} // namespace regdc_key_test
