// The benchmark's program DCTX and its four files of scale 1 in a region of either kind of file backend.
#pragma once

#include "dam/fi/test/damfi_debitcredit.h"
#include "dam/fi/test/damfi_kinds_region.h"

#include <filesystem>
#include <string>

namespace dcregion {

using fctest::Kind;

// A region of the test's kind with the benchmark's transaction DCTX and its four files of scale 1.
class DebitCreditRegion : public fctest::KindRegion {
  protected:
    void SetUp() override {
        KindRegion::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(script("dcload.sql", "-v scale=1"), "");
        addPrograms(KOVA_DC_PROGRAMS);
        addStanza("TD", kovatest::transactionStanza("DCTX", "DCTX"));
        for (const auto &[file, tag] : {std::pair{"ACCOUNTS", "ACC"}, std::pair{"TELLERS", "TEL"},
                                        std::pair{"BRANCHES", "BRA"}, std::pair{"HISTORY", "HIS"}}) {
            ids_[base(tag)] = ""; // dropped at the end
            define(file, tag, keyIndex(tag), true);
        }
    }
    // The psql options that name the test's kind of files to the benchmark's scripts.
    std::string kindVars() const {
        return kind_ == Kind::Structured ? "-v server=srv1" : fctest::qolm(kind_) ? "-v qolm=1" : "";
    }
    // The benchmark's SQL script file run by psql on the tests' cluster over the test's files.
    std::string script(const std::string &file, const std::string &vars) const {
        return benchScript(file, std::to_string(getpid()), kindVars() + " " + vars);
    }
    std::string mapDir() const {
        for (const auto &e : std::filesystem::recursive_directory_iterator(region_.dataPath()))
            if (e.is_directory() && e.path().filename() == "epmap") return e.path().string();
        return "";
    }
    // The benchmark's client line of clients running DCTX for what (seconds, or "xN" calls each).
    std::string clients(int clients, const std::string &what) const {
        return output("KOVA_EPMAP_DIR='" + mapDir() + "' " KOVA_DC_CLIENT " " + region_.regionName() +
                      " DCTX " + std::to_string(clients) + " " + what);
    }
};

} // namespace dcregion
