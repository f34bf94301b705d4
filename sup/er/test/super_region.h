// Region memory for the error-reporting tests: the locking tests' temporary region (pool, region control
// area, mutex chains) with a region definition, a placeholder task area per process, and helpers to read the
// region's console file. Console output is written by child processes only: a process that writes to the
// console points its standard error at the console file, which the test program's own output must not be.
#pragma once

#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/os/supos_security.h"
#include "sup/os/test/mutex_region.h"

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace supertest {

constexpr uint32_t kDefinitionOffset = 65536;

inline RegRE_IEntry *definition() {
    return reinterpret_cast<RegRE_IEntry *>(mutextest::poolUser() + kDefinitionOffset);
}

// The test region's region definition with MaxConsoleSize limit; a fresh console section.
inline void resetRegion(uint32_t limit) {
    RCA *rca = ConCO_RCAptr;
    RegRE_DefaultRecord(definition());
    definition()->MaxConsoleSize = limit;
    rca->Perm.RegionRecord = definition();
    std::memset(rca->Error.ConsoleFileName, 0, sizeof rca->Error.ConsoleFileName);
    std::memset(rca->Error.SymptomFileName, 0, sizeof rca->Error.SymptomFileName);
    std::memset(rca->DumpControl, 0, sizeof rca->DumpControl);
}

inline std::string regionFile(const std::string &name) {
    return std::string(SupPR_GetNames(1)) + "/" + name;
}

// The region's current console file, as console.nam names it.
inline std::string currentConsole() {
    return kovatest::readFile(regionFile("console.nam"));
}

inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The lines of text that begin with message name.
inline std::vector<std::string> messages(const std::string &text, const std::string &name) {
    std::vector<std::string> out;
    for (const std::string &line : lines(text))
        if (line.compare(0, name.size(), name) == 0) out.push_back(line);
    return out;
}

// The shape of a logged line: name/MSN, date, time with nanoseconds, region, pid/tid, transaction, text.
inline std::regex loggedLine(const std::string &name, const std::string &msn) {
    return std::regex("^" + name + "/" + msn +
                      " [0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{9} " +
                      SupPR_GetNames(0) + " +[0-9]+/[0-9]{4,} .{5}: .*$");
}

class RegionTest : public mutextest::RegionTest {
  protected:
    void SetUp() override { resetRegion(0); }
};

// A child's start in the test region as process id. The security package is built first, while the child has
// no region memory: building it may write service lines, and with region memory those take the console mutex,
// whose first use in a process builds the mutex layer, which asks the security package: a cycle.
inline bool attachChild(int32_t id) {
    SupOS_BuildSecurityAttributes();
    return mutextest::attachChild(id);
}

} // namespace supertest
