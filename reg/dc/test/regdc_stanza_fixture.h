// Test support of the conversion and stanza tests: a class table of every attribute type over a test entry,
// the capture of the messages a call logs (standard error, where a process without region memory logs),
// and a temporary region with the program class's directories.
#pragma once

#include "reg/dc/regdc_conv.h"
#include "reg/dc/regdc_stanza.h"
#include "reg/dc/regdc_rca.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace stanzatest {

struct TestEntry {
    char Header[160];
    char Key[9];
    char Ascii[9];
    char NonAscii[17];
    char Names[3][9];
    char Secret[9];
    int8_t B;
    uint8_t UB;
    int16_t S;
    uint16_t US;
    uint16_t AmendCounter;
    uint16_t ListCount;
    uint16_t List[3];
    uint16_t NamesCount;
    int32_t L;
    uint32_t UL;
    uint32_t Permanent;
    uint32_t Bit32;
    uint32_t BitList32;
    uint32_t Bit64[2];
    uint32_t BitList64[2];
    uint32_t Enum;
    int32_t Old;
};

inline const RegDC_EnumConv kGreek[] = {{"alpha", 1}, {"beta", 2}, {"gamma", 3}, {"", 0}};
inline const RegDC_BitConv kKeys32[] = {
    {"all", 1, 0x00FFFFFF, 0}, {"none", 1, 0, 0},     {"public", 1, 0x1, 0},
    {"private", 1, 0, 0},      {"1", 0, 0x1, 0},      {"2", 0, 0x2, 0},
    {"3", 0, 0x4, 0},          {"17", 0, 0x10000, 0}, {"", 0, 0, 0}};
inline const RegDC_BitConv kKeys64[] = {{"1", 0, 0x1, 0}, {"public", 1, 0x1, 0}, {"33", 0, 0, 0x1},
                                        {"2", 0, 0x2, 0}, {"none", 1, 0, 0},     {"", 0, 0, 0}};
inline const RegDC_NumRange kSmall = {1, 100};

#define STANZATEST_ROW(field, kw, type, bounds, count, chars, tab, mand)                                     \
    ConvTab {                                                                                                \
        uint32_t(offsetof(TestEntry, field)), kw, type, bounds, count, chars, tab, 0, mand, 0, 15, "", 0     \
    }

// Every attribute type; Permanent, AmendCounter, List and Ascii are mandatory.
inline std::vector<ConvTab> makeTable() {
    std::vector<ConvTab> t = {
        STANZATEST_ROW(Permanent, "Permanent", REGDC_ATTRIB_YESNO, 1, 0, 0, nullptr, 1),
        STANZATEST_ROW(AmendCounter, "AmendCounter", REGDC_ATTRIB_USHORT, 1, 0, 0, nullptr, 1),
        STANZATEST_ROW(B, "B", REGDC_ATTRIB_BYTE, 1, 0, 0, nullptr, 0),
        STANZATEST_ROW(UB, "UB", REGDC_ATTRIB_UBYTE, 1, 0, 0, nullptr, 0),
        STANZATEST_ROW(S, "S", REGDC_ATTRIB_SHORT, 1, 0, 0, nullptr, 0),
        STANZATEST_ROW(US, "US", REGDC_ATTRIB_USHORT, 1, 0, 0, nullptr, 0),
        STANZATEST_ROW(L, "L", REGDC_ATTRIB_LONG, 1, 0, 0, nullptr, 0),
        STANZATEST_ROW(UL, "UL", REGDC_ATTRIB_ULONG, 1, 0, 0, nullptr, 0),
        STANZATEST_ROW(List, "List", REGDC_ATTRIB_USHORT, 3, uint32_t(offsetof(TestEntry, ListCount)), 0,
                       &kSmall, 1),
        STANZATEST_ROW(Bit32, "Bit32", REGDC_ATTRIB_BIT32, 1, 0, 0, kKeys32, 0),
        STANZATEST_ROW(BitList32, "BitList32", REGDC_ATTRIB_BITLIST32, 1, 0, 0, kKeys32, 0),
        STANZATEST_ROW(Bit64, "Bit64", REGDC_ATTRIB_BIT64, 1, 0, 0, kKeys64, 0),
        STANZATEST_ROW(BitList64, "BitList64", REGDC_ATTRIB_BITLIST64, 1, 0, 0, kKeys64, 0),
        STANZATEST_ROW(Enum, "Enum", REGDC_ATTRIB_ENUM, 1, 0, 0, kGreek, 0),
        STANZATEST_ROW(Ascii, "Ascii", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9, nullptr, 1),
        STANZATEST_ROW(NonAscii, "NonAscii", REGDC_ATTRIB_NONASCIICHAR, 1, 0, 17, nullptr, 0),
        STANZATEST_ROW(Names, "Names", REGDC_ATTRIB_ASCIICHAR, 3, uint32_t(offsetof(TestEntry, NamesCount)),
                       9, nullptr, 0),
        STANZATEST_ROW(Secret, "Secret", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9, nullptr, 0),
        STANZATEST_ROW(Old, "Old", REGDC_ATTRIB_LONG, 1, 0, 0, nullptr, 0),
        ConvTab{0, "", 0, 0, 0, 0, nullptr, 0, 0, 0, 0, "", 0},
    };
    t[17].Secret = 1;
    t[18].ReplacedBy = "L";
    return t;
}

// A buffer big enough for any class's entry.
struct EntryBuffer {
    std::vector<char> Bytes = std::vector<char>(16384, 0);
    TestEntry *operator->() { return reinterpret_cast<TestEntry *>(Bytes.data()); }
    void *get() { return Bytes.data(); }
};

// Runs body with standard error going to a file; returns what was written there.
inline std::string captureStderr(const std::function<void()> &body) {
    std::fflush(stderr);
    char path[] = "/tmp/regdc_stderr.XXXXXX";
    int fd = mkstemp(path);
    int saved = dup(2);
    dup2(fd, 2);
    body();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    std::string text = kovatest::readFile(path);
    unlink(path);
    return text;
}

// A temporary region with database/PD (0700) and a permanent program file that holds the default stanza.
class StanzaRegion {
  public:
    StanzaRegion() {
        SupPR_InitNames(region_.regionName().c_str());
        mkdir((region_.regionDir() + "/database").c_str(), 0700);
        mkdir(dir().c_str(), 0700);
        mkdir((dir() + "/PD." + region_.regionName()).c_str(), 0700);
    }
    std::string dir() const { return region_.regionDir() + "/database/PD"; }
    std::string perm() const { return dir() + "/PD.stanza"; }
    std::string file(const std::string &name) const { return dir() + "/" + name; }
    std::string autoFile() const { return dir() + "/PD." + region_.regionName() + "/PD.auto"; }
    void writePerm(const std::string &text) const { write(perm(), text); }
    static void write(const std::string &path, const std::string &text) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            (void)!::write(fd, text.data(), text.size());
            close(fd);
        }
    }
    static bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }
    kovatest::TempRegion &region() { return region_; }

  private:
    kovatest::TempRegion region_;
};

inline const char kDefaultStanza[] =
    "# programs\n\n:ml13\nPermanent=no\nAmendCounter=0\nList=\nAscii=\"\"\n\n";

} // namespace stanzatest
