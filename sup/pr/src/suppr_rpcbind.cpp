// Endpoint-map walks that find a region's RPC server by the annotation its listener registered
// ("<first word> <description>", the first word naming the region). Every runtime failure while probing an
// element drops that element only; a host whose map cannot be read adds nothing.
#include "sup/pr/suppr_rpcbind.h"

#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// The runtime takes this as a relative value on its own timeout scale, not as seconds. It applies
// to the calls that read a host's endpoint map, not to the probe of a server found there.
constexpr unsigned32 kMapTimeout = 2;

// The buffer is zeroed and one byte longer than the length passed, so the name ends in a zero even
// when the system cuts it.
std::string localHostName() {
    char name[257] = {};
    gethostname(name, 256);
    return name;
}

// The first word of an annotation (up to its first blank) and the rest after that blank.
std::string_view firstWord(std::string_view annotation) {
    // Without a blank, find gives npos and the whole annotation is the word. The view points into
    // the caller's text and must not outlive it.
    return annotation.substr(0, annotation.find(' '));
}

// The region a first word names: cut at its last '/', then what follows the new last '/'; a word with one
// '/' gives what stands before it, a word without '/' is the name.
std::string_view regionOf(std::string_view word) {
    // For example "/x/REG1/srv" is cut to "/x/REG1" and gives "REG1"; "REG1/srv" gives "REG1".
    const size_t last = word.rfind('/');
    if (last == std::string_view::npos) return word;
    const std::string_view cut = word.substr(0, last);
    const size_t previous = cut.rfind('/');
    return previous == std::string_view::npos ? cut : cut.substr(previous + 1);
}

// A wanted text that starts with '/' must equal the whole first word; otherwise it is compared
// with the region alone, so "REG1" matches "/x/REG1/srv". wanted must not be empty, because
// front() reads its first character; SupPR_BindingFromAnnotation refuses an empty one beforehand.
bool annotationNames(std::string_view wanted, std::string_view annotation) {
    const std::string_view word = firstWord(annotation);
    return wanted.front() == '/' ? word == wanted : regionOf(word) == wanted;
}

const char *text(unsigned_char_p_t s) {
    return s != nullptr ? reinterpret_cast<const char *>(s) : "";
}

// Whether the element's server fits its host and listens: "ncacn_kova_ipc" only on this host, the other
// protocol sequences only elsewhere.
bool usable(rpc_binding_handle_t binding, bool localHost, const unsigned32 *timeout) {
    unsigned32 status;
    if (timeout != nullptr) rpc_mgmt_set_com_timeout(binding, *timeout, &status);
    unsigned_char_p_t stringBinding = nullptr, protseq = nullptr;
    bool found = false;
    rpc_binding_to_string_binding(binding, &stringBinding, &status);
    if (status == rpc_s_ok)
        rpc_string_binding_parse(stringBinding, nullptr, &protseq, nullptr, nullptr, nullptr, &status);
    if (status == rpc_s_ok) {
        const bool ipc = std::strcmp(text(protseq), "ncacn_kova_ipc") == 0;
        // The listening call goes out only when protocol and host fit, so an unfit element costs
        // no wait.
        if (ipc == localHost) found = rpc_mgmt_is_server_listening(binding, &status) == 1;
    }
    // Both frees overwrite status, so the answer has to be settled in found before them.
    rpc_string_free(&stringBinding, &status);
    rpc_string_free(&protseq, &status);
    // A usable binding goes on to the caller, who gets it with the default timeout and not with
    // the probe's.
    if (timeout != nullptr) rpc_mgmt_set_com_timeout(binding, rpc_c_binding_default_timeout, &status);
    return found;
}

} // namespace

// Builds the search list with the local host always at index 0, followed by the given names in
// their order. Only a null hosts falls back to the environment; an empty string means the local
// host alone. Names equal to the local one are skipped, other repeats stay. With local host "a",
// "b  a c" gives "a b c" and a Count of 3. The result is null when storage runs out.
KOVA_EXPORT SupPR_HostList *SupPR_GetHostList(const char *hosts) {
    if (hosts == nullptr) hosts = std::getenv("KOVA_HOSTS");
    const std::string local = localHostName();
    std::string joined = local;
    std::string_view rest = hosts != nullptr ? hosts : "";
    while (!rest.empty()) {
        const size_t blank = rest.find(' ');
        const std::string_view word = rest.substr(0, blank);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        if (word.empty() || word == local) continue; // runs of blanks make no empty names
        joined += ' ';
        joined += word;
    }
    uint32_t count = 1;
    for (char c : joined)
        count += c == ' ';
    // One block holds the header, the pointers and the text they point to, so a single
    // drav_trace_Free of the list releases everything.
    const size_t names = offsetof(SupPR_HostList, Host) + count * sizeof(char *);
    auto *list =
        static_cast<SupPR_HostList *>(drav_trace_Malloc(names + joined.size() + 1, __FILE__, __LINE__));
    if (list == nullptr) return nullptr;
    char *copy = reinterpret_cast<char *>(list) + names;
    std::memcpy(copy, joined.c_str(), joined.size() + 1);
    list->Count = count;
    list->Host[0] = copy;
    // The text has exactly count - 1 blanks, so strchr finds one on each pass; each blank becomes
    // the terminator of the name before it.
    for (uint32_t i = 1; i < count; ++i) {
        copy = std::strchr(copy, ' ');
        *copy++ = '\0';
        list->Host[i] = copy;
    }
    return list;
}

