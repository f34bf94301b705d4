// The code-set table and the table cache: line rules of "ccsid.tbl" (code-set, lead-byte, EUC and default
// lines), the control block the shipped table builds, halts when the table is missing or lacks the system
// code set, the name of the machine's code set, and one cache shared by two real region processes.
#include "sup/os/test/icnv_region.h"

#include "sup/pr/suppr_names.h"

#include <cstring>

using namespace icnvtest;

namespace {

// A control block with room for nodes, and both descriptor arrays, in region storage.
SupOS_IcnvControl *scratchControl(uint32_t nodes) {
    void *block = nullptr;
    EXPECT_EQ(StoRE_RegionAllocate(sizeof(SupOS_IcnvControl), "QMV58NLS", KOVA_COMP_SUPOS, &block), 0u);
    auto *c = static_cast<SupOS_IcnvControl *>(block);
    c->NodeCount = nodes;
    StoRE_RegionAllocate(nodes * sizeof(SupOS_IcnvNode), nullptr, KOVA_COMP_SUPOS, &block);
    c->NodeCursor = static_cast<SupOS_IcnvNode *>(block);
    StoRE_RegionAllocate(SUPOS_LEADBYTE_DESCRIPTORS * sizeof(SupOS_LeadByteDesc), nullptr, KOVA_COMP_SUPOS,
                         &block);
    c->LeadBytes = static_cast<SupOS_LeadByteDesc *>(block);
    StoRE_RegionAllocate(SUPOS_EUC_DESCRIPTORS * sizeof(SupOS_EucDesc), nullptr, KOVA_COMP_SUPOS, &block);
    c->EucDescs = static_cast<SupOS_EucDesc *>(block);
    return c;
}

class IcnvTableTest : public IcnvRegionTest {};

// A region whose install tree is a temporary directory holding the given code-set table (or none).
class IcnvOwnTableTest : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        install_ = region_.dataPath() + "/install";
        old_ = std::getenv("KOVAPATH") ? std::getenv("KOVAPATH") : "";
        setenv("KOVAPATH", install_.c_str(), 1);
        storetest::RegionStorageTest::SetUp();
    }
    void TearDown() override {
        storetest::RegionStorageTest::TearDown();
        if (old_.empty())
            unsetenv("KOVAPATH");
        else
            setenv("KOVAPATH", old_.c_str(), 1);
    }
    void writeTable(const std::string &text) { kovatest::writeFile(install_ + "/etc/ccsid.tbl", text); }
    std::string install_, old_;
};

} // namespace

TEST_F(IcnvTableTest, CodeSetLinesFollowTheFieldRules) {
    struct Case {
        const char *line;
        int32_t refused;
    } cases[] = {
        {"37 37 0 37 1 1 0 Xelm-037", 0},
        {"939 939 300 1027 3 1 0 Xelm-939", 0},
        {"943 943 941 1041 3 2 20 Xelm-943", 0},
        {"300 300 300 0 2 1 0 Xelm-300", 0},
        {"-1 37 0 37 1 1 0 x", 1},        // CCSID below 0
        {"65535 37 0 37 1 1 0 x", 1},     // CCSID above 65534
        {"37 65535 0 37 1 1 0 x", 1},     // table CCSID too large
        {"37 37 -1 37 1 1 0 x", 1},       // negative read as unsigned
        {"37 37 5 37 1 1 0 x", 1},        // single-byte with a double-byte part
        {"37 37 0 0 1 1 0 x", 1},         // single-byte without its part
        {"300 300 300 5 2 1 0 x", 1},     // double-byte with a single-byte part
        {"939 939 0 1027 3 1 0 x", 1},    // mixed without its double-byte part
        {"943 943 941 1041 3 2 21 x", 1}, // PC descriptor above 20
        {"943 943 941 1041 3 3 11 x", 1}, // kind 3 descriptor above 10
        {"943 943 941 1041 3 2 0 x", 1},  // PC descriptor 0
        {"37 37 0 37 1", 1},              // stops before its kind
        {"37 37 0 37 1 9 0 x", 1},        // kind 9
        {"  # indented comment", 1},
    };
    SupOS_IcnvControl *c = scratchControl(32);
    int32_t found = 0;
    for (const Case &k : cases)
        EXPECT_EQ(SupOS_ProcessCCSIDLine(c, k.line, 1, "none", &found), k.refused) << k.line;
    const SupOS_IcnvNode *n = SupOS_IcnvFindNode(c->Root, 943);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->SbcsCCSID, 1041u); // node order: single-byte before double-byte
    EXPECT_EQ(n->DbcsCCSID, 941u);
    EXPECT_EQ(n->Kind, 2);
    EXPECT_EQ(n->WidthType, 3);
    EXPECT_EQ(n->Descriptor, 20);
    EXPECT_EQ(found, 0);
}

