// The terminal-client interface and the binding cache against a real client process over the RPC runtime on
// 127.0.0.1: what each of the 16 operations carries, what a client that is gone, never answers or answers
// garbage gives back (a status, never an exception), and the cache's reuse, refills and limits.
#include "ter/sh/tersh_client.h"

#include "sto/ta/test/stota_region.h"
#include "test/support/kovatest.h"
#include "test/support/termclient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using kovatest::TermClient;
using kovatest::TermClientScript;

class TerSHRpcTest : public stotatest::TaskStorageTest {
  protected:
    void SetUp() override {
        TaskStorageTest::SetUp();
        ASSERT_EQ(TerSH_InitCache(TasTA_TheTCA->Perm.TerSH_BindingCache), QMV_OK);
    }
    void TearDown() override {
        TerSH_FreeCache(TasTA_TheTCA->Perm.TerSH_BindingCache);
        TaskStorageTest::TearDown();
    }
    std::string dir(const char *name) const { return region_.regionDir() + "/" + name; }
    static rpc_binding_handle_t bindTo(const std::string &binding) {
        rpc_binding_handle_t h = nullptr;
        unsigned32 st = 0;
        rpc_binding_from_string_binding(
            reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(binding.c_str())), &h, &st);
        return st == 0 ? h : nullptr;
    }
    static void unbind(rpc_binding_handle_t h) {
        unsigned32 st = 0;
        rpc_binding_free(&h, &st);
    }
    static TerSH_Identity identity(const char *termId, const std::string &binding, uint32_t stamp = 1) {
        TerSH_Identity id{};
        std::memcpy(id.TermId, termId, strnlen(termId, 4));
        std::strncpy(id.StringBinding, binding.c_str(), sizeof id.StringBinding - 1);
        id.InstanceStamp = stamp;
        id.Protocol = 2;
        return id;
    }
};

