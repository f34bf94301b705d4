// The RPC listener of a started region, called from a shell with kovarpcc over the local transport and TCP:
// scheduling and running a C program as a transaction, the results of refused requests, the principal, the
// region state query, kills, TPNs, and the listener's end with the region; its endpoints in the map, the
// user a request runs under and a caller of another uid that claims somebody else; requests while the
// region shuts down.
#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_rpc.h"
#include "com/rl/comrl_section.h"
#include "com/rl/comrl_wire.h"
#include "com/ip/comip_flows.h"
#include "msg/msgids.h"
#include "sup/os/supos_locale.h"
#include "ter/sh/tersh_wire.h"

#include "test/support/programregion.h"
#include "test/support/tcprelay.h"
#include "test/support/testuser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kovatest::eventually;

using Output = kovatest::RpccOutput;

class RpcListener : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_COMRL_PROGRAMS);
        addStanza("TD", kovatest::transactionStanza("HELO", "HELO"));
        std::string disabled = kovatest::transactionStanza("DISA", "HELO");
        disabled.replace(disabled.find("EnableStatus=enabled"), 20, "EnableStatus=disabled");
        addStanza("TD", disabled);
        addStanza("TD", kovatest::transactionStanza("WAIT", "WAIT"));
        addStanza("TD", kovatest::transactionStanza("CHAT", "HELO"));
        addStanza("TD", kovatest::transactionStanza("STOR", "STOR"));
    }

    static std::string field(const Output &o, const std::string &name) {
        return kovatest::rpccField(o, name);
    }
    // An endpoint-map element annotated with this region's listener name.
    struct Element {
        std::string annotation, object, where; // where: its string binding
    };
    std::vector<Element> elements() {
        kovatest::ScopedEnv map("KOVA_EPMAP_DIR", mapDir().c_str());
        char host[257] = {};
        gethostname(host, sizeof host - 1);
        const std::string local = std::string("ncacn_ip_tcp:") + host;
        rpc_binding_handle_t binding = nullptr;
        unsigned32 st = 0;
        rpc_binding_from_string_binding(
            reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(local.c_str())), &binding, &st);
        std::vector<Element> out;
        rpc_ep_inq_handle_t context = nullptr;
        rpc_mgmt_ep_elt_inq_begin(binding, rpc_c_ep_all_elts, nullptr, 0, nullptr, &context, &st);
        const std::string name = "/.:/kova/" + region_.regionName() + "/ts";
        while (st == rpc_s_ok) {
            uuid_t object{};
            unsigned_char_p_t annotation = nullptr, where = nullptr;
            rpc_binding_handle_t element = nullptr;
            rpc_mgmt_ep_elt_inq_next(context, nullptr, &element, &object, &annotation, &st);
            if (st != rpc_s_ok) break;
            const std::string text = reinterpret_cast<const char *>(annotation);
            unsigned32 ignored = 0;
            rpc_string_free(&annotation, &ignored);
            rpc_binding_to_string_binding(element, &where, &ignored);
            const std::string whereText = where != nullptr ? reinterpret_cast<const char *>(where) : "";
            rpc_string_free(&where, &ignored);
            rpc_binding_free(&element, &ignored);
            if (text.rfind(name + " ", 0) == 0 || text == name)
                out.push_back(
                    {text, std::string(reinterpret_cast<const char *>(&object), sizeof object), whereText});
        }
        rpc_mgmt_ep_elt_inq_done(&context, &st);
        rpc_binding_free(&binding, &st);
        return out;
    }

    // A synchronous schedule of tran over TCP from a child that binds and then drops to user (uid and gid
    // 65534 when null), naming claimed as its user and device as its terminal, with terminal details that
    // carry protocol when it is not 0: the result, -1 when it could not call, or the status the call raised.
    int scheduleAs(const kovatest::TestUser *user, const std::string &claimed, const std::string &device = "",
                   const std::string &tran = "HELO", uint32_t protocol = 0) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        const std::string map = mapDir(), region = region_.regionName();
        const pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            setenv("KOVA_EPMAP_DIR", map.c_str(), 1);
            struct Call {
                rpc_binding_handle_t binding = nullptr;
                std::string user, device, tran;
                uint32_t protocol = 0;
                int result = -1;
            } c;
            c.user = claimed;
            c.device = device;
            c.tran = tran;
            c.protocol = protocol;
            // Bound first: the map is the region user's.
            const bool bound = ComRL_BindListener(region.c_str(), "ncacn_ip_tcp", &c.binding) == 0;
            const bool dropped = user != nullptr
                                     ? user->become()
                                     : setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                                           setresuid(65534, 65534, 65534) == 0;
            if (bound && dropped) {
                const uint32_t raised = ComRL_Guard(
                    [](void *p) {
                        auto *c = static_cast<Call *>(p);
                        ComRL_Buffer_t empty{};
                        std::vector<uint8_t> packed(sizeof(ComRL_Buffer_t) + TERSH_WIRE_SIZE);
                        auto *details = reinterpret_cast<ComRL_Buffer_t *>(packed.data());
                        if (c->protocol != 0) {
                            TerSH_WireFields fields{};
                            fields.TermId = c->device.c_str();
                            fields.Protocol = c->protocol;
                            TerSH_PackDetails(&fields, reinterpret_cast<uint8_t *>(details->data));
                            details->length = TERSH_WIRE_SIZE;
                        }
                        uint32_t task = 0;
                        c->result = ComRL_v1_1_c_epv.ComRL_ScheduleTransaction(
                            c->binding, c->tran.data(), c->user.data(), c->device.data(), 1, 0, &empty,
                            c->protocol != 0 ? details : &empty, &task);
                    },
                    &c);
                if (raised != 0) c.result = int(raised);
            }
            if (write(out[1], &c.result, sizeof c.result) != sizeof c.result) _exit(1);
            _exit(0);
        }
        close(out[1]);
        int result = -1;
        if (read(out[0], &result, sizeof result) != sizeof result) result = -1;
        close(out[0]);
        waitpid(pid, nullptr, 0);
        return result;
    }
    int scheduleAsAnotherUid(const std::string &claimed) { return scheduleAs(nullptr, claimed); }

    // Registers key under principal in the region's file of trusted keys.
    void registerKey(const std::string &principal, const std::string &key) {
        const std::string path = dir() + "/rpckeys";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string line = principal + " " + key + "\n";
        EXPECT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
        close(fd);
    }
    // With WAIT running, sends the region signal and, once it is in shutdownState, schedules HELO; then
    // lets WAIT end. What kovarpcc answered.
    Output scheduleWhileShuttingDown(int signal, int32_t shutdownState) {
        EXPECT_EQ(field(rpcc({"schedule", "WAIT", "", "", "async"}), "result"), "0");
        EXPECT_TRUE(noted("wait")) << console();
        kill(main_, signal);
        EXPECT_TRUE(eventually([&] { return state() == shutdownState; }, 30s)) << state();
        Output o = rpcc({"schedule", "HELO", "", "", "async"});
        kovatest::writeFile(notes_ + ".release", "");
        return o;
    }
    void TearDown() override {
        std::remove((notes_ + ".release").c_str());
        ProgramRegion::TearDown();
    }

    // The lines HELO wrote to CSMT, where the region's messages go.
    size_t csmtLines() const {
        const std::string all = messages();
        size_t n = 0;
        for (size_t at = all.find("HELO ran\r\n"); at != std::string::npos;
             at = all.find("HELO ran\r\n", at + 1))
            ++n;
        return n;
    }

    // Whether no thread of process pid runs any more (its first may remain a zombie).
    static bool allThreadsEnded(pid_t pid) {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::error_code error;
        size_t threads = 0;
        for (auto it = std::filesystem::directory_iterator(proc + "/task", error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error))
            ++threads;
        if (error || threads == 0) return !std::filesystem::exists(proc);
        std::ifstream stat(proc + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        return threads == 1 && close != std::string::npos && close + 2 < line.size() &&
               line[close + 2] == 'Z';
    }

    size_t ran() const {
        std::ifstream in(notes_);
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line == "helo=1";
        return n;
    }
};

