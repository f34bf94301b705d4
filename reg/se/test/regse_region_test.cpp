// Security in a real region: C programs run as transactions under two users by kovarpcc, the region's own
// Linux user naming the user for its work. U1 holds resource key 5 and transaction keys 1 and 7; U2 only the
// public keys. A refused transaction abends A146; a refused resource answers NOTAUTH with its CSMT line.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kovatest::messageName;
using kovatest::replaced;

// The probe's notes hold response codes as decimal text, so the tests compare against
// std::to_string of this value.
constexpr long NOTAUTH = 70;

// Swaps three adjacent lines of the stock stanza as one block, so keys must supply all three
// settings, each ended by a newline.
std::string transaction(const std::string &id, const std::string &program, const std::string &keys) {
    return replaced(kovatest::transactionStanza(id, program), "RSLKey=public\nTSLKey=1\nRSLCheck=none\n",
                    keys);
}

// key goes into the RSLKey line as given: a number such as 5, or a word such as private. The blank
// line at the end closes the stanza.
std::string queue(const std::string &id, const std::string &key) {
    return id +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"\"\nAmendCounter=0\n"
           "Permanent=no\nRemoteSysId=\"\"\nRemoteName=\"\"\nRSLKey=" +
           key + "\nRecoverFlag=no\nTemplateDefined=no\n\n";
}

// The file is defined closed and without a base name, so a request that passes the key check still
// fails, but with a condition other than NOTAUTH. That difference shows which check answered.
std::string file(const std::string &id, const std::string &key) {
    return id +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"\"\nAmendCounter=0\nPermanent="
           "no\n"
           "EnableStatus=enabled\nRemoteSysId=\"\"\nRemoteName=\"\"\nRSLKey=" +
           key +
           "\nErrorIsolation=on\nOpenStatus=closed\nReadOpt=readable\nUpdateOpt=updatable\n"
           "BrowseOpt=browsable\nAddOpt=addable\nDeleteOpt=deletable\nEmptyOpt=do_not_empty\nBaseName=\"\"\n"
           "FileServer=\"\"\nIndexName=\"\"\nRecoverStatus=recoverable\nTemplateDefined=no\nKeyLen=0\n"
           "RecordSize=0\nPrePages=0\n\n";
}

// Works only on a stanza that still says RSLKey=public; with key 5 that line becomes RSLKey=5 and
// the rest stays.
std::string keyed(std::string stanza, const std::string &key) {
    return replaced(std::move(stanza), "RSLKey=public", "RSLKey=" + key);
}

// Gives each test a running region in which every resource class has a pair of definitions, one
// with key 5 and one private, so a single probe run shows both outcomes per class.
class SecurityRegion : public kovatest::ProgramRegion {
  protected:
    // A fatal assertion in the base SetUp only returns from that function, hence the check before
    // going on. All definitions are added before startWith, so the region starts with them.
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_REGSE_PROGRAMS);
        // The last two arguments are the transaction keys, separated by a bar, and the resource
        // keys. The password hash is left empty, as the runs name a user without giving a
        // password.
        addStanza("UD", kovatest::userStanza("U1", "", "", "1|7", "5"));
        addStanza("UD", kovatest::userStanza("U2", "", "", "1", "none"));
        // SEP7 and SEP1 run the same program and differ only in transaction key, so U2 is refused
        // the first yet can probe resources through the second. RSLCheck=internal has the region
        // check those resources itself.
        addStanza("TD", transaction("SEP7", "SEPROBE", "RSLKey=public\nTSLKey=7\nRSLCheck=internal\n"));
        addStanza("TD", transaction("SEP1", "SEPROBE", "RSLKey=public\nTSLKey=1\nRSLCheck=internal\n"));
        // These two are targets of the probe, told apart by their resource key; both have
        // TSLKey=1, which both users hold.
        addStanza("TD", transaction("SET5", "SENOOP", "RSLKey=5\nTSLKey=1\nRSLCheck=none\n"));
        addStanza("TD", transaction("SETP", "SENOOP", "RSLKey=private\nTSLKey=1\nRSLCheck=none\n"));
        addStanza("TSD", queue("SEQ5", "5"));
        addStanza("TSD", queue("SEQP", "private"));
        addStanza("TDD", keyed(kovatest::extrapartitionStanza("SED5", "sed5.out", "output"), "5"));
        addStanza("TDD", keyed(kovatest::extrapartitionStanza("SEDP", "sedp.out", "output"), "private"));
        addStanza("JD", keyed(kovatest::journalStanza("05", "jnl05a", false), "5"));
        addStanza("JD", keyed(kovatest::journalStanza("06", "jnl06a", false), "private"));
        addStanza("FD", file("SEF5", "5"));
        addStanza("FD", file("SEFP", "private"));
        addStanza("PD", replaced(kovatest::programStanza("SEPR5", "SENOOP"), "RSLKey=public", "RSLKey=5"));
        addStanza("PD",
                  replaced(kovatest::programStanza("SEPRP", "SENOOP"), "RSLKey=public", "RSLKey=private"));
        startWith("", {"MinServer=1", "MaxServer=2"});
        ASSERT_TRUE(running()) << console();
    }
};

