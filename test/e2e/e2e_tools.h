// The operator's tools on what an end-to-end stage's region wrote: monitoring switched on for every task
// before the region starts, and a tool of the stage run over a file.
#pragma once

#include "test/support/execargs.h"

#include <fstream>
#include <string>
#include <vector>

namespace e2etest {

// The region's monitoring definition: every task's record on the template's queue CMON (data/CMON.out).
inline void monitorAll(const std::string &regionDir) {
    std::ofstream(regionDir + "/database/MD/MD.stanza", std::ios::trunc)
        << "\n:ml13\nResourceDescription=\"\"\nAmendCounter=0\nModifiable=no\nConversational=no\n"
           "MonitorStatus=yes\nAdminConsoleMonitorStatus=no\nAdminConsoleMonitorPort=0\nTDQ=\"CMON\"\n"
           "Exclude=\"\"\nInclude=\"\"\nUserMonitorModule=\"\"\n";
}

// The stage's tool (kovadump, kovastat, kovamon) with args: its exit code, output and error.
inline kovatest::Ran runTool(const std::string &stage, const std::string &tool,
                             const std::vector<std::string> &args) {
    std::vector<std::string> all = {stage + "/bin/" + tool};
    all.insert(all.end(), args.begin(), args.end());
    return kovatest::runCaptured(all);
}

} // namespace e2etest