// The short name of the environment's locale, as a region process that took it names it.
std::string environmentLocale() {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const char *name = SupOS_SetLocale(SUPOS_LC_ALL, "");
    const std::string shortName = name != nullptr ? name : "En_US";
    std::setlocale(LC_ALL, saved.c_str());
    return shortName;
}

TEST_F(RpcListener, SchedulesRunsAndAnswersFromAShellUntilTheRegionEnds) {
    startWith("");
    ASSERT_TRUE(running()) << console();

    // A synchronous schedule returns after the transaction ran, over either transport.
    Output o = rpcc({"schedule", "HELO", "", "", "sync"});
    ASSERT_EQ(o.exit, 0) << o.text << console();
    EXPECT_EQ(field(o, "result"), "0") << o.text;
    EXPECT_NE(field(o, "taskno"), "0");
    EXPECT_EQ(ran(), 1u);
    EXPECT_EQ(csmtLines(), 1u) << messages();
    o = rpcc({"-t", "schedule", "HELO", "", "", "sync"});
    EXPECT_EQ(field(o, "result"), "0") << o.text;
    EXPECT_EQ(ran(), 2u);
    EXPECT_EQ(csmtLines(), 2u) << messages();
    EXPECT_EQ(field(rpcc({"schedule", "HELO", "", "", "async"}), "result"), "0");
    EXPECT_TRUE(eventually([&] { return ran() == 3; }, 30s));

    // Refusals: no such transaction, an empty id, a disabled one.
    EXPECT_EQ(field(rpcc({"schedule", "NONE"}), "result"), "3");
    EXPECT_EQ(field(rpcc({"schedule", ""}), "result"), "3");
    EXPECT_EQ(field(rpcc({"schedule", "DISA"}), "result"), "4");
    EXPECT_EQ(field(rpcc({"schedule", "TOOLONG"}), "result"), "6");
    // A user id longer than its field is refused by the listener (kovarpcc's exit for a refused request), not
    // by the call's marshalling.
    for (const std::string &user : {std::string(256, 'u'), std::string(5000, 'u')})
        for (const char *transport : {"", "-t"}) {
            std::vector<std::string> args = {"schedule", "HELO", user};
            if (*transport != 0) args.insert(args.begin(), transport);
            o = rpcc(args);
            EXPECT_EQ(o.exit, 3) << user.size() << transport << o.text;
            EXPECT_EQ(field(o, "result"), "6") << user.size() << transport << o.text;
            args[args.size() - 3] = "run";
            EXPECT_EQ(field(rpcc(args), "result"), "6") << user.size() << transport;
        }
    EXPECT_EQ(ran(), 3u);

    o = rpcc({"run", "HELO"});
    EXPECT_EQ(field(o, "result"), "0") << o.text;
    EXPECT_EQ(field(o, "notwaited"), "0");
    EXPECT_EQ(field(o, "output"), "");
    EXPECT_EQ(ran(), 4u);

    EXPECT_EQ(field(rpcc({"getprincipal"}), "principal"), "/.:/kova/" + region_.regionName());
    o = rpcc({"query", "0"});
    EXPECT_EQ(field(o, "result"), "0");
    EXPECT_EQ(field(o, "state"), "1");
    // The listener's locale by its short name, over either transport.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"query", "1"}, std::vector<std::string>{"-t", "query", "1"}}) {
        o = rpcc(args);
        EXPECT_EQ(field(o, "result"), "0") << o.text;
        EXPECT_EQ(field(o, "locale"), environmentLocale()) << o.text;
    }
    o = rpcc({"query", "2"});
    EXPECT_EQ(field(o, "result"), "-1");
    EXPECT_EQ(field(o, "message"), "Server Got Unkown request");
    EXPECT_TRUE(consoleHas("QMV041017W"));
    EXPECT_EQ(field(rpcc({"kill", "999999"}), "result"), "6");
    EXPECT_EQ(field(rpcc({"tpn", "\\ZZ"}), "result"), "2");
    EXPECT_TRUE(consoleLine({"QMV041008E", "0xZZ"}));

    // After a normal shutdown no listener is found any more and the region ended cleanly.
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(main_).empty(); }, 30s));
    EXPECT_EQ(rpcc({"query", "0"}).exit, 1);
    EXPECT_EQ(console().find("ComRL"), std::string::npos) << console();
}