TEST_F(SecurityRegion, TransactionsAndResourcesAreReachedOnlyWithTheirKeys) {
    // U2 does not hold key 7: the attach abends the task, with both lines.
    kovatest::RpccOutput refused = rpcc({"run", "SEP7", "U2"});
    EXPECT_EQ(refused.exit, 4) << refused.text;
    EXPECT_TRUE(consoleLine({messageName(0x0B404011u), "U2", "SEP7"})) << messages();
    EXPECT_TRUE(consoleLine({messageName(0x03801005u), "U2", "SEP7"})) << messages();
    // Checked before U1 runs SEP7, since that run writes notes under the same prefix.
    EXPECT_EQ(notes().count("SEP7.ran"), 0u);

    // U1 runs it and reaches what has key 5, never what is private.
    kovatest::RpccOutput ran = rpcc({"run", "SEP7", "U1"});
    EXPECT_EQ(ran.exit, 0) << ran.text;
    ASSERT_TRUE(noted("SEP7.trp")) << messages();
    std::map<std::string, std::string> n = notes();
    for (const char *what : {"ts5", "pr5", "tr5", "td5", "jn5"})
        EXPECT_EQ(n[std::string("SEP7.") + what], "0") << what;
    // The closed file is reached: it answers its own condition, not NOTAUTH.
    EXPECT_NE(n["SEP7.fi5"], std::to_string(NOTAUTH));
    // Holding key 5 does not help here: a private resource is refused whatever keys the user has.
    for (const char *what : {"tsp", "prp", "trp", "tdp", "jnp", "fip"})
        EXPECT_EQ(n[std::string("SEP7.") + what], std::to_string(NOTAUTH)) << what;
    EXPECT_TRUE(consoleLine({messageName(0x0B401004u), "SEQP", "TSD", "U1", "SEP7"})) << messages();
    EXPECT_TRUE(consoleLine({messageName(0x0B401004u), "SEPRP", "PD", "U1", "SEP7"})) << messages();
    EXPECT_TRUE(consoleLine({messageName(0x0B401004u), "SETP", "TD", "U1", "SEP7"})) << messages();
    EXPECT_TRUE(consoleLine({messageName(0x0B401004u), "SEDP", "TDD", "U1", "SEP7"})) << messages();
    EXPECT_TRUE(consoleLine({messageName(0x0B401004u), "06", "JD", "U1", "SEP7"})) << messages();
    EXPECT_TRUE(consoleLine({messageName(0x0B401004u), "SEFP", "FD", "U1", "SEP7"})) << messages();

    // U2 runs a public transaction and reaches nothing keyed.
    EXPECT_EQ(rpcc({"run", "SEP1", "U2"}).exit, 0);
    ASSERT_TRUE(noted("SEP1.trp")) << messages();
    // n is a copy taken after the first run, so it is read again; the transaction prefix keeps the
    // two runs' notes apart.
    n = notes();
    // Here fi5 is NOTAUTH too, although the file is still closed: the key check answers before the
    // file's state matters.
    for (const char *what :
         {"ts5", "tsp", "pr5", "prp", "tr5", "trp", "td5", "tdp", "jn5", "jnp", "fi5", "fip"})
        EXPECT_EQ(n[std::string("SEP1.") + what], std::to_string(NOTAUTH)) << what;
    // Name and class are matched as one fragment, so blanks filling out the queue name would break
    // the match.
    EXPECT_TRUE(consoleLine({"SEQ5 (definition class TSD)", "U2", "SEP1"}))
        << "no padding shown: " << messages();
    EXPECT_EQ(state(), 1);
}

} // namespace
