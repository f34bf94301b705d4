// What intersystem support leaves in a dump: the section, the transport anchor, each listener anchor with its
// sessions and their untaken buffers, each directory entry, and the task's two areas; the consistency check
// that finds a damaged tag; the statistics producer's reset and its refusal of another format.
#include "comsu_xp_test.h"
#include "inf/du/test/dumpfile.h"
#include "inf/st/infst.h"

#include <map>

namespace {

class CommsDump : public xptest::XPRegion {
  protected:
    static std::map<uint16_t, std::vector<size_t>> lengths(const std::vector<dumptest::Record> &records) {
        std::map<uint16_t, std::vector<size_t>> out;
        for (const auto &r : records)
            out[r.Id].push_back(r.Data.size());
        return out;
    }
};

} // namespace

// Opens a session towards the listener and sends three buffers. args: the board, the listener's pid.
KOVATEST_CHILD(xp_three) {
    xptest::Board *b = xptest::boardOf(args);
    KOVATEST_CHILD_CHECK(xptest::joinAs(2));
    ComSU_XPHandle_t h{};
    KOVATEST_CHILD_CHECK(ComSU_XPOpen(uint32_t(std::stoul(args.at(1))), 4, 1, 0, &h) == QMV_OK);
    b->H[0] = h;
    KOVATEST_CHILD_CHECK(ComSU_XPSendLock(h) == QMV_OK); // no notice: the test takes them itself
    for (uint32_t n : {100u, 200u, 300u})
        KOVATEST_CHILD_CHECK(xptest::sendBytes(h, 0, n) == QMV_OK);
    xptest::ack(b, 1);
    storetest::leaveTask();
    return 0;
}

TEST_F(CommsDump, ARegionDumpHoldsTheSectionAnchorsSessionsUntakenBuffersAndDirectory) {
    ComSU_XPInitListener(1);
    EXPECT_EQ(finish(spawn("xp_three", {std::to_string(getpid())})), 0);
    ASSERT_TRUE(acked(1));
    const ComSU_XPHandle_t h = board_->H[0];
    ComSU_XPHandle_t idle{};
    ASSERT_EQ(ComSU_XPOpen(uint32_t(getpid()), 4, 2, 0, &idle), QMV_OK);
    ASSERT_EQ(xptest::drain(h, 2), 2) << "two of three taken";
    ASSERT_EQ(ComSU_XDAdd(uint32_t(getpid()), "RGB", 9, 1, 0), QMV_OK);
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    EXPECT_EQ(ComSU_Dump(0), QMV_OK);
    EXPECT_EQ(ComSU_Dump(1), QMV_OK);
    const auto records = dir.records();
    const auto by = lengths(records);
    EXPECT_EQ(by.at(2724), std::vector<size_t>{0});
    EXPECT_EQ(by.at(2725), std::vector<size_t>{76});
    EXPECT_EQ(by.at(2726), std::vector<size_t>{140});
    EXPECT_EQ(by.at(2727), std::vector<size_t>{236}) << "one listener anchor";
    EXPECT_EQ(by.at(2728), (std::vector<size_t>{528, 528})) << "two sessions";
    EXPECT_EQ(by.at(2729), std::vector<size_t>{12}) << "one untaken buffer";
    EXPECT_EQ(by.at(2730), std::vector<size_t>{300});
    EXPECT_EQ(by.count(2731), 0u);
    EXPECT_EQ(by.at(2734), std::vector<size_t>{40});
    EXPECT_EQ(by.at(2721), std::vector<size_t>{0});
    EXPECT_EQ(by.at(2722), std::vector<size_t>{32});
    EXPECT_EQ(by.at(2723), std::vector<size_t>{180});
    EXPECT_EQ(records.front().Id, 2724) << "the region part comes first";
    EXPECT_EQ(ComSU_XDDel(int32_t(getpid()), 9), QMV_OK);
    EXPECT_EQ(ComSU_XPClose(h), QMV_OK);
    EXPECT_EQ(ComSU_XPClose(idle), QMV_OK);
    expectAllBack();
}

TEST_F(CommsDump, TheCheckFindsAnOverwrittenTagAndLogsIt) {
    ComSU_XPHandle_t h{};
    ASSERT_EQ(ComSU_XPOpen(uint32_t(getpid()), 1, 1, 0, &h), QMV_OK);
    ASSERT_EQ(ComSU_XDAdd(uint32_t(getpid()), "RGB", 9, 1, 0), QMV_OK);
    EXPECT_EQ(ComSU_Introspect(0), QMV_OK);
    auto *x = static_cast<ComSU_XData_t *>(ConCO_RCAptr->ComSU_RCA.XData.get());
    std::memcpy(x->XDHead->Tag, "BROKEN!!", 8);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ComSU_Introspect(0), COMSU_ECHECK);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("QMV030007E"), std::string::npos);
    std::memcpy(x->XDHead->Tag, "QMV30XDE", 8);
    std::memcpy(h.ICB->Tag, "BROKEN!!", 8);
    EXPECT_EQ(ComSU_XPIntro(0), COMSU_ECHECK) << "a session's tag";
    std::memcpy(h.ICB->Tag, "QMV30XPI", 8);
    EXPECT_EQ(ComSU_Introspect(0), QMV_OK);
    EXPECT_EQ(ComSU_XDDel(int32_t(getpid()), 0xFFFFFFFFu), QMV_OK);
    EXPECT_EQ(ComSU_XPClose(h), QMV_OK);
    expectAllBack();
}
