// A partner's key file read on every proof, kept in memory between them: a key rewritten in place, a file
// put in its place, or a file or directory others may read or write is seen at the next look-up, as when
// each look-up read the file.
#include "com/cl/comcl.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"
#include "test/support/tempregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace comcl_partnerkey_test {

using namespace std::chrono_literals;

std::string keyText(char digit) {
    std::string text(2 * COMCL_KEY_SIZE + 1, digit);
    text.back() = '\n';
    return text;
}

class PartnerKeyFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u);
        keys_ = std::string(SupPR_GetNames(SUPPR_NAME_REGION_DIR)) + "/keys";
        ASSERT_EQ(mkdir(keys_.c_str(), 0700), 0);
        file_ = keys_ + "/PK01.key";
    }
    void TearDown() override {
        unlink((file_ + ".new").c_str());
        unlink(file_.c_str());
        rmdir(keys_.c_str());
    }
    // Writes the key file in place (the same file, truncated) or as a new file renamed over it.
    bool write(char digit, bool inPlace) {
        const std::string path = inPlace ? file_ : file_ + ".new";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::string text = keyText(digit);
        const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        close(fd);
        return ok && (inPlace || rename(path.c_str(), file_.c_str()) == 0);
    }
    // The first digit of the key looked up now; 0 when there is none.
    int keyNow() {
        uint8_t key[COMCL_KEY_SIZE] = {};
        if (ComCL_PartnerKey("PK01", key) != 0) return 0;
        return key[0] >> 4;
    }
    // The file's last change is old enough for its key to be kept, and it was looked up since.
    bool keptFromNow() {
        struct stat st {};
        if (stat(file_.c_str(), &st) != 0) return false;
        const bool ready = kovatest::eventually([&] { return time(nullptr) - st.st_ctim.tv_sec > 3; }, 10s);
        return ready && keyNow() != 0;
    }
    kovatest::TempRegion region_;
    std::string keys_, file_;
};

TEST_F(PartnerKeyFile, AKeptKeyGivesWayToEveryChangeOfItsFile) {
    ASSERT_TRUE(write('1', true));
    EXPECT_EQ(keyNow(), 1);
    ASSERT_TRUE(keptFromNow());
    EXPECT_EQ(keyNow(), 1);

    ASSERT_TRUE(write('2', true)); // the same file, the same length
    EXPECT_EQ(keyNow(), 2);
    ASSERT_TRUE(keptFromNow());
    ASSERT_TRUE(write('3', false)); // another file in its place
    EXPECT_EQ(keyNow(), 3);
    ASSERT_TRUE(keptFromNow());

    ASSERT_EQ(chmod(file_.c_str(), 0640), 0); // others may read it: no key
    EXPECT_EQ(keyNow(), 0);
    ASSERT_EQ(chmod(file_.c_str(), 0600), 0);
    EXPECT_EQ(keyNow(), 3);
    ASSERT_TRUE(keptFromNow());
    ASSERT_EQ(chmod(keys_.c_str(), 0777), 0); // others may write its directory: no key
    EXPECT_EQ(keyNow(), 0);
    ASSERT_EQ(chmod(keys_.c_str(), 0700), 0);
    ASSERT_TRUE(keptFromNow());
    ASSERT_EQ(unlink(file_.c_str()), 0);
    EXPECT_EQ(keyNow(), 0);
}

} // namespace comcl_partnerkey_test
