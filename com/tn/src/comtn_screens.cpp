// A session's screens: the region's output written to the emulator as it comes, and each input either the
// reply of a converse that waits for it or the start of the next transaction (the one RETURN TRANSID
// named, else the first word typed), one task at a time.
#include "com/tn/src/comtn_session.h"

#include "ter/sh/tersh.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

uint32_t comtn::Session::send(const uint8_t *data, uint32_t length, const char *endText, bool last,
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

uint32_t comtn::Session::converse(uint16_t *length, uint16_t maximum, TerSHRpc_Buffer_t *buffer,
                                  uint16_t timeout) {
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

void comtn::Session::control(int kind, int) {
    if (kind != TERSHRPC_CONTROL_KILL) return;
    std::lock_guard<std::mutex> lock(mutex_);
    killed_ = true;
    changed_.notify_all();
    wake();
}

void comtn::Session::startRequest(const char *tranId, const char reqId[8], const char *text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (starts_.size() >= 64) return; // the region keeps the rest and asks again
    starts_.push_back(
        Start{field(tranId, 5), std::string(reqId, strnlen(reqId, 8)), field(text, TERSHRPC_TEXT_MAX)});
    wake();
}

void comtn::Session::stopRequests(uint32_t count, const TerSHRpc_ReqId_t *ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < count && i < TERSHRPC_REQIDS_MAX; ++i) {
        const std::string id(ids[i].id, strnlen(ids[i].id, 8));
        for (auto it = starts_.begin(); it != starts_.end();)
            it = it->reqId == id ? starts_.erase(it) : it + 1;
    }
}

void comtn::Session::startFrom(const std::string &asciiForm) {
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

void comtn::Session::input(const std::string &ebcdic) {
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

void comtn::Session::serveScreens() {
    const pid_t parent = getppid();
    const Clock::time_point served = Clock::now();
    for (;;) {
        const Step next = nextWork(served);
        if (next == Step::Stop) return;
        if (next == Step::Again) continue;
        if (getppid() != parent || endAsked != 0) return end("the gateway stopped", false);
        if (readEmulator() == Step::Stop) return;
    }
}

// What the session does before it waits: it stops once ending or ended by the region; a task that ended
// leaves its next input, or a started request, to run now (Again); an idle terminal past its time ends.
comtn::Session::Step comtn::Session::nextWork(Clock::time_point served) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ending_) return Step::Stop;
    if (killed_) {
        lock.unlock();
        end("the region ended it", false);
        return Step::Stop;
    }
    if (running_ || conversing_) return Step::Wait;
    if (!inputs_.empty()) {
        std::string next = std::move(inputs_.front());
        inputs_.pop_front();
        lock.unlock();
        startFrom(next);
        return Step::Again;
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
        return Step::Again;
    }
    // A connection that only answered the negotiation holds no terminal for long.
    if (!anyInput_ && options_.firstInputSeconds > 0 &&
        Clock::now() - served > std::chrono::seconds(options_.firstInputSeconds)) {
        lock.unlock();
        end("it sent no input within " + std::to_string(options_.firstInputSeconds) +
                " s of its terminal's install",
            false);
        return Step::Stop;
    }
    if (options_.idleSeconds > 0 && Clock::now() - lastUse_ > std::chrono::seconds(options_.idleSeconds)) {
        lock.unlock();
        end("it was idle for " + std::to_string(options_.idleSeconds) + " s", false);
        return Step::Stop;
    }
    return Step::Wait;
}

// Waits up to half a second for the emulator or a wake-up and takes in the records that came: Stop when
// the session ends.
comtn::Session::Step comtn::Session::readEmulator() {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int r = poll(p, 2, 500);
    if (r < 0 && errno != EINTR) {
        end("the session's wait failed", false);
        return Step::Stop;
    }
    if (r <= 0) return Step::Again;
    if (p[1].revents != 0) {
        char drain[64];
        ssize_t ignored = read(wake_[0], drain, sizeof drain);
        (void)ignored;
    }
    if (p[0].revents == 0) return Step::Again;
    uint8_t chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) return Step::Again;
    if (n <= 0) {
        bool mid = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            mid = running_;
        }
        end(mid ? "the emulator disconnected in the middle of a transaction" : "the emulator disconnected",
            false);
        return Step::Stop;
    }
    if (!reader_.feed(chunk, size_t(n))) {
        end("it broke the telnet protocol", true);
        return Step::Stop;
    }
    for (std::string record; reader_.nextRecord(&record);) {
        input(record);
        std::lock_guard<std::mutex> lock(mutex_);
        if (ending_) return Step::Stop;
    }
    return Step::Again;
}
