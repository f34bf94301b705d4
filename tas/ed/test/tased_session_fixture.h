// A diagnostic session in storage below 4 GiB, as region storage is, hung where the facility finds it.
#pragma once

#include "tas/ed/tased_session.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

namespace edtest {

class Session : public ::testing::Test {
  protected:
    void SetUp() override {
        void *p = mmap(nullptr, sizeof(TasED_TCA), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        session_ = static_cast<TasED_TCA *>(p);
        TasED_SetSession(session_);
    }
    void TearDown() override {
        TasED_SetSession(nullptr);
        if (session_ != nullptr) munmap(session_, sizeof(TasED_TCA));
    }
    TasED_TCA *session_ = nullptr;
};

} // namespace edtest