// Starts a walk over one host's endpoint map; a null host leaves the network address out, which
// means the local host. There is no return code: a context still null afterwards tells the caller
// that no walk began. A context that was set must be ended with rpc_mgmt_ep_elt_inq_done.
KOVA_EXPORT void SupPR_BeginEndpointEnumeration(const char *host, rpc_if_handle_t ifSpec, uuid_p_t objectUuid,
                                                uint32_t inquiryType, uint32_t versionOption,
                                                rpc_ep_inq_handle_t *context) {
    if (context == nullptr) {
        SUPER_ABEND_TASK("(context != NULL)", KOVA_COMP_SUPPR, 232, "Endpoint enumeration without a context");
        return;
    }
    unsigned32 status;
    unsigned_char_p_t stringBinding = nullptr;
    rpc_binding_handle_t binding = nullptr;
    *context = nullptr;
    rpc_string_binding_compose(nullptr,
                               reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncacn_ip_tcp")),
                               reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(host)), nullptr,
                               nullptr, &stringBinding, &status);
    if (status == rpc_s_ok) rpc_binding_from_string_binding(stringBinding, &binding, &status);
    if (status == rpc_s_ok) rpc_mgmt_set_com_timeout(binding, kMapTimeout, &status);
    rpc_string_free(&stringBinding, &status);
    // The string free has just replaced status, so the handle itself shows whether a binding was
    // made.
    if (binding == nullptr) return;
    rpc_if_id_t ifId{};
    // Without an interface there is nothing to match, so the caller's inquiry type and version
    // option give way to a walk over all elements.
    if (ifSpec == nullptr) {
        inquiryType = rpc_c_ep_all_elts;
        versionOption = 0;
    } else {
        rpc_if_inq_id(ifSpec, &ifId, &status);
    }
    rpc_mgmt_ep_elt_inq_begin(binding, inquiryType, &ifId, versionOption, objectUuid, context, &status);
    rpc_binding_free(&binding, &status);
}

// Walks the hosts in list order and stops at the first element that matches. On 0 the caller owns
// *binding and must free it. elementObject is rewritten for each element read, so it belongs to
// the binding only when the result is 0.
KOVA_EXPORT uint32_t SupPR_BindingFromAnnotation(const char *hosts, rpc_if_handle_t ifSpec,
                                                 uuid_p_t objectUuid, const char *annotation,
                                                 rpc_binding_handle_t *binding, uuid_p_t elementObject,
                                                 int32_t quick, unsigned32 *timeout) {
    if (annotation == nullptr || *annotation == '\0') return SUPPR_RPC_NO_ANNOTATION;
    if (binding == nullptr) {
        SUPER_ABEND_TASK("(binding != NULL)", KOVA_COMP_SUPPR, 233,
                         "Binding look-up without a binding pointer");
        return SUPPR_RPC_NOT_FOUND;
    }
    *binding = nullptr;
    SupPR_HostList *list = SupPR_GetHostList(hosts);
    if (list == nullptr) return SUPPR_RPC_NO_HOST_LIST;
    const uint32_t inquiryType = objectUuid != nullptr ? rpc_c_ep_match_by_both : rpc_c_ep_match_by_if;
    bool found = false;
    for (uint32_t h = 0; h < list->Count && !found; ++h) {
        // Relies on SupPR_GetHostList putting the local host first.
        const bool localHost = h == 0;
        rpc_ep_inq_handle_t context = nullptr;
        SupPR_BeginEndpointEnumeration(localHost ? nullptr : list->Host[h], ifSpec, objectUuid, inquiryType,
                                       rpc_c_vers_compatible, &context);
        for (;;) {
            unsigned32 status;
            unsigned_char_p_t elementAnnotation = nullptr;
            rpc_mgmt_ep_elt_inq_next(context, nullptr, binding, elementObject, &elementAnnotation, &status);
            if (status != rpc_s_ok) break;
            // With quick set the annotation alone decides: neither the protocol sequence nor
            // whether the server listens is checked.
            if (annotationNames(annotation, text(elementAnnotation)))
                found = quick != 0 || usable(*binding, localHost, timeout);
            rpc_string_free(&elementAnnotation, &status);
            // Leaves before the free below, which is how the matching binding stays alive for the
            // caller.
            if (found) break;
            rpc_binding_free(binding, &status);
        }
        unsigned32 status;
        if (context != nullptr) rpc_mgmt_ep_elt_inq_done(&context, &status);
    }
    drav_trace_Free(list);
    return found ? 0u : uint32_t(SUPPR_RPC_NOT_FOUND);
}

