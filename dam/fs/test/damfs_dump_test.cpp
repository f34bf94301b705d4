// The backend in dumps and self-checks: the records and lengths of a system dump, nothing for a
// transaction dump, a walk stopped by a pointer outside region storage, the client's own state, and the
// chain checks of the self-check transaction.
#include "damfs_fixture.h"
#include "inf/du/test/dumpfile.h"
#include "sup/er/super.h"

#include <utility>

namespace {

using damfstest::FileTest;
using Rows = std::vector<std::pair<uint16_t, size_t>>;

Rows lengths(const std::vector<dumptest::Record> &records) {
    Rows out;
    for (const auto &rec : records)
        out.emplace_back(rec.Id, rec.Data.size());
    return out;
}

} // namespace

struct DamFSDump : FileTest {
    MasterBlock *m = nullptr;
    // A file of three fields whose key has two segments, opened by this server.
    void openFile() {
        const std::string f = file("DU", 2, R"([["K1",10,2],["K2",10,2],["D",10,4]])",
                                   R"([{"name":"PRIMARY","unique":true,"keys":[["K1",0],["K2",0]]}])");
        ASSERT_FALSE(f.empty());
        DamFS_FileInfo info{};
        ASSERT_EQ(open(f, "PRIMARY", &m, &info), QMV_OK);
    }
    Rows fileRows() const {
        const uint32_t fields = m->FieldCount * 16u, keys = m->FileInfo.SegmentCount * 8u;
        return {
            {2603, 224},  {2604, m->BlockLength - 224},    {2605, fields}, {2604, m->RecordSpecSize - fields},
            {2606, keys}, {2604, m->IndexSpecSize - keys}, {2608, 108}};
    }
};

TEST_F(DamFSDump, ASystemDumpWritesTheSectionAndEachFilesBlocksWithTheirLengths) {
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    EXPECT_EQ(DamFS_Dump(1), 0u) << "a transaction dump";
    EXPECT_EQ(DamFS_Dump(0), 0u);
    EXPECT_EQ(lengths(dir.records()), (Rows{{2601, 0}, {2602, 72}})) << "no open file";

    openFile();
    ASSERT_EQ(m->FileInfo.SegmentCount, 2u);
    DamFS_Handle *first = nullptr, *further = nullptr;
    ASSERT_EQ(DamFS_DupHandle(m, nullptr, &first), QMV_OK);
    ASSERT_EQ(DamFS_DupHandle(m, nullptr, &further), QMV_OK);
    ASSERT_EQ(DamFS_SpanBuffer(further, 40), QMV_OK);
    dumptest::DumpDir again;
    ASSERT_EQ(again.open(2), 0u);
    EXPECT_EQ(DamFS_Dump(0), 0u);
    Rows expected = {{2601, 0}, {2602, 72}};
    for (const auto &row : fileRows())
        expected.push_back(row);
    expected.push_back({2607, 76});
    expected.push_back({2604, further->SpanBufferSize});
    EXPECT_EQ(lengths(again.records()), expected);
    EXPECT_EQ(r->tca()->Perm.DamFS.DumpRetry, 0);
    EXPECT_EQ(DamFS_DumpState(), 0u);
}

TEST_F(DamFSDump, APointerOutsideRegionStorageStopsTheWalkAfterTheRecordsBeforeIt) {
    openFile();
    m->NextMasterPtr = reinterpret_cast<MasterBlock *>(uintptr_t(0x10));
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    EXPECT_EQ(DamFS_Dump(0), INFDU_EDAMAGED);
    Rows expected = {{2601, 0}, {2602, 72}};
    for (const auto &row : fileRows())
        expected.push_back(row);
    EXPECT_EQ(lengths(dir.records()), expected) << "what came before stays";
    m->NextMasterPtr = nullptr;
}

TEST_F(DamFSDump, TheSelfCheckFindsADamagedBlockAndLeavesBothMutexesFree) {
    openFile();
    EXPECT_EQ(DamFS_Introspect(0), 0u);
    DamFS_Handle *first = DamFS_FirstHandle(m->ASFChain);
    first->ASFPtr = reinterpret_cast<ASFBlock *>(m);
    EXPECT_EQ(DamFS_Introspect(1), 0u) << "level 1 checks nothing";
    testing::internal::CaptureStderr();
    EXPECT_EQ(DamFS_Introspect(0), 0x5200001u);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("QMV025041E"), std::string::npos) << logged;
    EXPECT_NE(logged.find(m->BaseName.get()), std::string::npos) << logged;
    first->ASFPtr = m->ASFChain;
    EXPECT_EQ(SupPR_MutexTryLockFP(&DamFS_TheSection()->MasterChainMutex), 1) << "both mutexes are free";
    SupPR_MutexUnlockFP(&DamFS_TheSection()->MasterChainMutex);
    EXPECT_EQ(SupPR_MutexTryLockFP(&m->MasterMutex), 1);
    SupPR_MutexUnlockFP(&m->MasterMutex);

    // A wrong eye-catcher is the signature check's to report.
    m->ASFChain->Tag[0] = 'X';
    EXPECT_EQ(DamFS_Introspect(0), 0x5200001u);
    m->ASFChain->Tag[0] = 'Q';
    EXPECT_EQ(DamFS_Introspect(0), 0u);
}
