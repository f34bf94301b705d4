// kovadbg: the native debugger of a region's transactions. It makes the two exchange FIFOs named after its
// pid, and when an application server asks for a debugger at a program start it attaches gdb to that server
// (gdb's machine interface), passes the user's gdb commands through, and lets the server go when the
// program returns. In script mode it answers the region from a file instead, for tests of the exchange.
#include "hosts/hostsay.h"
#include "msg/msgids.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Printed to standard output with exit code 0 for --help, and to standard error with code 2 after
// an argument that is not taken. A script file that cannot be opened also ends with code 2, but
// with its error line only.
const char kUsage[] =
    "usage: kovadbg [--once] [--break FUNCTION]... [--gdb PATH] | kovadbg --script FILE\n"
    "Waits for the requests of a region's application servers in /tmp/kovac.PID and answers them in\n"
    "/tmp/kovar.PID (PID is kovadbg's, printed at start: give it to the debug tool's pid update). The\n"
    "region must run with KOVA_NATIVE_DEBUGGER set, under the same user as kovadbg.\n"
    "When a configured transaction's program starts, gdb is attached to its server; each line typed is a\n"
    "gdb command (lines typed before the attach run right after it). When the program returns the server\n"
    "is let go and leaves the pool; an abended task waits until you continue.\n"
    "  --break FUNCTION  a breakpoint set at each attach (as gdb's break command takes it)\n"
    "  --once            end after the first debugged program has returned\n"
    "  --gdb PATH        the gdb to run (default: gdb on PATH)\n"
    "  --script FILE     no gdb: each request (and an attach's record) takes the next line of FILE,\n"
    "                    \"STATUS DETAIL\" for the reply or \"silence\" for none; past the end {0, 0}\n"
    "Exit codes: 0 stopped by the region, after --once, or by SIGINT/SIGTERM; 1 the exchange failed;\n"
    "2 usage; 3 the exchange files cannot be made.\n";

enum : int { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_NO_FILES = 3 };
// The first word of a request. An abend notice has no command word and is told apart in main by a
// first word above CMD_STOP, so a command numbered higher would be read as a notice unless that
// test changes with it.
enum : uint32_t { CMD_ATTACH = 0, CMD_DETACH = 1, CMD_STOP = 2 };

// Set by the handler and polled by the loops, which wait at most 500 ms at a time for a request; a
// signal thus ends the run through the normal clean-up in main instead of leaving the FIFOs
// behind.
volatile sig_atomic_t quit = 0;
void onSignal(int) {
    quit = 1;
}

std::string requestName, replyName;
int requestFd = -1, replyFd = -1;

// A name still empty was never set and is skipped.
void removeFiles() {
    if (!requestName.empty()) ::unlink(requestName.c_str());
    if (!replyName.empty()) ::unlink(replyName.c_str());
}

