// The peer-to-peer executive of a test, scripted and logged: its call log and script as files in a
// directory of the test's region, set in the environment for the test's life and forgotten at its end.
#pragma once

#include "platform/wexa/wexa.h"
#include "test/support/kovatest.h"

#include <fstream>
#include <sstream>
#include <string>

namespace wexatest {

class Executive {
  public:
    explicit Executive(const std::string &dir)
        : dir_(dir), log_("KOVA_WEXA_LOG", (dir + "/wexa.log").c_str()),
          script_("KOVA_WEXA_SCRIPT", (dir + "/wexa.script").c_str()) {
        script("");
    }
    ~Executive() { wexa_Reset(); }
    Executive(const Executive &) = delete;
    Executive &operator=(const Executive &) = delete;
    // The executive answers with these lines ("wexa_Name status ...") from now on; the log starts empty.
    void script(const std::string &lines) {
        std::ofstream(dir_ + "/wexa.script") << lines;
        std::ofstream(dir_ + "/wexa.log", std::ios::trunc).flush();
        wexa_Reset();
    }
    // The calls logged since the last script.
    std::string log() const {
        std::ifstream in(dir_ + "/wexa.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    std::string dir_;
    kovatest::ScopedEnv log_, script_;
};

} // namespace wexatest
