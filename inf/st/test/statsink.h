// Test support for statistics: the records producers write in one production, read back from a statistics
// file of the region's directory, without the production's own header, section and trailer records.
#pragma once

#include "inf/st/test/statfile.h"
#include "sup/pr/suppr_names.h"

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace sttest {

// The bit of statistics category k (1-14).
constexpr uint32_t category(uint32_t k) {
    return 1u << (k - 1);
}

// The statistics file collect uses.
inline std::string collectPath() {
    return std::string(SupPR_GetNames(SUPPR_NAME_REGION_DIR)) + "/collect.stats";
}

// One production of categories in format (key names the resource of a one-detail one) with outputType
// handed to the producers: the producers' records in order; *rc (when given) gets the production's result.
inline std::vector<InfST_Record> collect(uint32_t categories, uint32_t format, const char *key = nullptr,
                                         uint32_t outputType = INFST_OUTPUTTYPE_REQUESTED,
                                         uint32_t *rc = nullptr) {
    if (InfST_Region()->BufferSize == 0) InfST_Init();
    InfST_InitAS();
    const std::string path = collectPath();
    std::ofstream(path, std::ios::trunc).close();
    InfST_Destination d{INFST_DEST_FILE, path.c_str(), nullptr};
    const uint32_t result = InfST_ProduceStats(categories, format, key, outputType, INFST_KIND_REQUESTED, &d);
    if (rc != nullptr) *rc = result;
    std::vector<InfST_Record> all, out;
    fileRecords(path, &all);
    std::remove(path.c_str());
    for (const InfST_Record &r : all)
        if ((r.RecordType >> 16) <= INFST_CATEGORIES) out.push_back(r);
    return out;
}

// The producers' records of one summary production of category k per output type, in order; *failed (when
// given) is set when a production did not end with QMV_OK.
inline std::vector<InfST_Record> collectSummaries(uint32_t k, std::initializer_list<uint32_t> outputTypes,
                                                  bool *failed = nullptr) {
    std::vector<InfST_Record> out;
    for (uint32_t type : outputTypes) {
        uint32_t rc = 1;
        for (const InfST_Record &r : collect(category(k), INFST_FORMAT_SUMMARY, nullptr, type, &rc))
            out.push_back(r);
        if (rc != QMV_OK && failed != nullptr) *failed = true;
    }
    return out;
}

} // namespace sttest
