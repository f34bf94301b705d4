// The split of a definitions file into stanzas (the parts and lines a good file gives, each fault with its
// line), the check of CURD's reply records, and a bounded fuzz run of both.
#include "com/df/comdf.h"
#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// The length goes along with the pointer, so a NUL byte inside the text reaches the splitter
// instead of ending the input early.
ComDF_Parsed parse(const std::string &text) {
    return ComDF_ParseStanzas(text.data(), text.size());
}

TEST(ComDFStanzas, AGoodFileGivesEachStanzaWithItsLines) {
    const std::string text = "# programs of the payments team\r\n"
                             "\n"
                             "PAY1:\r\n"
                             "PathName=\"PAY1\"\r\n"
                             "  # a comment inside\n"
                             "ResourceDescription=\"a = b: c\"\n"
                             "  \t \n"
                             "  PAY2 :\n"
                             "PathName=\"PAY2\""; // the last stanza may end with the file
    const ComDF_Parsed p = parse(text);
    ASSERT_EQ(p.Fault, COMDF_FAULT_NONE) << p.FaultLine;
    ASSERT_EQ(p.Stanzas.size(), 2u);
    EXPECT_EQ(p.Stanzas[0].Key, "PAY1");
    EXPECT_EQ(p.Stanzas[0].Line, 3u);
    ASSERT_EQ(p.Stanzas[0].Attributes.size(), 2u);
    EXPECT_EQ(p.Stanzas[0].Attributes[0].Text, "PathName=\"PAY1\"");
    EXPECT_EQ(p.Stanzas[0].Attributes[1].Number, 6u);
    // The whole line is kept as it stands, quotes included. The further '=' and the ':' inside the
    // value neither split it nor make it a key.
    EXPECT_EQ(p.Stanzas[0].Attributes[1].Text, "ResourceDescription=\"a = b: c\"");
    EXPECT_EQ(p.Stanzas[1].Key, "PAY2");
    EXPECT_EQ(p.Stanzas[1].Line, 8u);
    ASSERT_EQ(p.Stanzas[1].Attributes.size(), 1u);
    EXPECT_EQ(p.Stanzas[1].Attributes[0].Number, 9u);
}

TEST(ComDFStanzas, EachFaultIsReportedWithItsLine) {
    struct Case {
        const char *what;
        std::string text;
        ComDF_Fault fault;
        uint32_t line;
    } cases[] = {
        {"an attribute without its key", "PathName=\"X\"\n", COMDF_FAULT_LINE, 1},
        {"no blank line before the next key", "A:\nX=1\nB:\nX=2\n", COMDF_FAULT_LINE, 3},
        {"a line inside a stanza without '='", "A:\nX=1\nnonsense\n", COMDF_FAULT_LINE, 3},
        {"a line beginning with '='", "A:\n=1\n", COMDF_FAULT_LINE, 2},
        {"text after the key's colon", "A: X=1\n", COMDF_FAULT_LINE, 1},
        {"the default stanza", "# c\n:\nX=1\n", COMDF_FAULT_DEFAULT, 2},
        {"a key of blanks", " \t:\n", COMDF_FAULT_DEFAULT, 1},
        {"a key twice", "A:\nX=1\n\nB:\n\nA:\n", COMDF_FAULT_DUPLICATE, 6},
        {"a key too long", std::string(65, 'K') + ":\n", COMDF_FAULT_KEY, 1},
        {"a key with a blank", "A B:\n", COMDF_FAULT_KEY, 1},
        {"a NUL byte", std::string("A:\nX=\0\n", 7), COMDF_FAULT_LONG, 2},
        {"a line too long", "A:\nX=" + std::string(COMDF_LINE_MAX, 'v') + "\n", COMDF_FAULT_LONG, 2},
        {"nothing but comments", "# only\n\n", COMDF_FAULT_EMPTY, 0},
        {"an empty file", "", COMDF_FAULT_EMPTY, 0},
    };
    for (const Case &c : cases) {
        const ComDF_Parsed p = parse(c.text);
        EXPECT_EQ(p.Fault, c.fault) << c.what;
        EXPECT_EQ(p.FaultLine, c.line) << c.what;
    }
    // A line of exactly the most characters is taken, its CR not counted.
    EXPECT_EQ(parse("A:\nX=" + std::string(COMDF_LINE_MAX - 2, 'v') + "\r\n").Fault, COMDF_FAULT_NONE);
}

