// The ComRL client stubs against a real server built on the runtime with the interface tables the listener
// registers: a server process of the test's own (fork) with test managers, on "ncacn_kova_ipc".
#include "com/rl/comrl_rpc.h"
#include "com/rl/comrl_tsrpc.h"
#include "com/rl/src/comrl_tsstubs.h"

#include "platform/dce/dce.h"
#include "platform/netcall/netcall_stub.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace comrl_cstubs_test {

// ---- the server's managers ----

ComRL_Result_t schedule(rpc_binding_handle_t, char *tranId, char *principal, char *terminal, int32_t wait,
                        int32_t, ComRL_Buffer_t *data, ComRL_Buffer_t *details, uint32_t *taskNo) {
    // The task number tells the test what arrived.
    *taskNo =
        uint32_t(std::strlen(tranId) * 100000 + std::strlen(principal) * 10000 +
                 std::strlen(terminal) * 1000 + (wait != 0) * 100 + data->length * 10 + details->length);
    return std::strcmp(tranId, "NONE") == 0 ? COMRL_NO_TRANSACTION : COMRL_OK;
}
ComRL_Result_t killTask(rpc_binding_handle_t, uint32_t taskNo) {
    return taskNo == 999999 ? COMRL_FAILED : COMRL_OK;
}
ComRL_Result_t principalId(rpc_binding_handle_t, char principal[64]) {
    std::snprintf(principal, 64, "%s", "/.:/kova/R1/principal");
    return COMRL_OK;
}
ComRL_Result_t run(rpc_binding_handle_t, char *, char *, char *, int32_t, ComRL_Buffer_t *, ComRL_Buffer_t *,
                   uint32_t *taskNo, uint8_t *notWaited, char nextTranId[5], char *returnOption,
                   char abendCode[5], ComRL_Buffer32K_t *reply, ComRL_Buffer1K_t *reply2) {
    *taskNo = 17;
    *notWaited = 1;
    nextTranId[0] = abendCode[0] = 0;
    *returnOption = 0;
    reply->length = reply2->length = 0;
    return COMRL_NOT_WAITED;
}
const ComRL_v1_1_epv_t managers = {schedule, killTask, principalId, run};

// A listener double whose operation 3 answers 40,000 bytes of reply data (its own, looser table).
struct Loose32K {
    uint32_t length;
    char data[40000];
};
ComRL_Result_t looseRun(rpc_binding_handle_t, Loose32K *reply) {
    reply->length = 40000;
    std::memset(reply->data, 'z', sizeof reply->data);
    return COMRL_OK;
}
const ncl_type_t tLoose{ncl_t_varying, 0, 40000, nullptr, 0};
using LooseRunAll = ComRL_Result_t (*)(rpc_binding_handle_t, char *, char *, char *, int32_t,
                                       ComRL_Buffer_t *, ComRL_Buffer_t *, uint32_t *, uint8_t *, char *,
                                       char *, char *, Loose32K *, ComRL_Buffer1K_t *);
ComRL_Result_t looseRunAll(rpc_binding_handle_t h, char *, char *, char *, int32_t, ComRL_Buffer_t *,
                           ComRL_Buffer_t *, uint32_t *task, uint8_t *nw, char *next, char *opt, char *abend,
                           Loose32K *reply, ComRL_Buffer1K_t *reply2) {
    *task = 1;
    *nw = 0;
    next[0] = abend[0] = 0;
    *opt = 0;
    reply2->length = 0;
    return looseRun(h, reply);
}
ncl_param_t looseParams[13];
ncl_op_t looseOps[4];
ncl_if_table_t looseTable{4, looseOps, nullptr, 0};
rpc_if_rep_t looseRecord;
struct LooseEpv {
    void *ops[4];
};

// What a server child registers.
enum class Serves { ComRL, LooseComRL, TsWithoutManagers, TsEcho };

