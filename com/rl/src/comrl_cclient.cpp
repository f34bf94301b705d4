// What a C client of the listener needs beside the stubs: a binding to a region's listener over a chosen
// protocol sequence, found in this host's endpoint map among the elements whose server listens, and a guard
// that turns the runtime's exceptions into statuses. Exported by libcommon.
#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_rpc.h"

#include "platform/dce/dce.h"
#include "sup/pr/suppr_rpcbind.h"

#include <cstdio>
#include <cstring>

namespace {

// Whether annotation's first word is name.
bool firstWordIs(const char *annotation, const char *name) {
    const size_t n = std::strlen(name);
    // The character after the match must end the word: a name ending in "/ts" does not match an
    // annotation that goes on with "/ts2".
    return std::strncmp(annotation, name, n) == 0 && (annotation[n] == 0 || annotation[n] == ' ');
}

// Compares within the string form of the binding, which may start with an object UUID. A binding
// that cannot be turned into text counts as not matching.
bool hasProtseq(rpc_binding_handle_t binding, const char *protseq) {
    unsigned_char_p_t text = nullptr;
    unsigned32 st = 0;
    rpc_binding_to_string_binding(binding, &text, &st);
    if (st != rpc_s_ok) return false;
    // "[uuid@]protseq:..."
    const char *at = std::strchr(reinterpret_cast<char *>(text), '@');
    const char *start = at != nullptr ? at + 1 : reinterpret_cast<char *>(text);
    const size_t n = std::strlen(protseq);
    // The colon makes the match whole: "ncacn_ip" does not pass for "ncacn_ip_tcp:".
    const bool same = std::strncmp(start, protseq, n) == 0 && start[n] == ':';
    rpc_string_free(&text, &st);
    return same;
}

// Whether the element's server answers; a killed run's elements stay in the map until its next start.
bool listens(rpc_binding_handle_t binding, unsigned32 *status) {
    unsigned32 ignored = 0;
    // A short timeout for the probe only; the default is put back below because BindListener hands
    // this same handle to its caller.
    rpc_mgmt_set_com_timeout(binding, 2, &ignored);
    const bool yes = rpc_mgmt_is_server_listening(binding, status) != 0;
    rpc_mgmt_set_com_timeout(binding, rpc_c_binding_default_timeout, &ignored);
    return yes;
}

} // namespace

// On rpc_s_ok the caller owns the binding and gives it back with ComRL_FreeBinding. Otherwise the
// binding is null and the status is that of the last failed probe or, when no element got as far
// as a probe, that of the enumeration.
KOVA_EXPORT uint32_t ComRL_BindListener(const char *region, const char *protseq,
                                        rpc_binding_handle_t *binding) {
    *binding = nullptr;
    char name[300];
    std::snprintf(name, sizeof name, "/.:/kova/%s/ts", region);
    rpc_ep_inq_handle_t context = nullptr;
    // Asks by interface alone, so the elements of other regions on this host come too; the
    // annotation tells them apart.
    SupPR_BeginEndpointEnumeration(nullptr, ComRL_v1_1_c_ifspec, nullptr, rpc_c_ep_match_by_if,
                                   rpc_c_vers_compatible, &context);
    if (context == nullptr) return rpc_s_no_more_elements;
    // Two statuses, so that the enumeration's end does not overwrite the reason why a listener did
    // not answer.
    unsigned32 st = rpc_s_ok, probe = rpc_s_ok;
    while (*binding == nullptr) {
        rpc_binding_handle_t element = nullptr;
        unsigned_char_p_t annotation = nullptr;
        rpc_mgmt_ep_elt_inq_next(context, nullptr, &element, nullptr, &annotation, &st);
        if (st != rpc_s_ok) break;
        unsigned32 ignored = 0;
        // The two text checks come first, so only elements of the right region and protocol cost a
        // remote call. The first that listens is kept and ends the loop; every other handle is
        // freed at once.
        if (annotation != nullptr && firstWordIs(reinterpret_cast<char *>(annotation), name) &&
            hasProtseq(element, protseq) && listens(element, &probe))
            *binding = element;
        else
            rpc_binding_free(&element, &ignored);
        if (annotation != nullptr) rpc_string_free(&annotation, &ignored);
    }
    unsigned32 ignored = 0;
    rpc_mgmt_ep_elt_inq_done(&context, &ignored);
    // None listening: why the last one failed, rather than the end of the list.
    if (*binding == nullptr && probe != rpc_s_ok) st = probe;
    return *binding != nullptr ? uint32_t(rpc_s_ok) : uint32_t(st);
}

// A null binding is accepted, so it may follow a failed ComRL_BindListener.
KOVA_EXPORT void ComRL_FreeBinding(rpc_binding_handle_t *binding) {
    unsigned32 st = 0;
    if (*binding != nullptr) rpc_binding_free(binding, &st);
}

// Returns 0 when call ran to its end, else the exception's status, or 1 for an exception whose
// value is 0, so that it is not taken for success. Whatever call had acquired before the exception
// is not released here.
KOVA_EXPORT uint32_t ComRL_Guard(void (*call)(void *), void *arg) {
    volatile uint32_t status = 0;
    TRY {
        call(arg);
    }
    CATCH_ALL {
        status = THIS_CATCH->value != 0 ? THIS_CATCH->value : 1u;
    }
    ENDTRY
    return status;
}

