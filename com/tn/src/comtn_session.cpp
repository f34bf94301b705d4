// One TN3270 session in a process of its own: the telnet negotiation, the terminal's install through CHAT,
// the screens, and at the end the terminal's sign-off, or on a refusal the reason on the emulator's screen.
// The connection's writes are here; what the screens do is in comtn_screens.cpp.
#include "com/tn/src/comtn_session.h"

#include "com/tn/comtn_query.h"
#include "com/tn/src/comtn_msgs.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using comtn::Clock;
using comtn::msLeft;

namespace {

// The device type of a 3270 display's terminal type ("IBM-3279-2-E" -> "3279-2"), and whether it takes any
// size: empty when the type is no 3278/3279 display of models 2-5.
std::string deviceTypeOf(const std::string &terminalType, bool *anyScreen) {
    // The length test comes first, as the tests after it index up to t[9]. Only the bare ten
    // characters or these with "-E" pass; *anyScreen is left untouched for a refused type.
    const std::string t = terminalType;
    if (t.size() < 10 || t.compare(0, 7, "IBM-327") != 0 || (t[7] != '8' && t[7] != '9') || t[8] != '-' ||
        t[9] < '2' || t[9] > '5' || (t.size() != 10 && t.compare(10, std::string::npos, "-E") != 0))
        return "";
    *anyScreen = t[9] != '2';
    return t.substr(4, 6);
}

} // namespace

comtn::Session *comtn::theSession = nullptr;
volatile sig_atomic_t comtn::endAsked = 0;

// The result goes to poll() as its timeout, where a negative number would wait without end; hence
// 0 for a time already past.
int comtn::msLeft(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left < 0 ? 0 : left > 1000000 ? 1000000 : int(left);
}

// The length is bounded by size, so a fixed-width field that is filled to its end needs no NUL. A
// null pointer gives an empty string.
std::string comtn::field(const char *text, size_t size) {
    return text != nullptr ? std::string(text, strnlen(text, size)) : std::string();
}

// The pipe does not block, so this may be called with mutex_ held. A failed write on a full pipe
// loses nothing: the bytes already there make the poll in readEmulator() return.
void comtn::Session::wake() {
    const char b = 1;
    ssize_t ignored = ::write(wake_[1], &b, 1);
    (void)ignored;
}

// Holds writeMutex_ for the whole record, since the region's calls and the screens' loop write
// from different threads and their bytes must not mix. SEND_SECONDS limits the whole record, not
// each piece of it.
bool comtn::Session::writeRaw(const std::string &bytes) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    size_t done = 0;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(SEND_SECONDS);
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error instead of SIGPIPE. MSG_DONTWAIT
        // makes a full socket buffer return at once, so that the wait happens in the poll below,
        // under the deadline.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, msLeft(until)) > 0) continue;
        }
        return false; // gone, or it stopped reading
    }
    return true;
}

// Takes mutex_ itself, so no caller may hold it. It is released before the send, which can take
// SEND_SECONDS and would otherwise stall the region's calls. Output counts as use, so it also
// restarts the idle time.
bool comtn::Session::write(const std::string &asciiForm) {
    std::string ebcdic;
    bool alternate = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        alternate = lines_ != 24 || columns_ != 80;
        lastUse_ = Clock::now();
    }
    if (!codes_.outbound(asciiForm, alternate, &ebcdic)) return false;
    // Set before the bytes leave: the operator's answer may be read as soon as they arrive, and
    // startFrom() then clears the flag. Setting it after the send could undo that.
    if (ComTN_UnlocksKeyboard(asciiForm)) keyboardFree_ = true;
    return writeRaw(ComTN_FrameRecord(ebcdic));
}

// Both waits, for the terminal type and for the query's reply, share one deadline. False means
// that no 3270 session came about, and run() then shows no screen; a screen size that cannot be
// used returns true with sizeFault_ set, so that install() refuses it and showRefusal() can tell
// the user why.
bool comtn::Session::negotiate() {
    if (!writeRaw(ComTN_AskTerminalType())) return false;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(NEGOTIATE_SECONDS);
    while (reader_.terminalType().empty()) {
        if (reader_.refusedTerminalType() || reader_.broken() || reader_.sawData()) return false;
        pollfd p{fd_, POLLIN, 0};
        const int r = poll(&p, 1, msLeft(until));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        uint8_t chunk[512];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0 || !reader_.feed(chunk, size_t(n))) return false;
    }
    terminalType_ = reader_.terminalType();
    // A fixed type already names its model, so there is no reply to wait for; only the dynamic
    // type is queried for its size.
    if (terminalType_ != COMTN_DYNAMIC_TYPE) return writeRaw(ComTN_AskModes());
    if (!writeRaw(ComTN_AskModes() + ComTN_FrameRecord(ComTN_ReadPartitionQuery()))) return false;
    std::string record;
    while (!reader_.nextRecord(&record)) {
        if (reader_.broken()) return false;
        pollfd p{fd_, POLLIN, 0};
        const int r = poll(&p, 1, msLeft(until));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            sizeFault_ = "did not answer the query of its screen's size";
            return true;
        }
        uint8_t chunk[512];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0 || !reader_.feed(chunk, size_t(n))) return false;
    }
    ComTN_QueryReply reply;
    if (!ComTN_ReadQueryReply(record, &reply)) {
        sizeFault_ = "answered the query of its screen's size with no size";
        return true;
    }
    deviceType_ = ComTN_DynamicDeviceType(reply);
    if (deviceType_.empty())
        sizeFault_ = "has a screen of " + std::to_string(reply.lines) + " lines and " +
                     std::to_string(reply.columns) + " columns, smaller than any display model's";
    return true;
}

