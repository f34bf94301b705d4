// A real region (RealRegion or one derived from it) on the private cluster whose units of work are branches
// of the SQL runtime's XA definition KOVAPG: the cluster's environment is set for what the region's making
// runs, the definition is added after the base's set-up, and the region's branches end after its tear-down.
// A class that uses the cluster only at times says so in sqlRuntime().
#pragma once

#include "test/support/kovatest.h"
#include "test/support/pgcluster.h"
#include "test/support/stanzas.h"

#include <memory>
#include <vector>

namespace kovatest {

template <class Base> class SqlRuntimeRegion : public Base {
  protected:
    void SetUp() override {
        for (const auto &[name, value] : pgEnvironment())
            env_.push_back(std::make_unique<ScopedEnv>(name.c_str(), value.c_str()));
        Base::SetUp();
        if (this->HasFatalFailure() || !sqlRuntime()) return;
        this->addStanza("XAD", xaStanza("KOVAPG", this->stage_ + "/lib/libkovasqlrt.so",
                                        pgXAOpen(this->region_.regionName())));
    }
    void TearDown() override {
        Base::TearDown();
        if (sqlRuntime()) pgEndRegion(this->region_.regionName());
    }
    virtual bool sqlRuntime() const { return true; }

    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

} // namespace kovatest
