// The terminal shell's region tests' region: a real region whose test host (transaction TCSU) makes the
// template's display the test client's installed terminal and schedules transactions on it as terminal
// starts; the programs' notes are read back.
#pragma once

#include "test/support/kovatest.h"
#include "test/support/programregion.h"
#include "test/support/termclient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tershtest {

using namespace std::chrono_literals;
using kovatest::TermClient;
using kovatest::TermClientCall;
using kovatest::TermClientScript;

class ClientTerminal : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_TERSH_PROGRAMS);
        for (const char *t : {"TCSU", "TCSI", "TCA1", "TCB1", "TCC1", "TCD1", "TCF1", "TCG1", "TCM1", "TCM2"})
            addStanza("TD", kovatest::transactionStanza(t, t));
        addStanza("TD", kovatest::transactionStanza("TCDT", "TCD1"));
        clientDir_ = dir() + "/termclient";
    }
    void startRegion(const std::vector<std::string> &more = {}) {
        startWith("", more, {{"TERMCLIENT_DIR", clientDir_}, {"KOVA_TERMINAL_REPLY_SECONDS", "3"}});
        ASSERT_TRUE(running()) << console();
    }
    // The test host makes the display the client's terminal (each time a new instance of it, as an install
    // makes one) and schedules trans on it.
    void host(const TermClient &client, const std::vector<std::string> &trans, uint32_t protocol = 2) {
        std::string text =
            client.binding() + "\n" + std::to_string(protocol) + " " + std::to_string(++stamp_) + "\n";
        for (const std::string &t : trans)
            text += t + "\n";
        kovatest::writeFile(clientDir_ + "/host", text);
        const kovatest::RpccOutput o = rpcc({"schedule", "TCSU", "", "", "sync"});
        ASSERT_EQ(o.exit, 0) << o.text;
        ASSERT_TRUE(noted("host"));
        ASSERT_EQ(notes().at("host"), "0");
    }
    // Every value the programs noted under key, in order.
    std::vector<std::string> all(const std::string &key) const {
        std::vector<std::string> out;
        std::ifstream f(notes_);
        for (std::string line; std::getline(f, line);)
            if (line.rfind(key + "=", 0) == 0) out.push_back(line.substr(key.size() + 1));
        return out;
    }
    bool notedTimes(const std::string &key, size_t n, std::chrono::seconds limit = 60s) const {
        return kovatest::eventually([&] { return all(key).size() >= n; }, limit);
    }
    void note(const std::string &key) const { std::ofstream(notes_, std::ios::app) << key << "=1\n"; }
    static bool endsWith(const std::string &s, const std::string &tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }
    // Starts client in the region's runtime directory.
    bool startClient(TermClient &client, const TermClientScript &script = TermClientScript{}) {
        kovatest::ScopedEnv map("KOVA_EPMAP_DIR", mapDir().c_str());
        return client.start(script);
    }
    // The sample map set ENQUIRY in the region's maps directory, defined as a program of type map.
    void installEnquiry() {
        const char *stage = std::getenv("KOVAPATH");
        ASSERT_NE(stage, nullptr);
        std::filesystem::create_directories(dir() + "/maps");
        std::filesystem::copy_file(std::string(stage) + "/samples/maps/ENQUIRY", dir() + "/maps/ENQUIRY",
                                   std::filesystem::copy_options::overwrite_existing);
        addStanza("PD", kovatest::mapSetStanza("ENQUIRY"));
    }
    std::string clientDir_;
    uint32_t stamp_ = 0;
};

} // namespace tershtest