bool comtn::Session::install() {
    if (terminalType_ == COMTN_DYNAMIC_TYPE)
        anyScreen_ = !deviceType_.empty() && deviceType_.back() != '2';
    else
        deviceType_ = deviceTypeOf(terminalType_, &anyScreen_);
    // Empty for an unsupported fixed type and for a dynamic one whose size could not be used; only
    // the latter has a sizeFault_.
    if (deviceType_.empty()) {
        const std::string why = !sizeFault_.empty() ? sizeFault_ : "is no 3278 or 3279 display";
        ComTN_Say(kova::msg::QMV011105W, 1, int(number_), peer_.c_str(),
                  ("its terminal type " + terminalType_ + " " + why).c_str());
        return false;
    }
    const uint32_t st = ComRL_BindListener(options_.region.c_str(), "ncacn_kova_ipc", &listener_);
    if (st != 0) {
        ComTN_Say(kova::msg::QMV011108E, 2, options_.region.c_str(), st);
        return false;
    }
    // The session's own server must run before CHAT is scheduled, because the region answers
    // through calls to it: installed() and send() arrive there.
    if (!startServer()) {
        ComTN_Say(kova::msg::QMV011107E, 3, int(number_), peer_.c_str(), "no endpoint of its own");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the schedule call, as CHAT's last send may arrive before that call returns.
        // With the flag still off, send() would count it as the end of a screen task and write to
        // the emulator.
        chatRunning_ = true;
    }
    if (!schedule("CHAT", "", "")) {
        ComTN_Say(kova::msg::QMV011107E, 4, int(number_), peer_.c_str(), "the region did not run CHAT");
        return false;
    }
    // The install's reply comes within CHAT, its last send at CHAT's end: the session serves from then.
    std::unique_lock<std::mutex> lock(mutex_);
    // installed_ alone does not end the wait, since CHAT is still running when it is set. Once the
    // wait is over, a timeout, a missing install or an abend each count as failure.
    if (!changed_.wait_for(lock, std::chrono::seconds(options_.installSeconds),
                           [&] { return !chatRunning_ || ending_; }) ||
        !installed_ || !chatAbend_.empty()) {
        lock.unlock();
        ComTN_Say(kova::msg::QMV011107E, 5, int(number_), peer_.c_str(),
                  "CHAT did not install it (see the region's messages)");
        return false;
    }
    ComTN_Say(kova::msg::QMV011104I, 6, int(number_), peer_.c_str(), terminalType_.c_str(), termId_.c_str(),
              lines_, columns_);
    report(std::string(1, REPORT_TERMINAL) + "\t" + termId_ + "\t" + netName_ + "\t" + deviceType_ + "\t" +
           (anyScreen_ ? "1" : "0") + "\t" + binding_ + "\n");
    return true;
}

// Runs on a thread of the region's call while install() waits. A size of 27 by 132 is 3564
// positions and is taken; 62 by 160 is 9920, over the 4000 allowed, and leaves 24 by 80.
void comtn::Session::installed(const char *termId, const char *netName, int lines, int columns) {
    std::lock_guard<std::mutex> lock(mutex_);
    termId_ = field(termId, 5);
    netName_ = field(netName, 9);
    // A size no 3270 has keeps the default one.
    if (lines >= 24 && columns >= 80 && lines * columns <= 4000) lines_ = lines, columns_ = columns;
    installed_ = true;
    changed_.notify_all();
}

// The session's terminal goes with it: SGND signs it off with GOODNIGHT, which uninstalls it, and the
// region deletes it at that task's end. A terminal the region ended is gone already. The session answers
// until SGND and a task still under way have ended: a client gone meanwhile would have the region take
// the terminal away beside SGND.
void comtn::Session::signOffTerminal() {
    uint32_t awaited = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (killed_ || termId_.empty()) return;
        // One last send is SGND's, and a task still running adds its own: with lastSends_ at 7 and
        // a task under way, the wait is for 9. This is read before the request, so that a quick
        // SGND is not missed.
        awaited = lastSends_ + (running_ ? 2 : 1);
    }
    ComRL_Result_t result = COMRL_FAILED;
    // Made without mutex_, which send() needs while the region is running the transaction.
    if (request(COMTN_SIGNOFF_TRANSACTION, "", "", &result) != 0 ||
        (result != COMRL_OK && result != COMRL_NOT_WAITED))
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    // The signed difference stays right when the counter wraps: 8 - 9 gives -1 and waits on, 9 - 9
    // gives 0 and ends. The session is already ending here, and send() counts a last send before
    // it looks at ending_.
    changed_.wait_for(lock, std::chrono::seconds(SIGNOFF_SECONDS),
                      [&] { return killed_ || int32_t(lastSends_ - awaited) >= 0; });
}

