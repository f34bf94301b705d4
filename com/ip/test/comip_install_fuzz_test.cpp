// The install exchange's readers over damaged messages, each in a buffer of exactly its own size: the
// listener's check of a CCIN attach before an install, the records of requests, challenges and proofs, and
// the reader of a partner's reply.
#include "com/cl/comcl.h"
#include "com/ip/test/comip_claim.h"
#include "com/ip/test/comip_regiona.h"
#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using kovatest::Bytes;

class ComIPInstallFuzz : public comiptest::RegionA {};

TEST_F(ComIPInstallFuzz, DamagedRequestsChallengesAndProofs) {
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    // A request of REGA for the connection RGB (its listener TCPA, its partner's port) as a partner sends it.
    const Bytes request = comiptest::ccinRequest(partnerPort_, Bytes(16, 0x5A));
    char sysId[5] = "?";
    // The seed itself is the install of RGB's partner: the check finds the definition that expects it.
    cd_->PartnerIPAddress = loopback;
    ASSERT_TRUE(ComCL_ExpectedInstall(request.data(), uint32_t(request.size()), loopback, "TCPA", sysId));
    EXPECT_STREQ(sysId, "RGB");
    EXPECT_FALSE(ComCL_ExpectedInstall(request.data(), uint32_t(request.size()), loopback, "TCPX", sysId));
    const std::vector<Bytes> seeds = {
        request,
        comiptest::installMessage(5, {{20, Bytes(16, 1)}, {21, Bytes(32, 2)}}),
        comiptest::installMessage(6, {{21, Bytes(32, 3)}}),
        comiptest::INSTALL_REPLY,
        comiptest::clientRequest({0xC3, 0xD3, 0xC9, 0xC5, 0xD5, 0xE3, 0xF0, 0xF1}, Bytes(16, 0x5A)),
    };
    std::mt19937 random(20261231u);
    testing::internal::CaptureStderr(); // the replies' warnings of names and code pages
    for (int round = 0; round < 30000; ++round) {
        const Bytes &seed = seeds[size_t(round) % seeds.size()];
        const std::string mutated = kovatest::mutate(std::string(seed.begin(), seed.end()), random);
        // Exactly its own size, so that a read past it is the sanitizer's.
        std::vector<uint8_t> in(mutated.begin(), mutated.end());
        const uint32_t n = uint32_t(in.size());
        if (ComCL_ExpectedInstall(in.data(), n, loopback, "TCPA", sysId)) {
            EXPECT_STREQ(sysId, "RGB");
        }
        const uint32_t body = n > 16 ? n - 16 : 0;
        ComCL_InstallFields f;
        if (ComCL_ReadInstallParms(in.data() + (n > 16 ? 16 : n), body, &f) == 0) {
            ASSERT_LE(std::strlen(f.Name), 8u);
            ASSERT_LE(std::strlen(f.CodePage), 80u);
        }
        RegCO_IEntry e = *cd_;
        char name[9] = "REGA";
        if (ComCL_ProcessSysInstallReply(in.data() + (n > 16 ? 16 : n), body, &e, "NETPARTN", "NETLOCAL",
                                         name) == 0) {
            ASSERT_LE(std::strlen(name), 8u);
        }
    }
    testing::internal::GetCapturedStderr();
}

} // namespace
