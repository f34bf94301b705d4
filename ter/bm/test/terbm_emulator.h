// A screen-mapping test's emulator: s3270 (model 3279-2, code page 037) connected to the replay server,
// which sends each stream of the ASCII form as TerBM_Translate makes it and hands back what the
// emulator's keys send.
#pragma once

#include "test/support/tn3270replay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace terbmtest {

class Emulator {
  public:
    using ms = std::chrono::milliseconds;
    // Connects: the emulator's Connect answers once the host's first screen came (an empty Erase/Write).
    void connect() {
        ASSERT_TRUE(emulator_.started()) << "s3270 is missing: scripts/install-deps.sh installs it";
        ASSERT_TRUE(server_.listen());
        bool accepted = false;
        std::thread accepting([&] { accepted = server_.accept(ms(10000)) && server_.sendScreen("5B"); });
        const bool connected = emulator_.run("Connect(127.0.0.1:" + std::to_string(server_.port()) + ")");
        accepting.join();
        ASSERT_TRUE(accepted);
        ASSERT_TRUE(connected);
        EXPECT_EQ(server_.terminalType(), "IBM-3279-2-E");
    }
    bool show(const std::string &asciiForm) { return server_.sendScreen(asciiForm); }
    // Polls until screen line row (0-origin) holds text at column: the line.
    std::string waitLine(int row, const std::string &text, int column) {
        std::string line;
        for (int i = 0; i < 200; ++i) {
            if (!emulator_.run("Ascii(" + std::to_string(row) + ",0,1,80)", &line)) return "no answer";
            if (line.compare(size_t(column), text.size(), text) == 0) return line;
            std::this_thread::sleep_for(ms(20));
        }
        return line;
    }
    // Presses an AID key: the emulator answers once the host has read the record and unlocked the keyboard
    // (a Write with FREEKB), so the record is read and answered beside the action. The record in EBCDIC.
    std::string press(const std::string &action) {
        std::string record;
        bool got = false;
        std::thread host(
            [&] { got = server_.receiveRecord(&record, ms(10000)) && server_.sendScreen("1B"); });
        const bool done = emulator_.run(action);
        host.join();
        EXPECT_TRUE(done) << action;
        EXPECT_TRUE(got) << action;
        return record;
    }
    // The cursor's row and column (0-origin) from the status line.
    std::string cursor() {
        std::string status;
        emulator_.run("Query(Cursor)", nullptr, &status);
        return kovatest::S3270::field(status, 9) + " " + kovatest::S3270::field(status, 10);
    }
    bool waitCursor(const std::string &at) {
        for (int i = 0; i < 200 && cursor() != at; ++i)
            std::this_thread::sleep_for(ms(20));
        return cursor() == at;
    }
    bool run(const std::string &action, std::string *data = nullptr, std::string *status = nullptr) {
        return emulator_.run(action, data, status);
    }
    kovatest::Tn3270Replay &server() { return server_; }

  private:
    kovatest::S3270 emulator_;
    kovatest::Tn3270Replay server_;
};

} // namespace terbmtest
