// The database password of a region on the relational backend stays out of what the region keeps: an XA
// open string names a libpq password file, and neither the region pool, the region directory nor the
// command lines of the machine's processes then hold the password; an open string that carries one is
// refused before anything is copied; PGPASSWORD stays out of the environment file; the file definer takes
// no connection string on its command line.
#include "test/e2e/e2e_region.h"
#include "test/support/kovatest.h"
#include "test/support/stanzas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace e2e_secrets_test {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::messageName;

class Secrets : public e2etest::SampleRegion {
  protected:
    void SetUp() override {
        SampleRegion::SetUp();
        const std::string line = kovatest::readFile(kovatest::pgPasswordFile());
        password_ = line.substr(line.rfind(':') + 1, line.find('\n') - line.rfind(':') - 1);
        ASSERT_EQ(password_.size(), 32u);
    }
    // The XA definition of the SQL runtime whose open string is open.
    void addXA(const std::string &open) const {
        addStanza("XAD", kovatest::xaStanza("KOVAPW", stage_ + "/lib/libkovasqlrt.so", open));
    }
    std::string openString(const std::string &more) const {
        const std::string &c = kovatest::pgConnInfo();
        return c.substr(0, c.find(" user=")) + " dbname=kova user=kova_pw " + more +
               " kova_region=" + region_.regionName();
    }
    // Every file under root that holds the password, but those of skip.
    std::vector<std::string> holders(const std::string &root, const std::string &skip = "") const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (ec || !it->is_regular_file(ec) || it->path().string() == skip) continue;
            if (kovatest::readFile(it->path().string()).find(password_) != std::string::npos)
                out.push_back(it->path().string());
        }
        return out;
    }
    std::vector<std::string> poolHolders() const {
        std::vector<std::string> out;
        for (const std::string &name : shmObjects())
            if (kovatest::readFile("/dev/shm/" + name).find(password_) != std::string::npos)
                out.push_back(name);
        return out;
    }
    std::string commandLines() const {
        const std::string out = region_.dataPath() + "/ps.out";
        EXPECT_EQ(std::system(("ps -eo args >'" + out + "'").c_str()), 0);
        return kovatest::readFile(out);
    }
    std::string password_;
};

TEST_F(Secrets, AnOpenStringNamingAPasswordFileLeavesThePasswordOutOfPoolDirectoryAndCommandLines) {
    addXA(openString("passfile=" + kovatest::pgPasswordFile()));
    std::vector<std::pair<std::string, std::string>> env = tableEnv();
    env.emplace_back("PGPASSWORD", password_); // a site's environment may carry it too
    std::vector<std::string> args = tableArgs();
    args.push_back("StartType=cold");
    start(args, env);
    ASSERT_TRUE(running()) << console();
    // The application servers' branches log in with the password of the file.
    EXPECT_TRUE(eventually(
        [] {
            return e2etest::outside("SELECT count(*) FROM pg_stat_activity WHERE usename = 'kova_pw'") != "0";
        },
        30s))
        << console();
    ASSERT_FALSE(shmObjects().empty());
    EXPECT_EQ(poolHolders(), std::vector<std::string>{});
    EXPECT_EQ(holders(dir()), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::exists(dir() + "/" + region_.regionName() + ".env"))
        << "the environment file";
    EXPECT_EQ(commandLines().find(password_), std::string::npos);
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
}

TEST_F(Secrets, AnOpenStringCarryingAPasswordIsRefusedBeforeTheRegionCopiesIt) {
    addXA(openString("password='" + password_ + "'"));
    std::vector<std::string> args = tableArgs();
    args.push_back("StartType=cold");
    start(args, tableEnv());
    EXPECT_EQ(exitCode(), 999 % 256) << console();
    EXPECT_NE(console().find(messageName(0x088691E1u)), std::string::npos) << console();
    EXPECT_EQ(console().find(password_), std::string::npos);
    // Only the site's own stanza file holds it.
    EXPECT_EQ(holders(dir(), dir() + "/database/XAD/XAD.stanza"), std::vector<std::string>{});
}

TEST_F(Secrets, TheFileDefinerTakesNoConnectionStringOnItsCommandLineAndOnlyAFileOfItsUsersAlone) {
    const std::string def = stage_ + "/bin/kovajorvdef";
    EXPECT_EQ(std::system((def + " -c 'dbname=kova' -d srv1 NOFILE 2>/dev/null").c_str()) >> 8, 2);
    const std::string file = region_.dataPath() + "/conn";
    kovatest::writeFile(file, kovatest::pgConnInfo() + "\n");
    chmod(file.c_str(), 0644);
    EXPECT_EQ(std::system((def + " -f '" + file + "' -d srv1 NOFILE 2>/dev/null").c_str()) >> 8, 1)
        << "others may read it";
    chmod(file.c_str(), 0600);
    const std::string out = region_.dataPath() + "/def.out";
    EXPECT_EQ(std::system(("env -u PGHOST -u PGPORT -u PGDATABASE -u PGUSER " + def + " -f '" + file +
                           "' -d srv1 CTLNOFILE >'" + out + "' 2>&1")
                              .c_str()) >>
                  8,
              0)
        << kovatest::readFile(out);
}

} // namespace e2e_secrets_test
