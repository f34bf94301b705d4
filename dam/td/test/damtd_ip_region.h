// A real region on the structured file server (the private cluster) with transient data's test programs,
// intrapartition queues of each recovery type and what its tests read of the queue files.
#pragma once

#include "test/support/kovatest.h"
#include "test/support/pgcluster.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace damtd_ip_region_test {

inline std::string outside(const std::string &text) {
    std::string out = kovatest::pgQuery(kovatest::pgConnInfo(), text);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

class TDIntraRegion : public kovatest::ProgramRegion {
  protected:
    std::vector<std::unique_ptr<kovatest::ScopedEnv>> env_;
    TDIntraRegion() { fileServer_ = "srv1"; }
    void SetUp() override {
        for (const auto &[name, value] : kovatest::pgEnvironment())
            env_.push_back(std::make_unique<kovatest::ScopedEnv>(name.c_str(), value.c_str()));
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_DAMTD_PROGRAMS);
        addStanza("TDD", kovatest::intrapartitionStanza("Q1", "none"));
        addStanza("TDD", kovatest::intrapartitionStanza("QN", "none",
                                                        "TriggeredTransId=\"TDTR\"\nTriggerLevel=3\n"));
        addStanza("TDD", kovatest::intrapartitionStanza("QP", "physical"));
        addStanza("TDD", kovatest::intrapartitionStanza("QD", "none"));
        addStanza("TDD", kovatest::intrapartitionStanza("QL", "logical"));
        addStanza("TDD", kovatest::intrapartitionStanza("QG", "logical",
                                                        "TriggeredTransId=\"TDTG\"\nTriggerLevel=5\n"));
        for (const char *queue : {"QR", "QB", "QK"})
            addStanza("TDD", kovatest::intrapartitionStanza(queue, "logical"));
        addStanza("TSD", kovatest::recoverableTSStanza("RQ"));
        for (const auto &[tran, program] : {std::pair{"TDIA", "TDIA"},
                                            {"TDB", "TDB"},
                                            {"TDTR", "TDT"},
                                            {"TDLA", "TDLA"},
                                            {"TDTG", "TDG"},
                                            {"TDN", "TDN"},
                                            {"TDKL", "TDKL"}})
            addStanza("TD", kovatest::transactionStanza(tran, program));
        addStanza("TD", kovatest::transactionWithTimeout("TDKN", "TDKN", 30));
    }
    void TearDown() override {
        ProgramRegion::TearDown();
        kovatest::pgDropQueueFiles("srv1", region_.regionName());
    }
    std::string table(const char *suffix) const {
        return "kova_jorv.f" + outside("SELECT id FROM kova_jorv.files WHERE server = 'srv1' AND name = '" +
                                       region_.regionName() + "_" + suffix + "'");
    }
    // The records of a queue file whose key starts with prefix, each as its text and length, in key order.
    std::string records(const char *suffix, const std::string &prefix) const {
        return outside("SELECT encode(fixed || coalesce(var, ''::bytea), 'escape') || ':' || "
                       "(length(fixed) + coalesce(length(var), 0)) FROM " +
                       table(suffix) + " WHERE substr(fixed, 1, " + std::to_string(prefix.size()) + ") = '" +
                       prefix + "' ORDER BY k0");
    }
    // The saved read-pointer record of a queue, in hexadecimal.
    std::string saved(const char *suffix, const char *queue) const {
        return outside("SELECT encode(fixed || coalesce(var, ''::bytea), 'hex') FROM " + table(suffix) +
                       " WHERE fixed = '\\x0101010101010101'::bytea || convert_to(rpad('" + queue +
                       "', 4), 'SQL_ASCII')");
    }
    void note(const std::string &line) const { std::ofstream(notes_, std::ios::app) << line << "\n"; }
    // How many lines of the notes are line.
    int count(const std::string &line) const {
        int n = 0;
        std::istringstream lines(kovatest::readFile(notes_));
        for (std::string l; std::getline(lines, l);)
            n += l == line;
        return n;
    }
    // The transaction and the command within it that made a record: "xmin:cmin".
    std::string madeBy(const std::string &table, const std::string &where) const {
        return outside("SELECT xmin::text || ':' || cmin::text FROM " + table + " WHERE " + where);
    }
};

} // namespace damtd_ip_region_test
