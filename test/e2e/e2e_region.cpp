// The sample region of the end-to-end tests: the samples put in by their script, the table dropped again,
// the relational backend's start settings.
#include "test/e2e/e2e_region.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2etest {

std::string outside(const std::string &sql) {
    std::string out = kovatest::pgQuery(kovatest::pgConnInfo(), sql);
    // All trailing line ends go, so a query for one value compares equal to plain text such as
    // "0". An empty result stays empty.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void SampleRegion::TearDown() {
    ProgramRegion::TearDown();
    // A branch the region left prepared would hold its row locks for ever.
    std::istringstream gids(
        outside("SELECT gid FROM pg_prepared_xacts WHERE gid LIKE 'kova:" + region_.regionName() + ":%'"));
    // One call for each gid, since PostgreSQL refuses ROLLBACK PREPARED inside a transaction
    // block.
    for (std::string gid; std::getline(gids, gid);)
        if (!gid.empty()) outside("ROLLBACK PREPARED '" + gid + "'");
    // Dropped after the rollbacks: a prepared transaction that touched the table still holds its
    // lock, and DROP TABLE would wait on it.
    if (tableMade_) outside("DROP TABLE IF EXISTS kova." + table_);
}

void SampleRegion::addSamples() {
    // Set before the script runs, so that TearDown also drops the table of a script that failed
    // halfway; IF EXISTS there covers one that never made it.
    tableMade_ = true;
    const std::string add =
        stage_ + "/samples/add-samples.sh '" + dir() + "' '" + kovatest::pgConnInfo() + "' " + table_;
    // A failed ASSERT leaves only this function, so callers check HasFatalFailure() before they go
    // on.
    ASSERT_EQ(std::system(add.c_str()), 0) << add;
}

void addPairSamples(const kovatest::RegionRun &r, const std::string &table) {
    const std::string xad = r.dir() + "/database/XAD/XAD.stanza";
    std::string text = kovatest::readFile(xad);
    // Cuts from the last KOVAPG stanza to the end of the file, so that stanza must be present and
    // come last: without it rfind gives npos and erase throws.
    text.erase(text.rfind("KOVAPG:\n"));
    // The temporary stream closes with this statement, so the shortened file is written out before
    // the script runs.
    std::ofstream(xad, std::ios::trunc) << text;
    const std::string add =
        r.stage_ + "/samples/add-samples.sh '" + r.dir() + "' '" + kovatest::pgConnInfo() + "' " + table;
    ASSERT_EQ(std::system(add.c_str()), 0) << add;
}

void SampleRegion::addHello() {
    std::filesystem::copy_file(stage_ + "/samples/HELLO.so", dir() + "/bin/HELLO.so");
    for (const auto &[cls, key] : {std::pair{"PD", "HELLO:"}, std::pair{"TD", "HELO:"}}) {
        const std::string all = kovatest::readFile(stage_ + "/samples/stanzas/" + cls + ".stanza");
        const size_t at = all.find(std::string(key) + "\n");
        ASSERT_NE(at, std::string::npos) << cls << " " << key;
        // Copies through the blank line that ends the stanza: with the key at 100 and "\n\n" at
        // 180, 82 characters.
        addStanza(cls, all.substr(at, all.find("\n\n", at) + 2 - at));
    }
}

void SampleRegion::addTestProgram(const std::string &name, int timeout) {
    // copy_file throws if the target exists, so a name can be added only once to a region.
    std::filesystem::copy_file(std::filesystem::path(KOVA_E2E_PROGRAMS) / (name + ".so"),
                               std::filesystem::path(dir()) / "bin" / (name + ".so"));
    addStanza("PD", kovatest::programStanza(name));
    addStanza("TD", timeout != 0 ? kovatest::transactionWithTimeout(name, name, timeout)
                                 : kovatest::transactionStanza(name, name));
}

void SampleRegion::addRegionControlProgram(const std::string &name) {
    std::filesystem::copy_file(std::filesystem::path(KOVA_CONCO_PROGRAMS) / (name + ".so"),
                               std::filesystem::path(dir()) / "bin" / (name + ".so"));
    // No transaction is defined here: a program run from StartupProgList needs none of its own,
    // and a test that wants one adds the TD stanza itself.
    addStanza("PD", kovatest::programStanza(name));
}

void SampleRegion::takeClusterEnvironment() {
    for (const auto &[name, value] : kovatest::pgEnvironment())
        clusterEnv_.push_back(std::make_unique<kovatest::ScopedEnv>(name.c_str(), value.c_str()));
}

std::vector<std::string> SampleRegion::tableArgs() const {
    std::vector<std::string> args = kovatest::pgRegionArgs();
    args.push_back("MinServer=2");
    return args;
}

void SampleRegion::startOnTables(const std::vector<std::string> &more) {
    std::vector<std::string> args = tableArgs();
    args.insert(args.end(), more.begin(), more.end());
    start(args, tableEnv());
}

std::string SampleRegion::balances() const {
    // convert_from turns the stored bytes into text, and the cast to bigint drops leading zeros,
    // so 0975 would read 975. ORDER BY fixes the order for comparing whole strings.
    return outside("SELECT string_agg(convert_from(acctno, 'UTF8') || '=' || "
                   "convert_from(balance, 'UTF8')::bigint, ',' ORDER BY acctno) FROM kova." +
                   table_);
}

std::string SampleRegion::csmt(const std::string &prefix) const {
    std::istringstream all(kovatest::readFile(dir() + "/data/CSMT.out"));
    std::string out;
    for (std::string line; std::getline(all, line);) {
        // getline removes only '\n'; a line ended by "\r\n" would otherwise keep its '\r' and fail
        // an exact comparison.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(prefix, 0) == 0) out += line + "\n";
    }
    return out;
}

} // namespace e2etest
