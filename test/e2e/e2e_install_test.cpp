// The build installed as an operator installs it: `cmake --install` into a prefix of the test's own gives a
// whole install tree (every file of the stage, a systemd unit that names the prefix), and that tree alone
// makes a region, starts it with kovactl start -w and runs a sample transaction; the Debian package holds
// the same tree under /opt/kova.
#include "test/support/execargs.h"
#include "test/support/realregion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace e2e_install_test {

namespace fs = std::filesystem;
using kovatest::Ran;

// Every file (or link) of the tree under root, as paths relative to it.
std::vector<std::string> treeFiles(const std::string &root) {
    std::vector<std::string> out;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) out.push_back(fs::relative(e.path(), root).string());
    return out;
}

// The stanza of key in a stanza file's text (up to the blank line after it), or "".
std::string stanzaOf(std::string text, const std::string &key) {
    text.insert(0, "\n");
    const size_t at = text.find("\n" + key + ":\n");
    if (at == std::string::npos) return "";
    const size_t end = text.find("\n\n", at + 1);
    return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
}

class Installed : public ::testing::Test, public kovatest::RegionRun {
  protected:
    void TearDown() override {
        // kovactl started the region: its main process, from the region's lock file, leads the session.
        const pid_t pid = pid_t(std::atoi(kovatest::readFile(dir() + "/region_lock").c_str()));
        if (pid > 0) main_ = pid;
        end();
    }
    // A program of the install tree, with the registry that names it and no KOVAPATH (the stage's); a
    // client finds the region's listener in the endpoint map that the region's start makes.
    Ran run(const std::string &program, const std::vector<std::string> &args, bool client = false) {
        std::vector<std::string> all = {prefix_ + "/bin/" + program};
        all.insert(all.end(), args.begin(), args.end());
        return kovatest::runCaptured(
            all, {"KOVAPATH", "KOVA_NO_SERVICE=1", "KOVA_REGISTRY=" + region_.registryFile(),
                  client ? "KOVA_EPMAP_DIR=" + region_.dataPath() + "/kova_tmp/epmap" : "KOVA_EPMAP_DIR"});
    }
    std::string prefix_ = region_.dataPath() + "/opt";
};

TEST_F(Installed, APrefixGetsTheWholeTreeWhichMakesStartsAndRunsARegionAndItsUnitNamesThePrefix) {
    const std::string log = region_.dataPath() + "/install.log";
    const std::string install = std::string(KOVA_CMAKE) + " --install '" KOVA_BUILD_DIR "' --prefix '" +
                                prefix_ + "' >'" + log + "' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << kovatest::readFile(log);
    const std::string stage = std::getenv("KOVAPATH");
    for (const std::string &file : treeFiles(stage))
        EXPECT_TRUE(fs::exists(prefix_ + "/" + file)) << file << " of the stage is not installed";
    const std::string unit = kovatest::readFile(prefix_ + "/etc/systemd/kova@.service");
    EXPECT_NE(unit.find("ExecStart=" + prefix_ + "/bin/kovactl -r %i start -w"), std::string::npos) << unit;
    EXPECT_EQ(unit.find(stage), std::string::npos) << "the unit names the stage\n" << unit;

    region_.writeRegistry("[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nInstallPath=" + prefix_ +
                          "\nDataPath=" + region_.dataPath() + "\n");
    const Ran made = run("kovamkrg", {region_.dataPath(), region_.regionName()});
    ASSERT_EQ(made.exit, 0) << made.err;
    fs::copy_file(prefix_ + "/samples/HELLO.so", dir() + "/bin/HELLO.so");
    for (const auto &[cls, key] : {std::pair{"PD", "HELLO"}, std::pair{"TD", "HELO"}}) {
        const std::string stanza =
            stanzaOf(kovatest::readFile(prefix_ + "/samples/stanzas/" + cls + ".stanza"), key);
        ASSERT_FALSE(stanza.empty()) << key;
        addStanza(cls, stanza);
    }
    const Ran started = run("kovactl", {"-r", region_.regionName(), "start", "-w", "StartType=cold"});
    ASSERT_EQ(started.exit, 0) << started.err << console();
    main_ = pid_t(std::atoi(kovatest::readFile(dir() + "/region_lock").c_str()));
    const Ran hello = run("kovarpcc", {"-r", region_.regionName(), "run", "HELO"}, true);
    EXPECT_EQ(hello.exit, 0) << hello.out << hello.err;
    EXPECT_NE(kovatest::readFile(dir() + "/data/CSMT.out").find("HELLO: transaction HELO says hello"),
              std::string::npos)
        << messages();
    EXPECT_EQ(run("kovactl", {"-r", region_.regionName(), "stop", "-w"}).exit, 0) << console();
}

TEST_F(Installed, TheDebianPackageHoldsTheTreeUnderOptKova) {
    const std::string out = region_.dataPath() + "/deb", log = region_.dataPath() + "/cpack.log";
    const std::string pack = "cd '" KOVA_BUILD_DIR "' && cpack -G DEB -B '" + out + "' >'" + log + "' 2>&1";
    ASSERT_EQ(std::system(pack.c_str()), 0) << kovatest::readFile(log);
    std::string deb;
    for (const fs::directory_entry &e : fs::directory_iterator(out))
        if (e.path().extension() == ".deb") deb = e.path();
    ASSERT_FALSE(deb.empty()) << kovatest::readFile(log);
    const Ran contents = kovatest::runCaptured({"/usr/bin/dpkg-deb", "-c", deb});
    ASSERT_EQ(contents.exit, 0) << contents.err;
    for (const char *file :
         {"./opt/kova/bin/kova", "./opt/kova/bin/kovactl", "./opt/kova/bin/kovamkrg",
          "./opt/kova/bin/kovarpcc", "./opt/kova/bin/kovatnd", "./opt/kova/lib/libregion.so",
          "./opt/kova/msg/C/kova.cat", "./opt/kova/include/kova_api.h", "./opt/kova/samples/HELLO.so",
          "./opt/kova/etc/systemd/kova@.service"})
        EXPECT_NE(contents.out.find(std::string(file) + "\n"), std::string::npos) << file << "\n"
                                                                                  << contents.out;
    const std::string unit = region_.dataPath() + "/unit";
    const std::string extract = "/usr/bin/dpkg-deb --fsys-tarfile '" + deb +
                                "' | tar -xO ./opt/kova/etc/systemd/kova@.service >'" + unit + "'";
    ASSERT_EQ(std::system(extract.c_str()), 0);
    EXPECT_NE(kovatest::readFile(unit).find("ExecStart=/opt/kova/bin/kovactl"), std::string::npos)
        << kovatest::readFile(unit);
}

} // namespace e2e_install_test
