// The table engine's tests' region: region storage started for real in the test process, which becomes a
// task and builds the table manager's anchor (slot 0, as the listener process
// does); children join the region as tasks of their own and register with the anchor. Words of a block of
// region storage carry the steps and results between the processes.
#pragma once

#include "com/lu/comlu_fepi.h"
#include "com/lu/comlu_tmn.h"
#include "com/lu/src/comlu_tmn_int.h"
#include "sto/re/test/store_region.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace comlutest {

constexpr int32_t CHILD_TYPE = 5; // process type of the children
constexpr uint32_t WORDS = 256;

// A blank-padded 8-character name.
inline std::string name8(const std::string &text) {
    std::string s = text.substr(0, 8);
    s.resize(8, ' ');
    return s;
}

// A connection record of node and target in pool with conversation convid, owned by no task.
inline FEPIConnection connection(const std::string &node, const std::string &target, const std::string &pool,
                                 const std::string &convid = "") {
    FEPIConnection c{};
    std::memcpy(c.NodeName, name8(node).data(), 8);
    std::memcpy(c.TargetName, name8(target).data(), 8);
    std::memcpy(c.PoolName, name8(pool).data(), 8);
    std::memcpy(c.Convid, name8(convid).data(), 8);
    c.TaskId = -1;
    return c;
}

// The test table's record: key 0 the first 8 bytes, key 1 the next 8, then data.
struct Rec {
    char Key0[8];
    char Key1[8];
    char Data[16];
};
inline Rec rec(const std::string &k0, const std::string &k1, const std::string &data = "") {
    Rec r{};
    std::memcpy(r.Key0, name8(k0).data(), 8);
    std::memcpy(r.Key1, name8(k1).data(), 8);
    std::memcpy(r.Data, data.data(), std::min<size_t>(data.size(), sizeof r.Data));
    return r;
}
inline ComLU_KeyDefns twoKeys() {
    ComLU_KeyDefns k{};
    k.KeyCount = 2;
    k.Keys[0].FieldCount = 1;
    k.Keys[0].Offset[0] = 1;
    k.Keys[0].Length[0] = 8;
    k.Keys[1].FieldCount = 1;
    k.Keys[1].Offset[0] = 9;
    k.Keys[1].Length[0] = 8;
    return k;
}

// A child's start: the region's pools, a task area with its event responder, a registration.
inline bool joinAsTask(int32_t appSrvId) {
    if (!storetest::joinRegion(appSrvId)) return false;
    if (storetest::buildTask(appSrvId, CHILD_TYPE, true) == nullptr) return false;
    return ComLU_FaaTmnInitialiseTask(nullptr) == FAATMN_OK;
}

inline uint32_t *wordsAt(const std::string &arg) {
    return storetest::fromArg<uint32_t>(arg);
}

class TableEngineTest : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        storetest::RegionStorageTest::SetUp();
        start(16u << 20); // room for an index that outgrows its first segment
        // It never waits for a record, so it needs no event responder.
        ASSERT_NE(storetest::buildTask(1, SUPPR_PROCESSTYPE_MAIN, false), nullptr);
        anchor_ = ComLU_FaaTmnInitialiseManager();
        ASSERT_NE(anchor_, nullptr);
        void *w = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(WORDS * 4, nullptr, 99, &w), QMV_OK);
        words_ = static_cast<uint32_t *>(w);
    }
    void TearDown() override {
        children_.killAll();
        if (ComLU_ProcessAnchor() != nullptr) ComLU_FaaTmnTerminateTask();
        storetest::RegionStorageTest::TearDown();
    }
    // The test table: id 1, records of Rec, keys 0 and 1, taskData bytes of task data.
    void makeTable(uint32_t taskData = 0) {
        const ComLU_KeyDefns k = twoKeys();
        ASSERT_EQ(ComLU_FaaTmnCreateTable(1, sizeof(Rec), taskData, &k), FAATMN_OK);
    }
    static uint32_t put(const Rec &r) { return ComLU_FaaTmnPutRecord(1, &r, sizeof r); }
    pid_t spawn(const std::string &body, std::vector<std::string> args) {
        return children_.spawn(words_, body, std::move(args));
    }
    int finish(pid_t p) { return children_.finish(p); }
    uint32_t *word(int i) { return &words_[i]; }
    ComLU_Tmab *anchor_ = nullptr;
    uint32_t *words_ = nullptr;
    storetest::Children children_;
};

} // namespace comlutest
