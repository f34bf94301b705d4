// A terminal user's region: s3270 connects to the TN3270 gateway kovatnd, which gets it a terminal through
// CHAT, and runs the sample account inquiry (RECEIVE MAP, READ, SEND MAP, RETURN TRANSID) screen by screen;
// a model 4 emulator gets its 43-line screen; eight emulators at once each run the inquiry fifty times; a
// client that breaks the protocol ends only its own session; the gateway killed with sessions open leaves
// the region running and a new gateway serves.
#include "test/e2e/e2e_gateway.h"

#include "test/support/execargs.h"
#include "test/support/loopback.h"
#include "test/support/stanzas.h"
#include "test/support/tcppartner.h"
#include "test/support/tn3270replay.h"

#include "sup/pr/suppr_pwhash.h"
#include "msg/msgids.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace e2e_terminals_test {

using namespace std::chrono_literals;
using kovatest::eventually;

using e2etest::Emulator;

class Terminals : public e2etest::GatewayRegion {
  protected:
    void SetUp() override {
        GatewayRegion::SetUp();
        if (HasFatalFailure()) return;
        addSamples();
        ASSERT_FALSE(HasFatalFailure());
        if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())
                .find("ListenerManager") != std::string::npos) {
            listenerPort_ = kovatest::freeTcpPort();
            addStanza("LD",
                      kovatest::openListenerStanza(
                          "TN3270", "kovatnd", "-a 127.0.0.1 -p " + std::to_string(listenerPort_) + " -i 0"));
        }
        if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).find("NoModel") !=
            std::string::npos)
            dropStanza("WD", "M795");
        if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).find("C3270") !=
            std::string::npos) {
            char hash[SUPPR_PWHASH_SIZE];
            ASSERT_EQ(SupPR_HashPassword("clerk1", hash), 0u);
            addStanza("UD", kovatest::userStanza("CLERK", hash, "", "1", "none"));
        }
        // The screens run at terminals nobody signs on at.
        startOnTables({"StartType=cold", "MinServer=4", "MaxServer=8", "TerminalAllowAnonymous=yes"});
        ASSERT_TRUE(running()) << console();
    }
    // The inquiry of account number on a screen that shows the inquiry map: the screen with its answer.
    static std::string inquire(Emulator &e, const std::string &number, const std::string &awaited) {
        EXPECT_TRUE(e.type(number));
        return e.awaitScreen({"Account: " + number, awaited});
    }
    // Takes the stanza key out of the region's stanza file of class cls (before the start).
    void dropStanza(const std::string &cls, const std::string &key) {
        const std::string file = dir() + "/database/" + cls + "/" + cls + ".stanza";
        ASSERT_NE(kovatest::readFile(file).find("\n" + key + ":\n"), std::string::npos) << key;
        removeStanza(cls, key);
    }
    // Two emulators at the inquiry's first screen, each with a session of a new gateway: the first one's
    // session process (-1 when they did not get there), the sessions' terminal ids in *ids.
    pid_t twoAtTheInquiry(Emulator &first, Emulator &second, std::vector<std::string> *ids);
    int listenerPort_ = 0;
};

// Each 3278 and 3279 display model, with and without the extended-attribute suffix of its terminal type,
// gets a terminal of its model's size from the template's models and runs the inquiry on it.
TEST_F(Terminals, EveryDisplayModelGetsATerminalOfItsSizeAndRunsTheInquiry) {
    const int port = startGateway();
    ASSERT_GT(port, 0);
    struct Model {
        const char *model, *terminalName;
        int lines, columns;
    };
    const Model models[] = {
        {"3278-2", "", 24, 80},           {"3278-3", "", 32, 80},           {"3278-4", "", 43, 80},
        {"3278-5", "", 27, 132},          {"3279-2", "", 24, 80},           {"3279-3", "", 32, 80},
        {"3279-4", "", 43, 80},           {"3279-5", "", 27, 132},          {"3278-2", "IBM-3278-2", 24, 80},
        {"3279-3", "IBM-3279-3", 32, 80}, {"3278-5", "IBM-3278-5", 27, 132}};
    for (const Model &m : models) {
        SCOPED_TRACE(std::string(m.model) + " " + m.terminalName);
        const std::string type =
            *m.terminalName != '\0' ? m.terminalName : "IBM-" + std::string(m.model) + "-E";
        const std::string size = std::to_string(m.lines) + " " + std::to_string(m.columns);
        Emulator e(m.model, nullptr, m.terminalName);
        ASSERT_TRUE(e.connect(port));
        EXPECT_TRUE(
            consoleLine({"(" + type + ") has terminal",
                         "of " + std::to_string(m.lines) + " lines and " + std::to_string(m.columns)}))
            << console();
        std::string shown;
        EXPECT_TRUE(eventually(
            [&] {
                e.run("Query(ScreenCurSize)", &shown);
                return shown == size;
            },
            30s))
            << shown;
        ASSERT_TRUE(e.type("ACCT"));
        EXPECT_NE(e.awaitScreen({"Type an account number"}).find("ACCOUNT INQUIRY"), std::string::npos)
            << e.screen();
    }
}

