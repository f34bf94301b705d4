// Build-time generation of the tables of the Unicode/EUC/GB18030 engine: every character of a code set is
// read through the C library's iconv(3) into its Unicode value, and every Unicode value written back into
// each target code set; a table is the composition, in the layout its lookup reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gen {

struct CodeSet {
    int ccsid, table, dbcs, sbcs, width, kind, descriptor;
    std::string iconvName;
};

struct LeadRanges {
    int count = 0;
    int low[3] = {}, high[3] = {};
};
struct EucLengths {
    int groups = 0;
    int length[4] = {};
};

// Writes every table of the engine between the code sets into dir; the number written, or -1 on failure.
int writeUnicodeTables(const std::vector<CodeSet> &sets, const std::vector<LeadRanges> &lead,
                       const std::vector<EucLengths> &euc, const std::string &dir);

bool writeFile(const std::string &dir, const char *name, const std::vector<uint8_t> &bytes);

} // namespace gen
