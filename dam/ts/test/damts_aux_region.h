// A real region on the structured file server (the private cluster) with temporary storage's test
// programs, the recoverable queue definition RQ, and what its tests read of the queue files.
#pragma once

#include "test/support/kovatest.h"
#include "test/support/pgcluster.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace damts_aux_region_test {

using kovatest::transactionStanza;

inline std::string sql(const std::string &text) {
    std::string out = kovatest::pgQuery(kovatest::pgConnInfo(), text);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

class TSAuxRegion : public kovatest::ProgramRegion {
  protected:
    TSAuxRegion() { fileServer_ = "srv1"; }
    void SetUp() override {
        // The definer that makes the queue files at the region's making reads the cluster's environment too.
        for (const auto &[name, value] : kovatest::pgEnvironment())
            env_.push_back(std::make_unique<kovatest::ScopedEnv>(name.c_str(), value.c_str()));
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_DAMTS_PROGRAMS);
        for (const char *tran : {"TSX", "TSK", "TSD"})
            addStanza("TD", transactionStanza(tran, tran));
        addStanza("TD", kovatest::transactionWithTimeout("TSL", "TSL", 5));
        addStanza("TSD", kovatest::recoverableTSStanza("RQ"));
    }
    void TearDown() override {
        ProgramRegion::TearDown();
        kovatest::pgDropQueueFiles("srv1", region_.regionName());
    }
    // The table of the region's queue file with suffix.
    std::string table(const char *suffix) const {
        return "kova_jorv.f" + sql("SELECT id FROM kova_jorv.files WHERE server = 'srv1' AND name = '" +
                                   region_.regionName() + "_" + suffix + "'");
    }
    // The keys of a queue file's records in hex, with each record's length, in key order.
    std::string records(const char *suffix, const std::string &queue) const {
        return sql(
            "SELECT string_agg(encode(k0, 'hex') || '/' || (length(fixed) + coalesce(length(var), 0)), ' ' "
            "ORDER BY k0) FROM " +
            table(suffix) + " WHERE substr(k0, 1, 9) = convert_to(rpad('" + queue + "', 9), 'SQL_ASCII')");
    }
    void note(const std::string &line) const { std::ofstream(notes_, std::ios::app) << line << "\n"; }
    std::vector<std::unique_ptr<kovatest::ScopedEnv>> env_;
};

} // namespace damts_aux_region_test