// c3270 as a person starts it, in a window of 32 to 42 lines: by itself it asks for model 3; told to take
// the whole window it names no model (IBM-DYNAMIC) and answers the gateway's query with the window's size,
// and gets the largest model that lays the window out alike. Each gets a terminal of that size and signs on.
TEST_F(Terminals, C3270InAWindowOf32To42LinesGetsATerminalOfItsSizeAndSignsOn) {
    if (std::system("command -v c3270 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "c3270 is missing: scripts/install-deps.sh installs it";
    const int port = startGateway();
    ASSERT_GT(port, 0);
    struct Case {
        int lines, columns;
        std::vector<std::string> options;
        const char *terminalType;
        int terminalLines;
    };
    const Case cases[] = {
        {34, 80, {}, "IBM-3279-3-E", 32},
        {42, 80, {}, "IBM-3279-3-E", 32},
        {40, 80, {"-oversize", "auto"}, "IBM-DYNAMIC", 32},
        {50, 80, {"-oversize", "auto"}, "IBM-DYNAMIC", 43},
        // A wider window than any model of its lines: the 24 x 80 that every screen shows alike.
        {40, 100, {"-oversize", "auto"}, "IBM-DYNAMIC", 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " x " + std::to_string(c.columns) + " " + c.terminalType);
        Emulator e(kovatest::C3270Window{c.lines, c.columns, c.options}, port);
        const size_t from = console().size();
        ASSERT_TRUE(e.connect(port)) << "c3270 did not start or connect";
        EXPECT_TRUE(consoleLine({"(" + std::string(c.terminalType) + ") has terminal",
                                 "of " + std::to_string(c.terminalLines) + " lines and 80"}))
            << console().substr(from);
        const std::string done = "signed on as CLERK";
        EXPECT_NE(e.enter("SGON", "Type your user id and password.").find("user id"), std::string::npos)
            << e.screen();
        ASSERT_TRUE(e.type("CLERK", "Tab()") && e.type("clerk1"));
        EXPECT_NE(e.awaitScreen({done}).find(done), std::string::npos) << e.screen();
    }
}

// A region whose models serve no terminal of the emulator's device type: the gateway shows why on the
// emulator's screen and keeps it there until a key.
TEST_F(Terminals, AnEmulatorThatNoModelServesIsToldWhyOnItsScreenUntilAKey) {
    const int port = startGateway();
    ASSERT_GT(port, 0);
    Emulator e("3279-5");
    ASSERT_TRUE(e.connect(port));
    const std::string s = e.awaitScreen({"device type 3279-5", "Press a key"});
    EXPECT_NE(s.find("region " + region_.regionName()), std::string::npos) << s;
    EXPECT_NE(s.find("DevType=\"3279-5\""), std::string::npos) << s;
    std::string status;
    ASSERT_TRUE(e.run("Query(ConnectionState)", &status));
    EXPECT_NE(status, "not-connected") << "the screen stays until a key";
    ASSERT_TRUE(e.run("Enter()"));
    EXPECT_TRUE(eventually(
        [&] {
            e.run("Query(ConnectionState)", &status);
            return status == "not-connected";
        },
        30s))
        << status;
}

TEST_F(Terminals, TheListenerManagerStartsTheGatewayOfItsDefinitionAndStopsItWithTheRegion) {
    ASSERT_TRUE(
        consoleLine({kovatest::messageName(0x02C64190u), "127.0.0.1 port " + std::to_string(listenerPort_)}))
        << console();
    {
        Emulator e;
        ASSERT_TRUE(e.connect(listenerPort_));
        ASSERT_TRUE(e.type("ACCT"));
        EXPECT_NE(e.awaitScreen({"Type an account number"}).find("ACCOUNT INQUIRY"), std::string::npos);
        // A normal shutdown tells the terminal's client to end: its session goes with it.
        kill(main_, SIGHUP);
        EXPECT_EQ(exitCode(), 666 % 256) << console();
    }
    EXPECT_TRUE(consoleLine({kovatest::messageName(0x02C6A1A8u), "the region ended it"})) << console();
    EXPECT_TRUE(consoleLine({kovatest::messageName(0x02C65194u)})) << console();
    // Nothing listens on the port any more.
    EXPECT_TRUE(eventually(
        [&] {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(listenerPort_));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool refused = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0;
            close(fd);
            return refused;
        },
        30s));
    // A normal start and stop of the gateway writes no error or warning.
    for (const char *id : {"QMV011102E", "QMV011103W", "QMV011105W", "QMV011107E", "QMV011108E"})
        EXPECT_EQ(console().find(id), std::string::npos) << id;
}

// The session limit refuses the connection past it; an idle session ends at its time, and makes room.
TEST_F(Terminals, TheSessionLimitRefusesMoreAndAnIdleSessionEnds) {
    const int port = startGateway({"-m", "1", "-i", "2"});
    ASSERT_GT(port, 0);
    Emulator first;
    ASSERT_TRUE(first.connect(port));
    ASSERT_TRUE(consoleLine({kovatest::messageName(0x02C681A0u)}));
    Emulator second;
    second.connect(port); // the gateway closes it at once
    EXPECT_TRUE(consoleLine({kovatest::messageName(0x02C6719Eu), "1 sessions are open"})) << console();
    EXPECT_TRUE(consoleLine({kovatest::messageName(0x02C6A1A8u), "idle for 2 s"})) << console();
    // With the first gone, a new one is served.
    Emulator third;
    ASSERT_TRUE(third.connect(port));
    ASSERT_TRUE(third.type("ACCT"));
    EXPECT_NE(third.awaitScreen({"Type an account number"}).find("ACCOUNT INQUIRY"), std::string::npos);
}

// kovatnd's exit codes: 0 for --help, 2 for a usage fault, 1 without a region to serve.
TEST(Gateway, HelpUsageAndNoRegionHaveTheirExitCodes) {
    const char *stage = std::getenv("KOVAPATH");
    ASSERT_NE(stage, nullptr);
    struct Case {
        std::vector<std::string> args;
        int exit;
    } cases[] = {{{"--help"}, 0},
                 {{"-r", "X", "-p", "70000"}, 2},
                 {{"-r", "X", "-z", "1"}, 2},
                 {{"-p", "0"}, 2}, // no region named
                 {{"-r", "NOSUCHRG", "-p", "0"}, 1}};
    for (const Case &c : cases) {
        const pid_t pid = fork();
        if (pid == 0) {
            unsetenv("KOVAREGION");
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<std::string> all = {std::string(stage) + "/bin/kovatnd"};
            all.insert(all.end(), c.args.begin(), c.args.end());
            kovatest::execArgs(all);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exit) << c.args.back();
    }
}

TEST_F(Terminals, AnEmulatorGetsATerminalAndRunsTheAccountInquiryScreenByScreen) {
    const int port = startGateway();
    ASSERT_GT(port, 0);
    Emulator e;
    ASSERT_TRUE(e.connect(port)) << "s3270 is missing: scripts/install-deps.sh installs it";
    ASSERT_TRUE(consoleLine({"is autoinstalled", "from model 3279-2"})) << console();
    EXPECT_TRUE(consoleLine({kovatest::messageName(0x02C681A0u), "IBM-3279-2-E", "24 lines and 80 columns"}));

    // A word that names no transaction gets the gateway's message, and the keyboard back.
    ASSERT_TRUE(e.type("NOPE"));
    EXPECT_NE(e.awaitScreen({"Transaction NOPE is not defined"}).find("Transaction NOPE is not defined"),
              std::string::npos);

    // The sample's first screen, then an inquiry per account: RETURN TRANSID runs it again at each key.
    ASSERT_TRUE(e.type("ACCT"));
    std::string s = e.awaitScreen({"ACCOUNT INQUIRY", "Type an account number"});
    ASSERT_NE(s.find("Type an account number and press ENTER."), std::string::npos) << s;
    s = inquire(e, "ACCT0003", "Account found");
    EXPECT_NE(s.find("Owner:   Grace Hopper"), std::string::npos) << s;
    EXPECT_NE(s.find("Balance: 500"), std::string::npos) << s;
    s = inquire(e, "ACCT0009", "is not on file");
    EXPECT_NE(s.find("Account ACCT0009 is not on file."), std::string::npos) << s;
    EXPECT_EQ(s.find("Grace Hopper"), std::string::npos) << "the screen was erased";
    s = inquire(e, "ACCT0001", "Account found");
    EXPECT_NE(s.find("Owner:   Ada Lovelace"), std::string::npos) << s;
    EXPECT_NE(s.find("Balance: 1000"), std::string::npos) << s;

    // PF3 goes to the transaction RETURN TRANSID named, which ends the inquiry; the next word typed names the
    // next transaction again.
    ASSERT_TRUE(e.type("", "PF(3)"));
    EXPECT_NE(e.awaitScreen({"Account inquiry ended."}).find("Account inquiry ended."), std::string::npos);
    ASSERT_TRUE(e.type("", "Clear()"));
    ASSERT_TRUE(e.type("ACCT"));
    EXPECT_NE(e.awaitScreen({"Type an account number"}).find("ACCOUNT INQUIRY"), std::string::npos);
    EXPECT_EQ(messages().find("QMV014016E"), std::string::npos) << "no transaction abended";
}

// The region's own sign-on screen through the gateway: SGON sends its map, takes what the operator typed
// and answers on the screen: a user the region does not know is not signed on.
TEST_F(Terminals, TheSignOnScreenOfTheRegionAnswersTheOperator) {
    const int port = startGateway();
    ASSERT_GT(port, 0);
    Emulator e;
    ASSERT_TRUE(e.connect(port));
    ASSERT_TRUE(e.type("SGON"));
    std::string s = e.awaitScreen({"KOVA SIGN-ON", "Type your user id and password."});
    ASSERT_NE(s.find("KOVA SIGN-ON"), std::string::npos) << s;
    // Eight characters fill the user id field; the cursor goes on to the password's.
    ASSERT_TRUE(e.run("String(\"NOSUCHUS\")"));
    ASSERT_TRUE(e.type("secret"));
    s = e.awaitScreen({"KOVA SIGN-ON", "/"});
    EXPECT_NE(s.find("User id:  NOSUCHUS"), std::string::npos) << s;
    EXPECT_EQ(s.find("signed on as"), std::string::npos) << s;
    EXPECT_NE(s.find("/"), std::string::npos) << "the condition as NAME RESP/RESP2: " << s;
}

TEST_F(Terminals, AModelFourEmulatorGetsTheFortyThreeLinesOfItsModel) {
    const int port = startGateway();
    ASSERT_GT(port, 0);
    Emulator e("3279-4");
    ASSERT_TRUE(e.connect(port));
    ASSERT_TRUE(consoleLine({"is autoinstalled", "from model 3279-4"})) << console();
    std::string size;
    EXPECT_TRUE(eventually(
        [&] {
            e.run("Query(ScreenCurSize)", &size);
            return size == "43 80";
        },
        30s))
        << size;
    ASSERT_TRUE(e.type("ACCT"));
    e.awaitScreen({"ACCOUNT INQUIRY"});
    e.run("Query(ScreenCurSize)", &size);
    EXPECT_EQ(size, "43 80") << "a map's Erase/Write keeps the alternate size";
}

// Every screen of every session is checked: each shows the owner and balance of the account its own
// session asked for. The first key of each session follows its install closely: a keyboard unlocked at
// CHAT's end ahead of the session's cleared screen let the emulator type into a screen that was then erased.
TEST_F(Terminals, EightEmulatorsAtOnceEachRunTheInquiryFiftyTimes) {
    const int port = startGateway();
    ASSERT_GT(port, 0);
    struct Account {
        const char *number, *owner, *balance;
    };
    static const Account accounts[] = {{"ACCT0001", "Ada Lovelace", "1000"},
                                       {"ACCT0002", "Alan Turing", "1000"},
                                       {"ACCT0003", "Grace Hopper", "500"}};
    std::atomic<int> right{0}, wrong{0};
    std::mutex firstWrongMutex;
    std::string firstWrong; // the first wrong screen, with the account it was for
    std::vector<std::thread> sessions;
    for (int n = 0; n < 8; ++n)
        sessions.emplace_back([&, n] {
            Emulator e;
            if (!e.connect(port) || !e.type("ACCT")) {
                wrong += 50;
                return;
            }
            e.awaitScreen({"Type an account number"});
            for (int i = 0; i < 50; ++i) {
                const Account &a = accounts[(n + i) % 3];
                const std::string s = inquire(e, a.number, std::string("Owner:   ") + a.owner);
                const bool ok = s.find(std::string("Owner:   ") + a.owner) != std::string::npos &&
                                s.find(std::string("Balance: ") + a.balance + " ") != std::string::npos;
                (ok ? right : wrong)++;
                if (!ok) {
                    std::lock_guard<std::mutex> lock(firstWrongMutex);
                    if (firstWrong.empty()) firstWrong = std::string(a.number) + ":\n" + s;
                }
            }
        });
    for (std::thread &t : sessions)
        t.join();
    EXPECT_EQ(wrong.load(), 0) << firstWrong;
    EXPECT_EQ(right.load(), 400);
    EXPECT_EQ(messages().find("QMV014016E"), std::string::npos) << "no transaction abended";
}

// A client that is no emulator, one that breaks the protocol after its negotiation, two of no fixed model
// that give no size (one silent, one whose answer holds none) and one that goes in the middle of a
// transaction each end their own session; the emulator beside them goes on.
TEST_F(Terminals, AClientThatSendsGarbageOrGoesEndsOnlyItsOwnSession) {
    const int port = startGateway();
    ASSERT_GT(port, 0);
    Emulator e;
    ASSERT_TRUE(e.connect(port));
    ASSERT_TRUE(e.type("ACCT"));
    e.awaitScreen({"Type an account number"});
    auto raw = [&](const std::string &bytes) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        return fd;
    };
    const size_t from = console().size();
    // Not a telnet client at all, then a terminal type of no 3270, then a subnegotiation end out of place.
    const int a = raw("GET / HTTP/1.0\r\n\r\n");
    const int b = raw(std::string("\xff\xfa\x18\x00VT100\xff\xf0", 11));
    const int c = raw(std::string("\xff\xfa\x18\x00IBM-3279-2-E\xff\xf0\xff\xf0", 20));
    const int d = raw(std::string("\xff\xfa\x18\x00IBM-DYNAMIC\xff\xf0", 17));
    const int f =
        raw(std::string("\xff\xfa\x18\x00IBM-DYNAMIC\xff\xf0\x88\x00\x06\x81\x86\x00\x10\xff\xef", 26));
    EXPECT_TRUE(eventually(
        [&] {
            const std::string text = console().substr(from);
            size_t n = 0;
            for (size_t at = text.find(kovatest::messageName(0x02C691A6u)); at != std::string::npos;
                 at = text.find(kovatest::messageName(0x02C691A6u), at + 1))
                ++n;
            return n >= 5;
        },
        30s))
        << console().substr(from);
    EXPECT_NE(console().find("IBM-DYNAMIC did not answer the query of its screen's size", from),
              std::string::npos);
    EXPECT_NE(console().find("IBM-DYNAMIC answered the query of its screen's size with no size", from),
              std::string::npos);
    for (int fd : {a, b, c, d, f})
        close(fd);
    // An emulator that goes while its transaction's screen is under way.
    {
        Emulator gone;
        ASSERT_TRUE(gone.connect(port));
        ASSERT_TRUE(gone.type("ACCT"));
    }
    const std::string s = inquire(e, "ACCT0002", "Account found");
    EXPECT_NE(s.find("Owner:   Alan Turing"), std::string::npos) << s;
}

