// A small TN3270 server for tests (classic TN3270: TERMINAL-TYPE, END-OF-RECORD and BINARY, no TN3270E) that
// sends screens to a real emulator and hands back the records it sends; and a driver of the scriptable
// emulator s3270 (or of c3270 in a window of its own) as a terminal user would drive it. Both listen and
// connect on 127.0.0.1 only.
#pragma once

#include "test/support/codepage.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

namespace kovatest {

class Tn3270Replay {
  public:
    Tn3270Replay();
    ~Tn3270Replay();
    Tn3270Replay(const Tn3270Replay &) = delete;
    Tn3270Replay &operator=(const Tn3270Replay &) = delete;

    // Listens on an ephemeral port of 127.0.0.1: false when it cannot.
    bool listen();
    uint16_t port() const { return port_; }
    // Accepts one emulator and negotiates: false on a time-out or a refusal.
    bool accept(std::chrono::milliseconds limit);
    const std::string &terminalType() const { return terminalType_; }

    // Sends an EBCDIC record (0xFF doubled, IAC EOR appended).
    bool sendRecord(const std::string &ebcdic);
    // Translates an outbound stream of the ASCII form to EBCDIC (orders by the tables, text UTF-8 -> IBM037,
    // the WCC as its 3270 code-table character) and sends it; false when the translation fails.
    bool sendScreen(const std::string &asciiForm);
    // The next record the emulator sends (telnet commands taken out), or false after limit or past 65,535
    // bytes.
    bool receiveRecord(std::string *ebcdic, std::chrono::milliseconds limit);
    // The same record in the ASCII form (AID and cursor through the tables, text IBM037 -> UTF-8).
    bool receiveASCII(std::string *ascii, std::chrono::milliseconds limit);

  private:
    bool readByte(uint8_t *b, std::chrono::steady_clock::time_point until);
    bool writeAll(const std::string &bytes);
    // Reads telnet input until a record ends (true) or, with negotiate, until the terminal type came.
    bool pump(std::string *record, bool negotiate, std::chrono::steady_clock::time_point until);

    int listenFd_ = -1, fd_ = -1;
    uint16_t port_ = 0;
    std::string terminalType_;
    std::string buffered_;
    CodePage037 codes_;
};

// s3270 -model MODEL (3279-2 unless given) -codepage cp037 with its script on pipes.
class TestUser;

// c3270 as a person runs it: in a pseudo-terminal window of lines x columns, with further options (such as
// "-oversize auto"), connected to a host from its command line (only then does it fit its model to the
// window), and driven through its script port with the actions s3270 takes.
struct C3270Window {
    int lines = 24, columns = 80;
    std::vector<std::string> options;
};

class S3270 {
  public:
    // s3270 as this process's user, or as the other local user as; terminalName, when given, is the telnet
    // terminal type sent instead of the model's ("IBM-3278-2").
    explicit S3270(const std::string &model = "3279-2", const TestUser *as = nullptr,
                   const std::string &terminalName = "");
    S3270(const C3270Window &window, int port);
    ~S3270();
    bool started() const { return pid_ > 0; }
    // Runs one action: its "data: " lines joined by newlines; the status line in *status; false when the
    // action answered "error" or s3270 did not answer within limit.
    bool run(const std::string &action, std::string *data = nullptr, std::string *status = nullptr,
             std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    // The status line's field (1-based).
    static std::string field(const std::string &status, int n);

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string pending_;
    // c3270's window: the pseudo-terminal's master side, read and dropped as the screen it draws; its
    // script port is a socket, which a c3270 gone must not make a write kill this process through.
    int pty_ = -1;
    bool socket_ = false;
    std::atomic<bool> drawn_{false};
    std::thread screen_;
};

} // namespace kovatest
