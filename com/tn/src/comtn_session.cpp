// One TN3270 session: the telnet negotiation, the terminal's install through CHAT, and then the screens.
// The session serves the terminal-client interface at an endpoint of its own (an "ncacn_kova_ipc" socket
// in the region's runtime directory), so each call the region makes reaches the one session it is for. The
// region's output is written to the emulator as it comes; an input starts the next transaction (the one
// RETURN TRANSID named, else the first word typed) or answers a converse that waits for it.
#include "com/tn/comtn.h"
#include "com/tn/comtn_query.h"
#include "com/tn/comtn_screen.h"
#include "com/tn/comtn_telnet.h"
#include "com/tn/src/comtn_msgs.h"
#include "com/tn/src/comtn_wire.h"

#include "com/rl/comrl.h"
#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_rpc.h"
#include "ter/sh/tersh.h"
#include "ter/sh/tersh_rpc.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum : int { NEGOTIATE_SECONDS = 10, SEND_SECONDS = 30, REFUSAL_SECONDS = 30, SIGNOFF_SECONDS = 10 };
// CHAT's abend when no autoinstall model serves the terminal's device type.
constexpr char NO_MODEL_ABEND[] = "A11N";

struct Start {
    std::string tranId, reqId, data;
};

class Session {
  public:
    Session(int fd, const ComTN_Options &o, uint32_t number, std::string peer, int report)
        : fd_(fd), options_(o), number_(number), peer_(std::move(peer)), report_(report) {}
    void run();

    // ---- what the region's calls do ----
    uint32_t send(const uint8_t *data, uint32_t length, const char *endText, bool last, const char *abend);
    uint32_t converse(uint16_t *length, uint16_t maximum, TerSHRpc_Buffer_t *buffer, uint16_t timeout);
    void installed(const char *termId, const char *netName, int lines, int columns);
    void control(int kind, int value);
    void startRequest(const char *tranId, const char reqId[8], const char *text);
    void stopRequests(uint32_t count, const TerSHRpc_ReqId_t *ids);

  private:
    bool negotiate();
    bool startServer();
    bool install();
    void serveScreens();
    void input(const std::string &ebcdic);
    void startFrom(const std::string &asciiForm);
    // started: the region asked for it (a START on the terminal), not the person at the emulator.
    bool schedule(const std::string &tranId, const std::string &data, const std::string &reqId,
                  bool started = false);
    uint32_t request(const std::string &tranId, const std::string &data, const std::string &reqId,
                     ComRL_Result_t *result, bool started = false);
    void signOffTerminal();
    void report(const std::string &line);
    void showRefusal();
    void end(const std::string &reason, bool broken);
    bool write(const std::string &asciiForm);
    bool writeRaw(const std::string &bytes);
    void wake();

    const int fd_;
    const ComTN_Options &options_;
    const uint32_t number_;
    const std::string peer_;
    const int report_;
    ComTN_Codes codes_;
    ComTN_TelnetReader reader_;
    std::string terminalType_, deviceType_, binding_;
    std::string sizeFault_; // why a dynamic-size emulator's screen has no display model
    bool anyScreen_ = false;
    rpc_binding_handle_t listener_ = nullptr;
    std::thread server_;
    int wake_[2] = {-1, -1};
    std::mutex writeMutex_;
    std::atomic<bool> keyboardFree_{false}; // the running task's output since the key it took freed it

    // Under mutex_: the terminal, the running task and the inputs waiting for it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string termId_, netName_, nextTran_, runningTran_;
    int lines_ = 24, columns_ = 80;
    bool installed_ = false, running_ = false, conversing_ = false, ending_ = false, killed_ = false;
    // CHAT runs: its end is no screen task's, and nothing of it may reach the emulator before the session's
    // first screen (an unlocked keyboard would take keys that screen then erases).
    bool chatRunning_ = false;
    std::string chatAbend_;
    std::deque<std::string> inputs_; // ASCII form
    std::deque<Start> starts_;
    Clock::time_point lastUse_ = Clock::now();
    bool anyInput_ = false;  // the emulator sent a record since the terminal's first screen
    uint32_t lastSends_ = 0; // the tasks ended on the terminal (each one's last send)
};

