/*
 * Plays the host end of a TN3270 session on loopback and drives a terminal emulator as a child
 * process. On the host side, listen() must come before accept(), which negotiates telnet; after
 * that, records travel in either direction, framed by IAC EOR and translated between the ASCII
 * form and EBCDIC where asked. Incoming bytes pass through readByte and pump, which share one
 * buffer across calls. The emulator is either s3270 on two pipes or c3270 in a pseudo-terminal
 * with a script port, and run() speaks the same line protocol to both.
 */
#include "test/support/tn3270replay.h"

#include "base/telnet.h"
#include "test/support/tcppartner.h"
#include "test/support/testuser.h"

#include "ter/bm/terbm_stream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kovatest {

namespace {

using namespace kovatelnet;

// Clamped at 0 because poll takes a negative timeout as no limit. With 0 it still picks up what
// has already arrived.
int msLeft(std::chrono::steady_clock::time_point until) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : int(left.count());
}

// Translates a stream with one of the two converters: the result, or false.
bool translate(std::string *s, int32_t hasCommand, int32_t fromEBCDIC, void *handle) {
    // The converter works on a copy, so a failure leaves the caller's string as it was.
    std::vector<uint8_t> copy(s->begin(), s->end());
    uint8_t *p = copy.data();
    uint16_t n = uint16_t(copy.size());
    if (TerBM_Translate(&p, &n, hasCommand, fromEBCDIC ? 0 : 1, fromEBCDIC, heapAlloc, heapFree, iconvConvert,
                        handle, 1, nullptr) != 0)
        return false;
    s->assign(reinterpret_cast<const char *>(p), n);
    // The converter may hand back a buffer of its own in place of the copy; that one is freed
    // here, while the vector releases its own storage.
    if (p != copy.data()) std::free(p);
    return true;
}

} // namespace

Tn3270Replay::Tn3270Replay() = default;

Tn3270Replay::~Tn3270Replay() {
    if (fd_ >= 0) close(fd_);
    if (listenFd_ >= 0) close(listenFd_);
}

bool Tn3270Replay::listen() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is 0, so the kernel picks a free one, and getsockname writes it back
    // for port_.
    if (bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listenFd_, 1) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return false;
    port_ = ntohs(a.sin_port);
    return true;
}

