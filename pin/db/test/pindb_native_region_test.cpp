// Debugger attach through a native debugger in a real region (KOVA_NATIVE_DEBUGGER): kovadbg answering
// from a script (the attach exchange and its record, a failing debugger, a missing or planted exchange
// file, the stop of a replaced debugger, a task without a debug record), and kovadbg driving gdb, which
// stops in the program's own function while the transaction runs from kovarpcc and lets the server go when
// the program returned.
#include "sup/er/super.h"
#include "test/support/programregion.h"
#include "test/support/tracefiles.h"
#include "msg/msgids.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kovatest::messageName;

enum : uint32_t {
    DBG_ABEND = 0x1A091244u,
    DBG_REQUEST = 0x1A08E238u,
    DBG_NO_GDB = 0x1A090241u,
    DBG_DETACHED = 0x1A092248u,
    DBG_IN_PROGRAM = 0x1A096258u,
    DBG_RECORD = 0x1A09725Cu,
};

bool hasAll(const std::string &line, const std::vector<std::string> &words) {
    for (const std::string &w : words)
        if (line.find(w) == std::string::npos) return false;
    return true;
}

// A kovadbg of the stage with its standard input and output on pipes.
class Kovadbg {
  public:
    Kovadbg(const std::string &program, const std::vector<std::string> &args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<char *> argv{const_cast<char *>(program.c_str())};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Kovadbg() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0 && exitCode(0) == -1) {
            ::kill(pid_, SIGTERM);
            if (exitCode(10) == -1) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (out_ >= 0) ::close(out_);
    }
    pid_t pid() const { return pid_; }
    const std::string &seen() const { return seen_; }
    void send(const std::string &line) const {
        const std::string l = line + "\n";
        EXPECT_EQ(::write(in_, l.data(), l.size()), ssize_t(l.size()));
    }
    // Waits up to seconds for an output line holding every word: that line, or "" on the time-out.
    std::string waitFor(const std::vector<std::string> &words, int seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
                const std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                if (hasAll(line, words)) return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p = {out_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) return "";
            char b[4096];
            const ssize_t n = ::read(out_, b, sizeof b);
            if (n <= 0) return "";
            pending_.append(b, size_t(n));
            seen_.append(b, size_t(n));
        }
    }
    // Ends it as a user would (SIGTERM): its exit code.
    int terminate() {
        ::kill(pid_, SIGTERM);
        return exitCode(10);
    }
    // Its exit code once it ended within seconds, else -1.
    int exitCode(int seconds) {
        if (exit_ != -1) return exit_;
        for (int i = 0; i <= seconds * 10; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                return exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            if (i < seconds * 10) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, exit_ = -1;
    std::string pending_, seen_;
};

// A pid that no process has now: a child's, once it has ended.
pid_t unusedPid() {
    const pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
}

// True once process pid has ended (gone or a zombie) within seconds.
bool ended(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        const size_t paren = text.rfind(')');
        if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The number after "server " in a request line of kovadbg's.
pid_t serverOf(const std::string &line) {
    const size_t at = line.find("application server ");
    return at == std::string::npos ? -1 : pid_t(std::atol(line.c_str() + at + 19));
}

class NativeDebugRegion : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_PINDB_PROGRAMS);
        addStarter(KOVA_PINDB_PROGRAMS);
        addStanza("UD", kovatest::userStanza("DBGU", ""));
        for (const auto &[tran, program] :
             {std::pair{"DBNC", "DBNC"}, {"DBAT", "DBAT"}, {"DBGW", "DBGW"}, {"DBAB", "DBAB"}})
            addStanza("TD", kovatest::runningTransactionStanza(tran, program));
    }
    std::string kovadbg() const { return stage_ + "/bin/kovadbg"; }
    // Starts the region with its servers on the native road; DBNC configures transaction tran for the
    // debugger pid, then STARTs next.
    // more adds to the environment, definition to the region's definition.
    void startNative(pid_t pid, const std::string &tran, const std::string &next,
                     std::vector<std::pair<std::string, std::string>> more = {},
                     std::vector<std::string> definition = {}) {
        std::vector<std::pair<std::string, std::string>> env = {
            {"KOVATEST_START", "DBNC"},
            {"KOVATEST_DBUSER", "DBGU"},
            {"KOVATEST_DBPID", std::to_string(pid)},
            {"KOVATEST_DBTRAN", tran},
            {"KOVATEST_DBSTART", next},
            {"KOVA_NATIVE_DEBUGGER", "1"},
            {"KOVA_IDEBUG_LIBPATH", dir() + "/no-engine"}};
        env.insert(env.end(), more.begin(), more.end());
        definition.insert(definition.begin(),
                          {"MinServer=1", "MaxServer=2", "AllowDebugging=yes", "DefaultUserId=\"DBGU\""});
        startWith("COSTART", definition, env);
        ASSERT_TRUE(running()) << console();
    }
    std::string script(const std::string &lines) const {
        const std::string path = dir() + "/kovadbg.script";
        std::ofstream(path) << lines;
        return path;
    }
};

