// An s3270 emulator at a region's TN3270 gateway, for tests of real regions: the gateway started for the
// region, the emulator connected to it, and a user signed on there. The end of the test stops both.
#pragma once

#include "test/e2e/e2e_gateway.h"
#include "test/support/gateway.h"
#include "test/support/realregion.h"
#include "test/support/stanzas.h"

#include "sup/pr/suppr_pwhash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace kovatest {

class GatewayTerminal {
  public:
    GatewayTerminal() = default;
    GatewayTerminal(const GatewayTerminal &) = delete;
    GatewayTerminal &operator=(const GatewayTerminal &) = delete;
    ~GatewayTerminal() { stop(); }
    // Starts r's gateway (with gatewayArgs) and connects an emulator to it; with termId, waits until r
    // installs the emulator's terminal under that id. A failure is fatal for the test.
    void connect(const RegionRun &r, const std::string &termId = "",
                 const std::vector<std::string> &gatewayArgs = {}) {
        using namespace std::chrono_literals;
        const int port = gateway_.start(
            r.stage_, r.region_.regionName(), r.region_.dataPath() + "/kova_tmp/epmap",
            [&r] { return r.console(); }, gatewayArgs, {"KOVA_REGISTRY=" + r.region_.registryFile()});
        ASSERT_GT(port, 0) << r.console();
        e_ = std::make_unique<e2etest::Emulator>();
        ASSERT_TRUE(e_->connect(port)) << "s3270 is missing: scripts/install-deps.sh installs it";
        if (termId.empty()) return;
        ASSERT_TRUE(
            eventually([&] { return r.console().find("has terminal " + termId) != std::string::npos; }, 30s))
            << r.console();
    }
    // Signs user on with password through the sign-on transaction. A failure is fatal for the test.
    void signOn(const std::string &user, const std::string &password) {
        ASSERT_TRUE(e_->type("", "Clear()") && e_->type("SGON"));
        ASSERT_NE(e_->awaitScreen({"Type your user id and password."}).find("Type your user id"),
                  std::string::npos);
        ASSERT_TRUE(e_->type(user, "Tab()") && e_->type(password));
        ASSERT_NE(e_->awaitScreen({"signed on as " + user}).find("signed on as " + user), std::string::npos)
            << e_->screen();
    }
    e2etest::Emulator &emulator() { return *e_; }
    void stop() {
        e_.reset();
        gateway_.stop(SIGTERM);
    }

  private:
    Gateway gateway_;
    std::unique_ptr<e2etest::Emulator> e_;
};

// The user definition of user whose password is password, to add to a region before it starts.
inline std::string signOnUserStanza(const std::string &user, const std::string &password) {
    char hash[SUPPR_PWHASH_SIZE];
    EXPECT_EQ(SupPR_HashPassword(password.c_str(), hash), 0u);
    return userStanza(user, hash);
}

} // namespace kovatest