TEST_F(TerSHRpcTest, EachOperationCarriesItsParameters) {
    TermClient client(dir("client"));
    TermClientScript script;
    script.replies = {"'AM" + std::string("\x11") + "AJabc"};
    script.messageNo = 0;
    ASSERT_TRUE(client.start(script));
    rpc_binding_handle_t h = bindTo(client.binding());
    ASSERT_NE(h, nullptr);
    TerSH_Identity id = identity("T001", client.binding());
    std::memcpy(id.TranId, "TRN1", 4);
    const TerSHRpc_TermIds_t ids = TerSHRpc_TermIds(&id);
    const uint32_t version = 0x00030002; // whole, not only its low 16 bits
    uint32_t st = 99, msg = 99;
    EXPECT_EQ(TerSHRpc_Send(h, ids, 3, "5C ", "NXT1", 1, 1, "A123", &msg, &st), 0u);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(msg, 0u);
    EXPECT_EQ(TerSHRpc_Send2(h, version, 0, nullptr, nullptr, 0, 1, nullptr, &msg, &st), 0u);
    char buffer[TERSHRPC_BUFFER_MAX];
    std::memcpy(buffer, "1C", 2);
    uint16_t length = 2;
    EXPECT_EQ(TerSHRpc_Converse(h, ids, &length, TERSHRPC_BUFFER_MAX, buffer, &msg, 5, &st), 0u);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(std::string(buffer, length), "'AM\x11"
                                           "AJabc");
    length = 0; // no output: nothing goes but the maximum
    EXPECT_EQ(TerSHRpc_Converse2(h, version, &length, TERSHRPC_BUFFER_MAX, buffer, &msg, 0, &st), 0u);
    EXPECT_EQ(length, 9u);
    uint16_t dumpLength = 1, kind = 1;
    EXPECT_EQ(TerSHRpc_ExtractDump(h, buffer, TERSHRPC_BUFFER_MAX, &dumpLength, &kind, &st), 0u);
    EXPECT_EQ(TerSHRpc_ExtractDump2(h, version, buffer, TERSHRPC_BUFFER_MAX, &dumpLength, &kind, &st), 0u);
    EXPECT_EQ(TerSHRpc_StartReqid(h, "STRT", "REQ00001", nullptr, "C.UTF-8", &st), 0u);
    EXPECT_EQ(TerSHRpc_StartReqid2(h, version, "STRT", "REQ00002", "", "", &st), 0u);
    const char reqIds[2][8] = {{'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'},
                               {'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B'}};
    EXPECT_EQ(TerSHRpc_StopReqid(h, 2, reqIds, &st), 0u);
    EXPECT_EQ(TerSHRpc_StopReqid2(h, version, 1, reqIds + 1, &st), 0u);
    EXPECT_EQ(TerSHRpc_Control(h, TerSHRpc_Control_t{-1, 1, -1, 3}, &st), 0u);
    EXPECT_EQ(TerSHRpc_Control2(h, version, TERSHRPC_CONTROL_KILL, 3, &st), 0u);
    TerSHRpc_InstallReply_t reply{};
    std::memcpy(reply.TermId, "T001", 4);
    reply.NumLines = 24;
    reply.NumColumns = 80;
    TerSHRpc_AutoInstall(h, &reply, 1, &st);
    TerSHRpc_InstallReply2_t reply2{};
    std::memcpy(reply2.TermId, "T001", 4);
    reply2.NumLines = 24;
    reply2.NumColumns = 80;
    reply2.Fixed = 32768;
    TerSHRpc_AutoInstall2(h, version, &reply2, &st);
    TerSHRpc_Ping(h, 1, &st);
    TerSHRpc_Ping2(h, version, 0, &st);
    EXPECT_EQ(st, 0u);
    unbind(h);

    const auto calls = client.calls();
    ASSERT_EQ(calls.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
        const int expected[] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};
        EXPECT_EQ(calls[i].at("op"), std::to_string(expected[i])) << i;
        if (expected[i] >= 8) {
            EXPECT_EQ(calls[i].at("version"), std::to_string(version)) << i;
        }
    }
    EXPECT_EQ(calls[0].at("termid"), "T001");
    EXPECT_EQ(calls[0].at("data"), "5C ");
    EXPECT_EQ(calls[0].at("end"), "NXT1");
    EXPECT_EQ(calls[0].at("last"), "1");
    EXPECT_EQ(calls[0].at("abend"), "A123");
    // An empty send still carries its (empty) data and both texts.
    EXPECT_EQ(calls[1].at("length"), "0");
    EXPECT_EQ(calls[1].at("end"), "");
    EXPECT_EQ(calls[1].at("abend"), "");
    EXPECT_EQ(calls[1].at("sync"), "1");
    EXPECT_EQ(calls[2].at("data"), "1C");
    EXPECT_EQ(calls[2].at("maximum"), "32768");
    EXPECT_EQ(calls[2].at("timeout"), "5");
    EXPECT_EQ(calls[3].at("data"), "");
    EXPECT_EQ(calls[3].at("maximum"), "32768");
    EXPECT_EQ(calls[6].at("reqid"), "REQ00001");
    EXPECT_EQ(calls[6].at("locale"), "C.UTF-8");
    EXPECT_EQ(calls[8].at("ids"), "AAAAAAAABBBBBBBB");
    EXPECT_EQ(calls[9].at("ids"), "BBBBBBBB");
    EXPECT_EQ(calls[10].at("kill"), "1");
    EXPECT_EQ(calls[10].at("ati"), "-1");
    EXPECT_EQ(calls[11].at("kind"), "2");
    EXPECT_EQ(calls[12].at("lines"), "24");
    EXPECT_EQ(calls[12].at("uctran"), "1");
    EXPECT_EQ(calls[13].at("fixed"), "32768");
    EXPECT_EQ(calls[14].at("recovery"), "1");
    // Every call went over the one connection of the binding.
    EXPECT_EQ(calls[15].at("connections"), "1");
}

