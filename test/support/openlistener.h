// A region whose open listener is oltest, started by its listener manager with a script of conversations
// (oltest's script lines): the output oltest writes, one line a step, and its lines of one kind. Base is the
// kind of region; a test adds its programs and transactions before it starts the region.
#pragma once

#include "test/support/kovatest.h"
#include "test/support/stanzas.h"
#include "test/support/tempregion.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace kovatest {

// The path of name in the directory of the running test program.
inline std::string besideThisProgram(const std::string &name) {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? size_t(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + name;
}

// The lines of text that begin with prefix.
inline std::vector<std::string> linesOf(const std::string &text, const std::string &prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

template <class Base> class OpenListener : public Base {
  protected:
    void SetUp() override {
        Base::SetUp();
        if (this->HasFatalFailure()) return;
        output_ = this->region_.dataPath() + "/oltest.out";
    }
    // The listener with the conversations of script.
    void listen(const std::string &script) {
        std::string args = "-o " + output_ + " -n 7";
        if (!script.empty()) {
            const std::string path = this->region_.dataPath() + "/oltest.script";
            std::ofstream(path) << script;
            args += " -s " + path;
        }
        this->addStanza("LD", openListenerStanza("OLTEST", besideThisProgram("oltest"), args));
    }
    std::string output() const { return readFile(output_); }
    bool outputHas(const std::string &text) {
        using namespace std::chrono_literals;
        return eventually([&] { return output().find(text) != std::string::npos; }, 120s);
    }
    std::string output_;
};

} // namespace kovatest
