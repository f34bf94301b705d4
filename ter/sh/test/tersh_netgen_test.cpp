// Names for clients that bring none: counter ids and the counter's wrap, the three ways a name is made,
// the odometer of retries, and any bytes a client puts in its details' name fields.
#include "ter/sh/src/tersh_autoinstall.h"

#include "kon/co/conco_rca.h"
#include "sto/re/test/store_region.h"
#include "ter/sh/src/tersh_cache.h"
#include "ter/sh/tersh_install.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>

namespace {

class TerSHNames : public storetest::StartedRegionTest {
  protected:
    void SetUp() override {
        StartedRegionTest::SetUp();
        TerSH_InitCacheMutexes();
        std::memset(static_cast<void *>(&d_), 0, sizeof d_);
    }
    static std::string id(uint32_t n) {
        char out[5] = {};
        tersh::counterId(n, out);
        return out;
    }
    // A name made for the details as they stand (idState kept across calls).
    void make(uint32_t mode) {
        tersh::section().Mode = mode;
        TerSH_GetNewNetName(d_.TranId, state_);
    }
    TerSH_TerminalDetails d_{};
    char state_[5] = {};
};

TEST_F(TerSHNames, CounterIdsCoverTheCounterAndTheCounterWraps) {
    EXPECT_EQ(id(0), "QQQQ");
    EXPECT_NE(id(1), id(0));
    EXPECT_NE(id(26), id(0));
    EXPECT_NE(id(1212031), id(1212030));
    for (uint32_t n : {0u, 935u, 33695u, 1212031u})
        for (char c : id(n))
            EXPECT_TRUE(std::isupper(static_cast<unsigned char>(c)) ||
                        std::isdigit(static_cast<unsigned char>(c)));
    tersh::section().NetNameCounter = 1212031;
    EXPECT_EQ(tersh::drawCounter(), 1212031u);
    EXPECT_EQ(tersh::drawCounter(), 0u);
    EXPECT_EQ(tersh::section().NetNameCounter, 1u);
}

TEST_F(TerSHNames, NamesFromTheCounterThePrefixAndSuffixOrTheClientsNetName) {
    // Counter-made: the id's first two characters, the prefix (padded with "A"), its last two.
    tersh::section().NetNameCounter = 5;
    std::strcpy(d_.NamePrefix, "ab");
    make(0);
    const std::string n5 = id(5);
    EXPECT_EQ(std::string(d_.TermId), n5);
    EXPECT_EQ(std::string(d_.NetName), n5.substr(0, 2) + "ABAA" + n5.substr(2));
    // Old style: prefix and the suffix's last four, letters and digits only; the id from characters 1, 2,
    // 7, 8.
    std::memset(static_cast<void *>(&d_), 0, sizeof d_);
    std::memset(state_, 0, sizeof state_);
    std::strcpy(d_.NamePrefix, "cl-1");
    std::strcpy(d_.NameSuffix, "x12345z");
    make(TERSH_AIMODE_OLD_NETNAMES);
    EXPECT_STREQ(d_.NetName, "CL01345Z");
    EXPECT_STREQ(d_.TermId, "CL5Z");
    // Its retry (the soft install emptied the name's first character) turns position 1 and mirrors it.
    d_.NetName[0] = '\0';
    make(TERSH_AIMODE_OLD_NETNAMES);
    EXPECT_STREQ(d_.TermId, "CM5Z");
    EXPECT_STREQ(d_.NetName, "CM01345Z");
    // A short suffix gives "0000".
    std::memset(static_cast<void *>(&d_), 0, sizeof d_);
    std::memset(state_, 0, sizeof state_);
    std::strcpy(d_.NamePrefix, "p");
    std::strcpy(d_.NameSuffix, "12");
    make(TERSH_AIMODE_OLD_NETNAMES);
    EXPECT_STREQ(d_.NetName, "PAAA0000");
    // The client's net name: characters 1, 2 and its last two first, counter ids on later calls.
    std::memset(static_cast<void *>(&d_), 0, sizeof d_);
    std::memset(state_, 0, sizeof state_);
    std::strcpy(d_.NetName, "netw0rk1");
    make(0);
    EXPECT_STREQ(d_.TermId, "NEK1");
    EXPECT_STREQ(d_.NetName, "netw0rk1");
    tersh::section().NetNameCounter = 7;
    make(0);
    EXPECT_EQ(std::string(d_.TermId), id(7));
}

TEST_F(TerSHNames, TheOdometerVisitsEveryIdOnceAndMirrorsIntoTheName) {
    char ids[4] = {'0', '0', '0', '0'};
    const char start[4] = {'0', '0', '0', '0'};
    char net[9] = "00NAME00";
    uint32_t steps = 0;
    while (tersh::advanceId(ids, start, net))
        ++steps;
    EXPECT_EQ(steps, 9999u);
    EXPECT_EQ(std::memcmp(ids, start, 4), 0);
    char a[4] = {'A', 'Z', '9', 'B'};
    const char from[4] = {'A', 'A', '0', 'B'};
    char name[9] = "AZMIDL9B";
    ASSERT_TRUE(tersh::advanceId(a, from, name)); // position 1 turns to its start and carries into 0
    EXPECT_EQ(std::string(a, 4), "BA9B");
    EXPECT_STREQ(name, "BAMIDL9B");
    char s[9] = "a-b c~9z";
    TerSH_SanitizeNetName(s);
    EXPECT_STREQ(s, "A0B0C09Z");
    EXPECT_EQ(TerSH_DevTypeItemCmp("IBM-3279-2-E-X1", "IBM-3279-2-E-X2"), 0);
}

// Any bytes in the client's name fields give a terminal id of four letters or digits and terminated fields.
TEST_F(TerSHNames, AnyBytesInTheClientsNameFieldsGiveUsableNames) {
    std::mt19937 random(20261230);
    for (int round = 0; round < 3000; ++round) {
        std::memset(static_cast<void *>(&d_), 0, sizeof d_);
        std::memset(state_, 0, sizeof state_);
        auto fill = [&](char *field, size_t size) {
            const size_t n = random() % (size + 1);
            for (size_t i = 0; i < n; ++i)
                field[i] = char(random() % 256);
        };
        fill(d_.NetName, sizeof d_.NetName);
        fill(d_.NamePrefix, sizeof d_.NamePrefix);
        fill(d_.NameSuffix, sizeof d_.NameSuffix);
        const uint32_t mode = random() % 2 == 0 ? 0u : uint32_t(TERSH_AIMODE_OLD_NETNAMES);
        for (int call = 0; call < 3; ++call) {
            make(mode);
            ASSERT_EQ(d_.TermId[4], '\0');
            ASSERT_EQ(strnlen(d_.TermId, 5), 4u);
            for (int i = 0; i < 4; ++i) {
                const auto c = static_cast<unsigned char>(d_.TermId[i]);
                ASSERT_TRUE(std::isupper(c) || std::isdigit(c)) << round;
            }
            ASSERT_EQ(d_.NetName[8], '\0');
            d_.NetName[0] = call % 2 == 0 ? '\0' : d_.NetName[0];
        }
    }
}

} // namespace
