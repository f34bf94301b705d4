// Opening files of the private cluster by name: the description learned from the server, the refusals of
// layouts the backend cannot use (and nothing left of them), over-long names, emptying at open and the
// close of descriptors an earlier run of the region left.
#include "damfs_fixture.h"

#include "platform/toolkit/ombrix.h"
#include "reg/fi/regfi.h"

#include <cstring>

namespace {

using damfstest::FileTest;

// Only for layouts that have a field named K; cases keyed otherwise bring their own index text.
const char *kPrimary = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])";

// The open information is read by byte offset, as file control reads it; memcpy keeps this valid
// for an offset that is not aligned for the type.
uint16_t u16(const DamFS_FileInfo &info, uint32_t at) {
    uint16_t v;
    std::memcpy(&v, reinterpret_cast<const char *>(&info) + at, 2);
    return v;
}
uint32_t u32(const DamFS_FileInfo &info, uint32_t at) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const char *>(&info) + at, 4);
    return v;
}

} // namespace

struct DamFSOpen : FileTest {};

TEST_F(DamFSOpen, AFileOpenedByNameIsDescribedByTheServer) {
    // K takes 8 bytes and D up to 100, which gives the expected record length of 108. The 8 bytes
    // ahead of the variable field are the fixed length.
    const std::string f = file("FA", 2, R"([["K",10,8],["D",11,100]])", kPrimary);
    ASSERT_FALSE(f.empty());
    MasterBlock *m = nullptr;
    DamFS_FileInfo info{};
    ASSERT_EQ(open(f, "PRIMARY", &m, &info, 5), QMV_OK);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->ServerFileName.get(), ("srv1/" + f).c_str()); // no second "/"
    EXPECT_STREQ(m->FileServer.get(), "srv1/");
    EXPECT_EQ(m->Isolation, 5);
    EXPECT_EQ(m->PrimaryIndex, 1);
    EXPECT_EQ(m->ServerLossArmed, 1);
    EXPECT_STREQ(m->VariableFieldName.get(), "D");
    EXPECT_EQ(m->FixedLength, 8u);
    const DamFS_JorvFileInfo &fi = m->FileInfo;
    EXPECT_EQ(fi.Org, 2);
    EXPECT_EQ(fi.RecordFormat, DAMFS_RECORD_FORMAT_VARIABLE);
    EXPECT_EQ(fi.RecordLength, 108u);
    EXPECT_EQ(fi.KeyLen, 8u);
    EXPECT_EQ(fi.KeySpan, 8u);
    EXPECT_EQ(fi.SegmentCount, 1u);
    EXPECT_EQ(fi.UniqueIndex, 1);
    EXPECT_EQ(fi.MaxRRN, 0xFFFFFFFFu);
    // What file control reads of its copy.
    EXPECT_EQ(u32(info, REGFI_OPENINFO_KIND), 2u);
    EXPECT_EQ(u32(info, REGFI_OPENINFO_RECORDFORMAT), 13u);
    EXPECT_EQ(u16(info, REGFI_OPENINFO_RECORDSIZE), 108u);
    EXPECT_EQ(u16(info, REGFI_OPENINFO_KEYLENGTH), 8u);
    // K is the first field of the record and its position is given as 1, so positions count from
    // one, not zero.
    EXPECT_EQ(u16(info, REGFI_OPENINFO_KEYPOSITION), 1u);
    // Both structures start out value-initialised, so the comparison of their whole contents is
    // not upset by members that neither call fills.
    DamFS_FileInfo again{};
    EXPECT_EQ(DamFS_GetFileInfo(m, &again), 0u);
    EXPECT_EQ(std::memcmp(&again, &info, sizeof info), 0);
    // The opener's first handle is free and carries the region's label on the server.
    ASFBlock *a = m->ASFChain;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ServerId, 101);
    DamFS_Handle *h = DamFS_FirstHandle(a);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    EXPECT_STREQ(h->Tag, "QMV25HB");
    EXPECT_EQ(jorvtest::sql("SELECT label FROM kova_jorv.ofds WHERE id = " + std::to_string(h->Ofd)),
              std::string(SupPR_GetNames(0)) + "261218050000\n");
    EXPECT_EQ(DamFS_TheSection()->FirstMaster.get(), m);
    uint32_t same = 0;
    // Checking the open file against the server again finds the description unchanged, which is
    // told through the last argument and not by the return value.
    EXPECT_EQ(DamFS_CheckFileInfo(m, h->Ofd, &same), 0u);
    EXPECT_EQ(same, 1u);
    // Isolation five of a file that is not recoverable reaches the server as two.
    static std::string dump;
    // The string is static so that the callback can reach it without a capture. It therefore
    // outlives the test and is emptied before use.
    dump.clear();
    const trace_callback_t keep = [](uint32_t, trace_Buffer *b) {
        char area[255];
        const uint32_t n = trace_FormatBuffer(b, sizeof area, area);
        // The text starts four bytes into the area and is one byte shorter than the returned
        // count: a count of 10 keeps the nine bytes from offset 4.
        dump.append(area + 4, n - 1).push_back('\n');
        return 0u;
    };
    // The callback is registered just around the dump, so that only lines traced in between are
    // collected.
    ASSERT_EQ(trace_Register(TRACE_STATE_CLASS, keep, 0), 0);
    jorv_DumpState();
    trace_Unregister(TRACE_STATE_CLASS, keep, 0);
    EXPECT_NE(
        dump.find("ofd " + std::to_string(h->Ofd) + " file srv1/" + f + " non-recoverable isolation 2\n"),
        std::string::npos)
        << dump;
}