// Runs the full look-up with the listening probe and no special timeout, then turns the binding
// into text. The buffer is emptied first, so a failure leaves an empty string in it and not old
// content.
KOVA_EXPORT uint32_t SupPR_BindingStringFromAnnotation(const char *hosts, rpc_if_handle_t ifSpec,
                                                       uuid_p_t objectUuid, const char *annotation,
                                                       char *stringBinding, uint32_t size) {
    if (stringBinding != nullptr && size > 0) stringBinding[0] = '\0';
    rpc_binding_handle_t binding = nullptr;
    uint32_t rc =
        SupPR_BindingFromAnnotation(hosts, ifSpec, objectUuid, annotation, &binding, nullptr, 0, nullptr);
    if (rc != 0) return rc;
    unsigned32 status;
    unsigned_char_p_t found = nullptr;
    rpc_binding_to_string_binding(binding, &found, &status);
    // The terminator needs room too: a binding of 20 characters fits a size of 21 but not 20. The
    // binding and its string are freed on each of these paths.
    if (status != rpc_s_ok) {
        rc = SUPPR_RPC_NOT_FOUND;
    } else if (stringBinding == nullptr || std::strlen(text(found)) >= size) {
        rc = SUPPR_RPC_BINDING_TOO_LONG; // a cut binding would name another endpoint
    } else {
        std::memcpy(stringBinding, found, std::strlen(text(found)) + 1);
    }
    rpc_string_free(&found, &status);
    rpc_binding_free(&binding, &status);
    return rc;
}

// Collects the distinct region names in the local host's map. *count is the capacity of entries on
// entry and the number filled on return. The result is 0 even when the map cannot be read; only
// the callback learns of that, through its last call.
KOVA_EXPORT uint32_t SupPR_ListRegionNames(const char *hosts, rpc_if_handle_t ifSpec, uint16_t *count,
                                           SupPR_RegionNameEntry *entries, int32_t keepGoing,
                                           SupPR_RegionNameCallback callback, void *callbackArg) {
    (void)hosts;
    const std::string hostName = localHostName();
    const uint16_t capacity = count != nullptr && entries != nullptr ? *count : 0;
    uint16_t filled = 0;
    if (callback != nullptr) callback(callbackArg, hostName.c_str(), 0, 0);
    rpc_ep_inq_handle_t context = nullptr;
    SupPR_BeginEndpointEnumeration(hostName.c_str(), ifSpec, nullptr, rpc_c_ep_match_by_if,
                                   rpc_c_vers_compatible, &context);
    unsigned32 status = rpc_s_ok;
    // With keepGoing set the walk goes on to the end of the map after the table is full, and
    // further names are dropped. Otherwise it stops at a full table with status still rpc_s_ok,
    // which the last callback reports as 1, not 2.
    while (filled < capacity || keepGoing != 0) {
        unsigned_char_p_t annotation = nullptr;
        rpc_mgmt_ep_elt_inq_next(context, nullptr, nullptr, nullptr, &annotation, &status);
        if (status != rpc_s_ok) break;
        const std::string_view whole = text(annotation);
        const size_t blank = whole.find(' ');
        // The name is cut before the comparison, so it is compared in the form in which it is
        // stored; long names that differ only beyond the cut share one entry. The first annotation
        // seen for a region supplies its description.
        const std::string_view name = regionOf(firstWord(whole)).substr(0, sizeof entries->Name - 1);
        bool known = false;
        for (uint16_t i = filled; i > 0 && !known; --i)
            known = name == entries[i - 1].Name;
        if (!known && filled < capacity) {
            SupPR_RegionNameEntry &e = entries[filled++];
            std::memset(&e, 0, sizeof e);
            std::memcpy(e.Name, name.data(), name.size());
            if (blank != std::string_view::npos) {
                const std::string_view description = whole.substr(blank + 1);
                std::memcpy(e.Description, description.data(),
                            std::min(description.size(), sizeof e.Description));
            }
        }
        // A separate variable keeps the inquiry's status intact for the last callback. The free
        // comes after the copies because the views point into this string.
        unsigned32 ignored;
        rpc_string_free(&annotation, &ignored);
    }
    if (callback != nullptr)
        callback(callbackArg, hostName.c_str(), status == rpc_s_no_more_elements ? 2 : 1, status);
    // Reuses status, so it has to follow the callback that reports it.
    if (context != nullptr) rpc_mgmt_ep_elt_inq_done(&context, &status);
    if (count != nullptr) *count = filled;
    return 0;
}