// The processor time process pid has used, in clock ticks.
long processorTicks(pid_t pid) {
    const std::string stat = kovatest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) // state to cmajflt: utime is the 14th field, stime the 15th
        fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

// The lowest descriptor number process pid has free.
int lowestFreeDescriptor(pid_t pid) {
    std::set<int> used;
    for (const auto &f : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        used.insert(std::atoi(f.path().filename().c_str()));
    int n = 0;
    while (used.count(n) != 0)
        ++n;
    return n;
}

// A gateway whose descriptors run out with callers waiting rests instead of spinning on its readable
// listener, says so once, and serves the callers that waited, and new ones, once it has descriptors again.
TEST_F(Terminals, AGatewayOutOfDescriptorsRestsSaysSoOnceAndServesAgainOnceTheyFree) {
    const int port = startGateway();
    ASSERT_GT(port, 0);
    const pid_t gateway = gateway_.pid();
    const size_t from = console().size();
    rlimit old{};
    ASSERT_EQ(prlimit(gateway, RLIMIT_NOFILE, nullptr, &old), 0);
    rlimit low = old;
    low.rlim_cur = rlim_t(lowestFreeDescriptor(gateway)); // no accept can get a descriptor
    ASSERT_EQ(prlimit(gateway, RLIMIT_NOFILE, &low, nullptr), 0);
    std::vector<int> callers;
    for (int i = 0; i < 5; ++i)
        callers.push_back(kovatest::connectToLoopback(port));
    for (int fd : callers)
        ASSERT_GE(fd, 0);
    const std::string shortage = kovatest::messageName(kova::msg::QMV011111W);
    ASSERT_TRUE(consoleLine({shortage, region_.regionName()})) << console().substr(from);
    const long ticks = processorTicks(gateway);
    const auto measured = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s); // the gateway's processor time over a stretch of the shortage
    const double seconds = double(processorTicks(gateway) - ticks) / double(sysconf(_SC_CLK_TCK)) /
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - measured).count();
    EXPECT_LT(seconds, 0.2) << "of each second of the shortage";
    EXPECT_EQ(countFrom(console(), from, shortage), 1u) << console().substr(from);

    ASSERT_EQ(prlimit(gateway, RLIMIT_NOFILE, &old, nullptr), 0);
    // The callers that waited are taken, and a new one gets a terminal and runs the inquiry.
    EXPECT_TRUE(eventually([&] { return lowestFreeDescriptor(gateway) > int(low.rlim_cur); }, 30s));
    Emulator e;
    ASSERT_TRUE(e.connect(port)) << console().substr(from);
    ASSERT_TRUE(e.type("ACCT"));
    EXPECT_NE(e.awaitScreen({"Type an account number"}).find("ACCOUNT INQUIRY"), std::string::npos)
        << console().substr(from);
    for (int fd : callers)
        close(fd);
    EXPECT_EQ(countFrom(console(), from, shortage), 1u) << console().substr(from);
}

