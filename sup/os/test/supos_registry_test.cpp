// Registry file: values of the product key, server entries, the general query, and rewrites that keep what
// they do not touch, create what is missing and lose no update when writers race.
#include "sup/os/supos_registry.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

// Writes registry text into a temporary region and reads it back through the SupOS registry calls,
// and also the other way round. Keys are bracketed lines and values are name=text lines below
// them. Product values are mostly read with getRegistry, which is limited to SUPOS_REG_VALUE_SIZE;
// queryValue reaches other keys and longer values. Server entries return their strings through
// pointers into a Buffers object. The last test starts several child processes that write to one
// file at the same time.
const std::string kProduct = "[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\n";
const std::string kRegions = "SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\KOVARegions\\";

// The call returns 1 even for a missing value, which reads as empty. The Z fill makes sure that
// the empty string was written by the call and not left over.
std::string getRegistry(const char *name) {
    char buffer[SUPOS_REG_VALUE_SIZE + 1];
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(SupOS_GetRegistry(name, buffer), 1);
    return buffer;
}

// Reads any value through the general query, whatever its length.
std::string queryValue(const std::string &key, const char *name, uint32_t *rc = nullptr) {
    static char buffer[4096];
    // Capacity on the way in, needed length on the way out, so it is set afresh for each call.
    uint32_t size = sizeof buffer;
    const uint32_t r = SupOS_RegQueryKey(key.c_str(), name, buffer, &size);
    if (rc != nullptr) *rc = r;
    // The marker text keeps a failed query apart from a value that is stored but empty.
    return r == 0 ? std::string(buffer) : std::string("<failed>");
}

// Owns the six strings an entry points to, so it must outlive the entry. Calling entry() again
// wipes what an earlier entry from the same object returned.
struct Buffers {
    char b[6][256];
    SupOS_ServerEntry entry(uint32_t kind, const char *name) {
        // Z shows which buffers a call wrote. The zero in the last byte keeps a string comparison
        // inside its own buffer when nothing was written.
        std::memset(b, 'Z', sizeof b);
        for (auto &x : b)
            x[255] = 0;
        return {kind, name, b[0], b[1], b[2], b[3], b[4], b[5]};
    }
};

TEST(Registry, ReadsTheTestRegionFileAndIgnoresCaseOfKeysAndNames) {
    kovatest::TempRegion region;
    EXPECT_EQ(getRegistry("DataPath"), region.dataPath());
    EXPECT_EQ(getRegistry("DATAPATH"), region.dataPath());
    // Combines a comment, a key in lower case without its closing backslash, CRLF line ends and a
    // second "=". The name ends at the first "=", and the carriage return goes with the line end.
    region.writeRegistry("# comment\n[software\\xelm\\morvek-kova\\currentversion]\r\n  datapath = /d=x\r\n");
    EXPECT_EQ(getRegistry("DataPath"), " /d=x"); // blanks around the name go, the value stays whole
}

