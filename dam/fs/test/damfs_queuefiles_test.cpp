// The queue files of a region on the structured file server: kovamkrg makes the seven on the server and
// names them in the region definition, a cold start on them closes the descriptors this region left there
// and no other's and opens transient data's three, and each opens through the backend as a key-sequenced file
// of variable format over one key segment.
#include "damfs_fixture.h"
#include "test/support/realregion.h"

#include <csignal>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

struct QueueFile {
    const char *attribute, *suffix;
    uint16_t keyLen, recordLength;
};
const QueueFile kQueueFiles[] = {
    {"RecTSQ", "RECTSQ", 11, 32779},       {"NonRecTSQ", "NONRECTSQ", 11, 32779},
    {"LogicalTDQ", "LOGTDQ", 12, 32780},   {"PhysicalTDQ", "PHYSTDQ", 12, 32780},
    {"NonRecTDQ", "NONRECTDQ", 12, 32780}, {"LocalQProtect", "LOCALQP", 8, 32775},
    {"LocalQ", "LOCALQ", 8, 32775},
};

} // namespace

// Opens the seven queue files of region args[0] on server srv1 through the backend and checks what each
// says of itself: 0 when all are as the queues need them.
KOVATEST_CHILD(damfs_queue_files) {
    damfstest::JorvRegion r;
    KOVATEST_CHILD_CHECK(r.ok());
    for (const QueueFile &q : kQueueFiles) {
        const std::string name = args.at(0) + "_" + q.suffix;
        void *master = nullptr;
        DamFS_FileInfo info{};
        KOVATEST_CHILD_CHECK(DamFS_GetHandleByName("srv1", name.c_str(), "PRIMARY", 1, 3, 0, 0, 0, 0, 0,
                                                   nullptr, &master, &info) == QMV_OK);
        const DamFS_JorvFileInfo &fi = static_cast<MasterBlock *>(master)->FileInfo;
        KOVATEST_CHILD_CHECK(fi.Org == DAMFS_ACCESSORG_KSDS && fi.AccessOrg == DAMFS_ACCESSORG_KSDS);
        KOVATEST_CHILD_CHECK(fi.RecordFormat == DAMFS_RECORD_FORMAT_VARIABLE);
        KOVATEST_CHILD_CHECK(fi.SegmentCount == 1 && fi.KeyLen == q.keyLen && fi.UniqueIndex != 0);
        KOVATEST_CHILD_CHECK(fi.RecordLength == q.recordLength);
    }
    return 0;
}

struct DamFSQueueFiles : kovatest::RealRegion {
    std::vector<std::unique_ptr<kovatest::ScopedEnv>> env;
    DamFSQueueFiles() { fileServer_ = "srv1"; }
    void SetUp() override {
        for (const auto &[name, value] : kovatest::pgEnvironment())
            env.push_back(std::make_unique<kovatest::ScopedEnv>(name.c_str(), value.c_str()));
        RealRegion::SetUp();
    }
    void TearDown() override {
        RealRegion::TearDown();
        for (const QueueFile &q : kQueueFiles)
            jorvtest::drop("srv1", region_.regionName() + "_" + q.suffix);
    }
    // A descriptor of a queue file in this process with label.
    jorv_ofd_t openLabelled(const char *suffix, const std::string &label) {
        jorv_ofd_t ofd = jorvtest::openFile(region_.regionName() + "_" + suffix, 1);
        EXPECT_NE(ofd, 0u) << jorv_StatusText();
        EXPECT_EQ(jorv_SetOfdLabel(ofd, label.c_str()), JORV_OK);
        return ofd;
    }
};

TEST_F(DamFSQueueFiles, AMadeRegionHasItsSevenQueueFilesAndAColdStartKeepsOnlyOtherRegionsDescriptors) {
    const std::string stanza = kovatest::readFile(dir() + "/database/RD/RD.stanza");
    EXPECT_NE(stanza.find("\nFileSystemType=Jorv\n"), std::string::npos);
    EXPECT_NE(stanza.find("\nDefaultFileServer=\"srv1\"\n"), std::string::npos);
    for (const QueueFile &q : kQueueFiles) {
        const std::string file = std::string(q.attribute) + "File=\"" + region_.regionName() + "_" + q.suffix;
        EXPECT_NE(stanza.find("\n" + file + "\"\n"), std::string::npos) << q.attribute;
        EXPECT_NE(stanza.find("\n" + std::string(q.attribute) + "Index=\"PRIMARY\"\n"), std::string::npos);
    }
    EXPECT_EQ(kovatest::runChild("damfs_queue_files", {region_.regionName()}), 0);

    // Descriptors an earlier run of this region left, and one of another region of the same server.
    jorvtest::connect();
    const jorv_ofd_t own = openLabelled("LOCALQ", region_.regionName() + "261218050000");
    const jorv_ofd_t other = openLabelled("RECTSQ", "OTHERRGN261218050000");
    start({"StartType=cold"}, kovatest::pgEnvironment());
    ASSERT_TRUE(running()) << console();
    const auto live = [](jorv_ofd_t ofd) {
        return jorvtest::sql("SELECT count(*) FROM kova_jorv.ofds WHERE id = " + std::to_string(ofd));
    };
    EXPECT_EQ(live(own), "0\n") << "this region's stale descriptor is closed at its start";
    EXPECT_EQ(live(other), "1\n");
    // Transient data opens its three files at the cold start, and temporary storage its two: the clean-up
    // transaction CAGE, which runs at every start, reads their queues.
    const std::string region = region_.regionName();
    const auto opened = [&] {
        return jorvtest::sql("SELECT string_agg(f.name, ',' ORDER BY f.name) FROM kova_jorv.files f WHERE "
                             "f.server = 'srv1' AND EXISTS (SELECT 1 FROM kova_jorv.ofds o WHERE o.file = "
                             "f.id AND o.label LIKE '" +
                             region + "%')");
    };
    const std::string queueFiles = region + "_LOGTDQ," + region + "_NONRECTDQ," + region + "_NONRECTSQ," +
                                   region + "_PHYSTDQ," + region + "_RECTSQ\n";
    EXPECT_TRUE(jorvtest::waitUntil([&] { return opened() == queueFiles; }, 30)) << opened();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256);
    const std::string text = console();
    EXPECT_FALSE(std::regex_search(text, std::regex("QMV[0-9]{6}[EW]")))
        << "a normal start and stop: " << text;
    EXPECT_EQ(jorv_CloseOfd(other), JORV_OK);
    jorv_CloseOfd(own);
}