// A client that is gone, that is no RPC server, or whose converse reply breaks the interface: each call
// comes back with a status and leaves the caller's out parameters as they were.
TEST_F(TerSHRpcTest, AnUnreachableOrBrokenClientGivesAStatus) {
    for (TermClientScript::Mode mode :
         {TermClientScript::Answer, TermClientScript::Garbage, TermClientScript::Wild}) {
        SCOPED_TRACE(int(mode));
        TermClient client(dir("broken"));
        TermClientScript script;
        script.mode = mode;
        script.replies = {"reply"};
        ASSERT_TRUE(client.start(script));
        if (mode == TermClientScript::Answer) client.kill();
        rpc_binding_handle_t h = bindTo(client.binding());
        ASSERT_NE(h, nullptr);
        char buffer[64] = "out";
        uint16_t length = 3;
        uint32_t st = 0, msg = 7;
        TerSHRpc_Converse2(h, 2, &length, 64, buffer, &msg, 0, &st);
        EXPECT_NE(st, 0u);
        EXPECT_EQ(length, 3u);
        EXPECT_EQ(msg, 7u);
        EXPECT_EQ(std::string(buffer, 3), "out");
        st = 0;
        TerSHRpc_Ping2(h, 2, 0, &st);
        if (mode != TermClientScript::Wild) {
            EXPECT_NE(st, 0u);
        }
        unbind(h);
    }
}