// The terminal ids the sessions got in the console from offset from on.
std::vector<std::string> sessionTerminals(const std::string &text, size_t from) {
    std::vector<std::string> ids;
    const std::string marker = ") has terminal ";
    for (size_t at = text.find(marker, from); at != std::string::npos; at = text.find(marker, at + 1))
        ids.push_back(text.substr(at + marker.size(), 4));
    return ids;
}

// The gateway killed with sessions open: each session ends, its terminal is uninstalled and deleted (the
// region no longer knows it), and a new gateway installs new ones.
TEST_F(Terminals, AKilledGatewayLeavesTheRegionRunningAndANewOneServesNewSessions) {
    const size_t start = console().size();
    int port = startGateway();
    ASSERT_GT(port, 0);
    {
        Emulator one, two;
        ASSERT_TRUE(one.connect(port));
        ASSERT_TRUE(two.connect(port));
        ASSERT_TRUE(one.type("ACCT"));
        one.awaitScreen({"Type an account number"});
        ASSERT_TRUE(eventually([&] { return sessionTerminals(console(), start).size() == 2; }, 30s))
            << console().substr(start);
        const std::vector<std::string> ids = sessionTerminals(console(), start);
        // Installed, a terminal takes work; the listener fails (6) work for a terminal the region does not
        // know.
        EXPECT_EQ(kovatest::rpccField(rpcc({"schedule", "BALS", "", ids[1]}), "result"), "0");
        const size_t from = console().size();
        stopGateway(SIGKILL);
        // Each session sees its gateway go and ends.
        EXPECT_TRUE(eventually(
            [&] {
                const std::string text = console().substr(from);
                size_t n = 0;
                for (size_t at = text.find("ends: the gateway stopped"); at != std::string::npos;
                     at = text.find("ends: the gateway stopped", at + 1))
                    ++n;
                return n >= 2;
            },
            30s))
            << console().substr(from);
        for (const std::string &id : ids) {
            EXPECT_TRUE(consoleLine({"The client terminal " + id, "is uninstalled"})) << console();
            kovatest::RpccOutput o;
            EXPECT_TRUE(eventually(
                [&] {
                    o = rpcc({"schedule", "BALS", "", id});
                    return kovatest::rpccField(o, "result") == "6";
                },
                30s))
                << id << " is still installed: " << o.text;
        }
    }
    EXPECT_TRUE(running());
    EXPECT_EQ(kovatest::rpccField(rpcc({"run", "BALS"}), "result"), "0");
    port = startGateway();
    ASSERT_GT(port, 0);
    const size_t again = console().size();
    Emulator three;
    ASSERT_TRUE(three.connect(port));
    EXPECT_TRUE(eventually([&] { return sessionTerminals(console(), again).size() == 1; }, 30s));
    ASSERT_TRUE(three.type("ACCT"));
    const std::string s = three.awaitScreen({"Type an account number"});
    EXPECT_NE(s.find("ACCOUNT INQUIRY"), std::string::npos) << s;
    stopGateway(SIGTERM);
    EXPECT_EQ(gatewayExit_, 0);
    EXPECT_TRUE(consoleLine({kovatest::messageName(0x02C65194u), "1 open sessions end"}));
}