// Both replies done: the header, then the attach record naming the server program and the detach entry;
// the transaction's block is in use while its program runs, and the debugged server serves no more.
TEST_F(NativeDebugRegion, AnAnsweredAttachSendsItsRecordAndTheServerLeavesAfterTheDetach) {
    Kovadbg dbg(kovadbg(), {"--script", script("0 0\n0 0\n")});
    const std::string trace = dir() + "/trace";
    ASSERT_EQ(::mkdir(trace.c_str(), 0700), 0) << std::strerror(errno);
    startNative(dbg.pid(), "DBAT", "DBAT", {},
                {"TraceFlagMaster=on", "TraceFlagSystem=on", "TraceFlagAux=on",
                 "TraceDirectorySystem=" + trace, "TraceSystemSpec=PINDB=3"});
    const std::string request = dbg.waitFor({messageName(DBG_REQUEST), "command 0"});
    ASSERT_FALSE(request.empty()) << dbg.seen() << messages();
    const std::string record =
        dbg.waitFor({messageName(DBG_RECORD), "/bin/kovaas", "PinDB_KOVADebuggerDetach"});
    ASSERT_FALSE(record.empty()) << dbg.seen();
    // The header's length is the record's: its three words, the path and the entry name with their NULs.
    const std::string path = record.substr(record.find("program ") + 8,
                                           record.find(" and the detach") - record.find("program ") - 8);
    if (path.rfind("...", 0) != 0) {
        EXPECT_NE(request.find("(length " + std::to_string(12 + path.size() + 1 + 25) + ")"),
                  std::string::npos)
            << request << " / " << path;
    }
    ASSERT_TRUE(noted("again.message")) << messages();
    auto n = notes();
    EXPECT_EQ(n["at.calls"], "none") << "no engine is used on the native road";
    EXPECT_EQ(n["again.configured"], "0");
    EXPECT_NE(n["again.message"].find(messageName(kova::msg::QMV104048E)), std::string::npos)
        << n["again.message"];
    const pid_t server = serverOf(request);
    EXPECT_TRUE(ended(server, 60)) << "the debugged server " << server << " goes on serving";
    // The server's trace, written out as its last thread ends, holds the attach's event with both pids.
    const uint32_t pids[2] = {uint32_t(dbg.pid()), uint32_t(server)};
    const std::string attached(reinterpret_cast<const char *>(pids), sizeof pids);
    const auto attachEvents = [&] {
        size_t found = 0;
        for (const kovatest::TraceEvent &e : kovatest::traceEvents(trace, KOVA_COMP_PINDB))
            found += e.event == 1 && e.process == uint32_t(server) && e.data == attached;
        return found;
    };
    EXPECT_TRUE(kovatest::eventually([&] { return attachEvents() > 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(attachEvents(), 1u) << "the attach event of server " << server;
    EXPECT_EQ(state(), 1);
}

// A debugger that fails the attach: both messages, no record, and the block free again, so the next
// switch-on replaces the debugger, which is stopped through the exchange.
TEST_F(NativeDebugRegion, AFailedAttachFreesTheBlockAndAReplacedDebuggerIsStopped) {
    Kovadbg dbg(kovadbg(), {"--script", script("2 5\n0 0\n")});
    const std::string reply = "/tmp/kovar." + std::to_string(dbg.pid());
    startNative(dbg.pid(), "DBAT", "DBAT");
    ASSERT_TRUE(noted("again.message")) << messages();
    EXPECT_TRUE(consoleLine({messageName(kova::msg::QMV104036E), reply})) << messages();
    EXPECT_TRUE(consoleLine({messageName(kova::msg::QMV104079E), reply})) << messages();
    auto n = notes();
    EXPECT_EQ(n["again.configured"], "8");
    EXPECT_NE(n["again.message"].find(messageName(kova::msg::QMV104073I)), std::string::npos)
        << n["again.message"];
    EXPECT_TRUE(consoleLine({messageName(kova::msg::QMV104011I), "DISPLAY:<127.0.0.1:8001> TranId:DBAT"}))
        << messages();
    EXPECT_EQ(dbg.exitCode(30), 0) << dbg.seen();
    EXPECT_EQ(dbg.seen().find(messageName(DBG_RECORD)), std::string::npos) << dbg.seen();
    EXPECT_EQ(state(), 1);
}

// An exchange file that is not the debugger's own FIFO does not answer for a debugger: missing, a regular
// file planted where the FIFO belongs, or a link to a FIFO elsewhere (never followed). The attach fails at
// the open with the open's error, and debugging is switched off for the transaction.
TEST_F(NativeDebugRegion, AMissingOrPlantedExchangeFileIsRefusedAtItsOpen) {
    const std::string fifo = dir() + "/elsewhere.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    struct Planted {
        const char *what;
        std::function<bool(const std::string &)> plant; // at the reply file's name
        int error;
    };
    const Planted rows[] = {
        {"nothing", [](const std::string &) { return true; }, ENOENT},
        {"a regular file",
         [](const std::string &reply) {
             const int fd = ::open(reply.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
             if (fd < 0) return false;
             const uint32_t done[2] = {0, 0};
             const bool written = ::write(fd, done, sizeof done) == ssize_t(sizeof done);
             ::close(fd);
             return written;
         },
         EACCES},
        {"a link to a FIFO",
         [&](const std::string &reply) { return ::symlink(fifo.c_str(), reply.c_str()) == 0; }, ELOOP},
    };
    for (const Planted &row : rows) {
        const pid_t nobody = unusedPid();
        const std::string reply = "/tmp/kovar." + std::to_string(nobody);
        ASSERT_TRUE(row.plant(reply)) << row.what << " " << reply << ": " << std::strerror(errno);
        kovatest::writeFile(notes_, "");
        startNative(nobody, "DBAT", "DBAT");
        const bool configured = noted("again.count");
        ::unlink(reply.c_str());
        ASSERT_TRUE(configured) << row.what << messages();
        EXPECT_TRUE(
            consoleLine({messageName(kova::msg::QMV104033E), reply, "error " + std::to_string(row.error)}))
            << row.what << messages();
        auto n = notes();
        EXPECT_EQ(n["again.configured"], "8")
            << row.what << ": the block was switched off, so the switch-on takes it";
        EXPECT_EQ(n["again.count"], "0") << row.what;
        EXPECT_EQ(state(), 1) << row.what;
        kill(main_, SIGTERM);
        ASSERT_TRUE(kovatest::eventually([&] { return exited(); }, std::chrono::seconds(60))) << row.what;
    }
}

// A command of a task whose process has no debug record (debugging is configured for another transaction)
// is refused with the state 0: an abend in a task nobody debugs sends no notice.
TEST_F(NativeDebugRegion, AnAbendInATaskWithoutADebugRecordSendsNoNotice) {
    startNative(unusedPid(), "DBAT", "DBAB");
    ASSERT_TRUE(noted("ab.ran")) << messages();
    EXPECT_TRUE(consoleLine({messageName(kova::msg::QMV015018W), "DBAB", "DBGA"})) << messages();
    EXPECT_TRUE(consoleLine({messageName(kova::msg::QMV104037E), "command 4 ", "debug state 0."}))
        << messages();
    EXPECT_EQ(state(), 1);
}

// A first reply of another status means nothing to do: no record, and the states stay as the decision left
// them (the block in use).
TEST_F(NativeDebugRegion, AReplyOfAnotherStatusLeavesTheStates) {
    Kovadbg dbg(kovadbg(), {"--script", script("7 0\n")});
    startNative(dbg.pid(), "DBAT", "DBAT");
    ASSERT_TRUE(noted("again.message")) << messages();
    auto n = notes();
    EXPECT_EQ(n["again.configured"], "0");
    EXPECT_NE(n["again.message"].find(messageName(kova::msg::QMV104048E)), std::string::npos)
        << n["again.message"];
    EXPECT_FALSE(dbg.waitFor({messageName(DBG_REQUEST), "command 0"}).empty()) << dbg.seen();
    EXPECT_EQ(dbg.seen().find(messageName(DBG_RECORD)), std::string::npos) << dbg.seen();
    EXPECT_EQ(state(), 1);
}

// A debugger that stays silent after the header: after the wait that KOVA_DEBUGGER_WAIT sets, the attach
// fails with the time named, and debugging is switched off for the transaction.
TEST_F(NativeDebugRegion, ASilentDebuggerEndsTheAttachAfterTheSetWait) {
    Kovadbg dbg(kovadbg(), {"--script", script("silence\n")});
    const std::string reply = "/tmp/kovar." + std::to_string(dbg.pid());
    startNative(dbg.pid(), "DBAT", "DBAT", {{"KOVA_DEBUGGER_WAIT", "2"}});
    ASSERT_FALSE(dbg.waitFor({messageName(DBG_REQUEST), "command 0"}).empty()) << dbg.seen() << messages();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(noted("again.count")) << messages();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(25)) << "not the default 30 s";
    EXPECT_TRUE(consoleLine({messageName(kova::msg::QMV104035E) + "/0047", reply, "within 2 seconds"}))
        << messages();
    auto n = notes();
    EXPECT_EQ(n["again.configured"], "8") << "the block was switched off, so the switch-on takes it";
    EXPECT_EQ(n["again.count"], "0");
    EXPECT_EQ(dbg.seen().find(messageName(DBG_RECORD)), std::string::npos) << dbg.seen();
    EXPECT_EQ(state(), 1);
}

// A debugger that fails the stop of a switch-off: its reason comes back in the request.
TEST_F(NativeDebugRegion, AFailedStopIsReportedInTheRequest) {
    Kovadbg dbg(kovadbg(), {"--script", script("1 3\n")});
    startNative(dbg.pid(), "DBAT", "", {{"KOVATEST_DBOFF", "1"}});
    ASSERT_TRUE(noted("off.message")) << messages();
    auto n = notes();
    EXPECT_EQ(n["off.status"], "2");
    EXPECT_NE(n["off.message"].find(messageName(kova::msg::QMV104077E)), std::string::npos)
        << n["off.message"];
    EXPECT_EQ(n["off.count"], "2") << "and the stop failure itself";
    const std::string reply = "/tmp/kovar." + std::to_string(dbg.pid());
    EXPECT_TRUE(consoleLine({messageName(kova::msg::QMV104036E), reply})) << messages();
    EXPECT_EQ(messages().find(messageName(kova::msg::QMV104070E)), std::string::npos)
        << "a request's message only";
    EXPECT_EQ(state(), 1);
}

// An abend in the debugged task sends its notice and waits for the debugger; a debugger that goes away
// ends the wait, and the task ends as abended.
TEST_F(NativeDebugRegion, AnAbendedTaskWaitsForItsDebuggerWhileItLives) {
    Kovadbg dbg(kovadbg(), {"--script", script("0 0\n0 0\nsilence\n")});
    const std::string reply = "/tmp/kovar." + std::to_string(dbg.pid());
    startNative(dbg.pid(), "DBAB", "DBAB");
    const std::string notice = dbg.waitFor({messageName(DBG_ABEND), "DBAB", "DBGA"});
    ASSERT_FALSE(notice.empty()) << dbg.seen() << messages();
    EXPECT_NE(notice.find("application server " + std::to_string(serverOf(dbg.seen()))), std::string::npos)
        << notice;
    EXPECT_EQ(dbg.terminate(), 0);
    EXPECT_TRUE(consoleLine({messageName(kova::msg::QMV104035E), reply})) << messages();
    EXPECT_TRUE(consoleLine({messageName(kova::msg::QMV015018W), "DBAB", "DBGA"})) << messages();
    EXPECT_EQ(state(), 1);
}

// gdb attached by kovadbg stops in the program's own function while kovarpcc waits for the transaction,
// reads a local variable, and a continue lets the transaction end with its normal answer; the server that
// was debugged serves no more.
TEST_F(NativeDebugRegion, GdbStopsInTheProgramAndTheTransactionEndsNormally) {
    if (::access("/usr/bin/gdb", X_OK) != 0 && ::system("command -v gdb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gdb is not installed";
    if (std::ifstream scope("/proc/sys/kernel/yama/ptrace_scope"); scope) {
        int value = 0;
        scope >> value;
        if (value >= 3 || (value >= 1 && ::geteuid() != 0))
            GTEST_SKIP() << "the kernel refuses ptrace of a non-child (yama ptrace_scope " << value << ")";
    }
    Kovadbg dbg(kovadbg(), {"--once", "--break", "DBGW.c:11"});
    startNative(dbg.pid(), "DBGW", "");
    ASSERT_TRUE(noted("pids.status")) << messages();
    kovatest::RpccOutput ran;
    std::thread caller([&] { ran = rpcc({"run", "DBGW"}); });
    const std::string stop = dbg.waitFor({messageName(DBG_IN_PROGRAM)}, 30);
    if (stop.empty() && dbg.seen().find(messageName(DBG_NO_GDB)) != std::string::npos &&
        (dbg.seen().find("ptrace") != std::string::npos ||
         dbg.seen().find("not permitted") != std::string::npos)) {
        caller.join();
        GTEST_SKIP() << "the kernel refuses ptrace here: " << dbg.seen();
    }
    EXPECT_NE(stop.find("dbg_work"), std::string::npos) << dbg.seen() << messages();
    const pid_t server = serverOf(dbg.seen());
    dbg.send("print total");
    EXPECT_FALSE(dbg.waitFor({"= 42"}, 30).empty()) << dbg.seen();
    dbg.send("continue");
    EXPECT_FALSE(dbg.waitFor({messageName(DBG_DETACHED)}, 30).empty()) << dbg.seen();
    caller.join();
    EXPECT_EQ(ran.exit, 0) << ran.text;
    EXPECT_EQ(kovatest::rpccField(ran, "result"), "0") << ran.text;
    EXPECT_EQ(notes()["gw.total"], "42");
    EXPECT_EQ(dbg.exitCode(30), 0) << dbg.seen();
    ASSERT_GT(server, 0) << dbg.seen();
    EXPECT_TRUE(ended(server, 60)) << "the debugged server " << server << " goes on serving";
    EXPECT_EQ(state(), 1);
}

} // namespace
