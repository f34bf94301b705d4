// The readers of shipped messages take what a partner sent: damaged LINK requests and replies, each in a
// buffer of exactly its size, must be refused or read without a byte read past them (the sanitizer run
// sees any) and without storage left behind.
#include "comfs_region.h"

#include "test/support/fuzzmutate.h"

#include <random>

namespace comfs_fuzz_test {

using comfstest::Bytes;

class FSFuzz : public comfstest::FSRegion {};

TEST_F(FSFuzz, DamagedLinkRequestsAndRepliesAreReadWithinTheirBytes) {
    uint8_t area[100] = {1, 2, 3, 0, 0, 5};
    PincaOptions requester = link("PROG2", area, 100, 10);
    std::vector<std::string> requests, replies;
    for (int attach : {0, 1}) {
        const Bytes r = request(requester, attach);
        requests.emplace_back(r.begin(), r.end());
    }
    PincaOptions m;
    ASSERT_EQ(decode(Bytes(requests[1].begin(), requests[1].end()), m), QMV_OK);
    static_cast<uint8_t *>(m.Values.COMMAREA.Ptr)[50] = 0x99;
    SupER_StoreAbend(SupER_StrToAb("ASRA", 0));
    eib()->EIBRCODE[0] = 0xD6;
    for (uint32_t result : {uint32_t(QMV_OK), uint32_t(QMV_CONDITION), uint32_t(QMV_ABEND)}) {
        const Bytes r = reply(m, result);
        replies.emplace_back(r.begin(), r.end());
    }
    freeMirror(m);
    // A requester with room for any COMMAREA a reply can hold, so that no damaged reply abends it.
    std::vector<uint8_t> big(32767);
    std::mt19937 random(108);
    for (int i = 0; i < 20000; ++i) {
        const std::string &seed =
            i % 2 == 0 ? requests[size_t(i / 2) % requests.size()] : replies[size_t(i / 2) % replies.size()];
        const std::string damaged = kovatest::mutate(seed, random);
        const Bytes bytes(damaged.begin(), damaged.end());
        if (i % 2 == 0) {
            if (decode(bytes, m) == QMV_OK) freeMirror(m);
        } else if (!bytes.empty()) {
            PincaOptions o = link("PROG2", big.data(), 32767, 10);
            std::vector<uint8_t> exact(bytes);
            ComFS_FSXform4(&o, "RGB", exact.data(), uint32_t(exact.size()));
        }
        ASSERT_EQ(blocks(), 0u) << i;
    }
}

} // namespace comfs_fuzz_test