TEST_F(IcnvTableTest, SecondLineOfACCSIDOverwritesItsNodeAndFirstNameMatchWins) {
    SupOS_IcnvControl *c = scratchControl(3);
    int32_t found = 0;
    EXPECT_EQ(SupOS_ProcessCCSIDLine(c, "500 500 0 500 1 1 0 Xelm-500", 1, "Sys", &found), 0);
    EXPECT_EQ(SupOS_ProcessCCSIDLine(c, "37 37 0 37 1 1 0 Sys", 2, "Sys", &found), 0);
    EXPECT_EQ(SupOS_ProcessCCSIDLine(c, "37 99 0 38 1 2 0 Sys", 3, "Sys", &found), 0);
    EXPECT_EQ(SupOS_ProcessCCSIDLine(c, "850 850 0 850 1 2 0 Sys", 4, "Sys", &found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(c->SystemCCSID, 37);
    const SupOS_IcnvNode *n = SupOS_IcnvFindNode(c->Root, 37);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->TableCCSID, 99u);
    EXPECT_EQ(n->Kind, 2);
    EXPECT_EQ(c->Root->CCSID, 500);
    EXPECT_EQ(c->Root->Left->CCSID, 37);
    EXPECT_EQ(c->Root->Right->CCSID, 850);
    // The block is full: a fourth CCSID is refused instead of running past it.
    EXPECT_EQ(SupOS_ProcessCCSIDLine(c, "1047 1047 0 1047 1 1 0 x", 5, "Sys", &found), 1);
    EXPECT_EQ(SupOS_IcnvFindNode(c->Root, 1047), nullptr);
}

TEST_F(IcnvTableTest, DescriptorLinesFollowTheirRules) {
    SupOS_IcnvControl *c = scratchControl(1);
    struct Case {
        bool euc;
        const char *line;
        int32_t refused;
    } cases[] = {
        {false, "3 2 81 9F E0 FC", 0},
        {false, "3 2 81 9F", 1},
        {false, "3 1 A0 80", 1},
        {false, "20 1 81 FE", 0},
        {false, "21 1 81 FE", 1},
        {false, "0 1 0 FF", 1},
        {false, "4 4 81 9F", 1},
        {false, "5 1 81 100", 1},
        {true, "10 2 1 2", 0},
        {true, "11 2 1 2", 1},
        {true, "1 3 1 2 4", 1},
        {true, "1 4 1 2 1 7", 0},
        {true, "2 2 1", 1},
        {true, "0 1 1", 1},
    };
    for (const Case &k : cases)
        EXPECT_EQ(k.euc ? SupOS_ProcessELine(c, k.line, 1) : SupOS_ProcessPLine(c, k.line, 1, 1), k.refused)
            << k.line;
    const SupOS_LeadByteDesc &d = c->LeadBytes.get()[3];
    EXPECT_EQ(d.Ranges, 2);
    EXPECT_EQ(d.Range[0].Low, 0x81u);
    EXPECT_EQ(d.Range[1].High, 0xFCu);
    EXPECT_EQ(c->LeadBytes.get()[20].Ranges, 1);
    EXPECT_EQ(c->EucDescs.get()[9].Groups, 2);
    EXPECT_EQ(c->EucDescs.get()[0].Length[3], 7);
}

TEST_F(IcnvTableTest, ShippedTableNamesTheSystemCodeSetAndItsDefaults) {
    SupOS_IcnvControl *c = SupOS_IcnvControlBlock();
    EXPECT_EQ(std::memcmp(c->Tag, "QMV58NLS", 8), 0);
    EXPECT_EQ(std::memcmp(c->Mutex.Signature, "QMV58ICO", 8), 0);
    EXPECT_EQ(c->SystemCCSID, SupOS_IcnvNameToCCSID(SupOS_LangInfo()));
    EXPECT_EQ(c->DefaultHost, 37);
    EXPECT_EQ(c->DefaultPC, 850);
    EXPECT_EQ(c->LeadBytes.get()[0].Ranges, 1);
    EXPECT_EQ(c->LeadBytes.get()[0].Range[0].High, 0xFFu);
    EXPECT_EQ(c->LeadBytes.get()[1].Ranges, 2);
    EXPECT_EQ(c->EucDescs.get()[0].Groups, 4);
    // Every code set the machine's locale can name is in the table.
    for (int32_t cp : {1208, 819, 850, 858, 1381, 954, 970, 950}) {
        SCOPED_TRACE(cp);
        const int32_t ccsid = SupOS_IcnvNameToCCSID(SupOS_IcnvCCSIDToName(cp));
        EXPECT_NE(SupOS_IcnvFindNode(c->Root, ccsid), nullptr);
    }
}

TEST_F(IcnvTableTest, TablesLoadOnceAndMissingFilesLeaveNoEntry) {
    int32_t first = 0, again = 0, other = 0, missing = 0;
    ASSERT_EQ(SupOS_GetTable(850, 37, &first, 1, 0), 0);
    const int32_t count = SupOS_IcnvControlBlock()->TableCount;
    EXPECT_EQ(SupOS_GetTable(850, 37, &again, 1, 0), 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(SupOS_IcnvControlBlock()->TableCount, count);
    EXPECT_EQ(SupOS_GetTable(37, 850, &other, 2, 0), 0);
    EXPECT_EQ(other, first + 1);
    EXPECT_EQ(SupOS_GetTable(850, 37, &missing, 1, 2), SUPOS_ICNV_NOCONVERTER); // no file "00250352_2.tbl"
    EXPECT_EQ(SupOS_GetTable(4321, 1234, &missing, 2, 0), SUPOS_ICNV_NOCONVERTER);
    EXPECT_EQ(SupOS_IcnvControlBlock()->TableCount, count + 1);
    const SupOS_IcnvCacheEntry *e = SupOS_IcnvCachedTable(first);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::memcmp(e->EyeCatcher, "ICNV", 4), 0);
    EXPECT_EQ(e->Key, 370);
    EXPECT_EQ(e->Target, 850);
    EXPECT_EQ(e->Size, 256u);
    EXPECT_EQ(SupOS_IcnvCachedTable(count + 2), nullptr);
}

TEST(IcnvNames, MachineCodeSetFollowsTheCodePageRules) {
    struct Case {
        const char *oemcp;
        const char *name;
    } cases[] = {{"936", "Xelm-1381"}, {"874", "Xelm-875"}, {"12345", "Xelm-850"}, {"819", "ISO8859-1"},
                 {"950", "Xelm-950"},  {"1208", "UTF-8"},   {"37", "Xelm-037"}};
    for (const Case &c : cases) {
        setenv("KOVA_OEMCP", c.oemcp, 1);
        EXPECT_STREQ(SupOS_LangInfo(), c.name) << c.oemcp;
    }
    unsetenv("KOVA_OEMCP");
    struct Charset {
        const char *charset;
        int32_t cp;
    } sets[] = {{"UTF-8", 1208},         {"utf8", 1208},   {"ISO-8859-1", 819},
                {"ANSI_X3.4-1968", 850}, {"GB2312", 1381}, {"EUC-JP", 954},
                {"BIG5", 950},           {"EUC-KR", 970},  {"KOI8-R", 0}};
    for (const Charset &s : sets)
        EXPECT_EQ(SupOS_CodePageOfCharset(s.charset), s.cp) << s.charset;
    EXPECT_EQ(SupOS_IcnvNameToCCSID("Xelm-eucJP"), 954);
    EXPECT_EQ(SupOS_IcnvNameToCCSID(""), -1); // the end row matches nothing
}

TEST_F(IcnvOwnTableTest, TableWithOnlyTheSystemLineBuildsOneNode) {
    writeTable(std::string("# only the system code set\n") + "850 850 0 850 1 2 0 " + SupOS_LangInfo() +
               "\n  # indented\ndefault 0 37 0 3 0\n");
    start();
    SupOS_IcnvInit();
    const SupOS_IcnvControl *c = SupOS_IcnvControlBlock();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->NodeCount, 2u); // the indented line counts, and is refused
    EXPECT_EQ(c->Root->CCSID, 850);
    EXPECT_FALSE(c->Root->Left);
    EXPECT_FALSE(c->Root->Right);
    EXPECT_EQ(c->DefaultHost, 0);
    EXPECT_EQ(c->DefaultPC, 0);
    EXPECT_EQ(c->EucDescs.get()[0].Groups, 0);
}

