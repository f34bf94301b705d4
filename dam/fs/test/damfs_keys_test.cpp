// Keys of a key-sequenced file with a string segment, on the private cluster: the bounded copy, compaction
// into the server's layout and back, key equality as file control asks it, and the key of a record read
// whole or only as far as its key.
#include "damfs_fixture.h"

#include <cstring>
#include <string>

namespace {

using damfstest::FileTest;
using namespace std::string_literals;

// S: a 6-byte string segment, N: a 4-byte binary one, then data: key length 10, key span 10, record 16.
const char *kFields = R"([["S",8,6],["N",10,4],["D",10,6]])";
const char *kPrimary = R"([{"name":"PRIMARY","unique":true,"keys":[["S",0],["N",0]]}])";

const std::string kKey = "AB\0xyz"s + "1234";               // fixed-width, string shorter than its segment
const std::string kCompact = "AB\0"s + "1234";              // the same key in the server's layout
const std::string kRecord = "AB\0qqq"s + "1234" + "DDDDDD"; // carries kKey, with other bytes after the NUL

} // namespace

struct DamFSKeys : FileTest {
    MasterBlock *m = nullptr;
    DamFS_Handle *h = nullptr;
    void SetUp() override {
        FileTest::SetUp();
        const std::string f = file("FK", 2, kFields, kPrimary);
        ASSERT_FALSE(f.empty());
        DamFS_FileInfo info{};
        ASSERT_EQ(open(f, "PRIMARY", &m, &info), QMV_OK);
        ASSERT_EQ(m->StringKey, 1);
        ASSERT_EQ(m->FileInfo.KeyLen, 10);
        ASSERT_EQ(m->FileInfo.KeySpan, 10);
        ASSERT_EQ(m->FileInfo.RecordLength, 16);
        DamFS_TaskInit(&r->tca()->Task);
        ASSERT_EQ(DamFS_DupHandle(m, nullptr, &h), QMV_OK);
    }
    uint32_t compare(const std::string &a, uint32_t packedA, const std::string &b, uint32_t packedB,
                     uint32_t *equal) {
        return DamFS_KeyCompare(h, uint16_t(a.size()), packedA, a.data(), uint16_t(b.size()), packedB,
                                b.data(), equal);
    }
};

TEST(DamFSStrCpy, CopiesThroughTheFirstNulOrUpToItsBound) {
    const struct {
        std::string src;
        uint16_t max;
        uint16_t copied;
    } cases[] = {{"AB\0CDEFG"s, 8, 3}, {"ABCDEFGH", 8, 8}, {"ABCDEFGH", 0, 0}, {"ABCDEFGH", 5, 5}};
    for (const auto &c : cases) {
        char dest[16];
        std::memset(dest, '#', sizeof dest);
        uint16_t copied = 99;
        char *end = DamFS_StrCpy(dest, c.src.data(), c.max, &copied);
        EXPECT_EQ(copied, c.copied) << c.src;
        EXPECT_EQ(end, dest + c.copied);
        EXPECT_EQ(std::string(dest, c.copied), c.src.substr(0, c.copied));
        EXPECT_EQ(dest[c.copied], '#') << "nothing is written past the copy";
    }
}

TEST_F(DamFSKeys, StringSegmentsEndAfterTheirNulOnTheServerAndGetTheirWidthBack) {
    const struct {
        std::string key, compact;
    } cases[] = {
        {kKey, kCompact},
        {"ABCDEF1234", "ABCDEF1234"},   // a string that fills its segment keeps its width
        {"AB\0xyz12"s, "AB\0"s + "12"}, // a partial key ending inside the binary segment
        {"ABC", "ABC"},                 // a partial key ending inside the string segment
    };
    for (const auto &c : cases) {
        char out[256];
        uint16_t length = 0;
        DamFS_CompactStringKey(m, c.key.data(), int16_t(c.key.size()), out, &length);
        EXPECT_EQ(std::string(out, length), c.compact) << c.key;
    }
    char wide[16];
    std::memset(wide, '#', sizeof wide);
    uint16_t length = 0;
    DamFS_UncompactStringKey(m, kCompact.data(), wide, &length);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(std::string(wide, 3), "AB\0"s);
    EXPECT_EQ(std::string(wide + 6, 4), "1234");
    EXPECT_EQ(wide[10], '#');
}

