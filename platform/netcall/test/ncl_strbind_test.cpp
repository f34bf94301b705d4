// String bindings and binding handles: round trips, escapes, and the status each bad form gets.
#include "ncl_test.h"

#include <cstring>
#include <string>

using ncltest::uc;

namespace {

std::string str(unsigned_char_p_t s) {
    return s != nullptr ? reinterpret_cast<const char *>(s) : "(null)";
}

struct Parts {
    std::string object, protseq, netaddr, endpoint, options;
};

Parts parse(const char *text, unsigned32 *status) {
    unsigned_char_p_t o, p, n, e, opt;
    rpc_string_binding_parse(uc(text), &o, &p, &n, &e, &opt, status);
    Parts parts{str(o), str(p), str(n), str(e), str(opt)};
    unsigned32 st;
    for (auto *s : {&o, &p, &n, &e, &opt})
        rpc_string_free(s, &st);
    return parts;
}

std::string compose(const char *object, const char *protseq, const char *netaddr, const char *endpoint,
                    const char *options) {
    unsigned_char_p_t out = nullptr;
    unsigned32 st;
    rpc_string_binding_compose(uc(object), uc(protseq), uc(netaddr), uc(endpoint), uc(options), &out, &st);
    EXPECT_EQ(st, rpc_s_ok);
    std::string text = str(out);
    rpc_string_free(&out, &st);
    return text;
}

// Through a handle and back.
std::string throughHandle(const char *text, unsigned32 *status) {
    rpc_binding_handle_t b = nullptr;
    rpc_binding_from_string_binding(uc(text), &b, status);
    if (*status != rpc_s_ok) {
        EXPECT_EQ(b, nullptr);
        return "";
    }
    unsigned_char_p_t out = nullptr;
    unsigned32 st;
    rpc_binding_to_string_binding(b, &out, &st);
    EXPECT_EQ(st, rpc_s_ok);
    std::string back = str(out);
    rpc_string_free(&out, &st);
    rpc_binding_free(&b, &st);
    return back;
}

TEST(StringBinding, ComposeParseAndHandleRoundTrips) {
    struct Case {
        const char *object, *protseq, *netaddr, *endpoint, *options, *text;
    } cases[] = {
        {"", "ncacn_ip_tcp", "127.0.0.2", "4711", "", "ncacn_ip_tcp:127.0.0.2[4711]"},
        {"00939856-b996-1cb2-a1d2-10005a4fa441", "ncacn_kova_ipc", "", "kova_REGION1", "",
         "00939856-b996-1cb2-a1d2-10005a4fa441@ncacn_kova_ipc:[kova_REGION1]"},
        {"", "ncacn_ip_tcp", "hostA", "", "", "ncacn_ip_tcp:hostA"},
        {"", "ncadg_ip_udp", "hostA", "135", "timeout=3", "ncadg_ip_udp:hostA[135,timeout=3]"},
        {"", "ncacn_ip_tcp", "", "", "", "ncacn_ip_tcp:"},
        {"", "ncacn_kova_ipc", "", "/tmp/some.sock", "", "ncacn_kova_ipc:[/tmp/some.sock]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(compose(c.object, c.protseq, c.netaddr, c.endpoint, c.options), c.text);
        unsigned32 st;
        const Parts p = parse(c.text, &st);
        ASSERT_EQ(st, rpc_s_ok) << c.text;
        EXPECT_EQ(p.object, c.object);
        EXPECT_EQ(p.protseq, c.protseq);
        EXPECT_EQ(p.netaddr, c.netaddr);
        EXPECT_EQ(p.endpoint, c.endpoint);
        EXPECT_EQ(p.options, c.options);
        EXPECT_EQ(throughHandle(c.text, &st), c.text);
        EXPECT_EQ(st, rpc_s_ok);
    }
}

TEST(StringBinding, SpecialCharactersSurviveComposeAndParse) {
    const std::string text = compose("", "ncacn_ip_tcp", "odd@host:name", "", "");
    EXPECT_EQ(text, "ncacn_ip_tcp:odd\\@host\\:name");
    unsigned32 st;
    EXPECT_EQ(parse(text.c_str(), &st).netaddr, "odd@host:name");
    EXPECT_EQ(st, rpc_s_ok);
    const std::string ipc = compose("", "ncacn_kova_ipc", "", "a],b=c", "");
    EXPECT_EQ(parse(ipc.c_str(), &st).endpoint, "a],b=c");
    EXPECT_EQ(st, rpc_s_ok);
}

TEST(StringBinding, EndpointOptionAndUpperCaseUuidReadCanonically) {
    unsigned32 st;
    EXPECT_EQ(parse("ncacn_ip_tcp:h[endpoint=4711]", &st).endpoint, "4711");
    EXPECT_EQ(throughHandle("ncacn_ip_tcp:h[endpoint=4711]", &st), "ncacn_ip_tcp:h[4711]");
    EXPECT_EQ(throughHandle("450BC92A-AFC8-0000-02C0-36E210000000@ncacn_ip_tcp:h", &st),
              "450bc92a-afc8-0000-02c0-36e210000000@ncacn_ip_tcp:h");
    // Only the parts asked for are returned.
    unsigned_char_p_t endpoint = nullptr;
    rpc_string_binding_parse(uc("ncacn_kova_ipc:[ep1]"), nullptr, nullptr, nullptr, &endpoint, nullptr, &st);
    EXPECT_EQ(st, rpc_s_ok);
    EXPECT_EQ(str(endpoint), "ep1");
    rpc_string_free(&endpoint, &st);
    EXPECT_EQ(endpoint, nullptr);
}

TEST(StringBinding, BadFormsGetTheirOwnStatus) {
    const std::string tooLong = "ncacn_ip_tcp:" + std::string(NCL_STRING_BINDING_MAX, 'h');
    struct Case {
        const char *text;
        unsigned32 status;
    } cases[] = {
        {nullptr, rpc_s_invalid_string_binding},
        {"", rpc_s_invalid_string_binding},
        {"ncacn_ip_tcp", rpc_s_invalid_string_binding},
        {":host", rpc_s_invalid_string_binding},
        {"ncacn_ip_tcp:h[4711", rpc_s_invalid_string_binding},
        {"ncacn_ip_tcp:h[4711]x", rpc_s_invalid_string_binding},
        {"ncacn_ip_tcp:h]", rpc_s_invalid_string_binding},
        {"ncacn_ip_tcp:h[4711,junk]", rpc_s_invalid_string_binding},
        {"ncacn_ip_tcp:h\\", rpc_s_invalid_string_binding},
        {"a@b@ncacn_ip_tcp:h", rpc_s_invalid_string_binding},
        {"not-a-uuid@ncacn_ip_tcp:h", rpc_s_invalid_object_uuid},
        {"NCACN IP:h", rpc_s_invalid_rpc_protseq},
        {"ncacn_nb_nb:h", rpc_s_protseq_not_supported},
        {"ncacn_ip_tcp:h[port]", rpc_s_invalid_endpoint_format},
        {"ncacn_ip_tcp:h[70000]", rpc_s_invalid_endpoint_format},
        {"ncacn_ip_tcp:h[0]", rpc_s_invalid_endpoint_format},
        {"ncacn_kova_ipc:[../escape]", rpc_s_invalid_endpoint_format},
        {"ncacn_kova_ipc:[sub/name]", rpc_s_invalid_endpoint_format},
        {tooLong.c_str(), rpc_s_string_too_long},
    };
    for (const Case &c : cases) {
        unsigned32 st = 0;
        throughHandle(c.text, &st);
        EXPECT_EQ(st, c.status) << (c.text != nullptr ? c.text : "(null)");
    }
}

TEST(BindingHandle, CopyOutlivesTheOriginalAndFreedHandlesAreRefused) {
    unsigned32 st;
    rpc_binding_handle_t b = nullptr, copy = nullptr;
    rpc_binding_from_string_binding(uc("ncacn_ip_tcp:127.0.0.2[4711]"), &b, &st);
    ASSERT_EQ(st, rpc_s_ok);
    rpc_binding_copy(b, &copy, &st);
    ASSERT_EQ(st, rpc_s_ok);
    rpc_binding_free(&b, &st);
    EXPECT_EQ(st, rpc_s_ok);
    EXPECT_EQ(b, nullptr);
    rpc_binding_free(&b, &st);
    EXPECT_EQ(st, rpc_s_invalid_binding);
    unsigned_char_p_t text = nullptr;
    rpc_binding_to_string_binding(copy, &text, &st);
    EXPECT_EQ(str(text), "ncacn_ip_tcp:127.0.0.2[4711]");
    rpc_string_free(&text, &st);

    rpc_mgmt_set_com_timeout(copy, rpc_c_binding_infinite_timeout, &st);
    EXPECT_EQ(st, rpc_s_ok);
    rpc_mgmt_set_com_timeout(copy, 11, &st);
    EXPECT_EQ(st, rpc_s_invalid_timeout);
    rpc_mgmt_set_com_timeout(nullptr, 2, &st);
    EXPECT_EQ(st, rpc_s_invalid_binding);

    auto *vec = static_cast<rpc_binding_vector_t *>(malloc(sizeof(rpc_binding_vector_t) + sizeof(void *)));
    vec->count = 2;
    vec->binding_h[0] = copy;
    rpc_binding_from_string_binding(uc("ncacn_kova_ipc:[x]"), &vec->binding_h[1], &st);
    rpc_binding_vector_free(&vec, &st);
    EXPECT_EQ(st, rpc_s_ok);
    EXPECT_EQ(vec, nullptr);
}

TEST(InterfaceId, ComesFromTheInterfaceRecord) {
    const rpc_if_rep_t rep = ncltest::interfaceRecord("450bc92a-afc8-0000-02c0-36e210000000", 1, 3);
    rpc_if_id_t id{};
    unsigned32 st;
    rpc_if_inq_id(&rep, &id, &st);
    EXPECT_EQ(st, rpc_s_ok);
    EXPECT_EQ(id.uuid.time_low, 0x450bc92au);
    EXPECT_EQ(id.vers_major, 1);
    EXPECT_EQ(id.vers_minor, 3);
    rpc_if_inq_id(nullptr, &id, &st);
    EXPECT_EQ(st, rpc_s_invalid_arg);
}

TEST(StatusText, KnownStatusesHaveTextsUnknownOnesNone) {
    unsigned char text[dce_c_error_string_len];
    int st = 1;
    rpc_error_inq_text(rpc_s_no_more_elements, text, &st);
    EXPECT_EQ(st, 0);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "no more elements");
    rpc_error_inq_text(rpc_s_no_bindings, text, &st);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "no bindings");
    rpc_error_inq_text(0x12345678, text, &st);
    EXPECT_EQ(st, -1);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "");
}

} // namespace