TEST_F(IcnvOwnTableTest, MissingTableOrSystemLineHaltsTheRegion) {
    const auto init = [this] {
        start();
        SupOS_IcnvInit();
    };
    expectHalt(init, "Can't find file " + install_ + "/etc/ccsid.tbl");
    writeTable("37 37 0 37 1 1 0 Not-the-system\n");
    expectHalt(init, "No default system CCSID");
}

namespace {

// args: the pair of CCSIDs to load in this process. Prints nothing; exit code: 0 when the parent's table
// has the number the parent found, and the child's new table can be read.
int childLoads(int32_t expectNumber) {
    if (!storetest::joinRegion(2)) return 10;
    int32_t n = 0;
    if (SupOS_GetTable(850, 37, &n, 1, 0) != 0 || n != expectNumber) return 11;
    if (SupOS_GetTable(37, 1252, &n, 2, 0) != 0) return 12;
    return n == expectNumber + 1 ? 0 : 13;
}

} // namespace

KOVATEST_CHILD(icnvShare) {
    return childLoads(std::stoi(args.at(0)));
}

TEST_F(IcnvTableTest, TwoProcessesShareOneCache) {
    int32_t n = 0;
    ASSERT_EQ(SupOS_GetTable(850, 37, &n, 1, 0), 0);
    ASSERT_EQ(kovatest::runChild("icnvShare", {std::to_string(n)}), 0);
    int32_t seen = 0;
    ASSERT_EQ(SupOS_GetTable(37, 1252, &seen, 2, 0), 0);
    EXPECT_EQ(seen, n + 1); // loaded by the child, found here
    const Out o = convert(Pair{0, seen, 0, 0, 0x12}, "AB", 2);
    EXPECT_EQ(o.bytes, "\xC1\xC2");
}