Session *theSession = nullptr;
volatile sig_atomic_t endAsked = 0;

int msLeft(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left < 0 ? 0 : left > 1000000 ? 1000000 : int(left);
}

std::string field(const char *text, size_t size) {
    return text != nullptr ? std::string(text, strnlen(text, size)) : std::string();
}

// The device type of a 3270 display's terminal type ("IBM-3279-2-E" -> "3279-2"), and whether it takes any
// size: empty when the type is no 3278/3279 display of models 2-5.
std::string deviceTypeOf(const std::string &terminalType, bool *anyScreen) {
    const std::string t = terminalType;
    if (t.size() < 10 || t.compare(0, 7, "IBM-327") != 0 || (t[7] != '8' && t[7] != '9') || t[8] != '-' ||
        t[9] < '2' || t[9] > '5' || (t.size() != 10 && t.compare(10, std::string::npos, "-E") != 0))
        return "";
    *anyScreen = t[9] != '2';
    return t.substr(4, 6);
}

// ---- the managers of the terminal-client interface ----
uint32_t mgrSend2(rpc_binding_handle_t, uint32_t, uint32_t length, uint8_t *data, char *endText, uint8_t last,
                  uint8_t, char *abendCode, uint32_t *messageNo, uint32_t *status) {
    *messageNo = 0;
    *status = 0;
    return theSession->send(data, length, endText, last != 0, abendCode);
}
uint32_t mgrSend1(rpc_binding_handle_t h, TerSHRpc_TermIds_t, uint32_t length, uint8_t *data, char *endText,
                  uint32_t last, uint32_t sync, char *abendCode, uint32_t *messageNo, uint32_t *status) {
    return mgrSend2(h, 1, length, data, endText, uint8_t(last != 0), uint8_t(sync != 0), abendCode, messageNo,
                    status);
}
uint32_t mgrConverse2(rpc_binding_handle_t, uint32_t, uint16_t *length, uint16_t maximum,
                      TerSHRpc_Buffer_t *buffer, uint32_t *messageNo, uint16_t timeout, uint32_t *status) {
    *messageNo = 0;
    *status = 0;
    return theSession->converse(length, maximum, buffer, timeout);
}
uint32_t mgrConverse1(rpc_binding_handle_t h, TerSHRpc_TermIds_t, uint16_t *length, uint16_t maximum,
                      TerSHRpc_Buffer_t *buffer, uint32_t *messageNo, uint16_t timeout, uint32_t *status) {
    return mgrConverse2(h, 1, length, maximum, buffer, messageNo, timeout, status);
}
// The gateway keeps no dump of its own.
uint32_t mgrDump2(rpc_binding_handle_t, uint32_t, TerSHRpc_Buffer_t *buffer, uint16_t, uint16_t *length,
                  uint16_t *kind, uint32_t *status) {
    buffer->length = 0;
    *length = 0;
    *kind = 0;
    *status = 0;
    return 0;
}
uint32_t mgrDump1(rpc_binding_handle_t h, TerSHRpc_Buffer_t *buffer, uint16_t maximum, uint16_t *length,
                  uint16_t *kind, uint32_t *status) {
    return mgrDump2(h, 1, buffer, maximum, length, kind, status);
}
uint32_t mgrStart2(rpc_binding_handle_t, uint32_t, char *tranId, TerSHRpc_ReqId_t reqId, char *text, char *,
                   uint32_t *status) {
    theSession->startRequest(tranId, reqId.id, text);
    *status = 0;
    return 0;
}
uint32_t mgrStart1(rpc_binding_handle_t h, char *tranId, TerSHRpc_ReqId_t reqId, char *text, char *locale,
                   uint32_t *status) {
    return mgrStart2(h, 1, tranId, reqId, text, locale, status);
}
uint32_t mgrStop2(rpc_binding_handle_t, uint32_t, uint32_t count, TerSHRpc_ReqId_t *ids, uint32_t *status) {
    theSession->stopRequests(count, ids);
    *status = 0;
    return 0;
}
uint32_t mgrStop1(rpc_binding_handle_t h, uint32_t count, TerSHRpc_ReqId_t *ids, uint32_t *status) {
    return mgrStop2(h, 1, count, ids, status);
}
uint32_t mgrControl2(rpc_binding_handle_t, uint32_t, uint16_t kind, uint16_t value, uint32_t *status) {
    theSession->control(int16_t(kind), int16_t(value));
    *status = 0;
    return 0;
}
uint32_t mgrControl1(rpc_binding_handle_t h, TerSHRpc_Control_t c, uint32_t *status) {
    if (c.Kill == 1) return mgrControl2(h, 1, TERSHRPC_CONTROL_KILL, uint16_t(c.KillArgument), status);
    *status = 0;
    return 0;
}
void mgrInstall2(rpc_binding_handle_t, uint32_t, TerSHRpc_InstallReply2_t *r, uint32_t *status) {
    theSession->installed(r->TermId, r->NetName, r->NumLines, r->NumColumns);
    *status = 0;
}
void mgrInstall1(rpc_binding_handle_t, TerSHRpc_InstallReply_t *r, uint32_t, uint32_t *status) {
    theSession->installed(r->TermId, r->NetName, r->NumLines, r->NumColumns);
    *status = 0;
}
void mgrPing2(rpc_binding_handle_t, uint32_t, uint8_t, uint32_t *status) {
    *status = 0;
}
void mgrPing1(rpc_binding_handle_t, uint32_t, uint32_t *status) {
    *status = 0;
}