// Makes a FIFO that only this user may use and holds it open both ways: the region's open of the request
// FIFO then finds a reader as long as kovadbg lives, and a reply waits in the reply FIFO for its reader.
int makeFifo(const std::string &name) {
    // mkfifo fails when anything already has this name, so a file left there is never taken over.
    if (::mkfifo(name.c_str(), 0600) != 0) return -1;
    // O_RDWR lets the open of a FIFO return on Linux without a partner at the other end, and since
    // kovadbg itself counts as a writer, a server that closes its end causes no end of file.
    // O_NONBLOCK keeps reads and writes from hanging; the waiting is done in poll.
    const int fd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    // The checks go to the opened descriptor, not the name, so they hold for the very object that
    // will be used. fchmod sets the exact mode because the one given to mkfifo is reduced by the
    // umask.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid() ||
        ::fchmod(fd, 0600) != 0) {
        // close may overwrite errno, which the callers print.
        const int e = errno;
        if (fd >= 0) ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

void reply(uint32_t status, uint32_t detail) {
    // Status and detail go out as one 8-byte write, far below PIPE_BUF, so replies are never torn.
    // With a full FIFO the write fails at once instead of waiting, and the failure is only
    // reported: the main loop goes on.
    const uint32_t r[2] = {status, detail};
    if (::write(replyFd, r, sizeof r) != ssize_t(sizeof r))
        kovaSay(stderr, kova::msg::QMV104141E, 5, replyName.c_str(), errno);
}

// Reads exactly n bytes of the request FIFO, waiting for them (false on a signal).
bool readRequest(void *data, size_t n) {
    auto *p = static_cast<char *>(data);
    size_t got = 0;
    while (got < n && quit == 0) {
        pollfd f = {requestFd, POLLIN, 0};
        // A time-out and an interrupted poll both lead back to the loop condition, where quit is
        // looked at.
        if (::poll(&f, 1, 500) <= 0) continue;
        const ssize_t r = ::read(requestFd, p + got, n - got);
        if (r > 0) got += size_t(r);
    }
    return got == n;
}

// ---- script mode ----

struct Script {
    std::vector<std::string> lines;
    size_t next = 0;
    std::string path;
    uint32_t last = 0; // the status last answered, UINT32_MAX for silence
    // Answers with the next line; false after a line that cannot be read.
    bool answer() {
        // These zeros are the answer once the lines are used up, so a short script accepts all
        // that follows.
        unsigned st = 0, d = 0;
        if (next < lines.size()) {
            const std::string &l = lines[next++];
            if (l == "silence") {
                last = UINT32_MAX;
                return true;
            }
            // The line is already consumed, so next is its number counted from 1. It counts as
            // silence, no reply is written, and the callers turn the false into exit code 1 while
            // the run goes on with the next line.
            if (std::sscanf(l.c_str(), "%u %u", &st, &d) != 2) {
                kovaSay(stderr, kova::msg::QMV104149E, 6, int(next), kovaShownPath(path.c_str()).c_str(),
                        kovaShown(l.c_str()).c_str());
                last = UINT32_MAX;
                return false;
            }
        }
        reply(st, d);
        last = st;
        return true;
    }
};

// ---- gdb mode ----

struct Gdb {
    // The fields follow one gdb at a time: pid is above 0 from a successful fork until stop() has
    // reaped it. detached is set earlier, when the server has been let go but gdb may still be
    // ending, so a command needs both running() and not detached.
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string buffer;
    uint32_t server = 0;
    bool abendPending = false, detached = false;

    bool running() const { return pid > 0; }
    void send(const std::string &mi) const {
        const std::string line = mi + "\n";
        // A write to a gdb that has ended returns an error because main ignores SIGPIPE. It is
        // dropped here; the main loop notices the end on gdb's output.
        if (::write(in, line.data(), line.size()) < 0) return;
    }
    // A user's command as gdb's console takes it, quoted for the machine interface.
    void console(const std::string &command) const {
        // Quotes and backslashes are escaped so that the command stays one argument: print "a"
        // becomes -interpreter-exec console "print \"a\"".
        std::string q = "-interpreter-exec console \"";
        for (char c : command) {
            if (c == '"' || c == '\\') q += '\\';
            q += c;
        }
        send(q + "\"");
    }
    bool start(const char *gdb, const std::string &program, uint32_t target) {
        int toGdb[2], fromGdb[2];
        // Close-on-exec drops gdb's copies of all four pipe ends, while the dup2 copies on 0, 1
        // and 2 survive the exec. Without it gdb would hold the write end of its own input and
        // never see it end when stop() closes in.
        if (::pipe2(toGdb, O_CLOEXEC) != 0) return false;
        if (::pipe2(fromGdb, O_CLOEXEC) != 0) {
            ::close(toGdb[0]);
            ::close(toGdb[1]);
            return false;
        }
        const std::string p = std::to_string(target);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(toGdb[0], 0);
            ::dup2(fromGdb[1], 1);
            ::dup2(fromGdb[1], 2);
            ::execlp(gdb, gdb, "--interpreter=mi3", "--nx", "-q", program.c_str(), "-p", p.c_str(),
                     static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(toGdb[0]);
        ::close(fromGdb[1]);
        in = toGdb[1];
        out = fromGdb[0];
        server = target;
        detached = false;
        // True says only that the fork worked. If gdb cannot be executed the child exits with 127,
        // and the caller sees that as the end of the output before any *stopped.
        return pid > 0;
    }
    // Closing gdb's input comes first, as its end makes gdb quit; waitpid then blocks without a
    // limit until it has. Callers that want the server released in an orderly way send the detach
    // and exit commands before this.
    void stop() {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        in = out = -1;
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    // The next whole line from gdb, waiting at most ms; false at its end or on a time-out.
    bool line(std::string *l, int ms) {
        // Lines already buffered are handed out before anything is read, since one read may bring
        // several records. ms limits each poll, not the whole call, and an incomplete line stays
        // in buffer for the next call.
        for (;;) {
            const size_t nl = buffer.find('\n');
            if (nl != std::string::npos) {
                *l = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return true;
            }
            pollfd f = {out, POLLIN, 0};
            if (::poll(&f, 1, ms) <= 0) return false;
            char b[4096];
            const ssize_t n = ::read(out, b, sizeof b);
            if (n <= 0) return false;
            buffer.append(b, size_t(n));
        }
    }
};

// The text of a stream record (~"...", &"...") unquoted.
std::string streamText(const std::string &record) {
    std::string t;
    // Starts behind the type character and the opening quote and stops before the closing one. For
    // ~"Hi\n", 7 characters long, it takes H and i, turns the backslash and n at 4 and 5 into a
    // newline, and ends at index 6.
    for (size_t i = 2; i + 1 < record.size(); ++i) {
        if (record[i] == '\\' && i + 2 < record.size()) {
            const char c = record[++i];
            t += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            t += record[i];
        }
    }
    return t;
}

// The value of name="..." in a record, unquoted.
std::string field(const std::string &record, const std::string &name) {
    // The first match in the record counts. A backslash is dropped and the character after it kept
    // as it is, so an escaped quote does not end the value; a missing name gives an empty string.
    const std::string key = name + "=\"";
    const size_t at = record.find(key);
    if (at == std::string::npos) return "";
    std::string v;
    for (size_t i = at + key.size(); i < record.size() && record[i] != '"'; ++i) {
        if (record[i] == '\\' && i + 1 < record.size()) ++i;
        v += record[i];
    }
    return v;
}

// Shows one record of gdb and acts on stops: the detach entry lets the server go.
void handle(Gdb &g, const std::string &record, bool once, bool *done) {
    if (record.empty()) return;
    if (record[0] == '~' || record[0] == '@') {
        std::fputs(streamText(record).c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    if (record.rfind("^error", 0) == 0) {
        std::printf("%s\n", field(record, "msg").c_str());
        std::fflush(stdout);
        return;
    }
    if (record.rfind("*stopped", 0) != 0) return;
    const std::string func = field(record, "func");
    // The stop is recognised by this fixed name, whereas the breakpoint is set on the function
    // named in the attach record: both must mean the same function, or the stop is shown as an
    // ordinary one and the server stays attached.
    if (func == "PinDB_KOVADebuggerDetach") {
        g.send("-target-detach");
        g.send("-gdb-exit");
        g.detached = true;
        kovaSay(stdout, kova::msg::QMV104146I, 7, int(g.server));
        // The loop in main ends after this pass, and its clean-up then only has to wait for gdb.
        if (once) *done = true;
        return;
    }
    if (func == "PinDB_StopHere") return; // the abend notice said where
    kovaSay(stdout, kova::msg::QMV104150I, 8, func.c_str(), field(record, "file").c_str(),
            field(record, "line").c_str());
}

} // namespace

int main(int argc, char **argv) {
    const char *script = nullptr;
    const char *gdbPath = "gdb";
    bool once = false;
    std::vector<std::string> breaks;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return EXIT_DONE;
        }
        if (a == "--once") {
            once = true;
        } else if ((a == "--script" || a == "--break" || a == "--gdb") && i + 1 < argc) {
            // --break adds up, while for --script and --gdb the last one given counts. An option
            // that lacks its value as the last word falls through to the usage error.
            if (a == "--script")
                script = argv[++i];
            else if (a == "--break")
                breaks.emplace_back(argv[++i]);
            else
                gdbPath = argv[++i];
        } else {
            kovaSayUnknown(argv[0], argv[i]);
            std::fputs(kUsage, stderr);
            return EXIT_USAGE;
        }
    }
    Script lines;
    if (script != nullptr) {
        FILE *f = std::fopen(script, "re");
        if (f == nullptr) {
            kovaSay(stderr, kova::msg::QMV104149E, 9, 0, kovaShownPath(script).c_str(), std::strerror(errno));
            return EXIT_USAGE;
        }
        char b[256];
        while (std::fgets(b, sizeof b, f) != nullptr) {
            std::string l = b;
            // The line end is removed, a carriage return included, because answer() compares the
            // whole line with "silence".
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
                l.pop_back();
            lines.lines.push_back(l);
        }
        std::fclose(f);
        lines.path = script;
    }
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const int self = int(::getpid());
    requestName = "/tmp/kovac." + std::to_string(self);
    replyName = "/tmp/kovar." + std::to_string(self);
    if ((requestFd = makeFifo(requestName)) < 0) {
        kovaSay(stderr, kova::msg::QMV104141E, 1, requestName.c_str(), errno);
        return EXIT_NO_FILES;
    }
    // On failure only the request FIFO is unlinked: the reply name may belong to a file that was
    // there before and made mkfifo fail.
    if ((replyFd = makeFifo(replyName)) < 0) {
        kovaSay(stderr, kova::msg::QMV104141E, 2, replyName.c_str(), errno);
        ::unlink(requestName.c_str());
        return EXIT_NO_FILES;
    }
    kovaSay(stdout, kova::msg::QMV104140I, 3, self, requestName.c_str(), replyName.c_str());

    Gdb g;
    std::deque<std::string> queued; // the user's lines typed before an attach
    std::string typed;
    bool done = false, stdinOpen = script == nullptr;
    int rc = EXIT_DONE;
    while (!done && quit == 0) {
        // poll skips a negative descriptor and leaves its revents 0. That switches off standard
        // input in script mode or after its end, and gdb's output while none is running.
        pollfd f[3] = {{requestFd, POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}, {g.out, POLLIN, 0}};
        if (::poll(f, 3, 500) <= 0) continue;
        if (f[2].revents != 0) {
            std::string record;
            // All whole records are handled before typed lines and requests, so a detach seen here
            // already counts for both.
            while (g.line(&record, 0))
                handle(g, record, once, &done);
            if ((f[2].revents & POLLHUP) != 0 && g.buffer.empty()) g.stop();
        }
        if ((f[1].revents & (POLLIN | POLLHUP)) != 0) {
            char b[1024];
            const ssize_t n = ::read(0, b, sizeof b);
            if (n <= 0) {
                stdinOpen = false;
            } else {
                typed.append(b, size_t(n));
            }
            for (size_t nl; (nl = typed.find('\n')) != std::string::npos;) {
                const std::string command = typed.substr(0, nl);
                typed.erase(0, nl + 1);
                // Lines typed after a detach are kept as well and run at the next attach.
                if (!g.running() || g.detached) {
                    queued.push_back(command);
                    continue;
                }
                g.console(command);
                // The abended task waits in the region until its user lets it go on.
                if (g.abendPending && (command == "c" || command.rfind("cont", 0) == 0)) {
                    reply(0, 0);
                    g.abendPending = false;
                }
            }
        }
        if ((f[0].revents & POLLIN) == 0) continue;
        uint32_t header[3];
        if (!readRequest(header, sizeof header)) break;
        if (header[0] > CMD_STOP) {
            // An abend notice: its first bytes are the transaction id, not a command.
            char notice[20];
            std::memcpy(notice, header, sizeof header);
            if (!readRequest(notice + 12, 8)) break;
            notice[4] = notice[9] = notice[15] = '\0';
            int32_t server = 0;
            std::memcpy(&server, notice + 16, sizeof server);
            kovaSay(stdout, kova::msg::QMV104145I, 10, notice, notice + 5, notice + 10, int(server));
            if (script != nullptr) {
                if (!lines.answer()) rc = EXIT_FAILED;
            } else if (g.running() && !g.detached) {
                g.abendPending = true;
            } else {
                reply(0, 0);
            }
            continue;
        }
        kovaSay(stdout, kova::msg::QMV104142I, 11, int(header[0]), int(header[1]), int(header[2]));
        if (header[0] == CMD_ATTACH) {
            // The record starts with three 4-byte lengths, so 12 bytes or fewer hold no text; the
            // upper bound limits what is allocated and read. The reply here only settles whether
            // the record is sent; the outcome of the attach gets a second reply.
            const bool sane = header[2] > 12 && header[2] <= 4096;
            if (script != nullptr) {
                if (!lines.answer()) rc = EXIT_FAILED;
            } else {
                reply(sane ? 0 : 2, sane ? 0 : 3);
            }
            if (!sane) continue;
            std::vector<char> record(header[2] + 1, '\0');
            // A record comes only after a reply of status 0; in script mode the test knows whether it does.
            if (script != nullptr && lines.last != 0) continue;
            if (!readRequest(record.data(), header[2])) break;
            uint32_t l[3];
            std::memcpy(l, record.data(), sizeof l);
            // Example: lengths 11, 4 and 25 need a record of 52 bytes. The program is then the 10
            // characters from offset 12, the middle part is skipped, and the detach function is
            // the 24 characters from offset 27. The sum is taken in 64 bits so that huge lengths
            // cannot wrap round to a match, and a zero first or last length would underflow the
            // minus 1 below.
            if (uint64_t(l[0]) + l[1] + l[2] + 12 != header[2] || l[0] == 0 || l[2] == 0) {
                kovaSay(stderr, kova::msg::QMV104148E, 12, int(header[0]));
                reply(2, 3);
                continue;
            }
            const std::string program(record.data() + 12, l[0] - 1);
            const std::string detach(record.data() + 12 + l[0] + l[1], l[2] - 1);
            kovaSay(stdout, kova::msg::QMV104151I, 13, kovaShownPath(program.c_str()).c_str(),
                    detach.c_str());
            if (script != nullptr) {
                if (!lines.answer()) rc = EXIT_FAILED;
                continue;
            }
            // An earlier gdb may still be ending after its detach; it is reaped before its
            // descriptors and pid are overwritten.
            if (g.running()) g.stop();
            if (!g.start(gdbPath, program, header[1])) {
                kovaSay(stderr, kova::msg::QMV104144E, 14, int(header[1]), std::strerror(errno));
                reply(2, 6);
                continue;
            }
            // The attach either stops the server (a first *stopped) or gdb reports why it cannot.
            std::string record2, why;
            bool stopped = false;
            // Up to 30 seconds for each line. Records read here are not shown to the user; a
            // time-out or the end of gdb leaves why empty and is reported as no answer.
            while (!stopped && g.line(&record2, 30000)) {
                if (record2.rfind("*stopped", 0) == 0)
                    stopped = true;
                else if (record2.rfind("^error", 0) == 0 || record2.rfind("&\"ptrace", 0) == 0)
                    why = record2[0] == '^' ? field(record2, "msg") : streamText(record2);
                if (!why.empty()) break;
            }
            if (!stopped) {
                kovaSay(stderr, kova::msg::QMV104144E, 15, int(header[1]),
                        why.empty() ? "no answer" : why.c_str());
                g.send("-gdb-exit");
                g.stop();
                reply(2, 6);
                continue;
            }
            // Lets a user's break name a function in a library that is not loaded yet, without gdb
            // asking back; -f does the same for the two inserts below.
            g.send("-gdb-set breakpoint pending on");
            g.send("-break-insert -f PinDB_StopHere");
            g.send("-break-insert -f " + detach);
            for (const std::string &b : breaks)
                g.console("break " + b);
            // The user's lines run after the breakpoints are requested and before the server
            // continues, so they meet a stopped process.
            while (!queued.empty()) {
                g.console(queued.front());
                queued.pop_front();
            }
            g.send("-exec-continue");
            kovaSay(stdout, kova::msg::QMV104143I, 16, int(header[1]));
            // Sent last, when gdb has been given all its commands, continue included.
            reply(0, 0);
        } else if (header[0] == CMD_DETACH) {
            if (script != nullptr) {
                if (!lines.answer()) rc = EXIT_FAILED;
                continue;
            }
            // When the detach breakpoint was hit, handle() has already let the server go, and the
            // request only needs its reply.
            if (g.running() && !g.detached) {
                g.send("-target-detach");
                g.send("-gdb-exit");
                g.detached = true;
            }
            reply(0, 0);
        } else {
            kovaSay(stdout, kova::msg::QMV104147I, 17);
            if (script != nullptr) {
                if (!lines.answer()) rc = EXIT_FAILED;
                // Only a scripted status of 0 ends the run; after any other, or silence, kovadbg
                // waits for the next request.
                if (lines.last != 0) continue;
            } else {
                if (g.running() && !g.detached) {
                    g.send("-target-detach");
                    g.send("-gdb-exit");
                }
                reply(0, 0);
            }
            done = true;
        }
    }
    if (g.running()) {
        // Detaching first leaves the server running on its own when kovadbg ends in the middle of
        // a debugged program.
        if (!g.detached) g.send("-target-detach");
        g.send("-gdb-exit");
        g.stop();
    }
    removeFiles();
    return rc;
}