TEST_F(DamFSOpen, OrganisationsAndKeySegmentsGiveTheirDescriptions) {
    struct Case {
        const char *what;
        int org;
        const char *fields;
        const char *indexes;
        const char *index;
        int32_t accessOrg;
        // The span runs from the start of the record to the end of the last key segment, whatever
        // the order of the segments. The lengths are 16-bit, so 65535 is the largest record they
        // can describe.
        uint16_t recordLength, keyLen, keySpan, segments;
        int32_t stringKey;
    };
    // In the first case the fields add up to 2+3+5+4+6 = 20. The key is D and B, 4+3 = 7 bytes,
    // and D ends at byte 14, hence the span. The relative file's record length is 20, not 24,
    // because the record number field N is not part of the record. The entry-sequenced file has a
    // four-byte key without segments; read through its secondary index it is accessed as
    // key-sequenced, and its key S ends at byte 26.
    const Case cases[] = {
        {"two segments", 2, R"([["A",10,2],["B",10,3],["C",10,5],["D",10,4],["E",10,6]])",
         R"([{"name":"PRIMARY","unique":true,"keys":[["D",0],["B",0]]}])", "PRIMARY", 2, 20, 7, 14, 2, 0},
        {"relative", 1, R"([["N",2,4],["D",10,20]])",
         R"([{"name":"PRIMARY","unique":true,"keys":[["N",0]]}])", "PRIMARY", 1, 20, 4, 4, 1, 0},
        {"entry-sequenced", 0, R"([["D",10,20]])", R"([{"name":"PRIMARY","unique":true,"keys":[]}])",
         "PRIMARY", 0, 20, 4, 0, 0, 0},
        {"entry-sequenced by a secondary index", 0, R"([["D",10,20],["S",8,6]])",
         R"([{"name":"PRIMARY","unique":true,"keys":[]},{"name":"BYS","unique":false,"keys":[["S",0]]}])",
         "BYS", 2, 26, 6, 26, 1, 1},
        {"exactly 65,535 bytes", 2, R"([["K",10,8],["D",10,65527]])", kPrimary, "PRIMARY", 2, 65535, 8, 8, 1,
         0},
    };
    for (const Case &c : cases) {
        const std::string f = file("FO", c.org, c.fields, c.indexes);
        ASSERT_FALSE(f.empty()) << c.what;
        MasterBlock *m = nullptr;
        DamFS_FileInfo info{};
        ASSERT_EQ(open(f, c.index, &m, &info), QMV_OK) << c.what;
        const DamFS_JorvFileInfo &fi = m->FileInfo;
        EXPECT_EQ(fi.Org, c.org) << c.what;
        EXPECT_EQ(fi.AccessOrg, c.accessOrg) << c.what;
        EXPECT_EQ(fi.RecordLength, c.recordLength) << c.what;
        EXPECT_EQ(fi.KeyLen, c.keyLen) << c.what;
        EXPECT_EQ(fi.KeySpan, c.keySpan) << c.what;
        EXPECT_EQ(fi.SegmentCount, c.segments) << c.what;
        EXPECT_EQ(m->StringKey, c.stringKey) << c.what;
        // An index field description exists unless the file is accessed in entry order, where no
        // field forms the key.
        EXPECT_EQ(m->IndexFieldSpec.get() == nullptr, c.accessOrg == 0) << c.what;
        // Each file is dropped within the loop, and its name must leave the list as well, or the
        // list would go on naming a file that is gone.
        jorvtest::drop("srv1", f);
        files.pop_back();
    }
}