// A registry that exists but lacks the value warns once per name; no registry file at all is how a tool of
// an install tree runs, and says nothing.
TEST(Registry, MissingKeyOrValueReadsEmptyWithOneWarningPerNameAndNoFileQuietly) {
    kovatest::TempRegion region;
    // Names already warned about are remembered across calls, so they are cleared to keep an
    // earlier test from changing the counts.
    SupOS_RegistryForgetWarnings();
    struct Case {
        const char *text; // registry file content, or null for no file
        const char *name;
        // Warnings expected from two reads of the same name. An empty value counts as missing, as
        // the last row shows, and each row has its own name so that no row silences another.
        size_t warnings;
    } cases[] = {
        {nullptr, "InstallPathNoFile", 0},
        {"[SOFTWARE\\Other]\nInstallPathNoKey=/x\n", "InstallPathNoKey", 1},
        {"[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nOther=1\n", "InstallPathNoValue", 1},
        {"[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nInstallPathEmpty=\n", "InstallPathEmpty", 1}};
    for (const Case &c : cases) {
        if (c.text == nullptr)
            ::unlink(region.registryFile().c_str());
        else
            region.writeRegistry(c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(getRegistry(c.name), "") << c.name;
        // The second read must stay silent; the count below covers both.
        EXPECT_EQ(getRegistry(c.name), "") << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        const size_t lines = kovatest::occurrences(err, c.name);
        EXPECT_EQ(lines, c.warnings) << c.name << ": " << err;
    }
}

TEST(Registry, SetRegistryStoresTheWholeValueAndKeepsTheRest) {
    kovatest::TempRegion region;
    region.writeRegistry("# keep me\n" + kProduct + "DataPath=" + region.dataPath() +
                         "\n\n[SOFTWARE\\Other]\nA=1\n");
    const std::string key = "SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion";
    // These hold characters the line format uses itself. The sixth contains a real backslash
    // followed by n, which must not come back as a line break, so backslashes need escaping too.
    const char *values[] = {
        "D:", "/a/much/longer/install/path", "two\nlines", "cr\rhere", "a=b=c", "back\\slash\\n", " blanks ",
        ""};
    for (const char *v : values) {
        ASSERT_EQ(SupOS_SetRegistry("InstallPath", v), 1) << v;
        EXPECT_EQ(queryValue(key, "InstallPath"), v);
    }
    ASSERT_EQ(SupOS_SetRegistry("installpath", "/opt/x"), 1); // replaces, whatever the case
    EXPECT_EQ(getRegistry("InstallPath"), "/opt/x");
    EXPECT_EQ(getRegistry("DataPath"), region.dataPath());
    EXPECT_EQ(queryValue("SOFTWARE\\Other", "A"), "1");
    const std::string text = kovatest::readFile(region.registryFile());
    EXPECT_EQ(text.rfind("# keep me\n", 0), 0u) << text;
    // The replacement line carries the new spelling, "installpath", so any trace of the old one
    // would be a second line.
    EXPECT_EQ(text.find("InstallPath"), std::string::npos) << "one line for the value: " << text;
    // Each of these would read back as something else: "a=b" would split at the "=", "[sect" would
    // look like a key, "#c" like a comment, and " lead" would lose its blank.
    for (const char *bad : {"", "a=b", "new\nline", " lead", "[sect", "#c"})
        EXPECT_EQ(SupOS_SetRegistry(bad, "v"), 0) << bad;
    EXPECT_EQ(SupOS_SetRegistry("X", nullptr), 0);
}

TEST(Registry, EscapesInTheFileAreDecodedAndUnknownOnesStand) {
    kovatest::TempRegion region;
    region.writeRegistry(kProduct + "V=a\\\\b\\nc\\rd\\te\\\n");
    EXPECT_EQ(getRegistry("V"), "a\\b\nc\rd\\te\\");
}

TEST(Registry, TooLongValueIsStoredWholeButReadsEmptyThroughGetRegistry) {
    kovatest::TempRegion region;
    const std::string longValue(300, 'x');
    ASSERT_EQ(SupOS_SetRegistry("LongValue", longValue.c_str()), 1);
    EXPECT_EQ(queryValue("SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\", "LongValue"), longValue);
    testing::internal::CaptureStderr();
    // An over-long value reads as empty, not as its first part.
    EXPECT_EQ(getRegistry("LongValue"), "");
    testing::internal::GetCapturedStderr();
    // The longest value that fits, with one byte left for the terminator.
    const std::string fits(SUPOS_REG_VALUE_SIZE - 1, 'y');
    ASSERT_EQ(SupOS_SetRegistry("LongValue", fits.c_str()), 1);
    EXPECT_EQ(getRegistry("LongValue"), fits);
}

TEST(Registry, WriteCreatesDirectoryAndFileReadableByAll) {
    kovatest::TempRegion region;
    const std::string file = region.dataPath() + "/new/dir/registry";
    setenv("KOVA_REGISTRY", file.c_str(), 1); // TempRegion restores it
    // Under this umask a plain create would give 0600, so the 0644 below has to be set explicitly.
    // The old mask comes back before the first assertion, so a failure cannot leave it to later
    // tests.
    const mode_t old = umask(077);
    const int ok = SupOS_SetRegistry("DataPath", "/srv/kova");
    umask(old);
    ASSERT_EQ(ok, 1);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(getRegistry("DataPath"), "/srv/kova");
    chmod(file.c_str(), 0640); // an administrator's choice survives a rewrite
    ASSERT_EQ(SupOS_SetRegistry("UserId", "kova"), 1);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Registry, ServerEntriesRoundTrip) {
    kovatest::TempRegion region;
    Buffers in, out;
    SupOS_ServerEntry entry = in.entry(SUPOS_SERVER_REGION, "kova.R1");
    const char *values[6] = {"/opt/kova/bin/kova", "-r R1 -x", "kovauser", "kovagrp", "/tmp/out", "/tmp/err"};
    for (int i = 0; i < 6; ++i)
        std::strcpy(in.b[i], values[i]);
    ASSERT_EQ(SupOS_RegCreateServerEntry(&entry), 0u);

    // A different letter case finds the same entry, and separate buffers make sure the strings
    // come from the registry.
    SupOS_ServerEntry read = out.entry(SUPOS_SERVER_REGION, "KOVA.r1");
    ASSERT_EQ(SupOS_RegGetServerEntry(&read), 0u);
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(out.b[i], values[i]);
    EXPECT_EQ(getRegistry("DataPath"), region.dataPath()); // the product key's values stay
    // The value exists, but a buffer passed without its size is refused.
    EXPECT_EQ(SupOS_RegQueryKey((kRegions + "kova.r1").c_str(), "UserId", out.b[0], nullptr),
              SUPOS_REG_VALUE_FAILED);

    // The kind is part of where an entry is stored, so equal names of different kinds do not meet.
    SupOS_ServerEntry other = out.entry(SUPOS_SERVER_FILE, "kova.R1"); // same name, other kind
    EXPECT_EQ(SupOS_RegGetServerEntry(&other), SUPOS_REG_ENTRY_FAILED);

    ASSERT_EQ(SupOS_RegDestroyServerEntry(&entry), 0u);
    // Refills the buffers with Z, so the empty string checked below was written by the failing
    // call.
    read = out.entry(SUPOS_SERVER_REGION, "kova.R1");
    EXPECT_EQ(SupOS_RegGetServerEntry(&read), SUPOS_REG_ENTRY_FAILED);
    EXPECT_STREQ(out.b[0], "");
    EXPECT_EQ(SupOS_RegDestroyServerEntry(&entry), SUPOS_REG_ENTRY_FAILED);
    EXPECT_EQ(getRegistry("DataPath"), region.dataPath());
}

TEST(Registry, ServerEntryWithUserButNoGroupFailsWithTheUserFilled) {
    kovatest::TempRegion region;
    region.writeRegistry(kProduct + "[" + kRegions + "kova.R2]\nUserId=alice\n");
    Buffers out;
    SupOS_ServerEntry read = out.entry(SUPOS_SERVER_REGION, "kova.R2");
    // The call fails as a whole but still fills what it found and empties what it did not, so the
    // output can be read after a failure.
    EXPECT_EQ(SupOS_RegGetServerEntry(&read), SUPOS_REG_ENTRY_FAILED);
    EXPECT_STREQ(read.UserId, "alice");
    EXPECT_STREQ(read.GroupId, "");
}

TEST(Registry, BadKindOrNameTouchesNoFile) {
    kovatest::TempRegion region;
    ::unlink(region.registryFile().c_str());
    Buffers b;
    SupOS_ServerEntry entry = b.entry(4, "kova.R1");
    EXPECT_EQ(SupOS_RegCreateServerEntry(&entry), SUPOS_REG_BAD_KIND);
    EXPECT_EQ(SupOS_RegGetServerEntry(&entry), SUPOS_REG_BAD_KIND);
    EXPECT_EQ(SupOS_RegDestroyServerEntry(&entry), SUPOS_REG_BAD_KIND);
    // A backslash would split the name into nested keys, and a line break would end the key's line
    // early.
    for (const char *bad : {"a\\b", "", "new\nline"}) {
        entry = b.entry(SUPOS_SERVER_REGION, bad);
        EXPECT_EQ(SupOS_RegCreateServerEntry(&entry), SUPOS_REG_ENTRY_FAILED) << bad;
    }
    EXPECT_EQ(SupOS_RegCreateServerEntry(nullptr), SUPOS_REG_ENTRY_FAILED);
    struct stat st;
    // The file was removed at the start, so its absence shows that none of the refused calls
    // created it.
    EXPECT_NE(stat(region.registryFile().c_str(), &st), 0);
}

TEST(Registry, DestroyRefusesAKeyWithKeysBelowIt) {
    kovatest::TempRegion region;
    // The second key lies below the first; removing the first alone would leave it without its
    // parent.
    region.writeRegistry("[" + kRegions + "kova.R3]\nUserId=u\n[" + kRegions + "kova.R3\\sub]\nX=1\n");
    Buffers b;
    SupOS_ServerEntry entry = b.entry(SUPOS_SERVER_REGION, "kova.R3");
    EXPECT_EQ(SupOS_RegDestroyServerEntry(&entry), SUPOS_REG_ENTRY_FAILED);
    EXPECT_EQ(queryValue(kRegions + "kova.R3", "UserId"), "u");
}

TEST(Registry, DefaultEntryReadsUserAndGroupOfTheProductKey) {
    kovatest::TempRegion region;
    Buffers b;
    // The default entry lives in the product key itself, so kind 0 and a null name are accepted
    // here.
    SupOS_ServerEntry entry = b.entry(0, nullptr);
    region.writeRegistry(kProduct + "UserId=svc\nGroupId=svcgrp\n");
    ASSERT_EQ(SupOS_RegGetDefaultEntry(&entry), 0u);
    EXPECT_STREQ(entry.UserId, "svc");
    EXPECT_STREQ(entry.GroupId, "svcgrp");
    // A group without a user is still a failure, although the group is filled in.
    region.writeRegistry(kProduct + "GroupId=svcgrp\n");
    EXPECT_EQ(SupOS_RegGetDefaultEntry(&entry), SUPOS_REG_ENTRY_FAILED);
    EXPECT_STREQ(entry.GroupId, "svcgrp");
}

TEST(Registry, QueryKeyFollowsTheSystemQueryConventions) {
    kovatest::TempRegion region;
    region.writeRegistry(kProduct + "[SOFTWARE\\Java\\Runtime\\1.8]\nJavaHome=/usr/lib/jvm\n");
    char buffer[64] = "untouched";
    uint32_t size = sizeof buffer;
    // A null name asks only whether the key exists, so the buffer stays as it was.
    EXPECT_EQ(SupOS_RegQueryKey("software\\java\\runtime\\1.8\\", nullptr, buffer, &size), 0u);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(SupOS_RegQueryKey("SOFTWARE\\Java", nullptr, nullptr, nullptr), 0u); // a parent key exists
    // "Jav" is a prefix of the text but not a whole key component, so it does not count as a
    // parent.
    EXPECT_EQ(SupOS_RegQueryKey("SOFTWARE\\Jav", nullptr, nullptr, nullptr), SUPOS_REG_KEY_FAILED);
    EXPECT_EQ(SupOS_RegQueryKey("SOFTWARE\\Java\\Runtime\\1.8", "Missing", buffer, &size),
              SUPOS_REG_VALUE_FAILED);
    ASSERT_EQ(SupOS_RegQueryKey("SOFTWARE\\Java\\Runtime\\1.8", "javahome", buffer, &size), 0u);
    EXPECT_STREQ(buffer, "/usr/lib/jvm");
    // 12 characters of "/usr/lib/jvm" plus the terminator.
    EXPECT_EQ(size, 13u);
    size = 5;
    EXPECT_EQ(SupOS_RegQueryKey("SOFTWARE\\Java\\Runtime\\1.8", "JavaHome", buffer, &size),
              SUPOS_REG_VALUE_FAILED);
    // After a failure for lack of room the size holds the 13 bytes needed, so a caller can retry
    // with a larger buffer.
    EXPECT_EQ(size, 13u);
    EXPECT_EQ(SupOS_RegQueryKey(nullptr, nullptr, nullptr, nullptr), SUPOS_REG_KEY_FAILED);
}

TEST(Registry, OmbrixPathComesFromTheToolkitKey) {
    kovatest::TempRegion region;
    // Without the key the answer is an empty string, not null. The second call sees the new file,
    // so this first answer is not kept.
    EXPECT_STREQ(SupOS_RegGetOmbrixPath(), "");
    region.writeRegistry("[SOFTWARE\\Xelm\\Morvek-Ombrix\\CurrentVersion\\]\nPathName=/opt/ombrix\n");
    EXPECT_STREQ(SupOS_RegGetOmbrixPath(), "/opt/ombrix");
}

KOVATEST_CHILD(registry_writer) {
    // args: writer number, values to write
    const int count = std::stoi(args.at(1));
    for (int i = 0; i < count; ++i) {
        // Name and value are the same text, unique to writer and index, so the parent can work out
        // what to expect.
        const std::string name = "W" + args.at(0) + "_" + std::to_string(i);
        if (SupOS_SetRegistry(name.c_str(), name.c_str()) != 1) return 1;
    }
    return 0;
}

TEST(Registry, RacingWritersLoseNoUpdate) {
    kovatest::TempRegion region;
    // 4 writers with 25 values each make 100 updates to one file. Two writers starting from the
    // same old content would lose one of them unless the updates are serialised.
    constexpr int kWriters = 4, kValues = 25;
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w)
        pids.push_back(kovatest::spawnChild("registry_writer", {std::to_string(w), std::to_string(kValues)}));
    // All writers must have ended before the values are read, and each exit code also reports a
    // failed write.
    for (pid_t p : pids)
        EXPECT_EQ(kovatest::waitChild(p), 0);
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kValues; ++i) {
            const std::string name = "W" + std::to_string(w) + "_" + std::to_string(i);
            EXPECT_EQ(getRegistry(name.c_str()), name);
        }
    EXPECT_EQ(getRegistry("DataPath"), region.dataPath());
    const std::string dir = region.registryFile().substr(0, region.registryFile().rfind('/'));
    for (const auto &e : std::filesystem::directory_iterator(dir)) // no temporary file left behind
        EXPECT_TRUE(e.path() == region.registryFile() || e.path().filename() == "data") << e.path();
}

} // namespace