TEST(ComDFStanzas, TheFileStanzaAndAttributeBoundsHold) {
    // These newlines hold no stanza at all, so the answer also shows that the size fault takes
    // precedence over the empty one.
    EXPECT_EQ(parse(std::string(COMDF_FILE_MAX + 1, '\n')).Fault, COMDF_FAULT_TOO_BIG);
    std::string many;
    for (uint32_t i = 0; i <= COMDF_STANZAS_MAX; ++i)
        many += "K" + std::to_string(i) + ":\n\n";
    const ComDF_Parsed p = parse(many);
    EXPECT_EQ(p.Fault, COMDF_FAULT_TOO_BIG);
    EXPECT_EQ(p.FaultLine, 2 * COMDF_STANZAS_MAX + 1);
    std::string lines = "A:\n";
    // Again one more than the bound, all in a single stanza; equal attribute lines are no fault of
    // their own here.
    for (uint32_t i = 0; i <= COMDF_ATTRIBUTES_MAX; ++i)
        lines += "X=1\n";
    EXPECT_EQ(parse(lines).Fault, COMDF_FAULT_TOO_BIG);
}

TEST(ComDFRecords, RequestsHaveTheirLayoutAndOnlyAWholeReplyIsTaken) {
    const std::vector<uint8_t> entry(40, 0xAB);
    const std::string install = ComDF_Request(COMDF_REQUEST_INSTALL, 2, "PAY1", entry);
    ASSERT_EQ(install.size(), COMDF_REQUEST_HEADER + entry.size());
    EXPECT_EQ(install.substr(0, 8), "QMV34ICR");
    // Both start at values the record must not hold, so the checks below depend on what is copied
    // out of it. memcpy reads the words without asking for alignment of the string's bytes.
    uint32_t request = 9;
    int32_t cls = -1;
    std::memcpy(&request, install.data() + 8, 4);
    std::memcpy(&cls, install.data() + 12, 4);
    EXPECT_EQ(request, 0u);
    EXPECT_EQ(cls, 2);
    EXPECT_STREQ(install.data() + 16, "PAY1");
    // The signature takes bytes 0 to 7, the request word 8 to 11, the class 12 to 15 and the key
    // field 16 to 87, so byte 88 is the entry's first.
    EXPECT_EQ(uint8_t(install[88]), 0xABu);
    // An uninstall is as long as CURD examines; a key longer than its field keeps its terminator.
    const std::string uninstall = ComDF_Request(COMDF_REQUEST_UNINSTALL, 6, std::string(100, 'K'), {});
    ASSERT_EQ(uninstall.size(), COMDF_REQUEST_SHORTEST);
    EXPECT_EQ(uninstall[16 + 71], '\0');

    // The code follows the 8-byte signature with its low byte first: 03 00 40 26 is 0x26400003.
    // The explicit length 4 keeps the zero byte, at which a plain literal would end.
    std::string reply = std::string("QMV34OCR") + std::string("\x03\x00\x40\x26", 4);
    uint32_t code = 0;
    ASSERT_TRUE(ComDF_Reply(reply.data(), reply.size(), &code));
    EXPECT_EQ(code, 0x26400003u);
    // One byte short, one byte long, the signature of a request, no signature, and nothing at all.
    for (const std::string &bad :
         {reply.substr(0, 11), reply + "x", std::string("QMV34ICR") + reply.substr(8), std::string(12, '\0'),
          std::string()}) {
        // Set anew for each bad reply, to show that a refused one leaves the caller's code
        // untouched.
        code = 7;
        EXPECT_FALSE(ComDF_Reply(bad.data(), bad.size(), &code)) << bad;
        EXPECT_EQ(code, 7u);
    }
    // The length alone would be right for a reply, so the null pointer itself must be refused.
    EXPECT_FALSE(ComDF_Reply(nullptr, 12, &code));
}

// A whole 12-byte reply record: the signature, then the code in the machine's byte order.
std::string reply(uint32_t code) {
    std::string r = "QMV34OCR" + std::string(4, '\0');
    std::memcpy(r.data() + 8, &code, 4);
    return r;
}

