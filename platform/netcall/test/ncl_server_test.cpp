// Server endpoints: each use of a protocol sequence adds one fully bound binding, oldest first, whose string
// form names the protocol sequence, this host and the endpoint; a process without endpoints has none.
// Registration refuses tables the interpreter cannot follow; a stop needs a listening server. A connection's
// calls see the registrations as they stand at each call.
#include "platform/netcall/netcall.h"
#include "platform/netcall/test/ncl_served.h"
#include "platform/netcall/test/ncl_test.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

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

TEST(NclServer, RegistrationChecksItsTableAndTheServerItsState) {
    // Tables the interpreter cannot follow are refused at registration, not at the first call.
    const ncl_type_t text{ncl_t_string, 0, 16, nullptr, 0};
    const ncl_type_t counted{ncl_t_conformant, 0, 16, nullptr, 0};
    const ncl_param_t outString[] = {{ncl_dir_out, 0, 0, &text}};
    const ncl_param_t outConformant[] = {{ncl_dir_in_out, 0, 0, &counted}};
    const ncl_param_t inConformant[] = {{ncl_dir_in, 0, 0, &counted}};
    auto invoke = [](void (*)(void), rpc_binding_handle_t, void **, void *) {};
    // An [out] string, an [in, out] conformant record, a string result, no invoker.
    const ncl_op_t bad[][1] = {{{outString, 1, nullptr, invoke}},
                               {{outConformant, 1, nullptr, invoke}},
                               {{inConformant, 1, &text, invoke}},
                               {{inConformant, 1, nullptr, nullptr}}};
    for (const auto &ops : bad) {
        const ncl_if_table_t table{1, ops, nullptr, 0};
        rpc_if_rep_t rep = ncltest::interfaceRecord("11111111-2222-3333-4444-555555555555", 1, 0);
        rep.dispatch_table = &table;
        unsigned32 st;
        rpc_server_register_if(&rep, nullptr, nullptr, &st);
        EXPECT_EQ(st, rpc_s_coding_error);
        rpc_server_unregister_if(&rep, nullptr, &st);
        EXPECT_EQ(st, rpc_s_unknown_if);
    }
    unsigned32 st;
    rpc_mgmt_stop_server_listening(nullptr, &st);
    EXPECT_EQ(st, rpc_s_not_listening);
    EXPECT_EQ(rpc_mgmt_is_server_listening(nullptr, &st), 0u);
    // A client's handle carries no caller.
    rpc_binding_handle_t b = nullptr;
    rpc_binding_from_string_binding(ncltest::uc("ncacn_ip_tcp:127.0.0.1[7]"), &b, &st);
    ncl_caller_t who{};
    rpc_binding_inq_auth_caller(b, nullptr, &who, &st);
    EXPECT_EQ(st, rpc_s_wrong_kind_of_binding);
    rpc_binding_free(&b, nullptr);
}

// A server process's socket in the runtime directory goes with it: at its exit, and, when it was killed, at
// the next server process's listen.
TEST(NclServer, SocketsOfEndedServersDoNotStayBehind) {
    ncltest::RuntimeDir dir;
    auto socketOf = [&dir](const std::string &binding) {
        const size_t open = binding.find('['), close = binding.find(']');
        return dir.path() + "/" + binding.substr(open + 1, close - open - 1);
    };
    std::string killed;
    {
        ncltest::ServerProcess server(4);
        ASSERT_TRUE(server.ready());
        killed = socketOf(server.ipc());
        ASSERT_EQ(access(killed.c_str(), F_OK), 0) << killed;
    } // killed outright
    EXPECT_EQ(access(killed.c_str(), F_OK), 0) << "a killed process removes nothing";
    ncltest::ServerProcess next(4);
    ASSERT_TRUE(next.ready());
    EXPECT_NE(access(killed.c_str(), F_OK), 0) << "the killed server's socket stays behind";
    const std::string own = socketOf(next.ipc());
    ASSERT_EQ(access(own.c_str(), F_OK), 0) << own;
    EXPECT_GE(next.stop(), 0);
    EXPECT_NE(access(own.c_str(), F_OK), 0) << "a server that ended leaves its socket behind";
}

TEST(NclServer, AConnectionsNextCallSeesItsInterfaceUnregisteredAndRegisteredAgain) {
    ncltest::RuntimeDir dir;
    ncltest::Served served;
    unsigned32 st;
    for (const std::string &binding : served.bindings) {
        SCOPED_TRACE(binding);
        rpc_binding_handle_t b = nullptr;
        rpc_binding_from_string_binding(ncltest::uc(binding.c_str()), &b, &st);
        ASSERT_EQ(st, rpc_s_ok);
        // A fault leaves the connection as it is: all three calls come on one connection.
        EXPECT_TRUE(ncltest::converseWorks(b));
        rpc_server_unregister_if(&tst_v1_1_s_ifspec, nullptr, &st);
        ASSERT_EQ(st, rpc_s_ok);
        EXPECT_FALSE(ncltest::converseWorks(b)) << "served by a registration that had gone";
        ASSERT_EQ(served.registerAgain(), rpc_s_ok);
        EXPECT_TRUE(ncltest::converseWorks(b)) << "refused after the interface came back";
        rpc_binding_free(&b, &st);
    }
}