TEST_F(DamFSKeys, KeysCompareAsFileControlGivesThem) {
    const struct {
        const char *what;
        std::string a;
        uint32_t packedA;
        std::string b;
        uint32_t packedB;
        uint32_t equal;
    } cases[] = {
        {"the same packed key", kKey, 1, kKey, 1, 1},
        {"a complete key with a short string, compacted", kKey, 1, "AB\0zzz1234"s, 1, 1},
        {"a different key", kKey, 1, "AB\0zzz1235"s, 1, 0},
        {"a partial key begins a complete one", "AB", 1, kKey, 1, 1},
        {"a partial key that does not", "AC", 1, kKey, 1, 0},
        {"a key and the record that carries it", kKey, 1, kRecord, 0, 1},
        {"a key and a record padded from its key span", kKey, 1, kRecord.substr(0, 10), 0, 1},
        {"a record and a key", kRecord, 0, kKey, 1, 1},
        {"a key and a record of another key", kKey, 1, "AB\0qqq9999DDDDDD"s, 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t equal = 7;
        EXPECT_EQ(compare(c.a, c.packedA, c.b, c.packedB, &equal), 0u) << c.what;
        EXPECT_EQ(equal, c.equal) << c.what;
    }
}

// As file control checks a WRITE's RIDFLD against its record: the key lies in the fixed part, whatever
// follows it and also when the record stops short of its end.
TEST_F(DamFSKeys, AVariableFormatRecordCarriesItsKeyInItsFixedPart) {
    const std::string f = file("FV", 2, R"([["K",10,4],["A",10,2],["V",12,10]])",
                               R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])");
    ASSERT_FALSE(f.empty());
    MasterBlock *variable = nullptr;
    DamFS_FileInfo info{};
    ASSERT_EQ(open(f, "PRIMARY", &variable, &info), QMV_OK);
    ASSERT_EQ(variable->FixedLength, 6u);
    DamFS_Handle *vh = nullptr;
    ASSERT_EQ(DamFS_DupHandle(variable, nullptr, &vh), QMV_OK);
    const struct {
        std::string record;
        uint32_t equal;
    } cases[] = {{"0001aa0123456789", 1}, {"0001aa", 1}, {"0001a", 1}, {"0002aa01", 0}};
    for (const auto &c : cases) {
        uint32_t equal = 7;
        EXPECT_EQ(DamFS_KeyCompare(vh, 4, 1, "0001", uint16_t(c.record.size()), 0, c.record.data(), &equal),
                  0u)
            << c.record;
        EXPECT_EQ(equal, c.equal) << c.record;
    }
}

TEST_F(DamFSKeys, ARecordShorterThanTheKeySpanIsRefusedAndAShortFirstRecordAbends) {
    uint32_t equal = 0;
    EXPECT_EQ(compare(kKey, 1, kRecord.substr(0, 9), 0, &equal), DAMFS_EINVREQ);
    EXPECT_TRUE(kovatest::abends([&] { compare(kRecord.substr(0, 15), 0, kKey, 1, &equal); }));
}

TEST_F(DamFSKeys, IdenticalPackedKeysNeedNoDescriptorAndARefusedComparisonIsMapped) {
    const jorv_ofd_t ofd = h->Ofd;
    h->Ofd = 0x7FFFFFF0; // no descriptor of the client: only a comparison that asks it fails
    uint32_t equal = 0;
    EXPECT_EQ(compare(kKey, 1, kKey, 1, &equal), 0u);
    EXPECT_EQ(equal, 1u);
    EXPECT_NE(compare(kKey, 1, "AB\0zzz1234"s, 1, &equal), 0u);
    h->Ofd = ofd;
    h->RefreshReason = DAMFS_REFRESH_NONE;
}

TEST_F(DamFSKeys, TheKeyOfARecordReadWholeOrAsFarAsItsKeyIsTheSame) {
    for (const uint32_t read : {16u, 10u}) {
        std::string record = kRecord.substr(0, read);
        uint8_t area[16];
        std::memset(area, '#', sizeof area);
        jorv_key_t key{0, {JORV_FORM_WHOLE, area, 10, 10, 0, nullptr}};
        jorv_record_t rec{JORV_FORM_WHOLE, record.data(), read, read, 0, nullptr};
        ASSERT_EQ(DamFS_ExtractKey(h->Ofd, m, &rec, &key), JORV_OK) << read;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(area), key.record.dataLength), kCompact) << read;
    }
    std::string prefix = kRecord.substr(0, 9);
    uint8_t area[16];
    jorv_key_t key{0, {JORV_FORM_WHOLE, area, 10, 10, 0, nullptr}};
    jorv_record_t rec{JORV_FORM_WHOLE, prefix.data(), 9, 9, 0, nullptr};
    EXPECT_TRUE(kovatest::abends([&] { DamFS_ExtractKey(h->Ofd, m, &rec, &key); }));
}
