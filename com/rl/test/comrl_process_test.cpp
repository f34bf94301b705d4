// A process's RPC state: set up once and by the process's main thread only, torn down at the process's end
// with its cached bindings freed, and set up again afterwards.
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"

#include "base/procwords.h"
#include "sup/er/super.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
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

// The binding cache: a client's binding is reused while its activity stamp holds, a fresh one is asked
// past the first, a changed stamp makes a new one, the 201st client takes the least recently used entry,
// and a binding that cannot be made is null in an entry of its own.
TEST(ComRLProcess, TheBindingCacheKeepsAClientsBindingWhileItsStampHolds) {
    ComRL_ProcessState_t *s = ComRL_ProcessState();
    ASSERT_EQ(ComRL_ProcessInit(), QMV_OK);
    ComRL_CCB_t c{};
    std::strcpy(c.ClientBinding, "ncacn_ip_tcp:127.0.0.1[4000]");
    c.ActivityStamp = 5;
    const rpc_binding_handle_t first = ComRL_GetRpcHandle(&c, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ComRL_GetRpcHandle(&c, 0), first);
    EXPECT_EQ(s->CacheCount, 1u);
    const rpc_binding_handle_t fresh = ComRL_GetRpcHandle(&c, 1);
    EXPECT_NE(fresh, first);
    EXPECT_EQ(s->CacheCount, 2u);
    c.ActivityStamp = 6;
    const rpc_binding_handle_t later = ComRL_GetRpcHandle(&c, 0);
    EXPECT_NE(later, first);
    EXPECT_NE(later, fresh);
    EXPECT_EQ(s->CacheCount, 3u);

    // 197 more clients fill the cache; entry 7 is made the least recently used.
    std::set<rpc_binding_handle_t> seen{first, fresh, later};
    for (uint32_t k = 3; k < COMRL_BINDING_CACHE; ++k) {
        ComRL_CCB_t other = c;
        std::memcpy(other.Token, &k, sizeof k);
        seen.insert(ComRL_GetRpcHandle(&other, 0));
    }
    ASSERT_EQ(s->CacheCount, COMRL_BINDING_CACHE);
    EXPECT_EQ(seen.size(), size_t(COMRL_BINDING_CACHE)) << "one binding each";
    s->Cache[7].LastUse -= 100;
    ComRL_CCB_t newest = c;
    std::memset(newest.Token, 0xAB, sizeof newest.Token);
    const rpc_binding_handle_t replaced = ComRL_GetRpcHandle(&newest, 0);
    EXPECT_NE(replaced, nullptr);
    EXPECT_EQ(s->CacheCount, COMRL_BINDING_CACHE);
    EXPECT_EQ(s->Cache[7].Binding, replaced);
    EXPECT_EQ(std::memcmp(s->Cache[7].Token, newest.Token, sizeof newest.Token), 0);

    // A binding that makes none: null, kept until the entry is replaced (here: the next least used).
    s->Cache[9].LastUse -= 100;
    ComRL_CCB_t broken = c;
    std::memset(broken.Token, 0xCD, sizeof broken.Token);
    std::strcpy(broken.ClientBinding, "no such protocol:x");
    EXPECT_EQ(ComRL_GetRpcHandle(&broken, 0), nullptr);
    EXPECT_EQ(std::memcmp(s->Cache[9].Token, broken.Token, sizeof broken.Token), 0);
    EXPECT_EQ(ComRL_ProcessCleanup(TasTA_TheTCA), QMV_OK);
    EXPECT_EQ(s->CacheCount, 0u);
}

} // namespace
