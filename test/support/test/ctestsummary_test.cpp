// The count line that ends a test run: a real ctest over a passing, a failing, a skipped and a disabled test
// and one whose program does not exist; each is counted once, by its status (CTest's own summary counts the
// skipped one as passed), and the skipped ones are listed with their reasons.
#include "test/support/tempregion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

TEST(CTestSummary, CountsPassedFailedAndSkippedApart) {
    char dir[] = "/tmp/kctestsum.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string top = dir;
    {
        std::ofstream f(top + "/CTestTestfile.cmake");
        f << "add_test(ok true)\n"
          << "add_test(bad false)\n"
          << "add_test(skip sh -c \"echo '[  SKIPPED ] 1 test'; echo 'needs a second user'\")\n"
          << "set_tests_properties(skip PROPERTIES SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")\n"
          << "add_test(gone /nonexistent/program)\n"
          << "add_test(off true)\n"
          << "set_tests_properties(off PROPERTIES DISABLED TRUE)\n";
    }
    const std::string junit = top + "/junit.xml";
    const std::string run = "ctest --test-dir " + top + " --output-junit " + junit + " >/dev/null 2>&1";
    EXPECT_NE(std::system(run.c_str()), 0) << "a test failed";
    const std::string summary = std::string("python3 ") + KOVA_SOURCE_DIR + "/scripts/ctest-summary.py " +
                                junit + " >" + top + "/out 2>&1";
    ASSERT_EQ(std::system(summary.c_str()), 0);
    const std::string out = kovatest::readFile(top + "/out");
    const size_t last = out.rfind('\n', out.size() - 2);
    EXPECT_EQ(out.substr(last == std::string::npos ? 0 : last + 1), "ctest: 1 passed, 2 failed, 2 skipped\n")
        << out;
    EXPECT_NE(out.find("    skip: "), std::string::npos) << out;
    EXPECT_NE(out.find("    off: "), std::string::npos) << out;
    // A run whose results cannot be read says so: nothing is counted.
    EXPECT_NE(std::system((std::string("python3 ") + KOVA_SOURCE_DIR + "/scripts/ctest-summary.py " + top +
                           "/none.xml >/dev/null 2>&1")
                              .c_str()),
              0);
    EXPECT_EQ(std::system(("rm -rf " + top).c_str()), 0);
}
