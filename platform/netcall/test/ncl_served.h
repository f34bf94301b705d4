// Test support: the test interface served by a listener in this process.
#pragma once

#include "platform/netcall/netcall.h"
#include "platform/netcall/test/ncl_test.h"
#include "platform/netcall/test/ncl_testif.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace ncltest {

// The test managers with Sleep made instant: a mutated call must not hold the stop for a random time.
inline unsigned32 noSleep(rpc_binding_handle_t, unsigned32) {
    return 0;
}

// The test interface served in this process on a new ipc and TCP endpoint, until the end of the scope.
class Served {
  public:
    Served() {
        std::memcpy(epv_, tst_manager_epv, sizeof epv_);
        epv_[2] = reinterpret_cast<void (*)(void)>(&noSleep);
        unsigned32 st;
        EXPECT_EQ(registerAgain(), rpc_s_ok);
        for (const char *protseq : {"ncacn_kova_ipc", "ncacn_ip_tcp"}) {
            rpc_server_use_protseq(uc(protseq), 0, &st);
            EXPECT_EQ(st, rpc_s_ok);
        }
        rpc_binding_vector_p_t v = nullptr;
        rpc_server_inq_bindings(&v, &st);
        EXPECT_EQ(st, rpc_s_ok);
        for (unsigned32 i = v->count - 2; i < v->count; ++i) { // this scope's two endpoints: the newest
            unsigned_char_p_t text = nullptr;
            rpc_binding_to_string_binding(v->binding_h[i], &text, &st);
            bindings.emplace_back(reinterpret_cast<char *>(text));
            rpc_string_free(&text, nullptr);
        }
        rpc_binding_vector_free(&v, nullptr);
        listener_ = std::thread([this] { rpc_server_listen(8, &listenStatus_); });
        for (int i = 0; i < 1000 && !rpc_mgmt_is_server_listening(nullptr, &st); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(rpc_mgmt_is_server_listening(nullptr, &st));
    }
    ~Served() {
        unsigned32 st;
        rpc_mgmt_stop_server_listening(nullptr, &st);
        EXPECT_EQ(st, rpc_s_ok);
        listener_.join();
        EXPECT_EQ(listenStatus_, rpc_s_ok);
        rpc_server_unregister_if(&tst_v1_1_s_ifspec, nullptr, &st);
        EXPECT_EQ(st, rpc_s_ok);
    }
    std::vector<std::string> bindings; // ipc, then TCP
    // Registers the interface (again): its status.
    unsigned32 registerAgain() {
        unsigned32 st;
        rpc_server_register_if(&tst_v1_1_s_ifspec, nullptr, epv_, &st);
        return st;
    }

  private:
    void (*epv_[14])(void);
    unsigned32 listenStatus_ = 1;
    std::thread listener_;
};

} // namespace ncltest