const TerSHRpc_epv_t managers = {mgrSend1,    mgrConverse1, mgrDump1,    mgrStart1,    mgrStop1, mgrControl1,
                                 mgrInstall1, mgrPing1,     mgrSend2,    mgrConverse2, mgrDump2, mgrStart2,
                                 mgrStop2,    mgrControl2,  mgrInstall2, mgrPing2};

// ---- the region's listener ----
struct ScheduleCall {
    rpc_binding_handle_t binding;
    char tranId[5], terminal[5];
    std::vector<uint8_t> data, details;
    ComRL_Result_t result = COMRL_FAILED;
    uint32_t taskNo = 0;
};
void scheduleCall(void *arg) {
    auto *c = static_cast<ScheduleCall *>(arg);
    char none[1] = {0};
    c->result = ComRL_v1_1_c_epv.ComRL_ScheduleTransaction(
        c->binding, c->tranId, none, c->terminal, 0, 0, reinterpret_cast<ComRL_Buffer_t *>(c->data.data()),
        reinterpret_cast<ComRL_Buffer_t *>(c->details.data()), &c->taskNo);
}
// {length; data} as a ComRL_Buffer_t travels.
std::vector<uint8_t> buffer(const std::string &bytes) {
    std::vector<uint8_t> b(sizeof(uint32_t) + bytes.size() + 1);
    const uint32_t n = uint32_t(bytes.size());
    std::memcpy(b.data(), &n, sizeof n);
    std::memcpy(b.data() + sizeof n, bytes.data(), bytes.size());
    return b;
}

// One schedule call on the region's listener: the call's status, the listener's result in *result.
uint32_t scheduleOn(rpc_binding_handle_t listener, const ComTN_WireDetails &d, const std::string &data,
                    ComRL_Result_t *result) {
    ScheduleCall c{};
    c.binding = listener;
    std::snprintf(c.tranId, sizeof c.tranId, "%s", d.tranId.c_str());
    std::snprintf(c.terminal, sizeof c.terminal, "%s", d.termId.c_str());
    c.data = buffer(data);
    c.details = buffer(ComTN_PackDetails(d));
    const uint32_t status = ComRL_Guard(scheduleCall, &c);
    *result = c.result;
    return status;
}