bool Tn3270Replay::writeAll(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the emulator into a false result instead of a SIGPIPE that would end the test
        // process.
        const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// One recv may bring the end of one record and the start of the next; what is not used yet stays
// in buffered_ for later calls. False means the deadline passed, the peer closed or the read
// failed.
bool Tn3270Replay::readByte(uint8_t *b, std::chrono::steady_clock::time_point until) {
    while (buffered_.empty()) {
        pollfd p{fd_, POLLIN, 0};
        const int r = poll(&p, 1, msLeft(until));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char chunk[4096];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffered_.append(chunk, size_t(n));
    }
    *b = uint8_t(buffered_[0]);
    buffered_.erase(0, 1);
    return true;
}

// With negotiate set it runs until a terminal type arrives and passes over ends of record;
// otherwise it returns at the first end of record. Telnet commands are taken out in both modes, so
// late answers to the negotiation do not end up in a record. A null record drops the data bytes.
bool Tn3270Replay::pump(std::string *record, bool negotiate, std::chrono::steady_clock::time_point until) {
    uint8_t b = 0;
    while (readByte(&b, until)) {
        if (record != nullptr && record->size() > 65535) return false; // longer than any 16-bit stream
        if (b != IAC) {
            if (record != nullptr) record->push_back(char(b));
            continue;
        }
        if (!readByte(&b, until)) return false;
        switch (b) {
        case IAC:
            // A doubled IAC stands for one data byte: FF FF on the wire adds a single FF.
            if (record != nullptr) record->push_back(char(IAC));
            break;
        case EOR:
            if (!negotiate) return true;
            break;
        case DO:
        case DONT:
        case WILL:
        case WONT:
            // The option byte belongs to the command and has to be consumed, or it would be taken
            // for data. No answer is sent.
            if (!readByte(&b, until)) return false;
            break;
        case SB: {
            std::string sub;
            for (;;) {
                if (!readByte(&b, until) || sub.size() > 255) return false;
                if (b == IAC) {
                    // IAC SE ends the subnegotiation; after a doubled IAC the second one is kept
                    // as a byte of the content.
                    if (!readByte(&b, until)) return false;
                    if (b == SE) break;
                }
                sub.push_back(char(b));
            }
            // A terminal type reply is the option, a 0 and then the name, so the name starts at
            // the third byte.
            if (sub.size() >= 2 && uint8_t(sub[0]) == OPT_TTYPE && sub[1] == 0) {
                terminalType_ = sub.substr(2);
                if (negotiate) return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return false;
}

bool Tn3270Replay::accept(std::chrono::milliseconds limit) {
    // One deadline covers the connection and the whole negotiation.
    const auto until = std::chrono::steady_clock::now() + limit;
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, msLeft(until)) <= 0) return false;
    fd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd_ < 0) return false;
    const std::string ttype = {char(IAC), char(DO), char(OPT_TTYPE)};
    const std::string send = {char(IAC), char(SB), char(OPT_TTYPE), 1, char(IAC), char(SE)};
    // The request for the type goes out without waiting for the emulator to agree to the option;
    // pump skips that agreement and returns at the type itself.
    if (!writeAll(ttype) || !writeAll(send) || !pump(nullptr, true, until)) return false;
    const std::string modes = {char(IAC),        char(DO),      char(OPT_EOR), char(IAC),
                               char(WILL),       char(OPT_EOR), char(IAC),     char(DO),
                               char(OPT_BINARY), char(IAC),     char(WILL),    char(OPT_BINARY)};
    // The answers to these modes are not awaited here; the pump of the next receive reads past
    // them.
    return writeAll(modes);
}

bool Tn3270Replay::sendRecord(const std::string &ebcdic) {
    std::string framed;
    for (char c : ebcdic) {
        framed.push_back(c);
        // A data byte equal to IAC is doubled so that the emulator does not read it as a command:
        // F1 FF goes out as F1 FF FF, followed by IAC EOR.
        if (uint8_t(c) == IAC) framed.push_back(c);
    }
    framed.push_back(char(IAC));
    framed.push_back(char(EOR));
    return writeAll(framed);
}

bool Tn3270Replay::sendScreen(const std::string &asciiForm) {
    std::string s = asciiForm;
    if (!translate(&s, 1, 0, codes_.toHost)) return false;
    // The translation copies the WCC as it stands; an emulator reads it as a 3270 code-table character.
    const uint8_t command = s.empty() ? 0 : uint8_t(s[0]);
    // Only after these three commands is the second byte a WCC; in other records it stays as
    // translated. A WCC written as 'C' (43) goes out as C3.
    if (s.size() > 1 && (command == 0xF1 || command == 0xF5 || command == 0x7E))
        s[1] = char(TerBM_ASCIIToEBCDIC[uint8_t(s[1])]);
    return sendRecord(s);
}

// After a failure the string may hold the part of the record read so far.
bool Tn3270Replay::receiveRecord(std::string *ebcdic, std::chrono::milliseconds limit) {
    ebcdic->clear();
    return pump(ebcdic, false, std::chrono::steady_clock::now() + limit);
}

bool Tn3270Replay::receiveASCII(std::string *ascii, std::chrono::milliseconds limit) {
    // If the record arrived but could not be translated, the string still holds its EBCDIC bytes.
    return receiveRecord(ascii, limit) && translate(ascii, 0, 1, codes_.fromHost);
}

S3270::S3270(const std::string &model, const TestUser *as, const std::string &terminalName) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]), close(toChild[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // dup2 does not carry the close-on-exec flag over, so the emulator keeps just these two
        // ends of the pipes.
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        // HOME must be replaced because exec passes on the environment of the test, which would
        // point the emulator at the wrong home. Failing to become the user ends the child, so it
        // never runs under the test's own user instead.
        if (as != nullptr && (setenv("HOME", as->home().c_str(), 1) != 0 || !as->become())) _exit(126);
        if (terminalName.empty())
            execlp("s3270", "s3270", "-model", model.c_str(), "-codepage", "cp037",
                   static_cast<char *>(nullptr));
        else
            execlp("s3270", "s3270", "-model", model.c_str(), "-tn", terminalName.c_str(), "-codepage",
                   "cp037", static_cast<char *>(nullptr));
        _exit(127);
    }
    // With its own copy of the write end open, the parent would never see end of file on out_
    // after the emulator ended.
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (pid_ < 0) {
        close(in_), close(out_);
        in_ = out_ = -1;
    }
}