// The session processes kovatnd has now.
std::vector<pid_t> sessionProcesses(pid_t gateway) {
    std::vector<pid_t> pids;
    for (const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(gateway) + "/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t pid; children >> pid;)
            pids.push_back(pid);
    }
    return pids;
}

// The pipes a process has open, by their inodes' names.
std::set<std::string> pipesOf(pid_t pid) {
    std::set<std::string> pipes;
    std::error_code ec;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (target.rfind("pipe:", 0) == 0) pipes.insert(target);
    }
    return pipes;
}

pid_t Terminals::twoAtTheInquiry(Emulator &first, Emulator &second, std::vector<std::string> *ids) {
    const size_t start = console().size();
    const int port = startGateway();
    if (port <= 0 || !first.connect(port) ||
        !eventually([&] { return sessionTerminals(console(), start).size() == 1; }, 30s))
        return -1;
    const std::vector<pid_t> pids = sessionProcesses(gateway_.pid());
    if (pids.size() != 1 || !second.connect(port) ||
        !eventually([&] { return sessionTerminals(console(), start).size() == 2; }, 30s))
        return -1;
    *ids = sessionTerminals(console(), start);
    for (Emulator *e : {&first, &second}) {
        if (!e->type("ACCT")) return -1;
        e->awaitScreen({"Type an account number"});
    }
    return pids[0];
}