// What a session's process tells its gateway on its report pipe: its terminal once installed, one
// tab-separated line of REPORT_TERMINAL, the terminal id, the net name, the device type, whether it takes
// any size and the session's own endpoint; and REPORT_ENDED once it ended that terminal.
constexpr char REPORT_TERMINAL = 'T';
constexpr char REPORT_ENDED[] = "E\n";

// ---- the session ----

void Session::wake() {
    const char b = 1;
    ssize_t ignored = ::write(wake_[1], &b, 1);
    (void)ignored;
}

bool Session::writeRaw(const std::string &bytes) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    size_t done = 0;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(SEND_SECONDS);
    while (done < bytes.size()) {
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

bool Session::write(const std::string &asciiForm) {
    std::string ebcdic;
    bool alternate = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        alternate = lines_ != 24 || columns_ != 80;
        lastUse_ = Clock::now();
    }
    if (!codes_.outbound(asciiForm, alternate, &ebcdic)) return false;
    if (ComTN_UnlocksKeyboard(asciiForm)) keyboardFree_ = true;
    return writeRaw(ComTN_FrameRecord(ebcdic));
}

bool Session::negotiate() {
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

bool Session::startServer() {
    unsigned32 st = 0;
    rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncacn_kova_ipc")), 0, &st);
    if (st != rpc_s_ok) return false;
    rpc_server_register_if(TerSHRpc_v1_1_s_ifspec, nullptr,
                           const_cast<void *>(static_cast<const void *>(&managers)), &st);
    if (st != rpc_s_ok) return false;
    rpc_binding_vector_p_t vector = nullptr;
    rpc_server_inq_bindings(&vector, &st);
    if (st != rpc_s_ok) return false;
    unsigned_char_p_t text = nullptr;
    rpc_binding_to_string_binding(vector->binding_h[0], &text, &st);
    rpc_binding_vector_free(&vector, &st);
    if (text == nullptr) return false;
    binding_ = reinterpret_cast<char *>(text);
    rpc_string_free(&text, &st);
    server_ = std::thread([] {
        unsigned32 s = 0;
        rpc_server_listen(0, &s);
    });
    return true;
}

// One schedule call: the call's status, the listener's result in *result.
uint32_t Session::request(const std::string &tranId, const std::string &data, const std::string &reqId,
                          ComRL_Result_t *result, bool started) {
    ComTN_WireDetails d;
    d.tranId = tranId;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        d.termId = termId_;
        d.netName = netName_;
    }
    d.deviceType = deviceType_;
    d.namePrefix = "kovatnd";
    d.binding = binding_;
    d.anyScreen = anyScreen_;
    d.reqId = reqId;
    d.install = tranId == "CHAT" && d.termId.empty();
    // What a person types runs only once a user signed on, but for the sign-on transactions; what the
    // region started on the terminal is its own work.
    d.signOnFirst = !d.install && !started && !ComTN_IsSignOnTransaction(tranId);
    return scheduleOn(listener_, d, data, result);
}

void Session::report(const std::string &line) {
    if (report_ < 0) return;
    // One line, shorter than a pipe's atomic write: the gateway reads it whole once this process is gone.
    ssize_t ignored = ::write(report_, line.data(), std::min(line.size(), size_t(PIPE_BUF)));
    (void)ignored;
}