// The conversation's turns: each reply is taken for the request sent before it; the first turn that brings
// something, a reply that is no whole record, or a request that does not fit ends it as Bad, and what was
// not answered stays so.
TEST(ComDFRecords, EachTurnTakesTheReplyToTheLastRequestAndABadOneEndsTheConversation) {
    // Each request is 100 bytes long, so a room of 200 takes one and a room of 99 is one byte too
    // small.
    const std::vector<std::string> requests = {std::string(100, 'a'), std::string(100, 'b'),
                                               std::string(100, 'c')};
    // The first turn answers nothing, so a whole conversation has one turn more than it has
    // requests: an empty one, then three replies.
    struct Case {
        const char *what;
        std::vector<std::string> in; // what the region sends at each turn
        uint32_t room;
        bool bad;
        std::vector<bool> answered;
    } cases[] = {
        {"a whole conversation",
         {"", reply(0), reply(0x24C0000Cu), reply(7)},
         200,
         false,
         {true, true, true}},
        {"something at the first turn", {"x"}, 200, true, {false, false, false}},
        {"a short reply", {"", reply(0).substr(0, 11)}, 200, true, {false, false, false}},
        {"a reply with another signature",
         {"", "QMV34ICR" + reply(0).substr(8)},
         200,
         true,
         {false, false, false}},
        {"a reply too long", {"", reply(0), reply(0) + "!"}, 200, true, {true, false, false}},
        {"a request that does not fit", {""}, 99, true, {false, false, false}},
    };
    for (const Case &c : cases) {
        std::vector<ComDF_Answer> answers(requests.size());
        ComDF_Turns t;
        t.Requests = &requests;
        t.Answers = &answers;
        std::vector<const std::string *> sent;
        for (const std::string &in : c.in)
            sent.push_back(ComDF_Turn(&t, in.data(), uint32_t(in.size()), c.room));
        // Ended is set after a good conversation as well as a broken one; only Bad tells them
        // apart.
        EXPECT_TRUE(t.Ended) << c.what;
        EXPECT_EQ(t.Bad, c.bad) << c.what;
        EXPECT_EQ(sent.back(), nullptr) << c.what << ": the last turn sends nothing";
        for (size_t i = 0; i < requests.size(); ++i)
            EXPECT_EQ(answers[i].Answered, c.answered[i]) << c.what << " " << i;
        // An ended conversation sends nothing more, whatever comes.
        EXPECT_EQ(ComDF_Turn(&t, "x", 1, 200), nullptr) << c.what;
    }
    std::vector<ComDF_Answer> answers(requests.size());
    ComDF_Turns t{&requests, &answers};
    EXPECT_EQ(ComDF_Turn(&t, "", 0, 200), &requests[0]);
    // The reply that arrives at the second turn belongs to the first request: its code goes to
    // answers[0], while the same call hands out requests[1].
    EXPECT_EQ(ComDF_Turn(&t, reply(5).data(), 12, 200), &requests[1]);
    EXPECT_EQ(answers[0].Code, 5u);
}

// Mutated files and replies: no crash or read beyond the input, and what the split gives keeps its bounds.
TEST(ComDFFuzz, MutatedFilesAndRepliesKeepTheirBounds) {
    const std::string seeds[] = {
        "# c\nPAY1:\nPathName=\"PAY1\"\nProgType=program\n\nPAY2:\r\nX=1\r\n",
        "A:\n\nB:\nX=\"a=b\"\n# x\n\nC :\n",
    };
    // A fixed seed gives the same random sequence in each run, so a failing input can be met
    // again.
    std::mt19937 random(102);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = kovatest::mutate(seeds[i % 2], random);
        // An exact-size copy, so that a read past the end is seen by the sanitizer.
        std::unique_ptr<char[]> exact(new char[text.size() + 1]);
        std::memcpy(exact.get(), text.data(), text.size());
        const ComDF_Parsed p = ComDF_ParseStanzas(exact.get(), text.size());
        // The added one counts a last line without a newline. It makes this an upper limit for the
        // fault's line, and 0 passes as well.
        const uint32_t lines = uint32_t(std::count(text.begin(), text.end(), '\n')) + 1;
        ASSERT_LE(p.FaultLine, lines);
        // Fault is not looked at first, so stanzas that come back together with a fault must keep
        // the same bounds.
        for (const ComDF_Stanza &s : p.Stanzas) {
            ASSERT_FALSE(s.Key.empty());
            ASSERT_LE(s.Key.size(), size_t(COMDF_KEY_MAX));
            for (const ComDF_Line &l : s.Attributes) {
                ASSERT_NE(l.Text.find('='), std::string::npos);
                ASSERT_LE(l.Text.size(), size_t(COMDF_LINE_MAX));
                ASSERT_GT(l.Number, s.Line);
            }
        }
        const std::string reply = kovatest::mutate("QMV34OCR\x01\x02\x03\x04", random);
        std::unique_ptr<char[]> bytes(new char[reply.size() + 1]);
        std::memcpy(bytes.get(), reply.data(), reply.size());
        uint32_t code = 0;
        // A mutation may leave the reply acceptable, so acceptance is no failure; it only has to
        // mean a record of exactly the right size.
        if (ComDF_Reply(bytes.get(), reply.size(), &code)) {
            ASSERT_EQ(reply.size(), size_t(COMDF_REPLY_SIZE));
        }
    }
}

} // namespace
