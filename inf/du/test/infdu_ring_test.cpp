// The directory ring of a dump: subdirectories in name order (files passed by), one the region user cannot
// use kept but never opened, the move to the next directory when one fails and to a new file of the same
// directory past the file-size limit; and the environment records, whose values but a short list's are
// masked.
#include "inf/du/src/infdu_int.h"
#include "inf/du/test/dumpfile.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/tempregion.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace infdu_ring_test {

std::vector<std::pair<std::string, uint32_t>> ring(const InfDU_DumpD *d) {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (const InfDU_DirNode *n = d->DirRing; n != nullptr; n = n->Next)
        out.emplace_back(n->DirName, n->Status);
    return out;
}

TEST(InfDURing, SubdirectoriesInNameOrderAndAnUnusableOneNeverOpened) {
    dumptest::DumpDir dir;
    InfDU_DumpD *d = dir.descriptor();
    const std::string root = d->RegionDumpDir;
    ASSERT_EQ(rmdir((root + "/a").c_str()), 0);
    std::ofstream(root + "/x") << "a file";
    ASSERT_EQ(mkdir((root + "/b").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/a").c_str(), 0500), 0);
    ASSERT_EQ(mkdir((root + "/c").c_str(), 0700), 0);
    ASSERT_EQ(chmod((root + "/c").c_str(), 0777), 0)
        << "others may write: a planted file could take the dump";
    infdu::buildRing(d);
    using Ring = std::vector<std::pair<std::string, uint32_t>>;
    EXPECT_EQ(ring(d), (Ring{{"a", INFDU_EPERMISSION}, {"b", 0}, {"c", INFDU_EPERMISSION}}));
    ASSERT_EQ(dir.open(7), 0u);
    EXPECT_STREQ(d->CurrDir->DirName, "b") << "a and c are passed by";
    EXPECT_EQ(InfDU_Write(5, "abcd", 4), 0u);
    EXPECT_EQ(dir.records().size(), 1u);
    chmod((root + "/a").c_str(), 0700);
}

TEST(InfDURing, NoSubdirectoryNoFileAndTooManyOverflow) {
    dumptest::DumpDir dir;
    InfDU_DumpD *d = dir.descriptor();
    const std::string root = d->RegionDumpDir;
    ASSERT_EQ(rmdir((root + "/a").c_str()), 0);
    infdu::buildRing(d);
    EXPECT_FALSE(d->DirRing);
    EXPECT_EQ(dir.open(1), INFDU_EWRITE);
    for (int i = 0; i < 40; ++i)
        mkdir((root + "/directory" + std::to_string(i)).c_str(), 0700);
    infdu::buildRing(d);
    EXPECT_EQ(d->DirOverflow, 1u);
    EXPECT_FALSE(d->DirRing) << "the ring stays empty";
}

// Past the file-size limit the dump goes on in a new file of the same directory; a directory whose file
// cannot be made hands over to the next one.
TEST(InfDURing, EFBIGGoesOnInTheNextFileAndAFailedDirectoryHandsOver) {
    dumptest::DumpDir dir;
    InfDU_DumpD *d = dir.descriptor();
    const std::string root = d->RegionDumpDir;
    ASSERT_EQ(mkdir((root + "/b").c_str(), 0700), 0);
    infdu::buildRing(d);
    ASSERT_EQ(dir.open(2), 0u);
    rlimit kept;
    getrlimit(RLIMIT_FSIZE, &kept);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = kept;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<char> block(1000, 'z');
    uint32_t rc = 0;
    for (int i = 0; i < 6 && rc == 0; ++i)
        rc = InfDU_Write(9, block.data(), uint32_t(block.size()));
    setrlimit(RLIMIT_FSIZE, &kept);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(d->FileSeq, 2) << "SNAP0002.dmp02";
    EXPECT_STREQ(d->CurrDir->DirName, "a");
    const auto second = dir.records();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front().Data.size(), 1000u) << "the record whose write failed is whole in the new file";

    // a is gone: the next file is made in b.
    ASSERT_EQ(rename((root + "/a").c_str(), (root + "/gone").c_str()), 0);
    ASSERT_EQ(InfDU_OpenDump(d), 0u);
    EXPECT_STREQ(d->CurrDir->DirName, "b");
    EXPECT_EQ(ring(d).front().second, INFDU_EDIRECTORY);
}

TEST(InfDURing, EnvironmentRecordsShowTheValuesOfAShortListAndMaskTheRest) {
    dumptest::DumpDir dir;
    setenv("KOVATEST_DB_PASSWORD", "hunter2", 1);
    setenv("kovatest_api_token", "abc", 1);
    setenv("KOVATEST_PLAIN", "visible", 1);
    setenv("LC_KOVATEST", "shown", 1);
    ASSERT_EQ(dir.open(5), 0u);
    ASSERT_EQ(infdu::writeEnvironment(), 0u);
    unsetenv("KOVATEST_DB_PASSWORD");
    unsetenv("kovatest_api_token");
    unsetenv("KOVATEST_PLAIN");
    unsetenv("LC_KOVATEST");
    const auto recs = dir.records();
    ASSERT_GE(recs.size(), 5u);
    EXPECT_EQ(recs.front().Id, INFDU_REC_ENV_START);
    EXPECT_EQ(recs.back().Id, INFDU_REC_ENV_END);
    std::vector<std::string> texts;
    for (const auto &r : recs)
        if (r.Id == INFDU_REC_ENV_STRING) texts.push_back(r.Data);
    auto has = [&](const std::string &t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
    EXPECT_TRUE(has("KOVATEST_DB_PASSWORD=********"));
    EXPECT_TRUE(has("kovatest_api_token=********"));
    EXPECT_TRUE(has("KOVATEST_PLAIN=********")) << "a value off the short list is masked too";
    EXPECT_TRUE(has("LC_KOVATEST=shown"));
    EXPECT_TRUE(has(std::string("PATH=") + std::getenv("PATH"))) << "where programs were looked for";
    for (const std::string &t : texts)
        EXPECT_EQ(t.find("visible"), std::string::npos) << t;
    for (const std::string &t : texts)
        EXPECT_EQ(t.find("hunter2"), std::string::npos) << t;
}

} // namespace infdu_ring_test

namespace infdu_ring_test {

// Bounded, under the sanitizers: a dump as the writer writes it (header, module lines, toolkit section,
// environment, a record cut at 65,535 bytes, an EIB and abend information), every cut of it and copies with
// random bits flipped, listed each way.
TEST(InfDUReadFuzz, CutAndFlippedCopiesOfAWrittenDumpAreListedWithinTheirBytes) {
    std::string bytes;
    {
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(8), 0u);
        ASSERT_EQ(InfDU_WriteHeader(dir.descriptor(), 4, 0x143F), 0u);
        ASSERT_EQ(InfDU_OmbrixDump(0), 0u);
        std::vector<char> big(70000, 'b');
        ASSERT_EQ(InfDU_Write(INFDU_REC_USER_DATA, big.data(), uint32_t(big.size())), 0u);
        ASSERT_EQ(infdu::writeEnvironment(), 0u);
        // The records the listing decodes: an EIB block (its tag, then an EIB of ones) and abend information.
        uint8_t eib[100], abend[28];
        std::memset(eib, 0xFF, sizeof eib);
        std::memcpy(eib, "QMV14EIB", 8);
        std::memset(abend, 'A', sizeof abend);
        ASSERT_EQ(InfDU_Write(2340, eib, sizeof eib), 0u);
        ASSERT_EQ(InfDU_Write(3371, abend, sizeof abend), 0u);
        ASSERT_EQ(InfDU_Write(INFDU_REC_TASK_END, nullptr, 0), 0u);
        dir.records();
        bytes = kovatest::readFile(dir.file());
    }
    ASSERT_GT(bytes.size(), 65535u);
    // Every cut in the first and last 2 KiB; in the big record's uniform bytes between, every 997th.
    FILE *sink = std::fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    auto check = [&](const std::string &copy) {
        std::vector<uint8_t> exact(copy.begin(), copy.end());
        // Each way of listing in turn: the records, the summary, the counts.
        const InfDU_ListResult r = InfDU_ListDump(sink, exact.data(), exact.size(), int32_t(copy.size() % 3));
        ASSERT_LE(r.Stop, exact.size());
        if (r.Why == INFDU_LIST_WHOLE) {
            ASSERT_EQ(r.Stop, exact.size());
        }
    };
    for (size_t n = 0; n <= bytes.size(); n += n < 2048 || n + 2048 > bytes.size() ? 1 : 997)
        check(bytes.substr(0, n));
    std::mt19937 random(917);
    for (int i = 0; i < 300; ++i) {
        std::string copy = bytes;
        for (int flips = 1 + int(random() % 4); flips > 0; --flips)
            copy[random() % copy.size()] ^= char(1u << (random() % 8));
        check(copy.substr(0, random() % (copy.size() + 1)));
    }
    std::fclose(sink);
}

} // namespace infdu_ring_test