bool Session::schedule(const std::string &tranId, const std::string &data, const std::string &reqId,
                       bool started) {
    ComRL_Result_t result = COMRL_FAILED;
    const uint32_t status = request(tranId, data, reqId, &result, started);
    if (status != 0) {
        end("the region's RPC listener does not answer", false);
        return false;
    }
    const ComTN_Answer answer = ComTN_ScheduleAnswer(result, tranId, options_.region);
    if (answer.scheduled) return true;
    if (!answer.endReason.empty()) {
        end(answer.endReason, false);
        return false;
    }
    int lines = 24, columns = 80;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines = lines_, columns = columns_;
    }
    write(ComTN_MessageScreen(answer.message, lines, columns));
    return false;
}

bool Session::install() {
    if (terminalType_ == COMTN_DYNAMIC_TYPE)
        anyScreen_ = !deviceType_.empty() && deviceType_.back() != '2';
    else
        deviceType_ = deviceTypeOf(terminalType_, &anyScreen_);
    if (deviceType_.empty()) {
        const std::string why = !sizeFault_.empty() ? sizeFault_ : "is no 3278 or 3279 display";
        ComTN_Say(COMTN_MSG_BROKEN, 1, int(number_), peer_.c_str(),
                  ("its terminal type " + terminalType_ + " " + why).c_str());
        return false;
    }
    const uint32_t st = ComRL_BindListener(options_.region.c_str(), "ncacn_kova_ipc", &listener_);
    if (st != 0) {
        ComTN_Say(COMTN_MSG_NO_REGION, 2, options_.region.c_str(), st);
        return false;
    }
    if (!startServer()) {
        ComTN_Say(COMTN_MSG_NOT_INSTALLED, 3, int(number_), peer_.c_str(), "no endpoint of its own");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chatRunning_ = true;
    }
    if (!schedule("CHAT", "", "")) {
        ComTN_Say(COMTN_MSG_NOT_INSTALLED, 4, int(number_), peer_.c_str(), "the region did not run CHAT");
        return false;
    }
    // The install's reply comes within CHAT, its last send at CHAT's end: the session serves from then.
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(options_.installSeconds),
                           [&] { return !chatRunning_ || ending_; }) ||
        !installed_ || !chatAbend_.empty()) {
        lock.unlock();
        ComTN_Say(COMTN_MSG_NOT_INSTALLED, 5, int(number_), peer_.c_str(),
                  "CHAT did not install it (see the region's messages)");
        return false;
    }
    ComTN_Say(COMTN_MSG_INSTALLED, 6, int(number_), peer_.c_str(), terminalType_.c_str(), termId_.c_str(),
              lines_, columns_);
    report(std::string(1, REPORT_TERMINAL) + "\t" + termId_ + "\t" + netName_ + "\t" + deviceType_ + "\t" +
           (anyScreen_ ? "1" : "0") + "\t" + binding_ + "\n");
    return true;
}

void Session::installed(const char *termId, const char *netName, int lines, int columns) {
    std::lock_guard<std::mutex> lock(mutex_);
    termId_ = field(termId, 5);
    netName_ = field(netName, 9);
    // A size no 3270 has keeps the default one.
    if (lines >= 24 && columns >= 80 && lines * columns <= 4000) lines_ = lines, columns_ = columns;
    installed_ = true;
    changed_.notify_all();
}

uint32_t Session::send(const uint8_t *data, uint32_t length, const char *endText, bool last,
                       const char *abend) {
    if (length != 0 && !write(std::string(reinterpret_cast<const char *>(data), length))) {
        end("the emulator does not take output", false);
        return TERSH_ECOMMS;
    }
    if (!last) return 0;
    const std::string abendCode = field(abend, 5);
    std::string tran;
    int lines = 24, columns = 80;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (chatRunning_) {
            chatRunning_ = false;
            chatAbend_ = abendCode;
            changed_.notify_all();
            return 0;
        }
        ++lastSends_;
        if (ending_) { // no screen follows
            running_ = false;
            changed_.notify_all();
            return 0;
        }
        nextTran_ = field(endText, 5);
        while (!nextTran_.empty() && nextTran_.back() == ' ')
            nextTran_.pop_back();
        tran = runningTran_;
        lines = lines_, columns = columns_;
    }
    // Written while the task still counts as running, so that nothing of the next task's goes before it:
    // a keyboard unlocked after the operator's next key would take keys while that runs.
    if (!abendCode.empty())
        write(ComTN_MessageScreen(
            "Transaction " + tran + " ended abnormally with abend code " + abendCode + ".", lines, columns));
    else if (!keyboardFree_)
        write(ComTN_UnlockKeyboard());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        changed_.notify_all();
    }
    wake();
    return 0;
}