// A session process killed outright cannot end its terminal: the gateway sees it die and signs the terminal
// off, with no sweep; the other session goes on.
TEST_F(Terminals, TheGatewaySignsOffTheTerminalOfAKilledSessionProcess) {
    const size_t start = console().size();
    std::vector<std::string> ids;
    Emulator gone, kept;
    const pid_t first = twoAtTheInquiry(gone, kept, &ids);
    ASSERT_GT(first, 0);
    // Neither session process holds a pipe of the other's (the report the gateway reads of each), beside
    // those every process inherits from this one.
    const std::set<std::string> inherited = pipesOf(getpid());
    for (const pid_t other : sessionProcesses(gateway_.pid())) {
        if (other == first) continue;
        const std::set<std::string> mine = pipesOf(first);
        for (const std::string &pipe : pipesOf(other)) {
            if (inherited.count(pipe) == 0) {
                EXPECT_EQ(mine.count(pipe), 0u) << pipe << " is open in both session processes";
            }
        }
    }
    ASSERT_EQ(kill(first, SIGKILL), 0);
    EXPECT_TRUE(consoleLine({"of terminal " + ids[0] + " ends: its process was ended by signal 9"}))
        << console().substr(start);
    EXPECT_TRUE(consoleLine({"The client terminal " + ids[0], "is uninstalled"})) << console();
    kovatest::RpccOutput o;
    EXPECT_TRUE(eventually(
        [&] {
            o = rpcc({"schedule", "BALS", "", ids[0]});
            return kovatest::rpccField(o, "result") == "6";
        },
        30s))
        << ids[0] << " is still installed: " << o.text;
    EXPECT_EQ(console().find("QMV034114E", start), std::string::npos) << console().substr(start);
    EXPECT_NE(inquire(kept, "ACCT0003", "Account found").find("ACCOUNT INQUIRY"), std::string::npos);
}

