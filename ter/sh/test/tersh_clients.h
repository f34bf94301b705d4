// The terminal shell's region with real client processes on 127.0.0.1: the neighbours started, the shell's
// terminals set up, short life-cycle rounds, clients started in the test's directory and hard installs for
// them.
#pragma once

#include "ter/sh/test/tersh_region.h"

#include "ter/sh/src/tersh_life.h"
#include "ter/sh/tersh_control.h"
#include "ter/sh/tersh_install.h"
#include "test/support/termclient.h"

#include <dirent.h>
#include <memory>
#include <vector>

namespace tershtest {

using kovatest::TermClient;
using kovatest::TermClientCall;
using kovatest::TermClientScript;

inline size_t threadsOfProcess() {
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

class TerSHClients : public ShellRegion {
  protected:
    void SetUp() override {
        ShellRegion::SetUp();
        if (HasFatalFailure()) return;
        startNeighbours();
        if (HasFatalFailure()) return;
        TerSH_Init();
        saved_ = tersh::lifeTimings();
        tersh::lifeTimings() = {{0, 1000}, {0, 1000}, {0, 20000}};
    }
    void TearDown() override {
        tersh::lifeTimings() = saved_;
        ShellRegion::TearDown();
    }
    std::string dir(const std::string &name) const { return region_.regionDir() + "/" + name; }
    std::unique_ptr<TermClient> client(const std::string &name, TermClientScript script = {}) {
        auto c = std::make_unique<TermClient>(dir(name));
        EXPECT_TRUE(c->start(script));
        return c;
    }
    // The hard install of the terminal of net name netName (a printer's for printer) for a client at binding
    // with protocol.
    uint32_t install(const char *netName, const std::string &binding, uint32_t protocol = 2,
                     bool printer = false) {
        std::memset(static_cast<void *>(&details_), 0, sizeof details_);
        std::strcpy(details_.TranId, "CHAT");
        std::snprintf(details_.NetName, sizeof details_.NetName, "%s", netName);
        std::strcpy(details_.NamePrefix, "client");
        std::snprintf(details_.StringBinding, sizeof details_.StringBinding, "%s", binding.c_str());
        details_.Protocol = protocol;
        details_.IsPrinter = printer ? 1 : 0;
        return TerSH_AutoInstall(identity(), "NOPROG", 0);
    }
    static std::vector<TermClientCall> ofOp(const TermClient &c, const char *op) {
        std::vector<TermClientCall> out;
        for (const TermClientCall &call : c.calls())
            if (call.at("op") == op) out.push_back(call);
        return out;
    }
    tersh::timings saved_{};
};

} // namespace tershtest
