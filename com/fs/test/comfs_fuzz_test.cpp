// The readers of shipped messages take what a partner sent: damaged LINK requests and replies, each in a
// buffer of exactly its size, must be refused or read without a byte read past them (the sanitizer run
// sees any) and without storage left behind. The sanitizer's process has no task storage (its shadow
// takes the private pools' window): a request that passes every check there abends at the allocation of its
// COMMAREA, after the reader has read all of it.
#include "comfs_region.h"

#include "test/support/fuzzmutate.h"
#include "test/support/kovatest.h"

#include <random>

namespace comfs_fuzz_test {

using comfstest::Bytes;
using comfstest::cat;

class FSFuzz : public comfstest::FSRegion {
  protected:
    bool withoutTaskStorage() const override { return true; }
};

TEST_F(FSFuzz, DamagedLinkRequestsAndRepliesAreReadWithinTheirBytes) {
    const Bytes attach = {0x0D, 0x85, 0x02, 0x02, 0x01, 0x02, 0x00, 0x00, 0x04, 0xC3, 0xD7, 0xD4, 0xC9};
    const Bytes header = {0x0D, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x06, 0xE4, 0x00, 0x64, 0x00, 0x80, 0x01};
    const Bytes program = {0x00, 0x08, 0x02, 0xD7, 0xD9, 0xD6, 0xC7, 0xF2};
    const Bytes tran = {0x00, 0x07, 0x08, 0xE3, 0xE2, 0xE3, 0xF1};
    const std::vector<Bytes> requests = {
        cat({attach,
             header,
             program,
             {0x00, 0x05, 0x04, 0x00, 0x64, 0x00, 0x06, 0x06, 0x11, 0x22, 0x33},
             tran}),
        cat({header, program, {0x00, 0x04, 0x04, 0x00, 0x00, 0x03, 0x06}, tran}),
        cat({header, program, {0x00, 0x07, 0x0A, 0xC1, 0xC2, 0xC3, 0xC4}}),
    };
    const std::vector<Bytes> replies = {
        {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00},
        {0x08, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x01, 0xD6},
        {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x07, 0x06, 0x11, 0x22, 0x33, 0x44},
        {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x07, 0x0C, 0xC1, 0xE2, 0xD9, 0xC1},
    };
    // A requester with room for any COMMAREA a reply can hold, so that no damaged reply abends it.
    std::vector<uint8_t> big(32767);
    std::mt19937 random(108);
    uint32_t read = 0;
    for (int i = 0; i < 20000; ++i) {
        const bool isRequest = i % 2 == 0;
        const Bytes &seed =
            isRequest ? requests[size_t(i / 2) % requests.size()] : replies[size_t(i / 2) % replies.size()];
        const std::string damaged = kovatest::mutate(std::string(seed.begin(), seed.end()), random);
        const Bytes bytes(damaged.begin(), damaged.end());
        PincaOptions m;
        uint32_t rc = 1;
        if (isRequest) {
            if (kovatest::abends([&] { rc = decode(bytes, m); })) {
                ASSERT_FALSE(taskStorage_) << i << ": only the allocation without task storage abends";
                continue;
            }
            if (rc == QMV_OK) freeMirror(m);
        } else if (!bytes.empty()) {
            PincaOptions o = link("PROG2", big.data(), 32767, 10);
            std::vector<uint8_t> exact(bytes);
            rc = ComFS_FSXform4(&o, "RGB", exact.data(), uint32_t(exact.size()));
        }
        read += rc == QMV_OK || rc == QMV_CONDITION || rc == COMFS_ABEND_RECEIVED;
        if (taskStorage_) {
            ASSERT_EQ(blocks(), 0u) << i;
        }
    }
    EXPECT_GT(read, 1000u) << "damaged messages that are still read whole";
}

} // namespace comfs_fuzz_test