// A session process that hangs (stopped) keeps its terminal until the sweep CFTS pings the idle terminals
// and takes away the one whose client no longer answers, keeping the one whose client does.
TEST_F(Terminals, TheSweepTakesAwayTheTerminalOfAHungSessionAndKeepsAnAnsweringOne) {
    const size_t from = messages().size();
    std::vector<std::string> ids;
    Emulator gone, kept;
    const pid_t first = twoAtTheInquiry(gone, kept, &ids);
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGSTOP), 0);
    const std::string goneLine = "The client of terminal " + ids[0] + " (net name";
    // Each run started by hand is a full check (the template's interval is 30 minutes): the first notes the
    // terminals' traffic, a later one finds them idle and pings them.
    kovatest::RpccOutput sweep;
    EXPECT_TRUE(eventually(
        [&] {
            if (messageCount(from, goneLine) != 0) return true;
            sweep = rpcc({"schedule", "CFTS"});
            return false;
        },
        60s))
        << sweep.text << messages().substr(from);
    EXPECT_TRUE(consoleLine({kovatest::messageName(0x0702109Cu), goneLine, "no longer answers"}));
    EXPECT_TRUE(consoleLine({"The client terminal " + ids[0], "is uninstalled"})) << console();
    EXPECT_TRUE(eventually(
        [&] {
            return kovatest::rpccField(rpcc({"schedule", "BALS", "", ids[0]}), "result") == "6";
        },
        30s));
    EXPECT_EQ(messageCount(from, "The client of terminal " + ids[1]), 0u) << messages().substr(from);
    EXPECT_NE(inquire(kept, "ACCT0003", "Account found").find("ACCOUNT INQUIRY"), std::string::npos);
    kill(first, SIGKILL);
}

// A region made from the template alone, without the samples: the template's CHAT and its autoinstall
// program give a session its terminal, and the template's sign-on transaction runs on it.
// The test authentication manager decides passwords as its control file says: "eam.auth=9" leaves them to
// the region's own definitions, "eam.auth=2" answers that the password expired.
class TemplateTerminals : public e2etest::GatewayRegion {
  protected:
    void SetUp() override {
        GatewayRegion::SetUp();
        if (HasFatalFailure()) return;
        managers_ = region_.dataPath() + "/managers";
        std::filesystem::create_directory(managers_);
        std::filesystem::copy_file(std::string(KOVA_TEST_MANAGERS) + "/kovatesteam.so",
                                   dir() + "/bin/kovatesteam.so");
        control("eam.auth=9\n");
        char hash[SUPPR_PWHASH_SIZE];
        ASSERT_EQ(SupPR_HashPassword("first1", hash), 0u);
        addStanza("UD",
                  std::string("OPERATOR:\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"\"\n"
                              "AmendCounter=0\nPermanent=no\nTSLKeyList=1\nRSLKeyList=none\nPriority=0\n"
                              "OpID=\"\"\nKOVAPassword=\"") +
                      hash + "\"\n\n");
        std::vector<std::string> args = tableArgs();
        for (const char *a : {"StartType=cold", "MinServer=2", "EAMLoad=yes", "EAMModule=kovatesteam.so"})
            args.push_back(a);
        std::vector<std::pair<std::string, std::string>> env = tableEnv();
        env.emplace_back("KOVATEST_MANAGERS", managers_);
        start(args, env);
        ASSERT_TRUE(running()) << console();
    }
    void control(const std::string &text) const { std::ofstream(managers_ + "/control") << text; }
    // SGON on a cleared screen, the user id (8 characters: the cursor goes on to the password), the
    // password, the new password when one is given, ENTER: the screen once it shows awaited.
    static std::string signOn(Emulator &e, const std::string &user, const std::string &password,
                              const std::string &fresh, const std::string &awaited) {
        EXPECT_NE(e.enter("SGON", "Type your user id and password.").find("KOVA SIGN-ON"), std::string::npos);
        EXPECT_TRUE(e.run("String(\"" + user + "\")") && e.run("String(\"" + password + "\")"));
        if (!fresh.empty()) {
            EXPECT_TRUE(e.run("Tab()") && e.run("String(\"" + fresh + "\")"));
        }
        EXPECT_TRUE(e.type("", "Enter()"));
        return e.awaitScreen({awaited});
    }
    static std::string signOff(Emulator &e) { return e.enter("SGOF", "signed off"); }
    std::string managers_;
};

