// The listener's record tests' region: storage started for real in the test process (application server
// 1, a task of its own with task storage), the converters open and the client part of the listener section
// set up.
#pragma once

#include "com/rl/comrl_section.h"
#include "com/su/comsu.h"
#include "sto/re/test/store_region.h"
#include "sto/ta/test/stota_region.h"
#include "sup/os/supos_icnv.h"
#include "test/support/regionpool.h"

#include "com/rl/comrl_ifs.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace comrltest {

class ClientRegion : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        RegRE_IEntry def = storetest::smallDefinition();
        def.MaxRegionPool = 8u << 20; // the code-set tables too
        ASSERT_NE(kovatest::startRegionStorage(def), nullptr);
        started_ = true;
        ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
        stotatest::publishDefinition();
        ASSERT_NE(storetest::buildTask(1, SUPPR_PROCESSTYPE_APPSERV, true), nullptr);
        ASSERT_EQ(StoTA_Initialise(), QMV_OK);
        SupOS_IcnvInit();
        ASSERT_EQ(ComSU_ConvertA2EInit(), QMV_OK);
        ASSERT_EQ(ComRL_RegionInit(), QMV_OK);
    }
    void TearDown() override {
        ComSU_ConvertEnd(); // a process has few converters
        stotatest::endTaskStorage();
        RegionStorageTest::TearDown();
    }
};

// What the client's converse server of a test saw, and what it answers.
struct Served {
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::vector<uint8_t> last; // the latest message
    uint32_t answer = 0;
};
inline Served &served() {
    static Served s;
    return s;
}
inline uint32_t servedConverse(rpc_binding_handle_t, kovaRpcC_Buffer_t *request, kovaRpcC_Buffer_t *) {
    Served &s = served();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.last.assign(request->data, request->data + request->length);
    ++s.calls;
    return s.answer;
}
inline const kovaRpcC_v1_0_epv_t servedManagers = {servedConverse};

// A client's converse server in this process, on the local transport of an endpoint directory in the
// region's, until the end of the scope.
class ClientServer {
  public:
    explicit ClientServer(const std::string &regionDir)
        : mapDir_(regionDir + "/epmap"),
          env_("KOVA_EPMAP_DIR",
               (std::filesystem::create_directory(mapDir_),
                std::filesystem::permissions(mapDir_, std::filesystem::perms::owner_all), mapDir_.c_str())) {
        Served &s = served();
        s.calls = 0;
        s.answer = 0;
        s.last.clear();
        unsigned32 st = 0;
        rpc_server_register_if(kovaRpcC_v1_0_s_ifspec, nullptr,
                               const_cast<kovaRpcC_v1_0_epv_t *>(&servedManagers), &st);
        EXPECT_EQ(st, rpc_s_ok);
        rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncacn_kova_ipc")), 0,
                               &st);
        EXPECT_EQ(st, rpc_s_ok);
        rpc_binding_vector_p_t v = nullptr;
        rpc_server_inq_bindings(&v, &st);
        EXPECT_EQ(st, rpc_s_ok);
        unsigned_char_p_t text = nullptr;
        rpc_binding_to_string_binding(v->binding_h[v->count - 1], &text, &st);
        binding = reinterpret_cast<char *>(text);
        rpc_string_free(&text, &st);
        rpc_binding_vector_free(&v, &st);
        listener_ = std::thread([this] { rpc_server_listen(4, &listenStatus_); });
        EXPECT_TRUE(kovatest::eventually(
            [] {
                unsigned32 s = 0;
                return rpc_mgmt_is_server_listening(nullptr, &s) != 0;
            },
            std::chrono::seconds(10)));
    }
    ~ClientServer() { stop(); }
    void stop() {
        if (!listener_.joinable()) return;
        unsigned32 st = 0;
        rpc_mgmt_stop_server_listening(nullptr, &st);
        listener_.join();
        rpc_server_unregister_if(kovaRpcC_v1_0_s_ifspec, nullptr, &st);
    }
    std::string binding;

  private:
    std::string mapDir_;
    kovatest::ScopedEnv env_;
    unsigned32 listenStatus_ = 1;
    std::thread listener_;
};

} // namespace comrltest