// ts operation 0 of a test listener: the reply buffers get what the request carried, and as much again
// as the caller's room allows when the first request text says "overfill".
uint32_t tsEcho(rpc_binding_handle_t, char *a, char *, char *, int32_t d, ts_Pair_t pair, ts_Buffer_t *in,
                uint32_t *taskNo, ts_Buffer_t *reply, ts_Buffer_t *reply2) {
    *taskNo = uint32_t(d + pair.first * 10 + pair.second * 100);
    reply->length = std::min(in->length, reply->size);
    std::memcpy(reply->data, in->data, reply->length);
    reply2->length = 0;
    if (std::strcmp(a, "overfill") == 0) reply2->length = reply2->size; // all the room the request gave
    return 77;
}
// Managers of a few more ts operations (the rest of the vector stays null: a fault).
template <typename L> L *newList(int32_t count) {
    unsigned32 st;
    auto *list = static_cast<L *>(rpc_sm_allocate(offsetof(L, entries) + sizeof(L::entries[0]) * count, &st));
    list->count = count;
    return list;
}
uint32_t tsList4(rpc_binding_handle_t, ts_RecordA_t key, ts_ListA_t **list) {
    if (std::strcmp(key.name, "none") == 0) return 1; // *list stays null
    *list = newList<ts_ListA_t>(int32_t(key.value));
    for (uint32_t k = 0; k < key.value; ++k) {
        std::snprintf((*list)->entries[k].name, 64, "entry%u", k);
        (*list)->entries[k].value = k * 7;
    }
    return 0;
}
uint32_t tsList14(rpc_binding_handle_t, char *, ts_ListC_t **list) {
    *list = newList<ts_ListC_t>(0);
    return 0;
}
uint32_t tsLong10(rpc_binding_handle_t, char *, ts_Pair_t pair, ts_Triple_t triple, int32_t *value) {
    *value = pair.first + pair.second + triple.pair.first + int32_t(triple.value);
    return 10;
}
uint32_t tsArray34(rpc_binding_handle_t, uint32_t count, uint32_t *values, ts_ListG_t **list) {
    *list = newList<ts_ListG_t>(int32_t(count));
    for (uint32_t k = 0; k < count; ++k) {
        std::memset(&(*list)->entries[k], 0, sizeof(ts_RecordG_t));
        (*list)->entries[k].a = values[k];
        std::snprintf((*list)->entries[k].names[4], 64, "g%u", values[k]);
    }
    return 34;
}
uint32_t tsArray35(rpc_binding_handle_t, ts_Triple_t, uint32_t count, ts_ULongPair_t *pairs) {
    for (uint32_t k = 0; k < count; ++k)
        pairs[k].second = pairs[k].first * 2;
    return 35;
}
uint32_t tsText37(rpc_binding_handle_t, char *text) {
    const std::string sent(text);
    std::snprintf(text, 64, "replaced %.20s", sent.c_str());
    return 37;
}
struct TsEpv {
    void *ops[38];
};

