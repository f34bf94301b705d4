// A process's RPC state: set up once and by the process's main thread only, torn down at the process's end
// with its cached bindings freed, and set up again afterwards.
#include "com/rl/comrl.h"

#include "base/procwords.h"
#include "sup/er/super.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ComRLProcess, TheMainThreadSetsTheStateUpOnceAndTheProcessEndClearsIt) {
    ComRL_ProcessState_t *s = ComRL_ProcessState();
    ASSERT_EQ(s->ConvThread, 0u);
    uint32_t fromOther = 0;
    std::thread([&] { fromOther = ComRL_ProcessInit(); }).join();
    EXPECT_EQ(fromOther, COMRL_EPROCESS_STATE);
    EXPECT_EQ(s->ConvThread, 0u) << "unchanged";

    ASSERT_EQ(ComRL_ProcessInit(), QMV_OK);
    EXPECT_EQ(s->ConvThread, uint32_t(getpid()));
    EXPECT_EQ(ComRL_ProcessInit(), COMRL_EPROCESS_STATE) << "a second set-up";

    rpc_binding_handle_t binding = nullptr;
    unsigned32 st = 0;
    rpc_binding_from_string_binding(
        reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncacn_ip_tcp:127.0.0.1[1]")), &binding, &st);
    ASSERT_EQ(st, rpc_s_ok);
    s->Cache[0].Binding = binding;
    s->CacheCount = 1;
    EXPECT_EQ(ComRL_ProcessCleanup(TasTA_TheTCA), QMV_OK);
    EXPECT_EQ(s->ConvThread, 0u);
    EXPECT_EQ(s->CacheCount, 0u);
    EXPECT_EQ(s->Cache[0].Binding, nullptr);
    EXPECT_EQ(ComRL_ProcessCleanup(TasTA_TheTCA), QMV_OK) << "nothing to tear down";

    ASSERT_EQ(ComRL_ProcessInit(), QMV_OK) << "set up again after the end";
    EXPECT_EQ(ComRL_ProcessCleanup(TasTA_TheTCA), QMV_OK);
}

} // namespace