TEST_F(TerSHRpcTest, AReplyIsBoundByTheRoomTheRegionGives) {
    TermClient client(dir("long"));
    TermClientScript script;
    script.replies = {std::string(100, 'x')};
    ASSERT_TRUE(client.start(script));
    rpc_binding_handle_t h = bindTo(client.binding());
    char buffer[64];
    uint16_t length = 0;
    uint32_t st = 0;
    // The client fills what the size it was given allows: 64, not 100.
    TerSHRpc_Converse2(h, 2, &length, 64, buffer, nullptr, 0, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(length, 64u);
    unbind(h);
}

TEST_F(TerSHRpcTest, OnlyLoopbackAndLocalSocketBindingsAreCalled) {
    const struct {
        const char *binding;
        int32_t allowed;
    } cases[] = {
        {"ncacn_ip_tcp:127.0.0.1[4000]", 1},
        {"ncacn_kova_ipc:[tc_1]", 1},
        {"ncacn_ip_tcp:10.1.2.3[4000]", 0},
        {"ncacn_ip_tcp:example.com[4000]", 0},
        {"ncacn_ip_tcp:127.0.0.1[]", 0},
        {"ncacn_kova_ipc:[/etc/passwd]", 0},
        {"ncacn_kova_ipc:[../other]", 0},
        {"ncadg_ip_udp:127.0.0.1[4000]", 0},
        {"", 0},
        {"not a binding", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TerSH_BindingAllowed(c.binding), c.allowed) << c.binding;
    TerSH_CacheEntry *entry = reinterpret_cast<TerSH_CacheEntry *>(1);
    const TerSH_Identity far = identity("T009", "ncacn_ip_tcp:10.1.2.3[4000]");
    EXPECT_EQ(TerSH_GetRPCHandle(&far, 0, nullptr, &entry), nullptr);
    EXPECT_EQ(entry, nullptr);
}

TEST_F(TerSHRpcTest, TheCacheSizeIsTakenFromTheEnvironmentWithinItsBounds) {
    const struct {
        const char *value;
        uint16_t count;
    } cases[] = {{"199", 200}, {"256", 200}, {"0", 200},   {"text", 200},
                 {"200", 200}, {"255", 255}, {"230x", 230}};
    for (const auto &c : cases) {
        kovatest::ScopedEnv env("KOVA_RPC_CACHE_SIZE", c.value);
        uint8_t slot[8] = {};
        ASSERT_EQ(TerSH_InitCache(slot), QMV_OK);
        RegionAddr addr;
        std::memcpy(&addr, slot, sizeof addr);
        auto *cache = static_cast<TerSH_Cache *>(addr.get());
        EXPECT_EQ(std::string(cache->Tag, 8), "QMV11CAC");
        EXPECT_EQ(cache->Count, c.count) << c.value;
        TerSH_FreeCache(slot);
    }
}

TEST_F(TerSHRpcTest, ACachedBindingIsReusedRefilledForANewInstanceAndRenewedOnRequest) {
    TermClient client(dir("cache"));
    ASSERT_TRUE(client.start(TermClientScript{}));
    TerSH_Identity id = identity("T001", client.binding(), 100);
    TerSH_CacheEntry *first = nullptr, *entry = nullptr;
    rpc_binding_handle_t h = TerSH_GetRPCHandle(&id, 0, nullptr, &first);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->InUse, 1u);
    uint32_t st = 0;
    TerSHRpc_Ping2(h, 2, 0, &st);
    TerSH_ReleaseRPCHandle(h, first);
    EXPECT_EQ(first->InUse, 0u);
    // Ten hand-outs: one binding, one connection.
    for (int i = 0; i < 10; ++i) {
        rpc_binding_handle_t again = TerSH_GetRPCHandle(&id, 0, nullptr, &entry);
        EXPECT_EQ(again, h);
        EXPECT_EQ(entry, first);
        TerSHRpc_Ping2(again, 2, 0, &st);
        TerSH_ReleaseRPCHandle(again, entry);
    }
    ASSERT_TRUE(client.waitCalls(11, std::chrono::seconds(10)));
    EXPECT_EQ(client.calls().back().at("connections"), "1");
    // A renew takes another entry and leaves this one's binding cached.
    rpc_binding_handle_t renewed = TerSH_GetRPCHandle(&id, TERSH_HANDLE_RENEW, nullptr, &entry);
    EXPECT_NE(entry, first);
    EXPECT_EQ(first->Binding != 0, true);
    TerSH_ReleaseRPCHandle(renewed, entry);
    // A restarted client (new instance stamp) gets its old entry refilled, even while it is held.
    rpc_binding_handle_t held = TerSH_GetRPCHandle(&id, 0, nullptr, &entry);
    ASSERT_EQ(entry, first);
    id.InstanceStamp = 101;
    rpc_binding_handle_t fresh = TerSH_GetRPCHandle(&id, 0, nullptr, &entry);
    EXPECT_EQ(entry, first);
    EXPECT_EQ(first->InstanceStamp, 101u);
    EXPECT_EQ(first->InUse, 2u);
    // The old binding still works for its holder until it gives it back.
    TerSHRpc_Ping2(held, 2, 0, &st);
    EXPECT_EQ(st, 0u);
    TerSH_ReleaseRPCHandle(held, first);
    TerSH_ReleaseRPCHandle(fresh, first);
    EXPECT_EQ(first->InUse, 0u);
}

TEST_F(TerSHRpcTest, WithEveryEntryInUseABindingIsTheCallersOwn) {
    TermClient client(dir("full"));
    ASSERT_TRUE(client.start(TermClientScript{}));
    TerSH_Cache *cache = TerSH_ProcessCache();
    ASSERT_NE(cache, nullptr);
    std::vector<std::pair<rpc_binding_handle_t, TerSH_CacheEntry *>> held;
    for (uint32_t i = 0; i < cache->Count; ++i) {
        char termId[12];
        std::snprintf(termId, sizeof termId, "%04u", i);
        const TerSH_Identity id = identity(termId, client.binding());
        TerSH_CacheEntry *entry = nullptr;
        held.emplace_back(TerSH_GetRPCHandle(&id, 0, nullptr, &entry), entry);
        ASSERT_NE(entry, nullptr) << i;
    }
    const TerSH_Identity extra = identity("XTRA", client.binding());
    TerSH_CacheEntry *entry = reinterpret_cast<TerSH_CacheEntry *>(1);
    rpc_binding_handle_t own = TerSH_GetRPCHandle(&extra, 0, nullptr, &entry);
    EXPECT_NE(own, nullptr);
    EXPECT_EQ(entry, nullptr);
    TerSH_ReleaseRPCHandle(own, nullptr);
    // Among free entries of the same second the first is replaced.
    for (auto &[h, e] : held) {
        e->LastUse = 5;
        TerSH_ReleaseRPCHandle(h, e);
    }
    TerSH_GetRPCHandle(&extra, 0, nullptr, &entry);
    EXPECT_EQ(entry, &cache->Entries[0]);
    TerSH_ReleaseRPCHandle(nullptr, entry);
    // A terminal without id gets a binding of its own.
    const TerSH_Identity none = identity("", client.binding());
    own = TerSH_GetRPCHandle(&none, 0, nullptr, &entry);
    EXPECT_NE(own, nullptr);
    EXPECT_EQ(entry, nullptr);
    TerSH_ReleaseRPCHandle(own, nullptr);
}

} // namespace
