// Run-as names: defaults, the region's server entry, the product key, loaded once per process, and copies
// that racing threads never see half-written. Each case runs in a fresh process, since the names load only
// once.
#include "sup/os/supos_names.h"
#include "sup/os/supos_registry.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

const std::string kProduct = "[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\n";
const std::string kRegions = "[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\KOVARegions\\kova.";

// In a child: the names this process sees now, as "user/group".
std::string names() {
    char user[SUPOS_RUNAS_NAME_SIZE], group[SUPOS_RUNAS_NAME_SIZE];
    SupOS_GetUserName(0, user);
    SupOS_GetGroupName(0, group);
    return std::string(user) + "/" + group;
}

// A child's verdict: 0 when it sees the names wanted, else 1 with what it saw on standard error.
int expectNames(const std::string &want) {
    const std::string got = names();
    if (got == want) return 0;
    std::fprintf(stderr, "run-as names %s, expected %s\n", got.c_str(), want.c_str());
    return 1;
}

KOVATEST_CHILD(runas_table_then_names) {
    // args: region name for SupPR_InitNames ("-" for none), expected "user/group"
    SupPR_InitNames(args.at(0) == "-" ? nullptr : args.at(0).c_str());
    return expectNames(args.at(1));
}

KOVATEST_CHILD(runas_loaded_once) {
    SupPR_InitNames(nullptr);
    if (int rc = expectNames("fromkey/fromgrp")) return rc;
    if (SupOS_SetRegistry("UserId", "changed") != 1) return 2;
    if (int rc = expectNames("fromkey/fromgrp")) return rc; // not read again
    SupOS_GetRegionIds();                                   // an explicit load reads again
    if (int rc = expectNames("changed/fromgrp")) return rc;
    SupOS_SetKovaNames("setuser", nullptr);
    return expectNames("setuser/fromgrp");
}

KOVATEST_CHILD(runas_set_before_use) {
    SupOS_SetKovaNames("early", "earlygrp"); // marks loaded: the registry is never read
    return expectNames("early/earlygrp");
}

KOVATEST_CHILD(runas_racing_threads) {
    const std::string longUser(SUPOS_RUNAS_NAME_SIZE - 1, 'L');
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
            SupOS_SetKovaNames(i % 2 ? longUser.c_str() : "s", i % 2 ? "longgroup" : "g");
        stop = true;
    });
    std::thread readers[3];
    for (auto &r : readers)
        r = std::thread([&] {
            char user[SUPOS_RUNAS_NAME_SIZE];
            while (!stop) {
                SupOS_GetUserName(0, user);
                if (std::strcmp(user, "s") != 0 && longUser != user && std::strcmp(user, "kova") != 0) ++torn;
            }
        });
    writer.join();
    for (auto &r : readers)
        r.join();
    return torn == 0 ? 0 : 1;
}

TEST(RunAsNames, DefaultsWithoutRegistryValues) {
    kovatest::TempRegion region;
    EXPECT_EQ(kovatest::runChild("runas_table_then_names", {"-", "kova/kovagroup"}), 0);
    EXPECT_EQ(kovatest::runChild("runas_table_then_names", {region.regionName(), "kova/kovagroup"}), 0);
}

TEST(RunAsNames, RegionServerEntryGivesTheNames) {
    kovatest::TempRegion region;
    region.writeRegistry(
        kProduct + "DataPath=" + region.dataPath() + "\nUserId=produser\nGroupId=prodgrp\n" + kRegions +
        region.regionName() +
        "]\nExecutablePath=\nArguments=\nUserId=reguser\nGroupId=reggrp\nStdOut=\nStdErr=\n");
    EXPECT_EQ(kovatest::runChild("runas_table_then_names", {region.regionName(), "reguser/reggrp"}), 0);
    // Without a region name, the product key's values.
    unsetenv("KOVAREGION");
    EXPECT_EQ(kovatest::runChild("runas_table_then_names", {"-", "produser/prodgrp"}), 0);
}

TEST(RunAsNames, IncompleteOrUnfitValuesKeepTheDefaults) {
    kovatest::TempRegion region;
    const std::string data = kProduct + "DataPath=" + region.dataPath() + "\n";
    // A server entry that lacks a value fails as a whole.
    region.writeRegistry(data + kRegions + region.regionName() + "]\nUserId=reguser\nGroupId=reggrp\n");
    EXPECT_EQ(kovatest::runChild("runas_table_then_names", {region.regionName(), "kova/kovagroup"}), 0);
    // Empty and too long values leave their name as it was.
    const std::string tooLong(SUPOS_RUNAS_NAME_SIZE, 'x');
    region.writeRegistry(data + kRegions + region.regionName() + "]\nExecutablePath=\nArguments=\nUserId=" +
                         tooLong + "\nGroupId=\nStdOut=\nStdErr=\n");
    EXPECT_EQ(kovatest::runChild("runas_table_then_names", {region.regionName(), "kova/kovagroup"}), 0);
    const std::string fits(SUPOS_RUNAS_NAME_SIZE - 1, 'y');
    region.writeRegistry(data + kRegions + region.regionName() + "]\nExecutablePath=\nArguments=\nUserId=" +
                         fits + "\nGroupId=g\nStdOut=\nStdErr=\n");
    EXPECT_EQ(kovatest::runChild("runas_table_then_names", {region.regionName(), fits + "/g"}), 0);
}

TEST(RunAsNames, LoadedOncePerProcessUnlessAskedAgain) {
    kovatest::TempRegion region;
    unsetenv("KOVAREGION");
    region.writeRegistry(kProduct + "UserId=fromkey\nGroupId=fromgrp\n");
    EXPECT_EQ(kovatest::runChild("runas_loaded_once"), 0);
    EXPECT_EQ(kovatest::runChild("runas_set_before_use"), 0);
}

TEST(RunAsNames, RacingThreadsNeverSeeAHalfCopiedName) {
    kovatest::TempRegion region;
    EXPECT_EQ(kovatest::runChild("runas_racing_threads"), 0);
}

} // namespace
