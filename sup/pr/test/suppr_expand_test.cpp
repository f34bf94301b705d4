// Name templates: which pairs expand, which stay, and results that do not fit; full server names.
#include "sup/pr/suppr_exc.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/utsname.h>

namespace {

// The fixture is built anew for each test and its region member is constructed before SetUp runs.
// SetUp sets the region name to R1, the text that %R gives in the tables below.
class Expand : public ::testing::Test {
  protected:
    void SetUp() override { SupPR_InitNames("R1"); } // the entries exist whatever the directory's rights
    kovatest::TempRegion region;
};

// The node name as the uname record holds it (at most 31 characters), up to its first '.'.
std::string shortHost() {
    struct utsname u;
    uname(&u);
    std::string h = std::string(u.nodename).substr(0, 31);
    // Without a '.' find gives npos, and substr then keeps the whole name.
    return h.substr(0, h.find('.'));
}

TEST_F(Expand, PairsExpandOnlyWhenTheirLetterIsOn) {
    // Null letters turn every known pair on, an empty string turns all of them off, and case does
    // not matter in either the letters or the pair. In "a%%R%" the %% is consumed first and gives
    // one '%', so R is plain text and the last '%' stands alone: "a%R%". A null short name leaves
    // the pair as "%S", in upper case even for "%s", while an empty one expands to nothing.
    struct Case {
        const char *templ, *letters, *shortName;
        std::string want;
    } cases[] = {
        {"a%%R%", nullptr, nullptr, "a%R%"},
        {"%x%r", "R", nullptr, "%xR1"},
        {"%x%r", "", nullptr, "%x%r"},
        {"%s", nullptr, nullptr, "%S"},
        {"%s-%S", nullptr, "ab", "ab-ab"},
        {"%S", "s", "", ""},
        {"%V.%v", nullptr, nullptr, "0620.0620"},
        {"%v%R%S", "vxq", "sn", "0620%R%S"},
        {"<%H>", nullptr, nullptr, "<" + shortHost() + ">"},
        {"%h%h", "h", nullptr, shortHost() + shortHost()},
        {"%H", "RSV", nullptr, "%H"},
        {"%", nullptr, nullptr, "%"},
        {"", nullptr, nullptr, ""},
        {"%%%%", nullptr, nullptr, "%%"},
        {"%Q%1%%%", nullptr, nullptr, "%Q%1%%"},
        {"/d/%R/f", "r", nullptr, "/d/R1/f"},
    };
    for (const Case &c : cases) {
        char out[64];
        std::memset(out, 'Z', sizeof out);
        EXPECT_EQ(SupPR_ExpandNames(c.templ, c.letters, c.shortName, sizeof out, out), 0u) << c.templ;
        EXPECT_EQ(std::string(out), c.want) << c.templ << " letters " << (c.letters ? c.letters : "(null)");
    }
}

TEST_F(Expand, ResultMustLeaveRoomForTheTerminator) {
    // The size counts the terminator. "x%R" needs 4 bytes for "xR1"; with 3, the x fits but R1
    // does not, so "x" remains. Plain text is cut character by character instead: "abcd" in 4
    // bytes leaves "abc".
    struct Case {
        const char *templ;
        uint32_t size;
        uint32_t rc;
        std::string want; // the output afterwards: always terminated
    } cases[] = {
        {"abcd", 5, 0, "abcd"}, {"abcd", 4, SUPPR_NAMES_OVERFLOW, "abc"},
        {"x%R", 4, 0, "xR1"},   {"x%R", 3, SUPPR_NAMES_OVERFLOW, "x"}, // a part is copied whole or not at all
        {"%%", 2, 0, "%"},      {"%%", 1, SUPPR_NAMES_OVERFLOW, ""},
        {"", 1, 0, ""},
    };
    for (const Case &c : cases) {
        char out[16];
        std::memset(out, 'Z', sizeof out);
        testing::internal::CaptureStderr();
        EXPECT_EQ(SupPR_ExpandNames(c.templ, nullptr, nullptr, c.size, out), c.rc)
            << c.templ << " " << c.size;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::string(out), c.want) << c.templ << " " << c.size;
        // The fill makes a write beyond the given size visible; the sizes in the table stay below
        // 16, so this index is inside the buffer.
        EXPECT_EQ(out[c.size], 'Z') << "wrote past size for " << c.templ;
    }
    // With size 0 there is no room even for the terminator, so the output byte must keep its
    // value.
    char untouched = 'Z';
    testing::internal::CaptureStderr();
    EXPECT_EQ(SupPR_ExpandNames("", nullptr, nullptr, 0, &untouched), SUPPR_NAMES_OVERFLOW);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(untouched, 'Z');
}

TEST_F(Expand, NullTemplateOrOutputAbendsTheTask) {
    char out[8];
    // Each pass nulls one argument and keeps the other valid, so the message shows which check
    // ended the call.
    for (int which = 0; which < 2; ++which) {
        volatile bool abended = false;
        testing::internal::CaptureStderr();
        TRY {
            SupPR_ExpandNames(which == 0 ? nullptr : "x", nullptr, nullptr, sizeof out,
                              which == 0 ? out : nullptr);
        }
        CATCH(suppr_e_process_error) {
            abended = true;
        }
        ENDTRY
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(abended) << which;
        EXPECT_NE(err.find(which == 0 ? "OriginalNames pointer NULL" : "ExpandedNames pointer NULL"),
                  std::string::npos)
            << err;
    }
}

TEST(ExpandServerName, PrefixAddedUnlessPresent) {
    // A prefix counts as present anywhere in the name, as in "cell/.:/kova/jorv/fs1", but only the
    // prefix of the kind asked for: kind 0 still puts its own before a kind 1 name.
    struct Case {
        const char *name;
        int32_t kind;
        const char *want; // null: no result
    } cases[] = {
        {"fs1", 1, "/.:/kova/jorv/fs1"},
        {"/.:/kova/jorv/fs1", 1, "/.:/kova/jorv/fs1"},
        {"cell/.:/kova/jorv/fs1", 1, "cell/.:/kova/jorv/fs1"},
        {"gw1", 0, "/.:/kova/wexa/gateway/gw1"},
        {"/.:/kova/jorv/fs1", 0, "/.:/kova/wexa/gateway//.:/kova/jorv/fs1"},
        {"fs1", 2, nullptr},
        {"fs1", -1, nullptr},
        {nullptr, 1, nullptr},
    };
    for (const Case &c : cases) {
        char *full = SupPR_ExpandServerName(c.name, c.kind);
        if (c.want == nullptr) {
            EXPECT_EQ(full, nullptr);
        } else {
            ASSERT_NE(full, nullptr);
            EXPECT_STREQ(full, c.want);
            EXPECT_NE(full, c.name); // always a copy the caller frees
        }
        // Freeing null does nothing, so the rows without a result pass through here too.
        std::free(full);
    }
}

} // namespace
