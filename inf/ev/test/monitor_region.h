// A real region for monitoring tests: the test programs, the variable-length extrapartition queue CMON that
// receives the records (the template's, data/CMON.out), a line-oriented one (MOUT), the monitoring definition
// a test writes, and kovamon run over the record file.
#pragma once

#include "inf/ev/infev_reader.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace montest {

using namespace std::chrono_literals;

class MonitorRegion : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_INFEV_PROGRAMS);
        addStanza("TD", kovatest::transactionStanza("MONA", "MONA"));
        addStanza("TDD", kovatest::extrapartitionStanza("MOUT", "mout.dat", "output"));
        std::filesystem::create_directories(dir() + "/data");
    }
    // The monitoring definition with these lines put over the template's, and the user monitoring module.
    void monitoring(const std::string &lines, const std::string &module = "") const {
        std::ofstream(dir() + "/database/MD/MD.stanza", std::ios::trunc)
            << kovatest::monitoringDefinition(lines, module);
    }
    // Every record of transaction tran.
    std::vector<infev::Record> recordsOf(const std::string &tran) const {
        std::vector<infev::Record> out;
        for (infev::Record &r : records())
            if (r.Text(1) == tran) out.push_back(std::move(r));
        return out;
    }
    struct Run {
        int exit = -1;
        std::string out, err;
    };
    // kovamon with args (paths without blanks): its exit code, standard output and standard error.
    Run kovamon(const std::vector<std::string> &args) const {
        const std::string err = dir() + "/kovamon.err";
        std::string command = stage_ + "/bin/kovamon";
        for (const std::string &a : args)
            command += " " + a;
        Run r;
        FILE *p = popen((command + " 2>" + err).c_str(), "r");
        if (p == nullptr) return r;
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            r.out.append(buf, n);
        const int status = pclose(p);
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = kovatest::readFile(err);
        return r;
    }
    std::vector<infev::Record> records() const {
        return infev::Records(kovatest::readFile(dir() + "/data/CMON.out"));
    }
    // Waits for the record of transaction tran (any record for "").
    infev::Record recordOf(const std::string &tran) {
        infev::Record found;
        kovatest::eventually(
            [&] {
                for (const infev::Record &r : records())
                    if (tran.empty() || r.Text(1) == tran) {
                        found = r;
                        return true;
                    }
                return false;
            },
            60s);
        return found;
    }
};

} // namespace montest