// A server process with the given registration; the binding text it listens on, read from a pipe.
class ServerChild {
  public:
    explicit ServerChild(Serves serves) {
        const bool loose = serves == Serves::LooseComRL;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            unsigned32 st;
            if (loose) {
                const auto *table = static_cast<const ncl_if_table_t *>(ComRL_v1_1_s_ifspec->dispatch_table);
                for (int i = 0; i < 4; ++i)
                    looseOps[i] = table->ops[i];
                // The real operation 3 with only the reply's bound loosened.
                for (int i = 0; i < 13; ++i)
                    looseParams[i] = table->ops[3].params[i];
                looseParams[11].type = &tLoose;
                looseOps[3] = {looseParams, 13, table->ops[3].result, NCL_INVOKER(LooseRunAll)};
                looseRecord = *ComRL_v1_1_s_ifspec;
                looseRecord.dispatch_table = &looseTable;
                static const LooseEpv epv = {
                    {(void *)schedule, (void *)killTask, (void *)principalId, (void *)looseRunAll}};
                rpc_server_register_if(&looseRecord, nullptr, (rpc_mgr_epv_t)&epv, &st);
            } else if (serves == Serves::ComRL) {
                rpc_server_register_if(ComRL_v1_1_s_ifspec, nullptr, (rpc_mgr_epv_t)&managers, &st);
            } else if (serves == Serves::TsWithoutManagers) {
                rpc_server_register_if(ts_v1_0_s_ifspec, nullptr, nullptr, &st);
            } else {
                static TsEpv epv = {};
                epv.ops[0] = (void *)tsEcho;
                epv.ops[4] = (void *)tsList4;
                epv.ops[10] = (void *)tsLong10;
                epv.ops[14] = (void *)tsList14;
                epv.ops[34] = (void *)tsArray34;
                epv.ops[35] = (void *)tsArray35;
                epv.ops[37] = (void *)tsText37;
                rpc_server_register_if(ts_v1_0_s_ifspec, nullptr, (rpc_mgr_epv_t)&epv, &st);
            }
            rpc_server_use_protseq((unsigned_char_p_t) "ncacn_kova_ipc", 0, &st);
            rpc_binding_vector_p_t v = nullptr;
            rpc_server_inq_bindings(&v, &st);
            // The process this child was forked from may listen on other transports already.
            std::string found = "failed";
            for (unsigned32 k = 0; st == rpc_s_ok && k < v->count && found == "failed"; ++k) {
                unsigned_char_p_t text = nullptr;
                unsigned32 ts = 0;
                rpc_binding_to_string_binding(v->binding_h[k], &text, &ts);
                if (ts == rpc_s_ok && std::string((char *)text).rfind("ncacn_kova_ipc:", 0) == 0)
                    found = (char *)text;
            }
            const std::string line = found + "\n";
            (void)!write(fds[1], line.data(), line.size());
            close(fds[1]);
            rpc_server_listen(4, &st);
            _exit(0);
        }
        close(fds[1]);
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            binding_.push_back(c);
        close(fds[0]);
    }
    ~ServerChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string &binding() const { return binding_; }

  private:
    pid_t pid_ = -1;
    std::string binding_;
};

class ComRLStubs : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(mkdir(mapDir_.c_str(), 0700), 0); }
    void TearDown() override {
        if (handle_ != nullptr) {
            unsigned32 st;
            rpc_binding_free(&handle_, &st);
        }
        std::system(("rm -rf '" + base_ + "'").c_str());
    }
    rpc_binding_handle_t bind(const std::string &text) {
        unsigned32 st;
        rpc_binding_from_string_binding((unsigned_char_p_t)text.c_str(), &handle_, &st);
        EXPECT_EQ(st, rpc_s_ok) << text;
        return handle_;
    }
    std::string base_ = [] {
        char name[] = "/tmp/kova_comrl_XXXXXX";
        return std::string(mkdtemp(name));
    }();
    std::string mapDir_ = base_ + "/epmap";
    kovatest::ScopedEnv env_{"KOVA_EPMAP_DIR", mapDir_.c_str()};
    rpc_binding_handle_t handle_ = nullptr;
};

ComRL_Buffer_t *buffer(std::string &storage, const char *text) {
    storage.assign(4, '\0');
    storage += text;
    auto *b = reinterpret_cast<ComRL_Buffer_t *>(storage.data());
    b->length = uint32_t(std::strlen(text));
    return b;
}

