// A region with the TN3270 gateway kovatnd started by hand, and an emulator (s3270) driven as a person
// would: keys, then the screen once it shows what is awaited.
#pragma once

#include "test/e2e/e2e_region.h"

#include "test/support/execargs.h"
#include "test/support/gateway.h"
#include "test/support/tn3270replay.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace e2etest {

class Emulator {
  public:
    explicit Emulator(const std::string &model = "3279-2", const kovatest::TestUser *as = nullptr,
                      const std::string &terminalName = "")
        : s3270_(model, as, terminalName) {}
    // c3270 in its window, connecting to the gateway's port at its start.
    Emulator(const kovatest::C3270Window &window, int port) : s3270_(window, port), started_(true) {}
    bool connect(int port) {
        using namespace std::chrono_literals;
        if (started_) {
            // Connected in 3270 mode: the status line's fourth field C(host), its fifth I.
            const auto until = std::chrono::steady_clock::now() + 30000ms;
            std::string status;
            while (s3270_.started() && std::chrono::steady_clock::now() < until) {
                if (s3270_.run("Query(ConnectionState)", nullptr, &status) &&
                    kovatest::S3270::field(status, 4).rfind("C(", 0) == 0 &&
                    kovatest::S3270::field(status, 5) == "I")
                    return true;
                std::this_thread::sleep_for(20ms);
            }
            return false;
        }
        return s3270_.started() &&
               s3270_.run("Connect(127.0.0.1:" + std::to_string(port) + ")", nullptr, nullptr, 30000ms);
    }
    std::string screen() {
        std::string text;
        s3270_.run("Ascii()", &text);
        return text;
    }
    // Polls the screen until it holds every one of texts: the screen then (or the last one seen).
    std::string awaitScreen(const std::vector<std::string> &texts,
                            std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + limit;
        do {
            text = screen();
            bool all = true;
            for (const std::string &t : texts)
                all = all && text.find(t) != std::string::npos;
            if (all) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return text;
    }
    // Types text where the cursor stands and presses key ("Enter()", "PF(3)").
    bool type(const std::string &text, const std::string &key = "Enter()") {
        using namespace std::chrono_literals;
        return s3270_.run("Wait(30,Unlock)", nullptr, nullptr, 35000ms) &&
               (text.empty() || s3270_.run("String(\"" + text + "\")")) && s3270_.run(key);
    }
    // A cleared screen, then text and ENTER: the screen once it shows awaited.
    std::string enter(const std::string &text, const std::string &awaited) {
        EXPECT_TRUE(type("", "Clear()") && type(text));
        return awaitScreen({awaited});
    }
    bool run(const std::string &action, std::string *data = nullptr, std::string *status = nullptr) {
        return s3270_.run(action, data, status);
    }

  private:
    kovatest::S3270 s3270_;
    bool started_ = false; // connected by its command line
};

class GatewayRegion : public SampleRegion {
  protected:
    void TearDown() override {
        stopGateway(SIGTERM);
        SampleRegion::TearDown();
    }
    // Starts kovatnd by hand on a free port with the options more: its port, from its console line.
    int startGateway(const std::vector<std::string> &more = {}) {
        return gateway_.start(
            stage_, region_.regionName(), mapDir(), [this] { return console(); }, more);
    }
    void stopGateway(int signal) {
        if (gateway_.pid() > 0) gatewayExit_ = gateway_.stop(signal);
    }
    kovatest::Gateway gateway_;
    int gatewayExit_ = -1;
};

} // namespace e2etest