// An endpoint-map directory that cannot be made refuses the start with a message that names it.
TEST_F(RpcListener, AMissingEndpointMapDirectoryRefusesTheStartWithItsName) {
    const std::string map = region_.dataPath() + "/missing/epmap";
    startWith("", {}, {{"KOVA_EPMAP_DIR", map}});
    EXPECT_FALSE(running());
    EXPECT_NE(exitCode(), 0) << console();
    const std::string text = console();
    EXPECT_NE(text.find(map), std::string::npos) << text;
    EXPECT_EQ(text.find("xception"), std::string::npos) << text;
    EXPECT_EQ(text.find("Assertion"), std::string::npos) << text;
    EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(main_).empty(); }, 30s));
}

// A wexa_tcp connection whose listener definition the executive cannot listen on (missing, of another
// protocol, naming a program of its own) is named on the console once a start, with what is wrong with the
// definition, each connection of a shared definition by itself; a usable definition beside them still
// listens.
TEST_F(RpcListener, AWexaConnectionWhoseListenerCannotServeItIsNamedOnceWithTheReason) {
    const auto wexa = [](const std::string &id, const std::string &listener) {
        std::string cd = kovatest::connectionStanza(id, "LU" + id);
        cd.replace(cd.find("local_sna"), 9, "wexa_tcp");
        cd.replace(cd.find("ListenerName=\"\""), 15, "ListenerName=\"" + listener + "\"");
        cd.replace(cd.find("RemoteCodePageTR=\"\""), 19, "RemoteCodePageTR=\"Xelm-850\"");
        return cd;
    };
    addStanza("LD", kovatest::listenerStanza("WXOK", "open", 1));
    addStanza("LD", kovatest::listenerStanza("WXTC", "TCP", 1));
    addStanza("LD", kovatest::openListenerStanza("WXPG", "/bin/sleep", "600") + "\n");
    for (const auto &[id, listener] : std::vector<std::pair<std::string, std::string>>{
             {"WOK", "WXOK"}, {"WNO", "NONE"}, {"WTC", "WXTC"}, {"WP1", "WXPG"}, {"WP2", "WXPG"}})
        addStanza("CD", wexa(id, listener));
    startWith("");
    ASSERT_TRUE(running()) << console();
    const std::string named = kovatest::messageName(kova::msg::QMV041062E);
    const struct {
        const char *connection, *listener, *reason;
    } cases[] = {{"WNO", "NONE", "is not defined"},
                 {"WTC", "WXTC", "not of protocol open"},
                 {"WP1", "WXPG", "/bin/sleep"},
                 {"WP2", "WXPG", "/bin/sleep"}};
    for (const auto &c : cases)
        EXPECT_TRUE(consoleLine({named, c.connection, c.listener, c.reason})) << c.connection << console();
    ASSERT_TRUE(consoleHas(kovatest::messageName(kova::msg::QMV041060I))) << console();
    std::istringstream lines(console());
    std::map<std::string, int> said;
    for (std::string line; std::getline(lines, line);)
        if (line.find(named) != std::string::npos)
            for (const char *id : {"WOK", "WNO", "WTC", "WP1", "WP2"})
                said[id] += line.find(std::string(" ") + id + " ") != std::string::npos;
    EXPECT_EQ(said["WOK"], 0) << console();
    for (const auto &c : cases)
        EXPECT_EQ(said[c.connection], 1) << c.connection << console();
}

// A listener of two calls keeps one for asynchronous calls: while a run waits for its transaction, the next
// run is only scheduled (NotWaited), except for CHAT, which always waits.
TEST_F(RpcListener, ARunBeyondTheSynchronousShareIsNotWaitedForButChatIs) {
    startWith("", {"RPCListenerThreads=2"});
    ASSERT_TRUE(running()) << console();
    Output waiting;
    std::thread first([&] { waiting = rpcc({"run", "WAIT"}); });
    const bool started = noted("wait");
    if (started) {
        Output o = rpcc({"run", "HELO"});
        EXPECT_EQ(field(o, "result"), "0") << o.text;
        EXPECT_EQ(field(o, "notwaited"), "1");
        EXPECT_TRUE(eventually([&] { return ran() == 1; }, 30s));
        o = rpcc({"run", "CHAT"});
        EXPECT_EQ(field(o, "result"), "0") << o.text;
        EXPECT_EQ(field(o, "notwaited"), "0");
        EXPECT_EQ(ran(), 2u);
    }
    kovatest::writeFile(notes_ + ".release", "");
    first.join();
    ASSERT_TRUE(started) << console();
    EXPECT_EQ(field(waiting, "result"), "0") << waiting.text;
    EXPECT_EQ(field(waiting, "notwaited"), "0");
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    std::remove((notes_ + ".release").c_str());
}

// A caller runs as the user its principal maps to (the region's uid: no user of that name is installed, the
// region's default user); a caller of another uid that proves no identity is served only where the region
// lets such callers in, and then may name nobody.
TEST_F(RpcListener, TheCallerRunsAsItsMappedUserAndAnotherUidMayClaimNobody) {
    startWith("", {"ResourceDescription=Test region", "RPCAllowAnonymous=yes"});
    ASSERT_TRUE(running()) << console();

    const bool root = geteuid() == 0; // only root can call as another uid
    if (root) {
        EXPECT_EQ(scheduleAsAnotherUid("/.:/someone-else"), 6);
        EXPECT_TRUE(consoleLine({"QMV041018W", "/.:/someone-else"})) << console();
        EXPECT_EQ(ran(), 0u);
        EXPECT_EQ(scheduleAsAnotherUid(""), 0);
        EXPECT_EQ(ran(), 1u);
        EXPECT_EQ(notes()["user"], "KOVADEF");
    }

    for (const std::vector<std::string> &call :
         {std::vector<std::string>{"schedule", "HELO", "", "", "sync"}, {"-t", "run", "HELO"}}) {
        const Output o = rpcc(call);
        EXPECT_EQ(field(o, "result"), "0") << o.text;
        EXPECT_EQ(notes()["user"], "KOVADEF") << call[1];
    }
    EXPECT_EQ(ran(), root ? 3u : 2u);

    const auto listed = elements();
    ASSERT_EQ(listed.size(), 15u) << "5 interfaces on 3 protocol sequences";
    for (const Element &e : listed) {
        EXPECT_EQ(e.annotation, "/.:/kova/" + region_.regionName() + "/ts Test region");
        EXPECT_EQ(e.object, listed[0].object);
    }
    EXPECT_NE(listed[0].object, std::string(16, '\0'));
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    if (!root) GTEST_SKIP() << "the caller of another uid: needs root, to act as another user";
}