S3270::S3270(const C3270Window &window, int hostPort) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return;
    const char *slave = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    const int port = freeTcpPort();
    if (slave == nullptr || port <= 0) {
        close(master);
        return;
    }
    // ptsname returns static storage, so the name is copied before anything else can overwrite it.
    const std::string slaveName = slave, scriptPort = "127.0.0.1:" + std::to_string(port);
    winsize size{};
    size.ws_row = uint16_t(window.lines);
    size.ws_col = uint16_t(window.columns);
    pid_ = fork();
    if (pid_ == 0) {
        // A new session has no controlling terminal, which is why the open that follows can make
        // the pseudo-terminal one.
        setsid();
        const int tty = open(slaveName.c_str(), O_RDWR); // the session's controlling terminal
        if (tty < 0) _exit(126);
        // Set before the exec, so that c3270 finds the window's size when it starts.
        ioctl(tty, TIOCSWINSZ, &size);
        dup2(tty, 0), dup2(tty, 1), dup2(tty, 2);
        setenv("TERM", "xterm", 1);
        std::vector<std::string> args = {"c3270", "-scriptport", scriptPort, "-codepage", "cp037"};
        args.insert(args.end(), window.options.begin(), window.options.end());
        args.push_back("127.0.0.1:" + std::to_string(hostPort));
        // These pointers refer into the strings of args, so args must not change from here to the
        // exec.
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("c3270", argv.data());
        _exit(127);
    }
    if (pid_ < 0) {
        close(master);
        return;
    }
    ioctl(master, TIOCSWINSZ, &size);
    pty_ = master;
    // What c3270 draws must be read, or its writes to the window would stop it.
    screen_ = std::thread([this] {
        char chunk[4096];
        // The poll's 100 ms limit brings the thread back to this flag even when nothing is drawn,
        // which bounds the join in the destructor.
        while (!drawn_) {
            pollfd p{pty_, POLLIN, 0};
            if (poll(&p, 1, 100) > 0 && read(pty_, chunk, sizeof chunk) <= 0) break;
        }
    });
    // The script port opens once c3270 has started.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        // Each attempt takes a fresh socket, and a refused one is closed before the next.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            in_ = fd;
            // A descriptor of its own lets the destructor close in_ and out_ separately, as it
            // does with the pipes.
            out_ = dup(fd);
            socket_ = true;
            return;
        }
        if (fd >= 0) close(fd);
        // A c3270 that ended early is reaped here, and pid_ is cleared so that the destructor does
        // not signal or wait for a pid that is no longer its child.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        usleep(20000);
    }
}

S3270::~S3270() {
    if (pid_ > 0) {
        // Asks for an orderly end first, then allows about two seconds before the kill. The screen
        // thread keeps reading all this time, since a c3270 blocked on drawing could not quit.
        run("Quit()", nullptr, nullptr, std::chrono::milliseconds(2000));
        if (in_ >= 0) close(in_);
        int status = 0;
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            usleep(10000);
        // If the loop already reaped the child, waitpid now returns -1 and not 0, so no signal is
        // sent.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    } else if (in_ >= 0) {
        close(in_);
    }
    if (out_ >= 0) close(out_);
    // The order matters: the thread polls pty_, so it has to be stopped and joined before the
    // descriptor is closed.
    drawn_ = true;
    if (screen_.joinable()) screen_.join();
    if (pty_ >= 0) close(pty_);
}

// An answer is any number of "data: " lines, a status line, then "ok" or "error". False covers an
// "error" answer as well as a timeout or an ended emulator; data and status are set only when an
// answer was complete, also for "error".
bool S3270::run(const std::string &action, std::string *data, std::string *status,
                std::chrono::milliseconds limit) {
    if (pid_ <= 0) return false;
    const std::string line = action + "\n";
    const ssize_t sent =
        socket_ ? send(in_, line.data(), line.size(), MSG_NOSIGNAL) : write(in_, line.data(), line.size());
    if (sent != ssize_t(line.size())) return false;
    const auto until = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> lines;
    for (;;) {
        const size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string l = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (l == "ok" || l == "error") {
                std::string joined;
                // The last line before the verdict is the status, so it is left out here. The
                // lines "data: A", "data: B" and a status give "A" and "B" joined by a newline.
                for (size_t i = 0; i + 1 < lines.size(); ++i)
                    if (lines[i].rfind("data: ", 0) == 0)
                        joined += (joined.empty() ? "" : "\n") + lines[i].substr(6);
                if (data != nullptr) *data = joined;
                if (status != nullptr) *status = lines.empty() ? "" : lines.back();
                return l == "ok";
            }
            lines.push_back(l);
            continue;
        }
        pollfd p{out_, POLLIN, 0};
        const int r = poll(&p, 1, msLeft(until));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) return false;
        pending_.append(chunk, size_t(n));
    }
}

// Fields are separated by blanks and counted from 1: field 2 of "U F U" is "F". An n of 0 or an
// empty status gives an empty string.
std::string S3270::field(const std::string &status, int n) {
    std::istringstream in(status);
    std::string f;
    for (int i = 0; i < n && in >> f; ++i) {
    }
    return f;
}

} // namespace kovatest
