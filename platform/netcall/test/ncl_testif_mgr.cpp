// Managers of the test interface "tst": each counts its call, and reports what it received so that the tests
// can compare it byte for byte.
#include "platform/netcall/test/ncl_testif.h"

#include "platform/dce/dce.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace {

std::atomic<unsigned32> calls{0};
std::atomic<unsigned32> running{0};

unsigned32 echo(rpc_binding_handle_t, char *text, tst_Buffer_t *in, unsigned32 *textLength,
                tst_Data32K_t *out) {
    calls.fetch_add(1);
    *textLength = unsigned32(std::strlen(text));
    out->length = in->length;
    std::memcpy(out->data, in->data, in->length);
    return in->length;
}

void count(rpc_binding_handle_t, unsigned32 *n) {
    *n = calls.load();
}

// A cancellation point: a cancel of the call ends the sleep with pthread_cancel_e.
unsigned32 sleepFor(rpc_binding_handle_t, unsigned32 millis) {
    calls.fetch_add(1);
    const unsigned32 seen = running.fetch_add(1) + 1;
    struct Leave {
        ~Leave() { running.fetch_sub(1); }
    } leave;
    const timespec interval{time_t(millis / 1000), long(millis % 1000) * 1000000L};
    _pthread_delay_np(&interval);
    return seen;
}

unsigned32 run(rpc_binding_handle_t, tst_Data1K_t *small, tst_Data32K_t *big) {
    calls.fetch_add(1);
    return big->length + small->length;
}

void caller(rpc_binding_handle_t h, unsigned32 *uid, unsigned32 *pid, unsigned32 *authenticated,
            char *principal, unsigned32 *status) {
    calls.fetch_add(1);
    ncl_caller_t who{};
    unsigned_char_p_t name = nullptr;
    rpc_binding_inq_auth_caller(h, &name, &who, status);
    *uid = who.uid;
    *pid = unsigned32(who.pid);
    *authenticated = who.authenticated;
    if (name != nullptr) std::snprintf(principal, 64, "%s", reinterpret_cast<char *>(name));
    rpc_string_free(&name, nullptr);
}

unsigned32 raise(rpc_binding_handle_t, unsigned32 how) {
    calls.fetch_add(1);
    static EXCEPTION own;
    switch (how) {
    case 0:
        exc_raise(&exc_illaddr_e);
    case 1:
        exc_init_status(&own, tst_raised_status);
        exc_raise(&own);
    default:
        pthread_exit(nullptr);
    }
}

unsigned32 converse(rpc_binding_handle_t, tst_Counted_t *request, tst_Counted_t *reply) {
    calls.fetch_add(1);
    reply->length = request->length;
    reply->data = nullptr;
    if (request->length == 0) return 0;
    unsigned32 st;
    reply->data = static_cast<unsigned8 *>(rpc_sm_allocate(request->length, &st));
    if (reply->data == nullptr) return st;
    std::reverse_copy(request->data, request->data + request->length, reply->data);
    return request->length;
}

void query(rpc_binding_handle_t, int kind, tst_Reply_t *reply, unsigned32 *error) {
    calls.fetch_add(1);
    *error = 0;
    if (kind == tst_state) {
        reply->result = 0;
        reply->state = 3;
    } else if (kind == tst_locale) {
        reply->result = 0;
        std::strcpy(reply->locale, "C.UTF-8");
    } else {
        reply->result = -1;
        std::strcpy(reply->message, "Server Got Unkown request");
    }
}

unsigned32 invoke(rpc_binding_handle_t, char *, unsigned32 length, char *data) {
    calls.fetch_add(1);
    unsigned32 sum = 0;
    for (unsigned32 i = 0; i < length; ++i)
        sum += static_cast<unsigned char>(data[i]);
    return sum;
}

void stamp(rpc_binding_handle_t h, unsigned32 *connection, unsigned32 *status) {
    ncl_caller_stamp_t s{};
    ncl_binding_inq_caller_stamp(h, &s, status);
    *connection = unsigned32(s.connection);
}

void connections(rpc_binding_handle_t, unsigned32 *accepted) {
    ncl_server_stats_t stats{};
    ncl_mgmt_inq_server_stats(&stats, nullptr);
    *accepted = stats.connections;
}

unsigned32 sized(rpc_binding_handle_t, tst_Sized_t *buf) {
    calls.fetch_add(1);
    for (unsigned32 i = 0, j = buf->length; i + 1 < j; ++i, --j)
        std::swap(buf->data[i], buf->data[j - 1]);
    return buf->size;
}

unsigned32 list(rpc_binding_handle_t, unsigned32 count, tst_List_t **out) {
    calls.fetch_add(1);
    // 7777 (and any count beyond what a test asks for) gives no list.
    if (count == 7777 || count > 1000) return count;
    unsigned32 st;
    auto *l = static_cast<tst_List_t *>(
        rpc_sm_allocate(offsetof(tst_List_t, entries) + sizeof(tst_Entry_t) * (count > 0 ? count : 1), &st));
    if (l == nullptr) return 0;
    l->count = count;
    for (unsigned32 k = 0; k < count; ++k) {
        l->entries[k].value = k;
        std::snprintf(l->entries[k].name, sizeof l->entries[k].name, "e%u", k);
    }
    *out = l;
    return count;
}

unsigned32 array(rpc_binding_handle_t, unsigned32 count, unsigned32 *values) {
    calls.fetch_add(1);
    unsigned32 sum = 0;
    for (unsigned32 k = 0; k < count; ++k) {
        sum += values[k];
        values[k] *= 2;
    }
    return sum;
}

unsigned32 dirty(rpc_binding_handle_t, unsigned32 fill, unsigned32 answer, tst_Data32K_t *data) {
    calls.fetch_add(1);
    constexpr size_t kBlock = 4096;
    unsigned32 st;
    auto *block = static_cast<unsigned char *>(rpc_sm_allocate(kBlock, &st));
    if (block == nullptr) return ~0u;
    const auto set = [](unsigned char c) { return c != 0; };
    const auto *past = reinterpret_cast<const unsigned char *>(data->data);
    const auto seen = std::count_if(past + std::min<size_t>(data->length, sizeof data->data),
                                    past + sizeof data->data, set) +
                      std::count_if(block, block + kBlock, set);
    std::memset(data->data, 0xA5, std::min<size_t>(fill, sizeof data->data));
    std::memset(block, 0xA5, kBlock);
    if (answer == tst_dirty_raise) {
        static EXCEPTION own;
        exc_init_status(&own, tst_raised_status);
        exc_raise(&own);
    }
    data->length = answer;
    return unsigned32(seen);
}

struct Epv {
    decltype(&echo) op0 = echo;
    decltype(&count) op1 = count;
    decltype(&sleepFor) op2 = sleepFor;
    decltype(&run) op3 = run;
    decltype(&caller) op4 = caller;
    decltype(&raise) op5 = raise;
    decltype(&converse) op6 = converse;
    decltype(&query) op7 = query;
    decltype(&invoke) op8 = invoke;
    decltype(&connections) op9 = connections;
    decltype(&sized) op10 = sized;
    decltype(&list) op11 = list;
    decltype(&array) op12 = array;
    decltype(&dirty) op13 = dirty;
    decltype(&stamp) op14 = stamp;
} epv;

} // namespace

void *tst_manager_epv = &epv;