// The user a caller's work runs as follows the principal table at once on the binding the caller keeps: a
// trusted front end (the region's own user) naming a principal runs as its user from the call after kovadef
// installed that user, and as the default user again from the call after kovadef deleted it; the principal
// it names in between, and its own login name, keep their own users on the same binding.
TEST_F(RpcListener, ACallersUserFollowsThePrincipalTableOnTheBindingItKeeps) {
    const passwd *me = getpwuid(geteuid());
    ASSERT_NE(me, nullptr);
    const std::string login = me->pw_name;
    if (login.size() > 8) GTEST_SKIP() << "the login name " << login << " is longer than a user id";
    // kovadef's terminal and transaction, and its caller a user with the keys its transaction asks for.
    addStanza("TD", "\n" + kovatest::readFile(std::string(KOVA_KOVADEF_STANZAS) + "/TD.stanza"));
    addStanza("WD", "\n" + kovatest::readFile(std::string(KOVA_KOVADEF_STANZAS) + "/WD.stanza"));
    addStanza("UD", kovatest::userStanza(login, "", "", "1|64", "1|24"));
    startWith("");
    ASSERT_TRUE(running()) << console();
    kovatest::ScopedEnv map("KOVA_EPMAP_DIR", mapDir().c_str());
    struct Call {
        rpc_binding_handle_t binding = nullptr;
        std::string claimed;
        int result = -1;
    } c;
    ASSERT_EQ(ComRL_BindListener(region_.regionName().c_str(), "ncacn_kova_ipc", &c.binding), 0);
    auto userOfRun = [&](const std::string &claimed) {
        c.claimed = claimed;
        c.result = -1;
        EXPECT_EQ(ComRL_Guard(
                      [](void *p) {
                          auto *c = static_cast<Call *>(p);
                          ComRL_Buffer_t empty{};
                          char tran[] = "HELO", none[] = "";
                          uint32_t task = 0;
                          c->result = ComRL_v1_1_c_epv.ComRL_ScheduleTransaction(
                              c->binding, tran, c->claimed.data(), none, 1, 0, &empty, &empty, &task);
                      },
                      &c),
                  0u);
        EXPECT_EQ(c.result, COMRL_OK) << claimed;
        return notes()["user"];
    };
    const std::string users = region_.dataPath() + "/clerk.ud";
    kovatest::writeFile(users, kovatest::userStanza("CLERK1", ""));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(userOfRun(""), login);
            EXPECT_EQ(userOfRun("CLERK1"), "KOVADEF");
        }
        Output r = tool("kovadef", {"install", "UD", users}, true);
        ASSERT_EQ(r.exit, 0) << r.text;
        EXPECT_EQ(userOfRun("CLERK1"), "CLERK1");
        EXPECT_EQ(userOfRun("CLERK2"), "KOVADEF");
        EXPECT_EQ(userOfRun(login), login);
        EXPECT_EQ(userOfRun("CLERK1"), "CLERK1");
        r = tool("kovadef", {"delete", "UD", "CLERK1"}, true);
        ASSERT_EQ(r.exit, 0) << r.text;
    }
    EXPECT_EQ(userOfRun("CLERK1"), "KOVADEF");
    ComRL_FreeBinding(&c.binding);
}

// Over TCP another local user proves nothing until the region registers its key: its work, with a terminal
// or without, is refused (6, one console line); with its key registered its caller is the principal it was
// registered under, whose user its work runs as (no user definitions are installed yet: the default user),
// and it may name only itself. A key others could read proves nothing.
TEST_F(RpcListener, AnotherUsersWorkIsRefusedUntilItsKeyIsRegisteredAndThenRunsAsItsUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    startWith("");
    ASSERT_TRUE(running()) << console();
    kovatest::TestUser user;
    ASSERT_TRUE(user.ok());

    EXPECT_EQ(scheduleAs(&user, ""), 6);
    EXPECT_EQ(scheduleAs(&user, "", "T001"), 6) << "a terminal takes the same step";
    EXPECT_EQ(scheduleAsAnotherUid(""), 6);
    EXPECT_TRUE(consoleLine({"QMV041020W", "HELO"})) << console();
    const std::string key = user.makeRpcKey();
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(scheduleAs(&user, ""), 6) << "a key the region does not know";
    EXPECT_EQ(ran(), 0u);

    registerKey("AUDITOR", key);
    EXPECT_EQ(scheduleAs(&user, ""), 0);
    EXPECT_EQ(ran(), 1u);
    EXPECT_EQ(notes()["user"], "KOVADEF");
    EXPECT_EQ(scheduleAs(&user, "/.:/AUDITOR"), 0);
    EXPECT_EQ(scheduleAs(&user, "KOVADEF"), 6);
    EXPECT_TRUE(consoleLine({"QMV041018W", "/.:/AUDITOR", "KOVADEF"})) << console();
    EXPECT_EQ(ran(), 2u);

    ASSERT_EQ(chmod((user.home() + "/.kova/rpc.key").c_str(), 0644), 0);
    EXPECT_EQ(scheduleAs(&user, ""), 6);
    EXPECT_EQ(ran(), 2u);
}

