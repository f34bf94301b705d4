// The display line of a client's profile file, a file its user writes: the value of the first "DISPLAY"
// line without its line end, cut to the field; only a regular file is read; and mutated files never make
// the reader overrun the field.
#include "pin/db/src/pindb_int.h"
#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class PinDBProfile : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kovatest.profileXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string write(const std::string &text, const std::string &name = "profile") const {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }
    // The display the file gives into a field of size bytes, or "<none>".
    static std::string display(const std::string &path, size_t size = 44) {
        std::vector<char> field(size + 8, '#'); // bytes past the field show an overrun
        if (!pindb::profileDisplay(path.c_str(), field.data(), size)) return "<none>";
        EXPECT_TRUE(std::string(field.data() + size, 8) == std::string(8, '#'));
        return std::string(field.data());
    }
    std::string dir_;
};

TEST_F(PinDBProfile, TheFirstDisplayLineGivesItsValue) {
    struct Case {
        const char *text;
        const char *display;
    };
    const Case cases[] = {
        {"NAME client\nHOST x\nDISPLAY 127.0.0.1:8001\n", "127.0.0.1:8001"},
        {"DISPLAY=127.0.0.1:8001\r\nDISPLAY other:1\n", "127.0.0.1:8001"}, // any separator, "\r\n" cut
        {"DISPLAY host:2", "host:2"},                                      // a last line without its end
        {"DISPLAY\n", ""},
        {"# DISPLAY x:1\nDISPLAY\tfar:3\n", "far:3"}, // the line must begin with the word
        {"NAME client\n", "<none>"},
        {"", "<none>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(display(write(c.text)), c.display) << c.text;
    // Cut to the field.
    EXPECT_EQ(display(write("DISPLAY " + std::string(80, 'h') + ":1\n"), 41), std::string(40, 'h'));
}

TEST_F(PinDBProfile, OnlyARegularFileIsRead) {
    const std::string target = write("DISPLAY 127.0.0.1:8001\n", "target");
    ASSERT_EQ(symlink(target.c_str(), (dir_ + "/link").c_str()), 0);
    EXPECT_EQ(display(dir_ + "/link"), "<none>");
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    EXPECT_EQ(display(dir_ + "/fifo"), "<none>"); // opened without waiting for a writer, then refused
    EXPECT_EQ(display(dir_), "<none>");
    EXPECT_EQ(display(dir_ + "/missing"), "<none>");
}

TEST_F(PinDBProfile, MutatedFilesStayInTheField) {
    const std::string seeds[] = {
        "NAME client\nDISPLAY 127.0.0.1:8001\n",
        "DISPLAY " + std::string(120, 'x') + "\nDISPLAY y\n",
        std::string(98, 'a') + "DISPLAY z:1\n",
    };
    std::mt19937 random(104);
    for (int i = 0; i < 2000; ++i) {
        const std::string text = kovatest::mutate(seeds[i % 3], random);
        const std::string got = display(write(text), 1 + random() % 44);
        ASSERT_LE(got.size(), 44u) << text;
    }
}

} // namespace
