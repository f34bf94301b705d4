// Server endpoints: each use of a protocol sequence adds one fully bound binding, oldest first, whose string
// form names the protocol sequence, this host and the endpoint; a process without endpoints has none.
#include "platform/netcall/netcall.h"
#include "platform/netcall/test/ncl_test.h"

#include <gtest/gtest.h>

#include <string>

TEST(NclServer, EachProtocolSequenceUseAddsABindingOldestFirst) {
    ncltest::RuntimeDir dir;
    rpc_binding_vector_p_t before = nullptr;
    unsigned32 st = 0;
    rpc_server_inq_bindings(&before, &st);
    const unsigned32 had = st == rpc_s_ok ? before->count : 0;
    if (st == rpc_s_ok)
        rpc_binding_vector_free(&before, nullptr);
    else
        EXPECT_EQ(st, rpc_s_no_bindings);
    for (const char *protseq : {"ncacn_kova_ipc", "ncacn_ip_tcp"}) {
        rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(protseq)), 0, &st);
        ASSERT_EQ(st, rpc_s_ok) << protseq;
    }
    rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncacn_nope")), 0, &st);
    EXPECT_EQ(st, rpc_s_protseq_not_supported);
    rpc_binding_vector_p_t v = nullptr;
    rpc_server_inq_bindings(&v, &st);
    ASSERT_EQ(st, rpc_s_ok);
    ASSERT_EQ(v->count, had + 2);
    for (unsigned32 i = 0; i < 2; ++i) {
        unsigned_char_p_t text = nullptr;
        rpc_binding_to_string_binding(v->binding_h[had + i], &text, &st);
        ASSERT_EQ(st, rpc_s_ok);
        unsigned_char_p_t protseq = nullptr, endpoint = nullptr;
        rpc_string_binding_parse(text, nullptr, &protseq, nullptr, &endpoint, nullptr, &st);
        ASSERT_EQ(st, rpc_s_ok);
        EXPECT_STREQ(reinterpret_cast<char *>(protseq), i == 0 ? "ncacn_kova_ipc" : "ncacn_ip_tcp");
        EXPECT_NE(endpoint[0], 0) << text;
        rpc_string_free(&protseq, nullptr);
        rpc_string_free(&endpoint, nullptr);
        rpc_string_free(&text, nullptr);
    }
    rpc_binding_vector_free(&v, nullptr);
}