// The region's own transactions run only where the region starts them: asked for by another local user whose
// key the region knows, plainly or as a client terminal's install, or by the region's own user, each is
// refused at its start, and the region runs on and serves that user's own work.
TEST_F(RpcListener, NoCallerRunsTheRegionsOwnTransactions) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    startWith("", {"IntrospectInterval=0"});
    ASSERT_TRUE(running()) << console();
    kovatest::TestUser user;
    ASSERT_TRUE(user.ok());
    registerKey("AUDITOR", user.makeRpcKey());
    ASSERT_EQ(scheduleAs(&user, ""), 0);
    ASSERT_EQ(ran(), 1u);

    const std::string refused = kovatest::messageName(0x03819071u);
    const size_t from = messages().size(), consoleFrom = console().size();
    size_t asked = 0;
    for (const char *tran : {"CROW", "CAIN", "CLAM"}) {
        for (uint32_t protocol : {0u, uint32_t(TERSH_WIRE_INSTALL_PROTOCOL)}) {
            scheduleAs(&user, "", "", tran, protocol);
            ++asked;
        }
        const Output o = rpcc({"schedule", tran, "", "", "sync"});
        ++asked;
        EXPECT_EQ(state(), 1) << tran << o.text << console().substr(consoleFrom);
    }
    EXPECT_TRUE(eventually([&] { return messageCount(from, refused) >= asked; }, 30s))
        << messages().substr(from);
    const std::string text = console().substr(consoleFrom);
    for (uint32_t begins : {0x0287422Cu, 0x02872224u, 0x0281B078u})
        EXPECT_EQ(text.find(kovatest::messageName(begins)), std::string::npos) << text;
    EXPECT_EQ(scheduleAs(&user, ""), 0);
    EXPECT_EQ(ran(), 2u);
}

// What a caller puts into a console line cannot start a line of its own, and a caller's refusals write at
// most the limit's lines and one line saying that the rest are held back.
TEST_F(RpcListener, ACallersForgedLinesAreEscapedAndItsFloodIsCut) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    startWith("");
    ASSERT_TRUE(running()) << console();
    kovatest::TestUser user;
    ASSERT_TRUE(user.ok());
    registerKey("forger", user.makeRpcKey());

    const std::string forged = "x\nQMV010999E 01/01/27 00:00:00 region halted\r";
    EXPECT_EQ(scheduleAs(&user, forged), 6);
    ASSERT_TRUE(consoleLine({"QMV041018W", "/.:/forger", "x\\x0aQMV010999E", "halted\\x0d"})) << console();
    EXPECT_EQ(console().find("\nQMV010999E"), std::string::npos) << console();

    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(scheduleAs(&user, forged), 6);
    ASSERT_TRUE(consoleLine({"QMV041021W", "/.:/forger"})) << console();
    EXPECT_EQ(messageCount(0, "QMV041018W"), 5u) << console();
    EXPECT_EQ(messageCount(0, "QMV041021W"), 1u) << console();
    EXPECT_EQ(ran(), 0u);
}

// A process of another user that holds a port the region user's client connects to, and relays the
// handshake to the region's listener, gets the connection refused: the client's proof names the endpoint
// it connected to, and the listener checks it against its own. Straight to the listener the same call runs.
TEST_F(RpcListener, ARelayedHandshakeIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    startWith("");
    ASSERT_TRUE(running()) << console();
    kovatest::TestUser user;
    ASSERT_TRUE(user.ok());

    kovatest::ScopedEnv map("KOVA_EPMAP_DIR", mapDir().c_str());
    rpc_binding_handle_t direct = nullptr;
    ASSERT_EQ(ComRL_BindListener(region_.regionName().c_str(), "ncacn_ip_tcp", &direct), 0u);
    unsigned_char_p_t text = nullptr;
    unsigned32 st = 0;
    rpc_binding_to_string_binding(direct, &text, &st);
    ASSERT_EQ(st, rpc_s_ok);
    const std::string listenerBinding = reinterpret_cast<const char *>(text);
    rpc_string_free(&text, &st);
    const size_t open = listenerBinding.find('['), close = listenerBinding.find(']');
    ASSERT_NE(close, std::string::npos) << listenerBinding;
    const int listenerPort = std::stoi(listenerBinding.substr(open + 1, close - open - 1));

    kovatest::TcpRelay relay(listenerPort);
    ASSERT_TRUE(relay.ok());
    const pid_t relayer = fork();
    if (relayer == 0) _exit(user.become() && relay.serveOne(30000) ? 0 : 1);
    ASSERT_GT(relayer, 0);

    std::string relayed = listenerBinding;
    relayed.replace(open + 1, close - open - 1, std::to_string(relay.port()));
    rpc_binding_handle_t through = nullptr;
    rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(relayed.data()), &through, &st);
    ASSERT_EQ(st, rpc_s_ok) << relayed;
    struct Call {
        rpc_binding_handle_t binding;
        int result = -1;
    };
    const auto schedule = [](rpc_binding_handle_t b) {
        Call c{b};
        const uint32_t raised = ComRL_Guard(
            [](void *p) {
                auto *c = static_cast<Call *>(p);
                ComRL_Buffer_t empty{};
                char tran[] = "HELO", none[] = "";
                uint32_t task = 0;
                c->result = ComRL_v1_1_c_epv.ComRL_ScheduleTransaction(c->binding, tran, none, none, 1, 0,
                                                                       &empty, &empty, &task);
            },
            &c);
        return raised != 0 ? int64_t(raised) : int64_t(c.result);
    };
    EXPECT_EQ(schedule(through), int64_t(rpc_s_auth_bad_integrity));
    int status = 0;
    ASSERT_EQ(waitpid(relayer, &status, 0), relayer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the relay passed the handshake on: " << status;
    EXPECT_EQ(ran(), 0u);
    EXPECT_EQ(schedule(direct), 0);
    EXPECT_EQ(ran(), 1u);
    rpc_binding_free(&through, &st);
    ComRL_FreeBinding(&direct);
}

// A normal shutdown waits for the running task and still takes requests; afterwards the listener has ended
// and its elements have left the map.
TEST_F(RpcListener, ANormalShutdownStillTakesRequests) {
    startWith("");
    ASSERT_TRUE(running()) << console();
    EXPECT_EQ(elements().size(), 15u);
    const Output during = scheduleWhileShuttingDown(SIGHUP, 4);
    EXPECT_EQ(field(during, "result"), "0") << during.text;
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(main_).empty(); }, 30s));
    EXPECT_TRUE(elements().empty());
}