// An emulator that goes while its sign-on screen's task waits for its input: the waiting task ends and the
// session's SGND signs the terminal off; it is uninstalled once and deleted, and nothing says it was in use.
TEST_F(TemplateTerminals, AnEmulatorGoneWhileItsTaskWaitsHasItsTerminalUninstalledOnceAndQuietly) {
    const int port = startGateway();
    ASSERT_GT(port, 0);
    for (int round = 0; round < 3; ++round) {
        const size_t start = console().size();
        std::string id, uninstalled;
        size_t before = 0;
        {
            Emulator e;
            ASSERT_TRUE(e.connect(port));
            ASSERT_TRUE(eventually(
                [&] {
                    const std::vector<std::string> ids = sessionTerminals(console(), start);
                    if (!ids.empty()) id = ids[0];
                    return !id.empty();
                },
                30s));
            uninstalled = "The client terminal " + id + " ";
            before = countFrom(messages(), 0, uninstalled);
            ASSERT_TRUE(e.type("SGON"));
            e.awaitScreen({"KOVA SIGN-ON", "Type your user id and password."});
        }
        ASSERT_TRUE(consoleLine({uninstalled, "is uninstalled"})) << console().substr(start);
        kovatest::RpccOutput o;
        EXPECT_TRUE(eventually(
            [&] {
                o = rpcc({"schedule", "SGON", "", id});
                return kovatest::rpccField(o, "result") == "6";
            },
            30s))
            << id << " is still installed: " << o.text;
        const std::string text = console().substr(start);
        for (const std::string &noise : {std::string("QMV034114E"), kovatest::messageName(0x0380B031u)})
            EXPECT_EQ(text.find(noise), std::string::npos) << noise << " in " << text;
        EXPECT_EQ(countFrom(messages(), 0, uninstalled), before + 1) << messages();
    }
}

TEST_F(TemplateTerminals, ARegionOfTheTemplateAutoinstallsASessionsTerminal) {
    const int port = startGateway();
    ASSERT_GT(port, 0);
    Emulator e;
    ASSERT_TRUE(e.connect(port));
    EXPECT_TRUE(consoleLine({"is autoinstalled", "from model 3279-2"})) << console();
    ASSERT_TRUE(consoleLine({kovatest::messageName(0x02C681A0u), "IBM-3279-2-E"})) << console();
    ASSERT_TRUE(e.type("SGON"));
    const std::string s = e.awaitScreen({"KOVA SIGN-ON", "Type your user id and password."});
    EXPECT_NE(s.find("Type your user id and password."), std::string::npos) << s;
}

// The sign-on screen through s3270: a wrong password is refused with its condition, the right one signs on
// and SGOF off; an expired password is refused until a new one is typed beside it, which changes it (the
// old one no longer signs on).
TEST_F(TemplateTerminals, SignOnRefusesAWrongPasswordChangesAnExpiredOneAndSignsOff) {
    const int port = startGateway();
    ASSERT_GT(port, 0);
    Emulator e;
    ASSERT_TRUE(e.connect(port));
    std::string s = signOn(e, "OPERATOR", "wrong1", "", "NOTAUTH");
    EXPECT_NE(s.find("NOTAUTH 70/2"), std::string::npos) << s;
    EXPECT_EQ(s.find("wrong1"), std::string::npos) << "the password is not shown";
    s = signOn(e, "OPERATOR", "first1", "", "signed on as");
    EXPECT_NE(s.find("signed on as OPERATOR"), std::string::npos) << s;
    s = signOff(e);
    EXPECT_NE(s.find("signed off"), std::string::npos) << s;

    control("eam.auth=2\n");
    s = signOn(e, "OPERATOR", "first1", "", "NOTAUTH");
    EXPECT_NE(s.find("NOTAUTH 70/3: the password expired"), std::string::npos) << s;
    s = signOn(e, "OPERATOR", "first1", "second2", "signed on as");
    EXPECT_NE(s.find("password changed, signed on as OPERATOR"), std::string::npos) << s;
    EXPECT_EQ(s.find("second2"), std::string::npos) << "the new password is not shown";
    s = signOff(e);
    EXPECT_NE(s.find("signed off"), std::string::npos) << s;

    control("eam.auth=9\n");
    s = signOn(e, "OPERATOR", "first1", "", "NOTAUTH");
    EXPECT_NE(s.find("NOTAUTH 70/2"), std::string::npos) << "the old password is gone: " << s;
    s = signOn(e, "OPERATOR", "second2", "", "signed on as");
    EXPECT_NE(s.find("signed on as OPERATOR"), std::string::npos) << s;
    EXPECT_NE(signOff(e).find("signed off"), std::string::npos);
}

} // namespace e2e_terminals_test