uint32_t Session::converse(uint16_t *length, uint16_t maximum, TerSHRpc_Buffer_t *buffer, uint16_t timeout) {
    const uint32_t out = std::min<uint32_t>(buffer->length, std::min<uint32_t>(*length, buffer->size));
    // The converse's before its output reaches the emulator: a key typed at once on the screen it shows is
    // its reply. A terminal that runs no task of its own (a display terminal of another task's diagnosis)
    // would otherwise take that key as the start of a transaction.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        conversing_ = true;
    }
    if (out != 0 && !write(std::string(buffer->data, out))) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            conversing_ = false;
        }
        end("the emulator does not take output", false);
        return TERSH_ECOMMS;
    }
    // The user is to answer: the keyboard is unlocked whatever the output's control said.
    if (!keyboardFree_) write(ComTN_UnlockKeyboard());
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [&] { return !inputs_.empty() || ending_; };
    if (timeout != 0)
        changed_.wait_for(lock, std::chrono::seconds(timeout), ready);
    else
        changed_.wait(lock, ready);
    conversing_ = false;
    if (ending_) return TERSH_ECOMMS;
    if (inputs_.empty()) return TERSH_ETIMEOUT;
    std::string reply = std::move(inputs_.front());
    inputs_.pop_front();
    keyboardFree_ = false; // the key locked the keyboard until the task's next output frees it
    const uint32_t room = std::min<uint32_t>(maximum, buffer->size);
    if (reply.size() > room) reply.resize(room);
    std::memcpy(buffer->data, reply.data(), reply.size());
    buffer->length = uint32_t(reply.size());
    *length = uint16_t(reply.size());
    return 0;
}

void Session::control(int kind, int) {
    if (kind != TERSHRPC_CONTROL_KILL) return;
    std::lock_guard<std::mutex> lock(mutex_);
    killed_ = true;
    changed_.notify_all();
    wake();
}

void Session::startRequest(const char *tranId, const char reqId[8], const char *text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (starts_.size() >= 64) return; // the region keeps the rest and asks again
    starts_.push_back(
        Start{field(tranId, 5), std::string(reqId, strnlen(reqId, 8)), field(text, TERSHRPC_TEXT_MAX)});
    wake();
}

void Session::stopRequests(uint32_t count, const TerSHRpc_ReqId_t *ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < count && i < TERSHRPC_REQIDS_MAX; ++i) {
        const std::string id(ids[i].id, strnlen(ids[i].id, 8));
        for (auto it = starts_.begin(); it != starts_.end();)
            it = it->reqId == id ? starts_.erase(it) : it + 1;
    }
}

void Session::startFrom(const std::string &asciiForm) {
    const char aid = asciiForm.empty() ? char(COMTN_AID_ENTER) : asciiForm[0];
    std::string tran;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tran = std::exchange(nextTran_, std::string());
    }
    if (tran.empty() && !ComTN_IsShortRead(aid)) tran = ComTN_TranIdOf(asciiForm);
    if (tran.empty()) {
        write(aid == COMTN_AID_CLEAR ? ComTN_ClearScreen() : ComTN_UnlockKeyboard());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
        runningTran_ = tran;
    }
    keyboardFree_ = false; // the key locked the keyboard until the task's output frees it
    if (!schedule(tran, asciiForm, "")) {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
}