// A second listener started by hand, with the running one's arguments and environment, is refused its
// join and leaves nothing in the region: the listener still answers a synchronous schedule, and a normal
// shutdown ends promptly and takes the elements out of the map.
TEST_F(RpcListener, ASecondListenerStartedByHandIsRefusedAndLeavesTheRegionWhole) {
    startWith("");
    ASSERT_TRUE(running()) << console();
    const auto listeners = running("kovarl");
    ASSERT_EQ(listeners.size(), 1u);
    const std::string proc = "/proc/" + std::to_string(listeners.begin()->second);
    auto words = [](const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        std::vector<std::string> out;
        for (std::string w; std::getline(in, w, '\0');)
            out.push_back(w);
        return out;
    };
    std::vector<std::string> args = words(proc + "/cmdline"), env = words(proc + "/environ");
    ASSERT_GE(args.size(), 7u);
    const std::string cwd = std::filesystem::read_symlink(proc + "/cwd").string(),
                      exe = std::filesystem::read_symlink(proc + "/exe").string();
    const pid_t second = fork();
    if (second == 0) {
        std::vector<char *> argv, envp;
        for (std::string &a : args)
            argv.push_back(a.data());
        for (std::string &e : env)
            envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ASSERT_GT(second, 0);
    int status = -1;
    const bool ended = eventually([&] { return waitpid(second, &status, WNOHANG) == second; }, 30s);
    if (!ended) {
        kill(second, SIGKILL);
        waitpid(second, &status, 0);
    }
    ASSERT_TRUE(ended) << console();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(consoleLine({"QMV010068E", std::to_string(second)})) << console();

    const Output o = rpcc({"schedule", "HELO", "", "", "sync"});
    EXPECT_EQ(field(o, "result"), "0") << o.text << console();
    EXPECT_EQ(ran(), 1u);
    const auto asked = std::chrono::steady_clock::now();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 60s) << console();
    EXPECT_TRUE(elements().empty());
}

// After a kill of the main process, and again of the RPC listener, the region's auto start is reachable
// over both transports. The killed run's elements stay first in the map: a client passes over them (with
// only those left it finds no listener), and the new listener removes them.
TEST_F(RpcListener, AKilledMainProcessOrListenerLeavesTheAutoStartReachable) {
    startWith("");
    ASSERT_TRUE(running()) << console();
    EXPECT_EQ(field(rpcc({"schedule", "HELO", "", "", "sync"}), "result"), "0");
    for (const std::string victim : {"kova", "kovarl"}) {
        SCOPED_TRACE(victim);
        const auto listeners = running("kovarl");
        ASSERT_EQ(listeners.size(), 1u) << console();
        const pid_t listener = listeners.begin()->second;
        kill(victim == "kova" ? main_ : listener, SIGKILL);
        ASSERT_TRUE(eventually([&] { return exited(); }, 60s)) << console();
        ASSERT_TRUE(eventually([&] { return kovatest::sessionProcesses(main_).empty(); }, 30s));
        // Its sockets close with its last thread, after its first shows as a zombie.
        ASSERT_TRUE(eventually([&] { return allThreadsEnded(listener); }, 30s));
        ASSERT_EQ(elements().size(), 15u) << "the killed run's elements";
        for (const char *protseq : {"ncacn_kova_ipc", "ncacn_ip_tcp"}) {
            kovatest::ScopedEnv map("KOVA_EPMAP_DIR", mapDir().c_str());
            rpc_binding_handle_t binding = nullptr;
            EXPECT_EQ(ComRL_BindListener(region_.regionName().c_str(), protseq, &binding),
                      uint32_t(rpc_s_connect_rejected))
                << protseq;
            EXPECT_EQ(binding, nullptr);
            ComRL_FreeBinding(&binding);
        }
        autoStartWith("");
        for (const std::vector<std::string> &call :
             {std::vector<std::string>{"schedule", "HELO", "", "", "sync"},
              {"-t", "schedule", "HELO", "", "", "sync"}}) {
            std::string last;
            EXPECT_TRUE(eventually(
                [&] {
                    const Output o = rpcc(call);
                    last = o.text;
                    return field(o, "result") == "0";
                },
                60s))
                << call[0] << " " << last << console();
        }
        EXPECT_EQ(elements().size(), 15u) << "the new run's only";
    }
}

// Another server may listen on a TCP port of the killed run by the next start (here an endpoint-map service,
// which answers every "listening?" alike): the auto start's listener does not take it for its earlier self.
TEST_F(RpcListener, AnotherServerOnAPortOfTheKilledRunLeavesTheAutoStartRunning) {
    startWith("");
    ASSERT_TRUE(running()) << console();
    const pid_t listener = running("kovarl").begin()->second;
    kill(main_, SIGKILL);
    ASSERT_TRUE(eventually([&] { return exited(); }, 60s)) << console();
    ASSERT_TRUE(eventually([&] { return kovatest::sessionProcesses(main_).empty(); }, 30s));
    ASSERT_TRUE(eventually([&] { return allThreadsEnded(listener); }, 30s));
    std::string port;
    for (const Element &e : elements())
        if (e.where.rfind("ncacn_ip_tcp:", 0) == 0 && e.where.find('[') != std::string::npos)
            port = e.where.substr(e.where.find('[') + 1, e.where.find(']') - e.where.find('[') - 1);
    ASSERT_FALSE(port.empty()) << "the killed run's TCP element";
    static std::atomic<unsigned> served{0};
    served = 0;
    volatile int stop = 0;
    std::thread service(
        [&] { ncl_ep_map_serve("127.0.0.1", port.c_str(), nullptr, &stop, [](unsigned p) { served = p; }); });
    const bool up = eventually([&] { return served != 0; }, 10s);
    if (up) {
        autoStartWith("");
        // The killed run's state file says "running" until the new run writes its own.
        EXPECT_TRUE(eventually(
            [&] {
                return exited() || field(rpcc({"schedule", "HELO", "", "", "sync"}), "result") == "0";
            },
            60s));
        EXPECT_FALSE(exited()) << console();
        EXPECT_EQ(console().find("QMV041007E"), std::string::npos) << console();
    }
    stop = 1;
    service.join();
    ASSERT_TRUE(up) << "port " << port;
}

