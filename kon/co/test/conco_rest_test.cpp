// The restart file: slots by module id, records that come back as written, the other slots kept by every
// write, and the refusals (too long a record, a short buffer, no record, a file that is a link).
#include "kon/co/conco.h"

#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace conco_rest_test {

class ConCORestart : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u); }
    std::string file() const { return region_.regionDir() + "/region_restart"; }
    off_t size() const {
        struct stat st;
        return stat(file().c_str(), &st) == 0 ? st.st_size : -1;
    }
    kovatest::TempRegion region_;
};

uint32_t readWord(int32_t module, uint32_t *value) {
    uint16_t length = sizeof *value;
    const uint32_t rc = ConCO_RestRead(module, value, &length);
    return rc == 0 && length != sizeof *value ? 0xFFFFFFFFu : rc;
}

} // namespace conco_rest_test

using namespace conco_rest_test;

TEST_F(ConCORestart, RecordsComeBackAndEveryWriteKeepsTheOtherSlots) {
    uint32_t value = 0;
    EXPECT_EQ(readWord(10, &value), CONCO_RC_REST_NONE); // no file yet
    const uint8_t state = 3;
    ASSERT_EQ(ConCO_RestWrite(10, &state, 1), 0u);
    EXPECT_EQ(size(), 10 * 258 + 2 + 1);
    struct stat st;
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const uint32_t dump = 1234;
    ASSERT_EQ(ConCO_RestWrite(61, &dump, sizeof dump), 0u);
    EXPECT_EQ(size(), 61 * 258 + 2 + 4); // the file grew to the new slot
    uint8_t got = 0;
    uint16_t length = 1;
    ASSERT_EQ(ConCO_RestRead(10, &got, &length), 0u);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(readWord(61, &value), 0u);
    EXPECT_EQ(value, 1234u);
    EXPECT_EQ(readWord(20, &value), CONCO_RC_REST_NONE);  // a stretch never written reads as zeros
    EXPECT_EQ(readWord(115, &value), CONCO_RC_REST_NONE); // beyond the end of the file
}

TEST_F(ConCORestart, LengthLimitsAndShortBuffers) {
    uint8_t record[257] = {};
    for (int i = 0; i < 257; ++i)
        record[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(ConCO_RestWrite(53, record, 256), 0u);
    const off_t before = size();
    EXPECT_EQ(ConCO_RestWrite(54, record, 257), CONCO_RC_REST_BIG);
    EXPECT_EQ(size(), before); // nothing written
    uint8_t back[256] = {};
    uint16_t length = sizeof back;
    ASSERT_EQ(ConCO_RestRead(53, back, &length), 0u);
    EXPECT_EQ(length, 256);
    EXPECT_EQ(std::memcmp(back, record, 256), 0);
    const uint32_t word = 7;
    ASSERT_EQ(ConCO_RestWrite(52, &word, 4), 0u);
    uint8_t small = 0xEE;
    length = 1;
    EXPECT_EQ(ConCO_RestRead(52, &small, &length), CONCO_RC_REST_SHORT);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(small, 0xEE);                         // untouched
    EXPECT_EQ(ConCO_RestWrite(49, nullptr, 0), 0u); // a zero length clears the record
    uint32_t value = 0;
    EXPECT_EQ(readWord(49, &value), CONCO_RC_REST_NONE);
}

TEST_F(ConCORestart, AFileThatIsALinkIsNeitherReadNorWritten) {
    const std::string target = region_.regionDir() + "/elsewhere";
    kovatest::writeFile(target, std::string(3000, '\1'));
    ASSERT_EQ(symlink(target.c_str(), file().c_str()), 0);
    uint32_t value = 0;
    EXPECT_EQ(readWord(10, &value), CONCO_RC_REST_NONE);
    EXPECT_EQ(ConCO_RestWrite(10, &value, sizeof value), CONCO_RC_REST_WRITE);
    EXPECT_EQ(kovatest::readFile(target), std::string(3000, '\1'));
}

TEST_F(ConCORestart, ModuleIdOutsideTheSlotsHaltsTheRegion) {
    for (int32_t module : {int32_t(0), int32_t(SUPPR_MAXMODULE)}) {
        uint16_t length = 0;
        EXPECT_EXIT(ConCO_RestRead(module, nullptr, &length), ::testing::ExitedWithCode(666 & 0xFF), "")
            << module;
        EXPECT_EXIT(ConCO_RestWrite(module, "", 0), ::testing::ExitedWithCode(666 & 0xFF), "") << module;
    }
}
