// kovauser against a region made by the region maker: a user defined or redefined with a password read from
// standard input and kept only as its hash, values refused before anything is written, and the random
// PasswordSalt the region maker gave the registry.
#include "test/support/realregion.h"

#include "sup/os/supos_registry.h"
#include "sup/pr/suppr_pwhash.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace kovausertest {

std::string fileText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class KovaUser : public kovatest::RealRegion {
  protected:
    // kovauser with args and input on its standard input: its exit code.
    int kovauser(const std::string &args, const std::string &input) {
        const std::string in = region_.dataPath() + "/input";
        std::ofstream(in) << input;
        const std::string command = stage_ + "/bin/kovauser " + args + " <" + in + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string stanza() const { return fileText(dir() + "/database/UD/UD.stanza"); }
    // The stanza of id in the user definitions, or "".
    std::string userStanza(const std::string &id) const {
        const std::string text = stanza();
        const size_t at = text.find("\n" + id + ":\n");
        return at == std::string::npos ? "" : text.substr(at + 1, text.find("\n\n", at + 1) - at);
    }
    std::string hashOf(const std::string &id) const {
        const std::string s = userStanza(id);
        const size_t at = s.find("KOVAPassword=\"");
        return at == std::string::npos ? "" : s.substr(at + 14, s.find('"', at + 14) - at - 14);
    }
};

TEST_F(KovaUser, DefinesUsersWithHashedPasswordsOnly) {
    char salt[SUPOS_REG_VALUE_SIZE];
    SupOS_GetRegistry(SUPPR_CRYPT_SALT_VALUE, salt);
    EXPECT_EQ(std::string(salt).size(), 2u) << "the region maker writes a salt of its own";
    EXPECT_EQ(kovauser("--salt", ""), 0);
    char again[SUPOS_REG_VALUE_SIZE];
    SupOS_GetRegistry(SUPPR_CRYPT_SALT_VALUE, again);
    EXPECT_STREQ(again, salt) << "an existing salt is kept";

    ASSERT_EQ(kovauser("--tsl '1|7' --rsl 5 --opid OP1 " + dir() + " CLERK1", "pass1\n"), 0);
    const std::string first = hashOf("CLERK1");
    EXPECT_EQ(SupPR_VerifyPassword("pass1", first.c_str(), nullptr), 1) << first;
    EXPECT_NE(userStanza("CLERK1").find("TSLKeyList=1|7\nRSLKeyList=5\n"), std::string::npos);
    EXPECT_NE(userStanza("CLERK1").find("OpID=\"OP1\""), std::string::npos);
    EXPECT_NE(userStanza("KOVADEF"), "") << "the other definitions stay";

    // A second definition replaces the first; the rest of the file stays as it was.
    const std::string before = stanza(), firstStanza = userStanza("CLERK1");
    ASSERT_EQ(kovauser(dir() + " CLERK1", "pass2\n"), 0);
    EXPECT_EQ(SupPR_VerifyPassword("pass2", hashOf("CLERK1").c_str(), nullptr), 1);
    std::string rest = stanza(), restBefore = before;
    rest.erase(rest.find(userStanza("CLERK1")), userStanza("CLERK1").size());
    restBefore.erase(restBefore.find(firstStanza), firstStanza.size());
    EXPECT_EQ(rest, restBefore);
    EXPECT_EQ(stanza().find("pass"), std::string::npos);

    const struct {
        const char *options, *user, *input;
        int exit;
    } refused[] = {
        {"", "BAD:ID", "pw\n", 2},
        {"", "TOOLONGID", "pw\n", 2},
        {"--tsl '1|x'", "U3", "pw\n", 2},
        {"--opid ABCD", "U3", "pw\n", 2},
        {"", "U3", "", 2},
        {"", "U3", "ninechars\n", 4},
    };
    const std::string unchanged = stanza();
    for (const auto &r : refused)
        EXPECT_EQ(kovauser(std::string(r.options) + " " + dir() + " " + r.user, r.input), r.exit) << r.user;
    EXPECT_EQ(stanza(), unchanged);
}

} // namespace kovausertest