// In an immediate shutdown a request that still reaches the listener is not accepted. (The region's end is
// not waited for: the session goes with the test.)
TEST_F(RpcListener, AnImmediateShutdownAcceptsNoRequest) {
    startWith("");
    ASSERT_TRUE(running()) << console();
    const Output during = scheduleWhileShuttingDown(SIGTERM, 3);
    EXPECT_EQ(field(during, "result"), "4") << during.text << console();
}

// A client's terminal details reach the task as it sent them: details without a terminal or system run
// HELO, a system named in them is what task control finds (and refuses: conversations come later), and
// details shorter than they say are refused with 6 before anything is scheduled.
TEST_F(RpcListener, AClientsTerminalDetailsReachTheTaskAsSent) {
    startWith("");
    ASSERT_TRUE(running()) << console();
    kovatest::ScopedEnv map("KOVA_EPMAP_DIR", mapDir().c_str());
    auto details = [](const char *sysId) {
        std::vector<uint8_t> wire(372 + 7, 0); // the fixed part, then seven absent strings
        wire[366] = 372 >> 8;                  // the fixed part's length, big-endian
        wire[367] = 372 & 0xFF;
        std::memcpy(&wire[4], "HELO", 4);
        std::memcpy(&wire[344], sysId, std::strlen(sysId));
        const uint32_t total = uint32_t(wire.size());
        std::memcpy(wire.data(), &total, sizeof total);
        return wire;
    };
    struct Call {
        rpc_binding_handle_t binding = nullptr;
        std::vector<char> details; // a ComRL_Buffer_t: the length, then the bytes
        int result = -1;
    } c;
    ASSERT_EQ(ComRL_BindListener(region_.regionName().c_str(), "ncacn_kova_ipc", &c.binding), 0);
    auto schedule = [&](const std::vector<uint8_t> &wire, uint32_t length) {
        c.details.assign(sizeof(uint32_t) + wire.size(), 0);
        std::memcpy(c.details.data(), &length, sizeof length);
        std::memcpy(c.details.data() + sizeof length, wire.data(), wire.size());
        c.result = -1;
        EXPECT_EQ(ComRL_Guard(
                      [](void *p) {
                          auto *c = static_cast<Call *>(p);
                          ComRL_Buffer_t empty{};
                          auto *details = reinterpret_cast<ComRL_Buffer_t *>(c->details.data());
                          char tran[] = "HELO", none[] = "";
                          uint32_t task = 0;
                          c->result = ComRL_v1_1_c_epv.ComRL_ScheduleTransaction(
                              c->binding, tran, none, none, 1, 0, &empty, details, &task);
                      },
                      &c),
                  0u);
        return c.result;
    };
    EXPECT_EQ(schedule(details(""), 379), COMRL_OK);
    EXPECT_EQ(ran(), 1u);
    EXPECT_EQ(schedule(details("SYS1"), 379), COMRL_OK);
    EXPECT_TRUE(eventually(
        [&] {
            return console().find("system SYS1 can be allocated for transaction HELO") != std::string::npos;
        },
        30s))
        << console();
    EXPECT_EQ(schedule(details(""), 378), COMRL_FAILED); // the last string's end is not sent
    EXPECT_EQ(ran(), 1u);
    ComRL_FreeBinding(&c.binding);
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
}

// Eight clients each run HELO a thousand times, synchronously over the local transport: every call is
// answered and waited for, every run wrote its CSMT line, and afterwards the listener has no more threads
// and the region's storage in use is what it was after a warm-up round, give or take the freed blocks the
// threads of the servers and the listener keep in their caches (a few more or fewer after any round, and
// counted as in use): a leak of one block in 500 runs would go beyond that.
TEST_F(RpcListener, EightClientsEachRunningAThousandTransactions) {
    startWith("");
    ASSERT_TRUE(running()) << console();
    const auto listeners = running("kovarl");
    ASSERT_EQ(listeners.size(), 1u);
    const std::string tasks = "/proc/" + std::to_string(listeners.begin()->second) + "/task";
    auto threads = [&] {
        size_t n = 0;
        for (const auto &e : std::filesystem::directory_iterator(tasks)) {
            (void)e;
            ++n;
        }
        return n;
    };
    // Region storage in use, as the storage statistics give it to STOR: bytes and blocks of both pools.
    struct InUse {
        long regionBytes = -1, regionBlocks = -1, sharedBytes = -1, sharedBlocks = -1;
        std::string text() const {
            return std::to_string(regionBytes) + " bytes in " + std::to_string(regionBlocks) +
                   " region blocks, " + std::to_string(sharedBytes) + " bytes in " +
                   std::to_string(sharedBlocks) + " task-shared blocks";
        }
    };
    auto storage = [&] {
        EXPECT_EQ(field(rpcc({"run", "STOR"}), "result"), "0");
        auto n = notes();
        EXPECT_EQ(n["stor"], "0");
        auto number = [&](const char *key) { return n.count(key) != 0 ? std::stol(n.at(key)) : -1L; };
        return InUse{number("region_used"), number("region_live"), number("tasksh_used"),
                     number("tasksh_live")};
    };
    constexpr long kCachedBlocks = 16, kCachedBytes = 16 * 1024;
    auto asBefore = [&](const InUse &now, const InUse &before) {
        return now.regionBlocks <= before.regionBlocks + kCachedBlocks &&
               now.regionBytes <= before.regionBytes + kCachedBytes &&
               now.sharedBytes == before.sharedBytes && now.sharedBlocks == before.sharedBlocks;
    };
    kovatest::ScopedEnv map("KOVA_EPMAP_DIR", mapDir().c_str());
    const std::string region = region_.regionName();
    struct Client {
        rpc_binding_handle_t binding = nullptr;
        int answered = 0, waited = 0;
        uint32_t failure = 0;
    };
    auto runFromEightClients = [&](int runs) {
        std::vector<Client> clients(8);
        std::vector<std::thread> running;
        for (Client &c : clients)
            running.emplace_back([&c, &region, runs] {
                if (ComRL_BindListener(region.c_str(), "ncacn_kova_ipc", &c.binding) != 0) return;
                for (int i = 0; i < runs && c.failure == 0; ++i)
                    c.failure = ComRL_Guard(
                        [](void *p) {
                            auto *c = static_cast<Client *>(p);
                            static thread_local ComRL_Buffer32K_t out;
                            static thread_local ComRL_Buffer1K_t out2;
                            char tran[] = "HELO", none[] = "", next[5], option = 0, abend[5];
                            ComRL_Buffer_t empty{};
                            uint32_t task = 0;
                            uint8_t notWaited = 1;
                            if (ComRL_v1_1_c_epv.ComRL_RunTransaction(
                                    c->binding, tran, none, none, 0, &empty, &empty, &task, &notWaited, next,
                                    &option, abend, &out, &out2) == COMRL_OK)
                                ++c->answered;
                            c->waited += notWaited == 0;
                        },
                        &c);
                ComRL_FreeBinding(&c.binding);
            });
        for (std::thread &t : running)
            t.join();
        for (const Client &c : clients) {
            EXPECT_EQ(c.failure, 0u);
            EXPECT_EQ(c.answered, runs);
            EXPECT_EQ(c.waited, runs);
        }
    };
    // The warm-up starts the listener's watcher of client connections and fills the caches of the
    // servers and of region storage.
    constexpr int kWarmUp = 20, kRuns = 1000;
    runFromEightClients(kWarmUp);
    const size_t before = threads();
    const InUse inUse = storage();
    ASSERT_GT(inUse.regionBlocks, 0) << inUse.text();
    ASSERT_GE(inUse.sharedBlocks, 0) << inUse.text();
    runFromEightClients(kRuns);
    EXPECT_EQ(ran(), size_t(8 * (kWarmUp + kRuns)));
    EXPECT_EQ(csmtLines(), size_t(8 * (kWarmUp + kRuns)));
    EXPECT_TRUE(eventually([&] { return threads() <= before; }, 30s))
        << threads() << " threads, " << before << " before";
    InUse after;
    EXPECT_TRUE(eventually([&] { return asBefore(after = storage(), inUse); }, 30s))
        << after.text() << " after; " << inUse.text() << " before";
    EXPECT_EQ(field(rpcc({"query", "0"}), "state"), "1");
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
}