TEST_F(ComRLStubs, BothVersionsReachTheOneRegistration) {
    ServerChild server(Serves::ComRL);
    ASSERT_NE(server.binding().find("ncacn_kova_ipc:"), std::string::npos) << server.binding();
    rpc_binding_handle_t h = bind(server.binding());
    std::string data, details, empty;
    uint32_t task = 0;
    EXPECT_EQ(ComRL_v1_1_c_epv.ComRL_ScheduleTransaction(h, (char *)"TST1", (char *)"al", (char *)"", 1, 0,
                                                         buffer(data, "abc"), buffer(details, "dd"), &task),
              COMRL_OK);
    EXPECT_EQ(task, 420132u);
    EXPECT_EQ(ComRL_v1_1_c_epv.ComRL_ScheduleTransaction(h, (char *)"NONE", (char *)"", (char *)"", 0, 0,
                                                         buffer(data, ""), buffer(empty, ""), &task),
              COMRL_NO_TRANSACTION);
    EXPECT_EQ(ComRL_v1_1_c_epv.ComRL_KillTasks(h, 999999), COMRL_FAILED);
    char principal[64] = "";
    EXPECT_EQ(ComRL_v1_1_c_epv.ComRL_GetPrincipalId(h, principal), COMRL_OK);
    EXPECT_STREQ(principal, "/.:/kova/R1/principal");

    // A 1.0 client: operations 0-2 of the 1.1 registration.
    task = 0;
    EXPECT_EQ(ComRL_v1_0_c_epv.ComRL_ScheduleTransaction(h, (char *)"TS", (char *)"", (char *)"T1", 0, 0,
                                                         buffer(data, "x"), buffer(details, ""), &task),
              COMRL_OK);
    EXPECT_EQ(task, 202010u);
    EXPECT_EQ(ComRL_v1_0_c_epv.ComRL_KillTasks(h, 5), COMRL_OK);
    std::memset(principal, 'q', sizeof principal);
    EXPECT_EQ(ComRL_v1_0_c_epv.ComRL_GetPrincipalId(h, principal), COMRL_OK);
    EXPECT_STREQ(principal, "/.:/kova/R1/principal");
}

TEST_F(ComRLStubs, RunAnsweredWithoutWaiting) {
    ServerChild server(Serves::ComRL);
    rpc_binding_handle_t h = bind(server.binding());
    std::string data, details;
    uint32_t task = 0;
    uint8_t notWaited = 0;
    char next[5] = "XXXX", abend[5] = "YYYY", option = 'o';
    auto reply = std::make_unique<ComRL_Buffer32K_t>();
    auto reply2 = std::make_unique<ComRL_Buffer1K_t>();
    reply->length = 77;
    reply2->length = 88;
    EXPECT_EQ(ComRL_v1_1_c_epv.ComRL_RunTransaction(
                  h, (char *)"TST1", (char *)"al", (char *)"", 0, buffer(data, "in"), buffer(details, ""),
                  &task, &notWaited, next, &option, abend, reply.get(), reply2.get()),
              COMRL_NOT_WAITED);
    EXPECT_EQ(task, 17u);
    EXPECT_EQ(notWaited, 1);
    EXPECT_STREQ(next, "");
    EXPECT_STREQ(abend, "");
    EXPECT_EQ(reply->length, 0u);
    EXPECT_EQ(reply2->length, 0u);
}

// Runs call with the given cancel type; the exception's status (0 when none) and the type afterwards.
template <typename Call> std::pair<unsigned32, int> guarded(int type, Call call) {
    int old = 0;
    pthread_setcanceltype(type, &old);
    unsigned32 raised = 0;
    TRY {
        call();
    }
    CATCH_ALL {
        raised = THIS_CATCH->value;
    }
    ENDTRY
    int after = 0;
    pthread_setcanceltype(old, &after);
    return {raised, after};
}

TEST_F(ComRLStubs, FailuresRaiseAndLeaveTheCallersValues) {
    rpc_binding_handle_t h = bind("ncacn_kova_ipc:[" + base_ + "/nobody-listens]");
    std::string data, details;
    for (int type : {PTHREAD_CANCEL_ASYNCHRONOUS, PTHREAD_CANCEL_DEFERRED}) {
        uint32_t task = 12345;
        ComRL_Result_t result = ComRL_Result_t(99);
        const auto [raised, after] = guarded(type, [&] {
            result =
                ComRL_v1_1_c_epv.ComRL_ScheduleTransaction(h, (char *)"TST1", (char *)"", (char *)"", 0, 0,
                                                           buffer(data, ""), buffer(details, ""), &task);
        });
        EXPECT_EQ(raised,
                  unsigned32(rpc_s_connect_rejected)); // the runtime's word for "nobody listens there"
        EXPECT_EQ(after, type);
        EXPECT_EQ(task, 12345u);
        EXPECT_EQ(int(result), 99);
    }
    // And after a normal return.
    ServerChild server(Serves::ComRL);
    rpc_binding_handle_t good = nullptr;
    unsigned32 st;
    rpc_binding_from_string_binding((unsigned_char_p_t)server.binding().c_str(), &good, &st);
    const auto [raised, after] =
        guarded(PTHREAD_CANCEL_ASYNCHRONOUS, [&] { ComRL_v1_1_c_epv.ComRL_KillTasks(good, 1); });
    EXPECT_EQ(raised, 0u);
    EXPECT_EQ(after, PTHREAD_CANCEL_ASYNCHRONOUS);
    rpc_binding_free(&good, &st);
}

