// The temporary-storage tests' region: this process is the main process of a fresh region whose template
// carries the tests' queue definitions (a template AB with a security key, a recoverable template RQ and an
// installed queue OWNQUEUE), temporary storage initialised, and helpers over the internal queue interface.
#pragma once

#include "dam/jo/damjo.h"
#include "dam/ts/src/damts_int.h"

#include "reg/dc/test/regdc_region.h"
#include "sto/ta/stota.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <string>
#include <utility>

namespace damtstest {

using namespace damts;

class TSQueues : public dctest::TemplateRegion {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        prepareTemplate({"TDD", "TSD"}, {{"TSD", "AB", {{"GroupName", "\"DEMO\""}, {"RSLKey", "3"}}},
                                         {"TSD", "RQ", {{"GroupName", "\"DEMO\""}, {"RecoverFlag", "yes"}}},
                                         {"TSD", "OWNQUEUE", {{"GroupName", "\"DEMO\""}}}});
        if (HasFatalFailure()) return;
        startFromTemplate({"StartType=cold", "Groups=DEMO", "LocalSysId=\"LOCL\""});
        if (HasFatalFailure()) return;
        giveTaskAnEIB();
        ASSERT_EQ(StoTA_Initialise(), QMV_OK); // the task's own storage, for its buffers
        RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
        if (def->CheckpointInterval == 0) def->CheckpointInterval = 1000;
        DamJO_InitRegion(); // temporary storage registers with the recovery log
        DamTS_Initialise();
    }
    void TearDown() override {
        if (TasTA_TheTCA != nullptr && TasTA_TheTCA->Perm.StoTA.GetmainPoolHandle)
            StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
    }

    static std::string key(const char *name) {
        char k[REGTS_KEY_MAX + 1] = {};
        std::memcpy(k, (std::string(name) + std::string(8, ' ')).data(), 8);
        RegTS_NormaliseKey(k);
        return k;
    }
    static uint32_t write(const char *name, const std::string &data, uint16_t *item = nullptr,
                          uint32_t type = DAMTS_STORAGE_MAIN) {
        uint16_t number = 0;
        const uint32_t rc = DamTS_LocalWrite(padded(name).c_str(), data.data(), uint16_t(data.size()), type,
                                             DAMTS_CREATE_DONTCARE, 0, DAMTS_MODULE_COMMAND, &number);
        if (item != nullptr) *item = number;
        return rc;
    }
    // A read: its result and the data, cut to size.
    static std::pair<uint32_t, std::string> read(const char *name, uint16_t item, uint16_t size = 64,
                                                 uint16_t *count = nullptr) {
        char buffer[64] = {};
        uint16_t length = 0, items = 0;
        const uint32_t rc = DamTS_LocalRead(padded(name).c_str(), item, size, 0, buffer, &length, &items);
        if (count != nullptr) *count = items;
        return {rc, std::string(buffer, length < size ? length : size)};
    }
    static std::string padded(const char *name) {
        return (std::string(name) + std::string(8, ' ')).substr(0, 8);
    }
    static RegTS_IEntry *entry(const char *name) {
        void *e = nullptr;
        if (RegTS_GetPtrRun(key(name).c_str(), &e, REGDC_DELTAMODE_QUICK) != QMV_OK) return nullptr;
        RegTS_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
        return static_cast<RegTS_IEntry *>(e);
    }
    static uint32_t stat(uint32_t item) { return DamTS_Area()->Stats[item].Value; }
};

using Result = std::pair<uint32_t, std::string>;

} // namespace damtstest
