// The interface's tests in a real region: a region of one server with an LU0 listener definition whose
// runtime follows a script, the answers its programs note, and the files CSZL and CSZX.
#pragma once

#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace comlutest {

using kovatest::eventually;
using kovatest::listenerStanza;
using kovatest::messageName;

inline constexpr int SHUT_DOWN = 666 % 256;

// The event records of CSZX (72 bytes each) by their event type.
inline std::map<uint32_t, std::string> eventRecords(const std::string &text) {
    std::map<uint32_t, std::string> records;
    for (size_t at = 0; at + 72 <= text.size(); at += 72) {
        uint32_t type;
        std::memcpy(&type, text.data() + at + 4, sizeof type);
        records[type] = text.substr(at, 72);
    }
    return records;
}
inline uint32_t word(const std::string &record, size_t at) {
    uint32_t w;
    std::memcpy(&w, record.data() + at, sizeof w);
    return w;
}

inline std::string fileText(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class FEPIRegion : public kovatest::ProgramRegion {
  protected:
    // A region of servers servers (one by default) whose start-up program is program, with listener LU0L of
    // protocol LU0 (action on its exit as given) when lu0, its LU0 runtime's script script; env is added to
    // its environment and more to its attributes.
    void startRegion(bool lu0, const std::string &action = "", const std::string &program = "FEPQ",
                     const std::string &script = "", int servers = 1,
                     std::vector<std::pair<std::string, std::string>> env = {},
                     const std::vector<std::string> &more = {}) {
        if (lu0) {
            std::string stanza = listenerStanza("LU0L", "LU0", 1);
            if (!action.empty()) stanza.insert(stanza.size() - 1, "ActionOnExit=" + action + "\n");
            addStanza("LD", stanza);
        }
        addPrograms(KOVA_COMLU_PROGRAMS);
        addStanza("TD", kovatest::transactionStanza("FEPR", "FEPR"));
        for (const char *t : {"FEPA", "FEPG", "FEPZ", "FEV1", "FEV2", "FEV3"})
            addStanza("TD",
                      kovatest::transactionStanza(t, std::string(t).substr(0, 3) == "FEV" ? "FEPV" : t));
        std::ofstream(dir() + "/lurt.script") << script;
        const std::string n = std::to_string(servers);
        env.emplace_back("KOVA_LURT_LOG", dir() + "/lurt.log");
        env.emplace_back("KOVA_LURT_SCRIPT", dir() + "/lurt.script");
        std::vector<std::string> attributes = {"MinServer=" + n, "MaxServer=" + n};
        attributes.insert(attributes.end(), more.begin(), more.end());
        startWith(program, attributes, std::move(env));
    }
    // EIBRESP/EIBRESP2 of a noted command, "resp/resp2".
    std::string answer(const std::string &key) const {
        auto n = notes();
        return n[key + ".resp"] + "/" + n[key + ".resp2"];
    }
    void stop() {
        ASSERT_EQ(kill(main_, SIGHUP), 0);
        EXPECT_EQ(exitCode(), SHUT_DOWN) << console();
    }
};

} // namespace comlutest