TEST_F(ComRLStubs, ReplyOverItsBoundIsRefusedAndNothingIsWritten) {
    ServerChild server(Serves::LooseComRL);
    rpc_binding_handle_t h = bind(server.binding());
    struct Guarded {
        ComRL_Buffer32K_t reply;
        char guard[8192];
    };
    auto space = std::make_unique<Guarded>();
    std::memset(space.get(), 'g', sizeof *space);
    space->reply.length = 3;
    ComRL_Buffer1K_t reply2{};
    std::string data, details;
    uint32_t task = 555;
    uint8_t notWaited = 9;
    char next[5] = "nnnn", abend[5] = "aaaa", option = 'o';
    const auto [raised, after] = guarded(PTHREAD_CANCEL_DEFERRED, [&] {
        ComRL_v1_1_c_epv.ComRL_RunTransaction(h, (char *)"TST1", (char *)"", (char *)"", 0, buffer(data, ""),
                                              buffer(details, ""), &task, &notWaited, next, &option, abend,
                                              &space->reply, &reply2);
    });
    EXPECT_NE(raised, 0u);
    EXPECT_EQ(space->reply.length, 3u);
    EXPECT_EQ(std::string(space->reply.data, 16), std::string(16, 'g'));
    EXPECT_EQ(std::string(space->guard, sizeof space->guard), std::string(sizeof space->guard, 'g'));
    EXPECT_EQ(task, 555u);
    EXPECT_EQ(notWaited, 9);
    EXPECT_STREQ(next, "nnnn");
}

// A ts buffer with room for size bytes, holding text.
struct TsBuffer {
    explicit TsBuffer(uint32_t size, const char *text = "") : bytes(8 + size, 'g') {
        get()->size = size;
        get()->length = uint32_t(std::strlen(text));
        std::memcpy(get()->data, text, get()->length);
    }
    ts_Buffer_t *get() { return reinterpret_cast<ts_Buffer_t *>(bytes.data()); }
    std::string text() { return std::string(get()->data, get()->length); }
    std::string bytes;
};

TEST_F(ComRLStubs, TsScheduleIsAFaultAtTheListenerAndAnEchoElsewhere) {
    ts_Pair_t pair = {2, 3};
    {
        ServerChild listener(Serves::TsWithoutManagers);
        rpc_binding_handle_t h = bind(listener.binding());
        TsBuffer in(16, "data"), reply(16, "keep"), reply2(4);
        uint32_t task = 4242, result = 99;
        const auto [raised, after] = guarded(PTHREAD_CANCEL_DEFERRED, [&] {
            result = tsRPC_ScheduleTransaction(h, (char *)"TST1", (char *)"", (char *)"", 1, pair, in.get(),
                                               &task, reply.get(), reply2.get());
        });
        EXPECT_EQ(raised, unsigned32(rpc_s_unknown_mgr_type));
        EXPECT_EQ(task, 4242u);
        EXPECT_EQ(result, 99u);
        EXPECT_EQ(reply.text(), "keep");
        unsigned32 st;
        rpc_binding_free(&handle_, &st);
    }
    ServerChild echo(Serves::TsEcho);
    rpc_binding_handle_t h = bind(echo.binding());
    TsBuffer in(16, "request"), reply(32, "old"), reply2(8, "x"), empty(0);
    uint32_t task = 0;
    EXPECT_EQ(tsRPC_ScheduleTransaction(h, (char *)"A", (char *)"", (char *)"", 1, pair, in.get(), &task,
                                        reply.get(), reply2.get()),
              77u);
    EXPECT_EQ(task, 321u);
    EXPECT_EQ(reply.text(), "request");
    EXPECT_EQ(reply.get()->size, 32u);
    EXPECT_EQ(reply2.get()->length, 0u);
    // A reply may fill the room the caller gave, and an empty buffer travels as size 0.
    EXPECT_EQ(tsRPC_ScheduleTransaction(h, (char *)"overfill", (char *)"", (char *)"", 0, pair, empty.get(),
                                        &task, reply.get(), reply2.get()),
              77u);
    EXPECT_EQ(reply.get()->length, 0u);
    EXPECT_EQ(reply2.get()->length, 8u);
}