// Why no terminal was installed, on the emulator's screen until a key or REFUSAL_SECONDS: an emulator shows
// nothing of a screen that the connection's end follows at once.
void comtn::Session::showRefusal() {
    std::string abend;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        abend = chatAbend_;
    }
    const std::string &region = options_.region;
    std::vector<std::string> rows = {"No terminal could be installed in region " + region + "."};
    // This abend alone has a remedy the user can apply, so the device type and the model to set
    // are spelled out.
    if (abend == NO_MODEL_ABEND) {
        rows.insert(
            rows.end(),
            {"",
             "The emulator asked for device type " + deviceType_ + " (terminal type " + terminalType_ + "),",
             "and no autoinstall model of the region serves it.", "",
             "To change: add a model to the region's terminal definitions (WD) with",
             "DevType=\"" + deviceType_ + "\", or set the emulator to a model the region serves",
             "(c3270 and s3270: -model 3279-2)."});
    } else if (!deviceType_.empty()) {
        rows.insert(rows.end(),
                    {"", "Device type " + deviceType_ + ": the region's console and CSMT say why."});
    } else if (!sizeFault_.empty()) {
        rows.insert(rows.end(), {"", "The emulator (terminal type " + terminalType_ + ")", sizeFault_ + ".",
                                 "", "To change: give the emulator a window of at least 24 lines and 80",
                                 "columns, or a fixed model (c3270 and s3270: -model 3279-2)."});
    }
    // A fixed type that is no 3278 or 3279 display has neither a deviceType_ nor a sizeFault_, so
    // its screen consists of the first row and these.
    rows.insert(rows.end(), {"", "Press a key to close the session."});
    if (!write(ComTN_TextScreen(rows))) return;
    const auto until = Clock::now() + std::chrono::seconds(REFUSAL_SECONDS);
    uint8_t chunk[512];
    while (endAsked == 0) {
        pollfd p = {fd_, POLLIN, 0};
        // Waits in slices of at most half a second, so that endAsked is noticed long before
        // REFUSAL_SECONDS are over.
        const int r = poll(&p, 1, std::min(msLeft(until), 500));
        if (r < 0 && errno != EINTR) return;
        if (r > 0) {
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !reader_.feed(chunk, size_t(n))) return;
            std::string record;
            // Only a complete record counts as a key; telnet negotiation that is still arriving
            // does not close the screen.
            if (reader_.nextRecord(&record)) return; // a key
        }
        if (Clock::now() >= until) return;
    }
}

// The first caller's reason is the one reported; later calls return at once. It takes mutex_, so
// callers release it first. The notification lets a waiting converse() return TERSH_ECOMMS. The
// connection stays open until run() shuts it down.
void comtn::Session::end(const std::string &reason, bool broken) {
    std::string id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ending_) return;
        ending_ = true;
        id = termId_;
        changed_.notify_all();
    }
    if (broken || id.empty())
        ComTN_Say(kova::msg::QMV011105W, 7, int(number_), peer_.c_str(), reason.c_str());
    else
        ComTN_Say(kova::msg::QMV011106I, 8, int(number_), id.c_str(), reason.c_str());
}

void comtn::Session::run() {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (!codes_.ok()) {
        ComTN_Say(kova::msg::QMV011107E, 9, int(number_), peer_.c_str(), "no IBM037 converter");
    } else if (!negotiate()) {
        end("it did not negotiate a 3270 terminal type", true);
    } else if (install()) {
        if (write(ComTN_ClearScreen()))
            serveScreens();
        else
            end("the emulator does not take output", false);
        // Must come before the server is stopped below, since SGND's own last send arrives through
        // it.
        signOffTerminal();
        report(REPORT_ENDED);
    } else {
        showRefusal();
    }
    {
        // From here on the order matters. ending_ releases a converse() that still waits, and the
        // shutdown fails a write that is stuck; only then can the server's calls finish and its
        // thread be joined.
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        changed_.notify_all();
    }
    shutdown(fd_, SHUT_RDWR);
    if (server_.joinable()) {
        unsigned32 st = 0;
        rpc_mgmt_stop_server_listening(nullptr, &st);
        server_.join();
    }
    // Freed after the join, because calls still being served may use wake() and its pipe.
    ComRL_FreeBinding(&listener_);
    close(wake_[0]);
    close(wake_[1]);
}

void ComTN_AskSessionEnd(int) {
    // Only sets a flag, which is all a signal handler may do here. serveScreens() and
    // showRefusal() poll for at most 500 ms at a time and then look at it.
    comtn::endAsked = 1;
}

// theSession is set before run() starts the server and cleared after run() has joined it, so the
// managers find a live session during every call. The session keeps a reference to options, which
// must outlive it.
void ComTN_Serve(int fd, const ComTN_Options &options, uint32_t number, const std::string &peer, int report) {
    comtn::Session s(fd, options, number, peer, report);
    comtn::theSession = &s;
    s.run();
    comtn::theSession = nullptr;
}