TEST(RpcListenerLimits, MaxCallsAndTheShares) {
    struct Case {
        uint16_t threads, maxServer;
        const char *multiple;
        uint32_t max;
    } cases[] = {{0, 20, nullptr, 200},
                 {0, 20, "", 200},
                 {0, 20, "0", 200},
                 {0, 20, "3", 60},
                 {1500, 1, nullptr, 1000},
                 {0, 200, nullptr, 1000},
                 {0, 2, "99999999999999999999", 1000},
                 {5, 20, nullptr, 5}};
    for (const Case &c : cases)
        EXPECT_EQ(ComRL_MaxCalls(c.threads, c.maxServer, c.multiple), c.max)
            << c.threads << " " << c.maxServer << " " << (c.multiple ? c.multiple : "unset");
}

} // namespace

namespace {

// A new client's install attach (CCIN, with CD, its binding and a token) is scheduled by the listener, whose
// call waits for the transaction's first message; the install transaction's conversation is rebuilt in an
// application server from the start data, and its end comes back as the call's answer.
TEST_F(RpcListener, ANewClientsInstallAttachRunsCCINAndItsEndAnswersTheWaitingCall) {
    startWith("");
    ASSERT_TRUE(running()) << console();
    kovatest::ScopedEnv map("KOVA_EPMAP_DIR", mapDir().c_str());
    struct Call {
        rpc_binding_handle_t binding = nullptr;
        std::vector<uint8_t> message, answer;
        uint32_t result = 99;
    } c;
    ASSERT_EQ(ComRL_BindListener(region_.regionName().c_str(), "ncacn_kova_ipc", &c.binding), 0);
    // The attach of "CCIN" (EBCDIC), sync level none, no security.
    const uint8_t fmh5[] = {14, 0x05, 0x02, 0xFF, 0, 0x03, 0xD1, 0, 0, 4, 0xC3, 0xC3, 0xC9, 0xD5};
    const uint32_t n = sizeof fmh5;
    c.message.assign(COMRL_TX_WITH_BIND, 0);
    const char binding[] = "ncacn_kova_ipc:[nobody-listens-here]";
    std::memcpy(c.message.data() + COMRL_TX_BIND_OFFSET, binding, sizeof binding);
    c.message.insert(c.message.end(), fmh5, fmh5 + n);
    const uint8_t token[16] = {0x7A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ComRL_PutTxHeader(c.message.data(), uint32_t(c.message.size()), 1, COMRL_TX_BINDING,
                      COMRL_TX_CHAIN | COMRL_TX_FMH, COMRL_TX_BB | COMRL_TX_CD, token);
    ASSERT_EQ(
        ComRL_Guard(
            [](void *p) {
                auto *c = static_cast<Call *>(p);
                kovaRpcC_Buffer_t request{uint32_t(c->message.size()), c->message.data()}, reply{0, nullptr};
                c->result = kovaRpcC_Converse(c->binding, &request, &reply);
                c->answer.assign(reply.data, reply.data + reply.length);
                if (reply.data != nullptr) rpc_sm_client_free(reply.data);
            },
            &c),
        0u);
    EXPECT_EQ(c.result, 0u) << console();
    ASSERT_GE(c.answer.size(), COMRL_TX_HEADER) << console();
    char why[64] = {};
    EXPECT_EQ(ComRL_ValidateClientHeader(c.answer.data(), uint32_t(c.answer.size()), why), 1) << why;
    EXPECT_EQ(std::memcmp(c.answer.data() + 12, token, 16), 0);
    EXPECT_EQ(ComIP_Get16(c.answer.data() + 6), 1) << "the client's session";
    // An attach that carries no install message: CCIN ends the conversation, and that end is the answer.
    EXPECT_EQ(c.answer[11], COMRL_TX_EB);
    EXPECT_EQ(c.answer[9] & COMRL_TX_FMH, COMRL_TX_FMH);
    uint32_t sense = 0;
    EXPECT_EQ(ComIP_ReadFMH7(c.answer.data() + COMRL_TX_HEADER, uint32_t(c.answer.size() - COMRL_TX_HEADER),
                             &sense),
              0u);
    EXPECT_TRUE(consoleLine({"CCIN"})) << console();
    ComRL_FreeBinding(&c.binding);
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
}

} // namespace