namespace {

void kovacpStub(rpc_binding_handle_t binding, comrl_kovacp_Request_t request, comrl_kovacp_Reply_t *reply,
                uint32_t *status) {
    // The call fills locals, and the caller's reply and status are set only after it returned: an
    // exception leaves them as they were.
    comrl_kovacp_Reply_t copy{};
    uint32_t st = 0;
    comrl_kovacp_Reply_t *replyOut = &copy;
    uint32_t *statusOut = &st;
    // ncl_call takes the address of each argument; for an out parameter that is the address of a
    // pointer to the result.
    void *args[] = {&request, &replyOut, &statusOut};
    ncl_call(binding, comrl_kovacp_v1_0_c_ifspec, 0, args, nullptr);
    *reply = copy;
    *status = st;
}

uint32_t tpnStub(rpc_binding_handle_t binding, char *tpn, uint32_t length, uint8_t *data) {
    uint32_t result = 3;
    // The parameters' own addresses, as in kovacpStub; the operation's result comes back through
    // the last argument of ncl_call. An exception passes through to the caller.
    void *args[] = {&tpn, &length, &data};
    ncl_call(binding, wexaSched_v1_0_c_ifspec, 0, args, &result);
    return result;
}

} // namespace

// Raises on failure, with reply untouched. After a return, reply->data may be null; otherwise the
// caller frees it with rpc_sm_client_free.
KOVA_EXPORT uint32_t kovaRpcC_Converse(rpc_binding_handle_t binding, kovaRpcC_Buffer_t *request,
                                       kovaRpcC_Buffer_t *reply) {
    uint32_t result = 7;
    kovaRpcC_Buffer_t answer{0, nullptr};
    kovaRpcC_Buffer_t *answerOut = &answer;
    void *args[] = {&request, &answerOut};
    ncl_call(binding, kovaRpcC_v1_0_c_ifspec, 0, args, &result);
    *reply = answer;
    return result;
}

// The stubs are local to this file; clients reach them through these entry point vectors, one
// operation each.
const comrl_kovacp_v1_0_epv_t comrl_kovacp_v1_0_c_epv = {kovacpStub};
const wexaSched_v1_0_epv_t wexaSched_v1_0_c_epv = {tpnStub};

// The buffer out has at least 128 bytes and is an empty string on every failure.
KOVA_EXPORT uint32_t ComRL_ServerBinding(const char *protseq, char *out) {
    out[0] = '\0';
    unsigned32 st = 0;
    rpc_binding_vector_p_t v = nullptr;
    rpc_server_inq_bindings(&v, &st);
    if (st != rpc_s_ok) return st;
    const size_t prefix = std::strlen(protseq);
    for (unsigned32 i = 0; i < v->count && out[0] == '\0'; ++i) {
        unsigned_char_p_t text = nullptr;
        rpc_binding_to_string_binding(v->binding_h[i], &text, &st);
        if (st != rpc_s_ok || text == nullptr) continue;
        const char *t = reinterpret_cast<const char *>(text);
        // A binding of 128 characters or more is passed over, not cut, since a cut one could not
        // be used. A filled out also ends the loop.
        if (std::strncmp(t, protseq, prefix) == 0 && std::strlen(t) < 128) std::snprintf(out, 128, "%s", t);
        rpc_string_free(&text, &st);
    }
    rpc_binding_vector_free(&v, &st);
    return out[0] != '\0' ? uint32_t(rpc_s_ok) : uint32_t(rpc_s_no_bindings);
}

// Gives the operation's result, or -1 when the call raised; the result is 64 bits wide so that -1
// differs from every 32-bit result.
KOVA_EXPORT int64_t ComRL_ConverseCall(rpc_binding_handle_t binding, const uint8_t *message, uint32_t length,
                                       uint32_t maxAnswer, std::vector<uint8_t> *answer) {
    // ComRL_Guard takes a plain function and one pointer, so the lambda captures nothing and finds
    // its arguments here.
    struct Call {
        rpc_binding_handle_t binding;
        const uint8_t *message;
        uint32_t length, maxAnswer;
        std::vector<uint8_t> *answer;
        int64_t result = -1;
    } call{binding, message, length, maxAnswer, answer};
    answer->clear();
    const uint32_t raised = ComRL_Guard(
        [](void *p) {
            auto *c = static_cast<Call *>(p);
            kovaRpcC_Buffer_t request{c->length, const_cast<uint8_t *>(c->message)}, reply{0, nullptr};
            c->result = kovaRpcC_Converse(c->binding, &request, &reply);
            // An answer longer than maxAnswer is dropped whole: the result still counts, but
            // answer stays empty.
            if (reply.data != nullptr && reply.length <= c->maxAnswer)
                c->answer->assign(reply.data, reply.data + reply.length);
            if (reply.data != nullptr) rpc_sm_client_free(reply.data);
        },
        &call);
    return raised != 0 ? -1 : call.result;
}