void Session::input(const std::string &ebcdic) {
    std::string ascii;
    if (!codes_.inbound(ebcdic, &ascii)) {
        end("it sent a record that is no 3270 input", true);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    lastUse_ = Clock::now();
    anyInput_ = true;
    if (conversing_ || running_) {
        // A task runs: the input is its converse's, or waits for its end (the keyboard is locked meanwhile,
        // so an emulator sends few).
        if (inputs_.size() >= COMTN_PENDING_MAX) return;
        inputs_.push_back(std::move(ascii));
        changed_.notify_all();
        return;
    }
    lock.unlock();
    startFrom(ascii);
}

void Session::serveScreens() {
    const pid_t parent = getppid();
    const Clock::time_point served = Clock::now();
    uint8_t chunk[4096];
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (ending_) return;
            if (killed_) {
                lock.unlock();
                end("the region ended it", false);
                return;
            }
            // A task that ended leaves its next input, or a started request, to run now.
            if (!running_ && !conversing_) {
                if (!inputs_.empty()) {
                    std::string next = std::move(inputs_.front());
                    inputs_.pop_front();
                    lock.unlock();
                    startFrom(next);
                    continue;
                }
                if (!starts_.empty()) {
                    Start s = std::move(starts_.front());
                    starts_.pop_front();
                    running_ = true;
                    runningTran_ = s.tranId;
                    lock.unlock();
                    if (!schedule(s.tranId, s.data, s.reqId, true)) {
                        std::lock_guard<std::mutex> again(mutex_);
                        running_ = false;
                    }
                    continue;
                }
                // A connection that only answered the negotiation holds no terminal for long.
                if (!anyInput_ && options_.firstInputSeconds > 0 &&
                    Clock::now() - served > std::chrono::seconds(options_.firstInputSeconds)) {
                    lock.unlock();
                    end("it sent no input within " + std::to_string(options_.firstInputSeconds) +
                            " s of its terminal's install",
                        false);
                    return;
                }
                if (options_.idleSeconds > 0 &&
                    Clock::now() - lastUse_ > std::chrono::seconds(options_.idleSeconds)) {
                    lock.unlock();
                    end("it was idle for " + std::to_string(options_.idleSeconds) + " s", false);
                    return;
                }
            }
        }
        if (getppid() != parent || endAsked != 0) {
            end("the gateway stopped", false);
            return;
        }
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int r = poll(p, 2, 500);
        if (r < 0 && errno != EINTR) return end("the session's wait failed", false);
        if (r <= 0) continue;
        if (p[1].revents != 0) {
            char drain[64];
            ssize_t ignored = read(wake_[0], drain, sizeof drain);
            (void)ignored;
        }
        if (p[0].revents == 0) continue;
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            bool mid = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                mid = running_;
            }
            return end(mid ? "the emulator disconnected in the middle of a transaction"
                           : "the emulator disconnected",
                       false);
        }
        if (!reader_.feed(chunk, size_t(n))) return end("it broke the telnet protocol", true);
        for (std::string record; reader_.nextRecord(&record);) {
            input(record);
            std::lock_guard<std::mutex> lock(mutex_);
            if (ending_) return;
        }
    }
}

// The session's terminal goes with it: SGND signs it off with GOODNIGHT, which uninstalls it, and the
// region deletes it at that task's end. A terminal the region ended is gone already. The session answers
// until SGND and a task still under way have ended: a client gone meanwhile would have the region take
// the terminal away beside SGND.
void Session::signOffTerminal() {
    uint32_t awaited = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (killed_ || termId_.empty()) return;
        awaited = lastSends_ + (running_ ? 2 : 1);
    }
    ComRL_Result_t result = COMRL_FAILED;
    if (request(COMTN_SIGNOFF_TRANSACTION, "", "", &result) != 0 ||
        (result != COMRL_OK && result != COMRL_NOT_WAITED))
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(SIGNOFF_SECONDS),
                      [&] { return killed_ || int32_t(lastSends_ - awaited) >= 0; });
}

