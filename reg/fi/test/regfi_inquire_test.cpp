// INQUIRE FILE and INQUIRE DSNAME on the cold-started template: the answers for a local closed, a local
// open and a remote file over the command's options, the base-name lookup and count, the shared browse,
// and the conditions.
#include "reg/fi/test/regfi_region.h"

#include <set>

using namespace fitest;

namespace regfi_inquire_test {

// These codes go into the options record, and run() uses them to look up the handler, so they
// decide which command a test exercises.
enum : uint32_t { FN_INQUIRE_FILE = 36, FN_INQUIRE_DSNAME = 151 };

// A receiver: a 32-bit word, a halfword or text, pre-filled with a mark so that an unanswered option shows.
struct Answer {
    // Holds the option number this receiver was made for; the map in inquire() is keyed by the
    // same number.
    uint32_t op;
    uint32_t word = 0xA5A5A5A5u;
    char text[45] = {};
    // Only 44 of the 45 bytes are marked, so the last stays NUL.
    Answer(uint32_t o) : op(o) { std::memset(text, '#', 44); }
    // The length is explicit because a text answer is padded with blanks, not ended by a NUL;
    // asking for more than the answer's width brings back leftover marks.
    std::string str(size_t n) const { return std::string(text, n); }
};

class RegFIInquire : public FileRegion {
  protected:
    // INQUIRE FILE(key) with every option of ops; the answers by option.
    std::map<uint32_t, Answer> inquire(const char *key, const std::vector<uint32_t> &ops,
                                       uint32_t fn = FN_INQUIRE_FILE, uint32_t keyOp = 111) {
        // A map keeps its nodes in place while others are added, so the addresses handed to the
        // command stay valid until it has run. A container that moves its elements would leave
        // them dangling.
        std::map<uint32_t, Answer> answers;
        Command c(fn);
        c.text(keyOp, key);
        for (uint32_t op : ops) {
            // An option listed twice gets one Answer, since emplace then returns the existing
            // node.
            auto [it, _] = answers.emplace(op, Answer(op));
            // The options named here answer in characters and need the text buffer; for any other
            // the handler gets the 32-bit word. A new text option must be added here, or its
            // answer would run past the word.
            c.area(op, op == 28 || op == 137 || op == 113 || op == 326 || op == 327 || op == 598 || op == 70
                           ? static_cast<void *>(it->second.text)
                           : static_cast<void *>(&it->second.word));
        }
        // Kept in the fixture because the answers are the return value. The next call overwrites
        // it, so a test checks it straight after each inquire().
        result_ = run(c);
        return answers;
    }
    uint32_t result_ = 0;
};

TEST_F(RegFIInquire, AnswersOfLocalAndRemoteFilesOverTheOptions) {
    RegFI_IEntry *open = file("OPEN1");
    const uint32_t kind = 2, format = 7;
    const uint16_t maxLen = 512, keyLen = 12, keyPos = 3;
    std::memcpy(open->OpenInfo + REGFI_OPENINFO_KIND, &kind, 4);
    std::memcpy(open->OpenInfo + REGFI_OPENINFO_RECORDFORMAT, &format, 4);
    std::memcpy(open->OpenInfo + REGFI_OPENINFO_RECORDSIZE, &maxLen, 2);
    std::memcpy(open->OpenInfo + REGFI_OPENINFO_KEYLENGTH, &keyLen, 2);
    std::memcpy(open->OpenInfo + REGFI_OPENINFO_KEYPOSITION, &keyPos, 2);
    open->FileOrganisation = 6;

    struct Row {
        uint32_t op;
        uint32_t closedLocal, openLocal, remote; // fullword answers
    };
    // KEYLENGTH shows the pattern: 8 and 4 come from the stanzas of LOCAL1 and REMOTE1, while
    // OPEN1 gives the 12 put into OpenInfo above; RECORDSIZE likewise gives 80, 40 and 512. READ
    // is 35 for LOCAL1 although its stanza says notreadable, because the install makes an
    // updatable file readable.
    const Row rows[] = {
        {422, 1, 6, 1},                                  // TYPE
        {170, 8, 12, 4},                                 // KEYLENGTH: the definition's, the open file's
        {171, 0, 3, 0},                                  // KEYPOSITION
        {322, 80, 512, 40},                              // RECORDSIZE
        {319, 0, 7, 0},                                  // RECORDFORMAT
        {246, 19, 18, 1},                                // OPENSTATUS
        {81, 23, 23, 1},                                 // ENABLESTATUS
        {79, 32, 32, 1},                                 // EMPTYSTATUS: no SET FILE asked for an empty
        {316, 35, 35, 1},                                // READ
        {428, 37, 37, 1},                                // UPDATE
        {29, 39, 39, 1},                                 // BROWSE
        {9, 41, 41, 1},                                  // ADD
        {62, 43, 43, 1},                                 // DELETE
        {323, 29, 29, 1},                                // RECOVSTATUS
        {5, 3, 3, 4},                                    // ACCESSMETHOD of a structured-file region
        {636, 27, 27, 1},                                // DISPOSITION
        {600, 17, 17, 17},                               // BLOCKFORMAT
        {601, uint32_t(-1), uint32_t(-1), uint32_t(-1)}, // BLOCKKEYLEN
        {664, 361, 361, 361},                            // FWDRECSTATUS
        {729, 10, 10, 10},                               // OBJECT
        {801, 100, 100, 100},                            // TABLE
        {827, 359, 360, 359},                            // VALIDITY
        {658, 2, 1, 1},                                  // FILECOUNT: "base.one" also begins "base.one.two"
    };
    std::vector<uint32_t> ops;
    for (const Row &r : rows)
        ops.push_back(r.op);
    // Text options are checked one by one below, as their widths differ.
    for (uint32_t op : {28u, 137u, 113u, 326u, 327u, 598u, 70u})
        ops.push_back(op);

    const auto closedLocal = inquire("LOCAL1", ops);
    ASSERT_EQ(result_, QMV_OK);
    const auto openLocal = inquire("OPEN1", ops);
    ASSERT_EQ(result_, QMV_OK);
    const auto remote = inquire("REMOTE1", ops);
    ASSERT_EQ(result_, QMV_OK);
    for (const Row &r : rows) {
        EXPECT_EQ(closedLocal.at(r.op).word, r.closedLocal) << "closed local, option " << r.op;
        EXPECT_EQ(openLocal.at(r.op).word, r.openLocal) << "open local, option " << r.op;
        EXPECT_EQ(remote.at(r.op).word, r.remote) << "remote, option " << r.op;
    }
    // As long as the widest text answer, DSNAME; shorter paddings are cut from it.
    const std::string blanks(44, ' ');
    EXPECT_EQ(closedLocal.at(28).str(32), "base.one" + blanks.substr(0, 24)); // BASENAME
    EXPECT_EQ(closedLocal.at(137).str(32), "idx1" + blanks.substr(0, 28));    // INDEXNAME
    // LOCAL1's stanza names no server, so this is the region's default: 12 characters and 20
    // blanks.
    EXPECT_EQ(closedLocal.at(113).str(32), "/.:/dflt/sfs" + blanks.substr(0, 20));
    EXPECT_EQ(closedLocal.at(326).str(8), blanks.substr(0, 8)) << "REMOTENAME of a local file";
    EXPECT_EQ(closedLocal.at(327).str(4), blanks.substr(0, 4)) << "REMOTESYSTEM of a local file";
    EXPECT_EQ(closedLocal.at(70).str(44), "base.one" + blanks.substr(0, 36)) << "DSNAME, 44 characters";
    EXPECT_EQ(remote.at(326).str(8), "THEIRS  ");
    EXPECT_EQ(remote.at(327).str(4), "REMO");
    // REMOTE1's stanza does have a base name, "far", but the answer for a remote file is blank.
    EXPECT_EQ(remote.at(28).str(32), blanks.substr(0, 32));
    EXPECT_EQ(remote.at(137).str(32), blanks.substr(0, 32));
    EXPECT_EQ(remote.at(113).str(44), std::string(44, '#')) << "FILESERVER of a remote file is not answered";
    // The 12 marks left after 32 blanks prove that the answer is 32 characters wide and writes
    // nothing beyond.
    EXPECT_EQ(remote.at(598).str(44), blanks.substr(0, 32) + std::string(12, '#'));
}

// OPEN1's "base.open" shares only "base.o" with the name asked for, so it must not be counted.
TEST_F(RegFIInquire, DsnameFindsTheFirstFileOfABaseNameAndFileCountCountsItsPrefix) {
    std::map<uint32_t, Answer> a = inquire("base.one", {658, 598, 323}, FN_INQUIRE_DSNAME, 70);
    ASSERT_EQ(result_, QMV_OK);
    EXPECT_EQ(a.at(658).word, 2u) << "base.one and base.one.two";
    EXPECT_EQ(a.at(598).str(32), "base.one" + std::string(24, ' '));
    EXPECT_EQ(a.at(323).word, 29u);

    // run() clears EIBRESP first, so the 12 comes from this command and not from an earlier one.
    inquire("no.such.base", {658}, FN_INQUIRE_DSNAME, 70);
    EXPECT_EQ(result_, QMV_CONDITION);
    EXPECT_EQ(eib().EIBRESP, 12u);
    inquire("NOFILE", {422});
    EXPECT_EQ(result_, QMV_CONDITION);
    EXPECT_EQ(eib().EIBRESP, 12u) << "FILENOTFOUND";
    EXPECT_EQ(eib().EIBRESP2, 0u) << "never set";
}

TEST_F(RegFIInquire, BothCommandsShareOneBrowseThatEndsAtEveryNextUntilEnd) {
    Command start(FN_INQUIRE_FILE);
    start.flag(372);
    ASSERT_EQ(run(start), QMV_OK);
    // The refused START must leave the first browse usable, since the loop below carries on with
    // it.
    Command again(FN_INQUIRE_DSNAME);
    again.flag(372);
    EXPECT_EQ(run(again), QMV_CONDITION);
    EXPECT_EQ(eib().EIBRESP, 21u) << "a DSNAME START while the FILE browse is active";

    std::set<std::string> seen;
    char name[8];
    uint32_t type = 0;
    for (;;) {
        // Built anew each turn because flag() and area() append to the argument list; reusing one
        // record would pile up options.
        Command next(FN_INQUIRE_FILE);
        next.area(111, name).flag(210).area(422, &type);
        // Any failure ends the loop; the check for 83 after it tells the end of the browse from
        // another error.
        if (run(next) != QMV_OK) break;
        // The name fills 8 characters with no NUL. It is cut at the first blank, and a full
        // 8-character name is kept whole. The set checks which files appear, not their order or
        // repeats.
        std::string s(name, 8);
        seen.insert(s.substr(0, s.find(' ')));
    }
    EXPECT_EQ(eib().EIBRESP, 83u);
    EXPECT_EQ(seen, (std::set<std::string>{"LOCAL1", "LOCAL2", "OPEN1", "REMOTE1"}));
    Command more(FN_INQUIRE_DSNAME);
    more.flag(210);
    EXPECT_EQ(run(more), QMV_CONDITION);
    EXPECT_EQ(eib().EIBRESP, 83u) << "END again until END";
    Command end(FN_INQUIRE_FILE);
    end.flag(82);
    EXPECT_EQ(run(end), QMV_OK);
    // The same record can run again because nothing was appended to it; the first END closed the
    // browse, so this one finds none.
    EXPECT_EQ(run(end), QMV_CONDITION);
    EXPECT_EQ(eib().EIBRESP, 21u) << "END without a browse";
}

} // namespace regfi_inquire_test
