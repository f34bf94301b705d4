// Statistics tests' region: a task with task storage in a started region, statistics recording started and
// the producer table filled, and productions to a file of the region's directory or to the task's buffer.
#pragma once

#include "inf/st/test/statfile.h"
#include "sto/ta/test/stota_region.h"

#include <string>
#include <vector>

namespace sttest {

constexpr uint32_t REGION_STORAGE = 1u << 7, TASK_STORAGE = 1u << 8, TRANSACTIONS = 1u << 12;

class Production : public stotatest::TaskStorageTest {
  protected:
    void SetUp() override {
        TaskStorageTest::SetUp();
        InfST_Init();
        InfST_InitAS();
        path_ = region_.regionDir() + "/stats.dat";
    }
    uint32_t toFile(uint32_t categories, uint32_t format, uint32_t kind = INFST_KIND_REQUESTED) {
        InfST_Destination d{INFST_DEST_FILE, path_.c_str(), nullptr};
        return InfST_ProduceStats(categories, format, nullptr, INFST_OUTPUTTYPE_REQUESTED, kind, &d);
    }
    std::vector<InfST_Record> toBuffer(uint32_t categories, uint32_t *rc) {
        InfST_Destination d{INFST_DEST_BUFFER, nullptr, nullptr};
        *rc = InfST_ProduceStats(categories, INFST_FORMAT_SUMMARY, nullptr, INFST_OUTPUTTYPE_REQUESTED,
                                 INFST_KIND_REQUESTED, &d);
        return sttest::bufferRecords(d.Buffer);
    }
    std::string path_;
};

} // namespace sttest