// Why no terminal was installed, on the emulator's screen until a key or REFUSAL_SECONDS: an emulator shows
// nothing of a screen that the connection's end follows at once.
void Session::showRefusal() {
    std::string abend;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        abend = chatAbend_;
    }
    const std::string &region = options_.region;
    std::vector<std::string> rows = {"No terminal could be installed in region " + region + "."};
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
    rows.insert(rows.end(), {"", "Press a key to close the session."});
    if (!write(ComTN_TextScreen(rows))) return;
    const auto until = Clock::now() + std::chrono::seconds(REFUSAL_SECONDS);
    uint8_t chunk[512];
    while (endAsked == 0) {
        pollfd p = {fd_, POLLIN, 0};
        const int r = poll(&p, 1, std::min(msLeft(until), 500));
        if (r < 0 && errno != EINTR) return;
        if (r > 0) {
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !reader_.feed(chunk, size_t(n))) return;
            std::string record;
            if (reader_.nextRecord(&record)) return; // a key
        }
        if (Clock::now() >= until) return;
    }
}

void Session::end(const std::string &reason, bool broken) {
    std::string id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ending_) return;
        ending_ = true;
        id = termId_;
        changed_.notify_all();
    }
    if (broken || id.empty())
        ComTN_Say(COMTN_MSG_BROKEN, 7, int(number_), peer_.c_str(), reason.c_str());
    else
        ComTN_Say(COMTN_MSG_ENDED, 8, int(number_), id.c_str(), reason.c_str());
}

void Session::run() {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (!codes_.ok()) {
        ComTN_Say(COMTN_MSG_NOT_INSTALLED, 9, int(number_), peer_.c_str(), "no IBM037 converter");
    } else if (!negotiate()) {
        end("it did not negotiate a 3270 terminal type", true);
    } else if (install()) {
        if (write(ComTN_ClearScreen()))
            serveScreens();
        else
            end("the emulator does not take output", false);
        signOffTerminal();
        report(REPORT_ENDED);
    } else {
        showRefusal();
    }
    {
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
    ComRL_FreeBinding(&listener_);
    close(wake_[0]);
    close(wake_[1]);
}

} // namespace

void ComTN_AskSessionEnd(int) {
    endAsked = 1;
}

bool ComTN_LeftTerminal(const std::string &reported, std::string *termId) {
    if (reported.empty() || reported[0] != REPORT_TERMINAL ||
        reported.find(REPORT_ENDED) != std::string::npos)
        return false;
    const size_t from = reported.find('\t'), to = reported.find('\t', from + 1);
    if (from == std::string::npos || to == std::string::npos) return false;
    *termId = reported.substr(from + 1, to - from - 1);
    return !termId->empty();
}

void ComTN_SignOffLeft(const ComTN_Options &options, const std::string &reported) {
    std::vector<std::string> f;
    const std::string line = reported.substr(0, reported.find('\n'));
    for (size_t at = 0;;) {
        const size_t tab = line.find('\t', at);
        f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    if (f.size() != 6) return;
    ComTN_WireDetails d;
    d.tranId = COMTN_SIGNOFF_TRANSACTION;
    d.termId = f[1];
    d.netName = f[2];
    d.deviceType = f[3];
    d.anyScreen = f[4] == "1";
    d.binding = f[5];
    d.namePrefix = "kovatnd";
    rpc_binding_handle_t listener = nullptr;
    if (ComRL_BindListener(options.region.c_str(), "ncacn_kova_ipc", &listener) != 0) return;
    ComRL_Result_t result = COMRL_FAILED;
    scheduleOn(listener, d, "", &result);
    ComRL_FreeBinding(&listener);
}

void ComTN_Serve(int fd, const ComTN_Options &options, uint32_t number, const std::string &peer, int report) {
    Session s(fd, options, number, peer, report);
    theSession = &s;
    s.run();
    theSession = nullptr;
}