TEST_F(ComRLStubs, TsListsArraysAndStrings) {
    ServerChild echo(Serves::TsEcho);
    rpc_binding_handle_t h = bind(echo.binding());
    ts_RecordA_t key{};
    std::strcpy(key.name, "none");
    ts_ListA_t *listA = reinterpret_cast<ts_ListA_t *>(&key); // overwritten with null
    EXPECT_EQ(ts_op04_cstub(h, key, &listA), 1u);
    EXPECT_EQ(listA, nullptr);
    std::strcpy(key.name, "three");
    key.value = 3;
    EXPECT_EQ(ts_op04_cstub(h, key, &listA), 0u);
    ASSERT_NE(listA, nullptr);
    ASSERT_EQ(listA->count, 3);
    EXPECT_STREQ(listA->entries[2].name, "entry2");
    EXPECT_EQ(listA->entries[2].value, 14u);
    rpc_sm_client_free(listA);
    ts_ListC_t *listC = nullptr;
    EXPECT_EQ(ts_op14_cstub(h, (char *)"k", &listC), 0u);
    ASSERT_NE(listC, nullptr);
    EXPECT_EQ(listC->count, 0);
    rpc_sm_client_free(listC);

    int32_t value = 0;
    EXPECT_EQ(ts_op10_cstub(h, (char *)"s", ts_Pair_t{1, 2}, ts_Triple_t{{3, 4}, 5}, &value), 10u);
    EXPECT_EQ(value, 11);

    ts_ListG_t *listG = nullptr;
    EXPECT_EQ(ts_op34_cstub(h, 0, nullptr, &listG), 34u); // an empty array
    ASSERT_NE(listG, nullptr);
    EXPECT_EQ(listG->count, 0);
    rpc_sm_client_free(listG);
    uint32_t values[] = {9, 8};
    EXPECT_EQ(ts_op34_cstub(h, 2, values, &listG), 34u);
    ASSERT_NE(listG, nullptr);
    ASSERT_EQ(listG->count, 2);
    EXPECT_EQ(listG->entries[1].a, 8u);
    EXPECT_STREQ(listG->entries[1].names[4], "g8");
    rpc_sm_client_free(listG);

    ts_ULongPair_t pairs[3] = {{1, 0}, {2, 0}, {3, 0}};
    EXPECT_EQ(ts_op35_cstub(h, ts_Triple_t{{0, 0}, 0}, 3, pairs), 35u);
    EXPECT_EQ(pairs[2].second, 6u);

    char text[64] = "mine";
    EXPECT_EQ(ts_op37_cstub(h, text), 37u);
    EXPECT_STREQ(text, "replaced mine");

    // An operation without a manager is a fault; the caller's list pointer keeps its value.
    const auto [raised, after] =
        guarded(PTHREAD_CANCEL_DEFERRED, [&] { ts_op08_cstub(h, (char *)"x", (ts_ListB_t **)&listA); });
    EXPECT_EQ(raised, unsigned32(rpc_s_unknown_mgr_type));
}

} // namespace comrl_cstubs_test
