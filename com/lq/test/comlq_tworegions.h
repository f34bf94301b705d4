// The two-region fixture of the local-queue tests: A's program started at A's start, STRQ remote in A
// (queued locally) and local in B, whose program notes each run; the tests' go signals, A's queue tables and
// message counts.
#pragma once

#include "dam/fi/test/damfi_table_region.h"
#include "kon/co/conco_rca.h"
#include "reg/co/regco.h"
#include "test/support/programregion.h"
#include "test/support/stanzas.h"
#include "test/support/tcppartner.h"
#include "test/support/tworegions.h"

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace comlq_tworegions_test {

using fctest::outside;
using kovatest::messageName;

const std::string COSTART = std::string(KOVA_COMLQ_PROGRAMS) + "/../conco_programs/COSTART.so";
// B's program of STRQ: RETRIEVEs its data and notes "strt.data=<data>".
const std::string ISQB = std::string(KOVA_COMLQ_PROGRAMS) + "/../comfs_programs/ISQB.so";

class NoCheckStarts : public kovatest::TwoRegions {
  protected:
    // A's program prog started at A's start, STRQ remote in A (queued locally) and local in B.
    void define(const char *prog) {
        addPrograms(KOVA_COMLQ_PROGRAMS);
        addPrograms(COSTART);
        addPrograms(ISQB);
        a_.addStanza("TD", kovatest::runningTransactionStanza(prog, prog));
        a_.addStanza("TD", kovatest::replaced(kovatest::replaced(kovatest::transactionStanza("STRQ", "ISQB"),
                                                                 "RemoteSysId=\"\"", "RemoteSysId=\"RGB\""),
                                              "LocalQ=no", "LocalQ=yes"));
        b_.addStanza("TD", kovatest::transactionStanza("STRQ", "ISQB"));
        envA_ = {{"KOVATEST_START", prog},
                 {"KOVATEST_REGION_STATS_AT", std::to_string(offsetof(RCA, ComSU_RCA.Stats))},
                 {"KOVATEST_STATS_AT", std::to_string(offsetof(RegCO_IEntry, Stats))},
                 {"KOVATEST_STATE_AT", std::to_string(offsetof(RegCO_IEntry, ConnectionState))}};
    }
    // B killed for the rest of the test, its listener's port then held (bound, never listened on): A's
    // connects to B stay refused, where a listener of a test beside this one could take the freed port and
    // answer them.
    void killB() {
        kill(b_.main_, SIGKILL);
        b_.crash();
        kovatest::eventually(
            [&] {
                heldB_ = std::make_unique<kovatest::RefusingPort>(ADDRESS_B, portB_);
                return heldB_->port() != 0;
            },
            std::chrono::seconds(10));
    }
    void go(const char *key) { std::ofstream(notesFile(a_), std::ios::app) << key << "=1\n"; }
    // How often STRQ ran in B with data.
    size_t runs(const std::string &data) const {
        const std::string text = kovatest::readFile(notesFile(b_)), line = "strt.data=" + data + "\n";
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            if (at == 0 || text[at - 1] == '\n') ++n;
        return n;
    }
    std::string queued(const char *suffix) const {
        return outside("SELECT count(*) FROM kova." + a_.region_.regionName() + "_" + suffix);
    }
    // When CATS found connection RGB out of service (QMV030024E), in seconds of the day, in order.
    static std::vector<double> catsRefusals(const std::string &text) {
        const std::string name = messageName(0x07812061u);
        std::vector<double> at;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(name, 0) != 0 || line.find(" CATS:") == std::string::npos) continue;
            std::istringstream fields(line);
            std::string id, date, time;
            fields >> id >> date >> time;
            if (time.size() < 9) continue;
            at.push_back(std::stoi(time.substr(0, 2)) * 3600 + std::stoi(time.substr(3, 2)) * 60 +
                         std::stod(time.substr(6)));
        }
        return at;
    }
    static size_t count(const std::string &text, uint32_t id) {
        return kovatest::occurrences(text, messageName(id));
    }
    // A's QMV061002I lines, once there are at least `least` of them: A writes them after the commit that
    // gives B the STARTs, so B may have run them and A's queue be empty a moment before.
    size_t reshipped(size_t least) {
        kovatest::eventually([&] { return count(a_.messages(), 0x0F402008u) >= least; },
                             std::chrono::seconds(30));
        return count(a_.messages(), 0x0F402008u);
    }
    std::unique_ptr<kovatest::RefusingPort> heldB_; // B's port, once killB killed B
};

} // namespace comlq_tworegions_test
