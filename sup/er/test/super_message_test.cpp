// Message lookup and formatting: catalogue texts and their inserts, the built-in texts that stand in for a
// missing or unusable catalogue text, the logged-line header, the bound of the caller's buffer, and the
// region halt for a line that does not fit. Names and insert values are matched, never wording.
#include "sup/er/super.h"

#include "platform/dce/dce.h"
#include "sup/pr/suppr_exc.h"
#include "test/support/kovatest.h"
#include "msg/msgids.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <string>
#include <unistd.h>

namespace super_message_test {

// Checks the message formatter by formatting texts into local buffers and matching the message
// name, the inserts, the header's shape and the size handed back. The helper formatted holds one
// fixed set of inserts, so tests that use it vary just the format, destination and sequence
// number. Requests that must abend run in the test process inside abends. A request that halts the
// region, or one that needs its own NLSPATH, runs in a child process, whose exit code and output
// file carry the result back to the parent.
constexpr SupER_MessageNumber kAssertion =
    0x0E402009;                                    // QMV057002E: condition, function, line, file, component
constexpr SupER_MessageNumber kNoRow = 0x0E4FF3FD; // QMV057255E: no row in the catalogue

std::string formatted(uint32_t format, uint16_t destination, uint32_t msn, uint32_t *status = nullptr) {
    char buffer[1024];
    uint32_t size = sizeof buffer;
    const uint32_t rc = SupER_FormatMessage(buffer, &size, format, destination, kAssertion, msn, "x > 0", "f",
                                            12, "f.cpp", 57);
    if (status != nullptr) *status = rc;
    return std::string(buffer);
}

using kovatest::abends;

// unsetenv acts on the whole process, so NLSPATH stays cleared for suites that run later in the
// same program as well.
class MessageTest : public ::testing::Test {
  protected:
    // The catalogue is found through the install tree (KOVAPATH), never an NLSPATH the caller's shell has.
    static void SetUpTestSuite() { unsetenv("NLSPATH"); }
};

TEST_F(MessageTest, CatalogueTextCarriesNameAndInserts) {
    uint32_t status = 1;
    const std::string text = formatted(SUPER_FORMAT_WHOLE, SUPER_END_USER, 0, &status);
    EXPECT_EQ(status, QMV_OK);
    // rfind with start position 0 can match only at the front, which makes it a starts-with check.
    EXPECT_EQ(text.rfind("QMV057002E: ", 0), 0u) << text;
    // The blanks around f and 12 make these short inserts match as separate words; a bare f would
    // already be found in f.cpp.
    for (const char *insert : {"x > 0", " f ", " 12 ", "f.cpp", "57"})
        EXPECT_NE(text.find(insert), std::string::npos) << insert << " in " << text;
}

TEST_F(MessageTest, FormatsSelectThePartOfTheText) {
    const std::string whole = formatted(SUPER_FORMAT_WHOLE, SUPER_END_USER, 0);
    // Both shorter forms are tails of the whole text. SUPER_FORMAT_NO_NAME drops the 12 characters
    // of "QMV057002E: "; SUPER_FORMAT_FROM_COLON drops 9, so its text still begins with the
    // severity letter, "E: ".
    EXPECT_EQ(formatted(SUPER_FORMAT_NO_NAME, SUPER_END_USER, 0), whole.substr(strlen("QMV057002E: ")));
    EXPECT_EQ(formatted(SUPER_FORMAT_FROM_COLON, SUPER_END_USER, 0), whole.substr(strlen("QMV057002")));
}

TEST_F(MessageTest, MissingEntryGivesBuiltInTextNamingCatalogueAndMessage) {
    char buffer[512];
    uint32_t size = sizeof buffer;
    EXPECT_EQ(SupER_GetMessage(buffer, &size, SUPER_FORMAT_WHOLE, kNoRow), SUPER_RC_BUILTIN_TEXT);
    const std::string text(buffer);
    // SupER_GetMessage hands back the length without the terminator here, whereas
    // SupER_FormatMessage counts the terminator, as the size test below checks.
    EXPECT_EQ(size, text.size());
    // The built-in text has a name of its own, QMV057001E; the name of the requested message
    // appears further on, as an insert.
    EXPECT_EQ(text.rfind("QMV057001E: ", 0), 0u) << text;
    EXPECT_NE(text.find("kova.cat"), std::string::npos);
    EXPECT_NE(text.find("QMV057255E"), std::string::npos);
}

// Which requests get the logged-line header and a trailing newline.
TEST_F(MessageTest, HeaderOnlyForSystemLogWithSequenceNumber) {
    // Sequence number 14 is padded to four digits, hence /0014. The final newline is optional in
    // the pattern because the loop checks it separately.
    const std::regex header(
        "^QMV057002E/0014 [0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{9} "
        ".* +[0-9]+/[0-9]{4,} .{5}: [^\n]*x > 0[^\n]*\n?$");
    // A header needs both the system log bit and a nonzero sequence number: system log with 0
    // gives the plain text, and so does end user with 14. The newline comes when the console is
    // added to a request that gets a header.
    struct Case {
        uint16_t destination;
        uint32_t msn;
        bool header, newline;
    } const cases[] = {
        {SUPER_SYSTEM_LOG, 0, false, false},
        {SUPER_SYSTEM_LOG | SUPER_CONSOLE, 0, false, false},
        {SUPER_SYSTEM_LOG, 14, true, false},
        {SUPER_SYSTEM_LOG | SUPER_CONSOLE, 14, true, true}, // destination 9: system log, destination 1
        {SUPER_END_USER | SUPER_CONSOLE, 14, false, false},
    };
    for (const Case &c : cases) {
        const std::string text = formatted(SUPER_FORMAT_WHOLE, c.destination, c.msn);
        SCOPED_TRACE(text);
        EXPECT_EQ(std::regex_match(text, header), c.header) << c.destination << " " << c.msn;
        if (!c.header) {
            EXPECT_EQ(text.rfind("QMV057002E: ", 0), 0u);
        }
        EXPECT_EQ(!text.empty() && text.back() == '\n', c.newline);
    }
}

TEST_F(MessageTest, FormatMessageWritesNothingBeyondTheStatedSize) {
    const std::string condition(300, 'c');
    char probe[2048];
    uint32_t size = sizeof probe;
    // Measures the line with ample room. The size comes back as length plus one, so the same value
    // serves below as the smallest size that still fits.
    SupER_FormatMessage(probe, &size, SUPER_FORMAT_WHOLE, SUPER_END_USER, kAssertion, 0, condition.c_str(),
                        "f", 1, "f.cpp", 57);
    const uint32_t length = uint32_t(strlen(probe));
    EXPECT_EQ(size, length + 1);

    // The line and its terminator fill the stated size exactly; the guard bytes after it stay.
    char buffer[2048];
    std::memset(buffer, 0xAA, sizeof buffer);
    size = length + 1;
    EXPECT_EQ(SupER_FormatMessage(buffer, &size, SUPER_FORMAT_WHOLE, SUPER_END_USER, kAssertion, 0,
                                  condition.c_str(), "f", 1, "f.cpp", 57),
              QMV_OK);
    EXPECT_EQ(size, length + 1);
    EXPECT_STREQ(buffer, probe);
    // Checks the 63 bytes from length + 1 to length + 63. They stay inside the 2048-byte buffer as
    // long as the line is shorter than 1985 characters.
    for (uint32_t i = length + 1; i < length + 64; ++i)
        ASSERT_EQ(static_cast<unsigned char>(buffer[i]), 0xAAu) << "byte " << i;
}

TEST_F(MessageTest, IFormatMessageMovesTextThatLiesBeyondTheHeader) {
    char buffer[400];
    const char text[] = "QMV057002E: moved text";
    // The text lies in the same buffer that receives the line, so the call must put the header in
    // front and close the gap without overwriting text it has yet to move.
    std::memcpy(buffer + SUPER_MSG_TEXT_OFFSET, text, sizeof text);
    uint32_t room = sizeof buffer;
    // The length passed in leaves out the terminator. The return value counts the whole line with
    // its newline, while room comes back as the header's part alone.
    const uint32_t length = SupER_IFormatMessage(buffer + SUPER_MSG_TEXT_OFFSET, sizeof text - 1,
                                                 SUPER_CONSOLE, 7, buffer, &room);
    const std::string line(buffer);
    EXPECT_EQ(length, line.size());
    EXPECT_EQ(line.rfind("QMV057002E/0007 ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 13), ": moved text\n");
    EXPECT_EQ(room, line.size() - strlen(": moved text\n")); // the header's length
}

TEST_F(MessageTest, BadRequestsAbendTheTask) {
    char buffer[400];
    // The requests share one buffer, since none should return and nothing reads it afterwards. A
    // failure names the request by its index, counted from 0.
    const std::function<void()> requests[] = {
        [&] {
            uint32_t size = sizeof buffer;
            SupER_FormatMessage(buffer, &size, 0, SUPER_CONSOLE, kAssertion, 0, "c", "f", 1, "f", 1);
        },
        [&] {
            // A size equal to the text offset leaves not one byte for a text placed at that
            // offset.
            uint32_t size = SUPER_MSG_TEXT_OFFSET;
            SupER_FormatMessage(buffer, &size, 0, SUPER_END_USER, kAssertion, 0, "c", "f", 1, "f", 1);
        },
        [&] {
            uint32_t size = sizeof buffer;
            SupER_GetMessage(buffer, &size, 3, kAssertion, "c", "f", 1, "f", 1);
        },
        [&] { SupER_GetMessage(buffer, nullptr, 0, kAssertion); },
        [&] {
            // 29 is the true length of the text, so the length is not at fault: the name has 14
            // characters where QMV057002E has 10.
            uint32_t room = sizeof buffer;
            SupER_IFormatMessage("QMV0570020001E: name too long", 29, 0, 1, buffer, &room);
        },
        [&] { SupER_Log(SUPER_CONSOLE, kova::msg::GTI_2280A000, 0); }, // a GTI id
    };
    for (size_t i = 0; i < std::size(requests); ++i)
        EXPECT_TRUE(abends(requests[i])) << "request " << i;
}

TEST_F(MessageTest, ServiceLineShape) {
    char line[1024];
    // Turns a printf-style call into the va_list the function takes. line is captured by
    // reference, so sizeof line is still the array's 1024, and each call overwrites the previous
    // line.
    auto build = [&line](const char *format, ...) {
        va_list args;
        va_start(args, format);
        const uint32_t n = SupER_ServiceFormatMessage(format, line, sizeof line, args);
        va_end(args);
        return n;
    };
    const uint32_t length = build("text %d", 7);
    EXPECT_EQ(length, strlen(line));
    // Six blanks stand before the colon, where a logged message has a blank and the five-character
    // transaction. The closing newline was added by the call, as "text %d" has none.
    const std::regex shape(
        "^SERVICE_MESSAGE [0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{9} .* "
        "[ 0-9]{5}[0-9]+/[0-9]{4,} {6}: text 7\n$");
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    build("ends with its own newline\n");
    EXPECT_EQ(std::string(line).find("\n\n"), std::string::npos);
    // An insert's control characters are escaped; the line's own newline stays.
    build("insert %s\n", "a\nSERVICE_MESSAGE forged\x1b[2J");
    EXPECT_TRUE(std::string(line).ends_with(": insert a\\x0aSERVICE_MESSAGE forged\\x1b[2J\n")) << line;
    const std::string huge(3000, 'h');
    // 3000 characters cannot fit in 1024, so the text is cut but the line still ends properly: the
    // newline is at index 1022, the terminator at 1023, and 1023 is returned.
    EXPECT_EQ(build("%s", huge.c_str()), sizeof line - 1);
    EXPECT_EQ(line[sizeof line - 2], '\n');
}

// ---- children: an overflow halts the region; a catalogue named by NLSPATH ----

// Standard error of a child goes to the file its test names.
void redirectStderr(const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // After dup2, descriptor 2 refers to the open file by itself, so fd can be closed.
    dup2(fd, 2);
    close(fd);
}

KOVATEST_CHILD(overflow) {
    redirectStderr(args[0]);
    char buffer[1024];
    uint32_t size = sizeof buffer;
    // Learns the exact length first, so that the second call is short by the terminator alone.
    SupER_GetMessage(buffer, &size, 0, kAssertion, "c", "f", 1, "f.cpp", 57);
    const uint32_t length = uint32_t(strlen(buffer));
    size = length; // room for the text but not its terminator
    SupER_GetMessage(buffer, &size, 0, kAssertion, "c", "f", 1, "f.cpp", 57);
    return 0; // not reached
}

TEST_F(MessageTest, RoomOfExactlyTheFormattedLengthHaltsTheRegion) {
    kovatest::TempRegion region;
    const std::string log = region.dataPath() + "/stderr";
    // An exit status keeps 8 bits, so 666 arrives as 154.
    EXPECT_EQ(kovatest::runChild("overflow", {log}), 666 % 256);
    const std::string text = kovatest::readFile(log);
    const size_t at = text.find("QMV057021E");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("QMV057002E", at), std::string::npos) << text; // the message that did not fit
}

KOVATEST_CHILD(nlspath_catalogue) {
    // Set before this child's first message request, so that the lookup meets the new path.
    // args[0] is the NLSPATH pattern, args[1] the file for the result.
    setenv("NLSPATH", args[0].c_str(), 1);
    char buffer[512];
    uint32_t size = sizeof buffer;
    const uint32_t status = SupER_GetMessage(buffer, &size, 0, kAssertion, "c", "f", 1, "f.cpp", 57);
    std::FILE *out = std::fopen(args[1].c_str(), "w");
    std::fprintf(out, "%08X %s", status, buffer);
    std::fclose(out);
    return 0;
}

TEST_F(MessageTest, CatalogueTextWithoutNameIsReportedCorrupt) {
    kovatest::TempRegion region;
    const std::string dir = region.dataPath();
    // Set 57, number 2 is the row of QMV057002E, here with a text that does not begin with that
    // name.
    kovatest::writeFile(dir + "/test.msg", "$set 57\n2 no name in front of this text\n");
    const std::string command = "gencat " + dir + "/kova.cat " + dir + "/test.msg";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // In NLSPATH, %N is replaced by the catalogue's name, so the pattern leads to the kova.cat
    // just built in this directory.
    ASSERT_EQ(kovatest::runChild("nlspath_catalogue", {dir + "/%N", dir + "/out"}), 0);
    const std::string out = kovatest::readFile(dir + "/out");
    // The status comes first, as the eight hex digits the child printed, then the built-in text,
    // which names the catalogue and the message.
    EXPECT_EQ(out.rfind("1CC00003 QMV057010E: ", 0), 0u) << out;
    EXPECT_NE(out.find("kova.cat"), std::string::npos);
    EXPECT_NE(out.find("QMV057002E"), std::string::npos);
}

} // namespace super_message_test