TEST_F(DamFSOpen, LayoutsTheBackendCannotUseAreRefusedAndLeaveNothing) {
    struct Case {
        const char *what;
        int org;
        const char *fields;
        uint32_t code;
        uint8_t reason;
        const char *message;
    };
    // The first layout is 8+65528 = 65536 bytes, one more than the largest accepted in the test
    // above, and would be 0 in a 16-bit length. The last has a record of only 260 bytes, so it is
    // the key that gets it refused.
    const Case cases[] = {
        {"65,536 bytes", 2, R"([["K",10,8],["D",10,65528]])", DAMFS_EILLOGIC, 7, "QMV025044E"},
        {"a variable field not last", 2, R"([["K",10,8],["V",11,10],["D",10,4]])", DAMFS_EIOERR, 5,
         "QMV025042E"},
        {"two variable fields", 2, R"([["K",10,8],["V",11,10],["W",12,10]])", DAMFS_EIOERR, 5, "QMV025042E"},
        {"a variable field in a relative file", 1, R"([["K",10,8],["V",11,10]])", DAMFS_EIOERR, 6,
         "QMV025046E"},
        {"a key of 256 bytes", 2, R"([["K",10,256],["D",10,4]])", DAMFS_EILLOGIC, 0x0B, "QMV025094E"},
    };
    // The counts taken before the loop are the yardstick: a refused open must give back each
    // master and ASF block it built.
    const size_t masters = damfstest::blocksTagged("QMV25MAS"), asfs = damfstest::blocksTagged("QMV25ASF");
    for (const Case &c : cases) {
        const std::string f = file("FR", c.org, c.fields, kPrimary);
        ASSERT_FALSE(f.empty()) << c.what;
        // Without this a code left by the case before could satisfy the check, as two of the cases
        // share the same reason.
        std::memset(r->eib()->EIBRCODE, 0, sizeof r->eib()->EIBRCODE);
        // A pointer that is not null, and is never followed, shows that the failed open itself
        // stores null.
        MasterBlock *m = reinterpret_cast<MasterBlock *>(1);
        DamFS_FileInfo info{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(open(f, "PRIMARY", &m, &info), c.code) << c.what;
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_NE(console.find(c.message), std::string::npos) << c.what << console;
        EXPECT_EQ(m, nullptr) << c.what;
        EXPECT_EQ(damfstest::rcode(r->eib()), (std::vector<uint8_t>{0x01, 0x23, 0x90, c.reason})) << c.what;
        EXPECT_EQ(damfstest::blocksTagged("QMV25MAS"), masters) << c.what;
        EXPECT_EQ(damfstest::blocksTagged("QMV25ASF"), asfs) << c.what;
        EXPECT_EQ(damfstest::ownRows(), "0\n") << c.what << ": the descriptor was closed";
    }
    // A key field that is the variable field.
    const std::string f = file("FV", 2, R"([["D",10,4],["K",11,10]])", kPrimary);
    ASSERT_FALSE(f.empty());
    MasterBlock *m = nullptr;
    DamFS_FileInfo info{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(f, "PRIMARY", &m, &info), DAMFS_EIOERR);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("QMV025043E"), std::string::npos);
    // The code was not cleared here, but the last case of the table left 0x0B as its fourth byte,
    // so 0x08 must come from this open.
    EXPECT_EQ(damfstest::rcode(r->eib()), (std::vector<uint8_t>{0x01, 0x23, 0x90, 0x08}));
    // A file the server does not know: its status mapped, nothing built.
    EXPECT_EQ(open(jorvtest::name("NOSUCH"), "PRIMARY", &m, &info), DAMFS_ENOTFND);
    EXPECT_EQ(damfstest::blocksTagged("QMV25MAS"), masters);
}

