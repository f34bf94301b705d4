// One TN3270 session of a session's process, as its sources share it: the connection and its negotiation
// (comtn_session.cpp), the terminal-client interface the region calls (comtn_managers.cpp), the schedule
// calls on the region's listener and the report to the gateway (comtn_schedule.cpp), and the screens
// (comtn_screens.cpp).
#pragma once

#include "com/rl/comrl.h"
#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_rpc.h"
#include "com/tn/comtn.h"
#include "com/tn/comtn_screen.h"
#include "com/tn/comtn_telnet.h"
#include "com/tn/src/comtn_wire.h"
#include "ter/sh/tersh_rpc.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace comtn {

using Clock = std::chrono::steady_clock;

enum : int { NEGOTIATE_SECONDS = 10, SEND_SECONDS = 30, REFUSAL_SECONDS = 30, SIGNOFF_SECONDS = 10 };
// CHAT's abend when no autoinstall model serves the terminal's device type.
constexpr char NO_MODEL_ABEND[] = "A11N";

// What a session's process tells its gateway on its report pipe: its terminal once installed, one
// tab-separated line of REPORT_TERMINAL, the terminal id, the net name, the device type, whether it takes
// any size and the session's own endpoint; and REPORT_ENDED once it ended that terminal.
constexpr char REPORT_TERMINAL = 'T';
constexpr char REPORT_ENDED[] = "E\n";

// A transaction the region asked to start on the terminal.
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
    // What the screens' loop does next.
    enum class Step { Stop, Again, Wait };

    bool negotiate();
    bool startServer();
    bool install();
    void serveScreens();
    Step nextWork(Clock::time_point served);
    Step readEmulator();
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

// The session of this process, which the interface's managers serve.
extern Session *theSession;
// Set by a signal: the session ends at its next look.
extern volatile sig_atomic_t endAsked;

// The milliseconds until until, 0 once it is past, at most 1,000,000.
int msLeft(Clock::time_point until);
// A text field of at most size characters, up to its first NUL.
std::string field(const char *text, size_t size);
// The managers of the terminal-client interface.
extern const TerSHRpc_epv_t managers;
// One schedule call on the region's listener: the call's status, the listener's result in *result.
uint32_t scheduleOn(rpc_binding_handle_t listener, const ComTN_WireDetails &d, const std::string &data,
                    ComRL_Result_t *result);

} // namespace comtn