namespace infdu_ring_test {

// A disk that stays full: the writes are retried until the back-off's budget is used up, the directory is
// marked timed out, and the dump's end abends the task AKCS.
TEST(InfDURing, ADiskThatStaysFullTimesTheDirectoryOutAndTheDumpEndsInAKCS) {
    dumptest::DumpDir dir;
    InfDU_DumpD *d = dir.descriptor();
    const SupER_AbendInfo kept = TasTA_MyTCA()->Perm.AbendInfo;
    ASSERT_EQ(dir.open(6), 0u);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    ASSERT_GE(dup2(full, d->Fd), 0);
    close(full);
    std::vector<char> block(300, 'f');
    EXPECT_EQ(InfDU_Write(9, block.data(), uint32_t(block.size())), INFDU_EWRITE);
    EXPECT_EQ(d->FileOpen, 0u);
    EXPECT_EQ(d->CurrDir->Status, INFDU_ETIMEDOUT);
    EXPECT_EQ(InfDU_Write(9, "x", 1), INFDU_EWRITE) << "later records fail at once";
    EXPECT_EQ(InfDU_CloseDump(0, 0), QMV_ABEND);
    char code[6] = {};
    EXPECT_STREQ(SupER_AbToStr(code, TasTA_MyTCA()->Perm.AbendInfo.LatestAbend), "AKCS");
    TasTA_MyTCA()->Perm.AbendInfo = kept;
}

} // namespace infdu_ring_test