TEST_F(DamFSOpen, NamesOfMoreThan31CharactersStopTheTask) {
    MasterBlock *m = nullptr;
    DamFS_FileInfo info{};
    const std::string n31(31, 'F'), n32(32, 'F');
    // The three calls make the file name, the index name and the server name too long in turn. The
    // last goes to the backend directly because the fixture's open takes no server name.
    EXPECT_TRUE(kovatest::abends([&] { open(n32, "PRIMARY", &m, &info); }));
    EXPECT_TRUE(kovatest::abends([&] { open("F", n32.c_str(), &m, &info); }));
    EXPECT_TRUE(kovatest::abends([&] {
        void *mm = nullptr;
        DamFS_GetHandleByName(n32.c_str(), "F", "PRIMARY", 1, 3, 0, 0, 0, 0, 0, nullptr, &mm, &info);
    }));
    // A name of exactly 31 characters passes the length check and gets as far as the server, which
    // has no such file; the task goes on.
    EXPECT_FALSE(kovatest::abends([&] { EXPECT_EQ(open(n31, "PRIMARY", &m, &info), DAMFS_ENOTFND); }));
    EXPECT_EQ(damfstest::blocksTagged("QMV25MAS"), 0u);
}

TEST_F(DamFSOpen, EmptyingAtOpenEmptiesOnlyWhenAskedWithOne) {
    const std::string f = file("FE", 2, R"([["K",10,4],["D",10,4]])", kPrimary);
    ASSERT_FALSE(f.empty());
    // The query's answer ends with a newline, so an id of 12 gives "kova_jorv.f12" and a line end;
    // the uses below cut off that last character.
    const std::string table =
        "kova_jorv.f" + jorvtest::sql("SELECT id FROM kova_jorv.files WHERE name = '" + f + "'");
    auto rows = [&] { return jorvtest::sql("SELECT count(*) FROM " + table.substr(0, table.size() - 1)); };
    // The row goes in by SQL, past the backend: the fixed part is the key 00000001 followed by
    // "aaaa", and the key is repeated in its own column k0.
    jorvtest::sql("INSERT INTO " + table.substr(0, table.size() - 1) +
                  " (fixed, k0) VALUES ('\\x0000000161616161', '\\x00000001')");
    ASSERT_EQ(rows(), "1\n");
    MasterBlock *m = nullptr;
    DamFS_FileInfo info{};
    // The value 2 is tried first, while there is still a row to lose; after the open with 1 the
    // file is empty and the check would prove nothing.
    ASSERT_EQ(open(f, "PRIMARY", &m, &info, 3, 2), QMV_OK); // opened and closed, not emptied
    EXPECT_EQ(rows(), "1\n");
    ASSERT_EQ(open(f, "PRIMARY", &m, &info, 3, 1), QMV_OK);
    EXPECT_EQ(rows(), "0\n");
}

TEST_F(DamFSOpen, RegionStartClosesOnlyThisRegionsStaleDescriptorsOfTheFile) {
    const std::string f = file("FS", 2, R"([["K",10,4],["D",10,4]])", kPrimary);
    const std::string g = file("FT", 2, R"([["K",10,4],["D",10,4]])", kPrimary);
    ASSERT_FALSE(f.empty());
    ASSERT_FALSE(g.empty());
    const std::string mine = std::string(SupPR_GetNames(0)) + "251217230000"; // an earlier run's start
    auto openLabelled = [&](const std::string &file, const std::string &label) {
        const jorv_ofd_t ofd = jorvtest::openFile(file, 1);
        EXPECT_NE(ofd, 0u);
        EXPECT_EQ(jorv_SetOfdLabel(ofd, label.c_str()), JORV_OK);
        return ofd;
    };
    // Each of the other three differs from the stale descriptor in one respect only, its file or
    // its label, so each survivor tests one condition of the clean-up.
    const jorv_ofd_t stale = openLabelled(f, mine), other = openLabelled(g, mine),
                     foreign = openLabelled(f, "OTHERRGN251217230000"), unlabelled = openLabelled(f, "");
    // The server's own table is asked, so a descriptor is judged by what the server still holds
    // and not by what this process believes.
    auto exists = [](jorv_ofd_t ofd) {
        return jorvtest::sql("SELECT count(*) FROM kova_jorv.ofds WHERE id = " + std::to_string(ofd)) ==
               "1\n";
    };
    EXPECT_EQ(DamFS_InitialiseFileByName("srv1", f.c_str()), 0u);
    EXPECT_FALSE(exists(stale));
    EXPECT_TRUE(exists(other)) << "another file's descriptor";
    EXPECT_TRUE(exists(foreign)) << "another region's descriptor";
    EXPECT_TRUE(exists(unlabelled));
    // The stale descriptor is left out because it is already closed; JORV_OK for the rest shows
    // that they were still usable.
    for (jorv_ofd_t ofd : {other, foreign, unlabelled})
        EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OK);
}
