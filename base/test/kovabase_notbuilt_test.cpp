// The not-built marker: each name once per process, with its source file's own name, and the names met
// while no reporter listens handed to the next one.
#include "base/kovabase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovabase_notbuilt_test {

std::vector<std::string> *heard = nullptr;

void listen(const char *name, const char *where) {
    const std::string text(name);
    if (text.rfind("notbuilt_test ", 0) == 0) heard->push_back(text + " @ " + where);
}

TEST(NotBuilt, EachNameIsReportedOnceWithItsFileNameAndThoseMetEarlierWaitForTheReporter) {
    static int run = 0; // names are said once per process: each run of the test has its own
    const std::string tag = "notbuilt_test " + std::to_string(++run) + " ";
    std::vector<std::string> got;
    heard = &got;
    const kova_not_built_reporter before = kova_set_not_built_reporter(nullptr);
    kova_not_built((tag + "one").c_str(), "/home/builder/kova/build/../x/src/one.cpp", 7);
    kova_not_built((tag + "one").c_str(), "/home/builder/kova/build/../x/src/one.cpp", 7);
    kova_not_built((tag + "two").c_str(), "two.cpp", 9);
    kova_set_not_built_reporter(listen);
    EXPECT_EQ(got, (std::vector<std::string>{tag + "one @ one.cpp:7", tag + "two @ two.cpp:9"}));
    kova_not_built((tag + "three").c_str(), "../y/three.cpp", 1);
    kova_not_built((tag + "two").c_str(), "two.cpp", 9);
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(got.back(), tag + "three @ three.cpp:1");
    EXPECT_EQ(kova_set_not_built_reporter(before), &listen);
    heard = nullptr;
}

} // namespace kovabase_notbuilt_test
