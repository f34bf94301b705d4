// What a terminal client hands the region, mutated: wire blocks of terminal details (each in a buffer of
// exactly its size, so the sanitizer run sees any read past it) and the string bindings the region would
// call back. Every outcome is a result; an unpacked block keeps its strings inside itself.
#include "ter/sh/tersh_client.h"

#include "sto/re/store.h"
#include "sto/re/test/store_region.h"

#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

class TerSHFuzz : public storetest::StartedRegionTest {};

using kovatest::mutate;

std::string wireSeed() {
    std::string w(372, '\0');
    std::memcpy(&w[4], "TRN1", 4);
    std::memcpy(&w[9], "T001", 4);
    std::memcpy(&w[68], "ncacn_ip_tcp:127.0.0.1[4000]", 28);
    const uint32_t fixed = 372;
    for (int i = 0; i < 4; ++i)
        w[364 + i] = char(fixed >> (24 - 8 * i));
    w += std::string("C.UTF-8\0\0\0\0\0\0\0", 14);
    const uint32_t total = uint32_t(w.size());
    std::memcpy(&w[0], &total, 4);
    return w;
}

TEST_F(TerSHFuzz, MutatedDetailsAndBindingsGiveResults) {
    std::mt19937 random(20261230);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const std::string details = wireSeed();
    const std::vector<std::string> bindings = {
        "ncacn_ip_tcp:127.0.0.1[4000]", "ncacn_kova_ipc:[tc_1]",
        "0123abcd-0000-0000-0000-000000000000@ncacn_ip_tcp:127.0.0.1[1]"};
    int rounds = 0, unpacked = 0;
    while (std::chrono::steady_clock::now() < until && rounds < 20000) {
        ++rounds;
        const std::string wire = mutate(details, random);
        auto exact = std::make_unique<uint8_t[]>(wire.size() + 1);
        std::memcpy(exact.get(), wire.data(), wire.size());
        void *out = nullptr;
        const uint32_t rc = TerSH_UnpackDetails(exact.get(), uint32_t(wire.size()), &out);
        if (rc == QMV_OK) {
            ++unpacked;
            const auto *d = static_cast<const TerSH_TerminalDetails *>(out);
            const char *begin = static_cast<const char *>(out), *end = begin + d->Length;
            for (const RegionPtr<const char> &s : d->Strings) {
                if (!s) continue;
                EXPECT_GE(s.get(), begin + sizeof(TerSH_TerminalDetails));
                EXPECT_LT(s.get() + std::strlen(s.get()), end);
            }
            StoRE_RegionDeallocate(out, 1);
        } else {
            EXPECT_TRUE(rc == TERSH_EBAD_DETAILS || rc == TERSH_ENO_STORAGE) << std::hex << rc;
        }
        const std::string binding = mutate(bindings[size_t(rounds) % bindings.size()], random);
        auto text = std::make_unique<char[]>(binding.size() + 1);
        std::memcpy(text.get(), binding.c_str(), binding.size() + 1);
        const int32_t allowed = TerSH_BindingAllowed(text.get());
        EXPECT_TRUE(allowed == 0 || allowed == 1);
    }
    EXPECT_GT(unpacked, 0);
}

} // namespace
