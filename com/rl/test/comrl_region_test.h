// The listener's record tests' region: storage started for real in the test process (application server
// 1, a task of its own), the converters open and the client part of the listener section set up.
#pragma once

#include "com/rl/comrl_section.h"
#include "com/su/comsu.h"
#include "sto/re/test/store_region.h"
#include "sup/os/supos_icnv.h"
#include "test/support/regionpool.h"

#include <gtest/gtest.h>

namespace comrltest {

class ClientRegion : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        RegRE_IEntry def = storetest::smallDefinition();
        def.MaxRegionPool = 8u << 20; // the code-set tables too
        ASSERT_NE(kovatest::startRegionStorage(def), nullptr);
        started_ = true;
        ASSERT_NE(storetest::buildTask(1, SUPPR_PROCESSTYPE_APPSERV, true), nullptr);
        SupOS_IcnvInit();
        ASSERT_EQ(ComSU_ConvertA2EInit(), QMV_OK);
        ASSERT_EQ(ComRL_RegionInit(), QMV_OK);
    }
    void TearDown() override {
        ComSU_ConvertEnd(); // a process has few converters
        RegionStorageTest::TearDown();
    }
};

} // namespace comrltest
