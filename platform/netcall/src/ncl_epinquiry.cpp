// Endpoint-map inquiries: begin takes the matching elements at once (from the local map file, or in one
// exchange with another host's endpoint-map service), next hands them out, done frees them.
#include "ncl_internal.h"

#include <new>

// Answers endpoint-map queries from a snapshot held in a heap context, so registrations made after
// begin do not show in a running inquiry. Begin checks the query, gathers elements from the local
// file or a remote service, filters both the same way and moves them into the context. Next and
// done first pass the context through checkInquiry, which looks at its magic number. The cursor
// only moves forward, so starting over takes a new begin. No lock guards the context: callers must
// not use one inquiry from two threads at once.
struct ncl_ep_inquiry {
    uint32_t magic;
    std::vector<ncl::Element> elements;
    size_t next;
};

namespace {

constexpr uint32_t kInquiryMagic = 0x4E434C49;

// Null and a foreign magic both give null, so next and done report either as
// rpc_s_invalid_inquiry_context.
ncl_ep_inquiry *checkInquiry(rpc_ep_inq_handle_t context) {
    return context != nullptr && context->magic == kInquiryMagic ? context : nullptr;
}

} // namespace

using ncl::setStatus;

NETCALL_EXPORT void rpc_mgmt_ep_elt_inq_begin(rpc_binding_handle_t ep_binding, unsigned32 inquiry_type,
                                              rpc_if_id_p_t if_id, unsigned32 vers_option,
                                              uuid_p_t object_uuid, rpc_ep_inq_handle_t *inquiry_context,
                                              unsigned32 *status) {
    if (inquiry_context == nullptr) return setStatus(status, rpc_s_invalid_arg);
    *inquiry_context = nullptr;
    ncl_binding *b = ncl::checkBinding(ep_binding);
    if (b == nullptr) return setStatus(status, rpc_s_invalid_binding);
    ncl::Inquiry q{inquiry_type, vers_option, {}, {}};
    // Needs only the type and the version option, so it runs while q's ids are still zero; the id
    // pointers are tested after the type is known to be valid.
    unsigned32 st = ncl::checkInquiry(q);
    if (st != rpc_s_ok) return setStatus(status, st);
    const bool byIf = inquiry_type == rpc_c_ep_match_by_if || inquiry_type == rpc_c_ep_match_by_both;
    const bool byObject = inquiry_type == rpc_c_ep_match_by_obj || inquiry_type == rpc_c_ep_match_by_both;
    // An id is required only when the type matches by it. Otherwise q keeps zeros there, which
    // elementMatches does not look at.
    if ((byIf && if_id == nullptr) || (byObject && object_uuid == nullptr))
        return setStatus(status, rpc_s_invalid_arg);
    if (byIf) q.ifId = *if_id;
    if (byObject) q.object = *object_uuid;

    std::vector<ncl::Element> elements;
    if (ncl::isLocalHost(b->netaddr)) {
        st = ncl::readLocalMap(&elements);
        std::erase_if(elements, [&](const ncl::Element &e) { return !ncl::elementMatches(e, q); });
    } else {
        std::string request, reply;
        ncl::encodeInquiry(q, &request);
        st = ncl::exchange(*b, ncl::epMapPort(), ncl::kFrameInquiryRequest, request, ncl::kFrameInquiryReply,
                           &reply);
        // A reply must decode completely, else the inquiry fails. Elements decoded before the bad
        // one may already be in the vector, but the status test below ends begin before they reach
        // a context.
        if (st == rpc_s_ok && !ncl::decodeElements(reinterpret_cast<const unsigned char *>(reply.data()),
                                                   reply.size(), &elements))
            st = rpc_s_protocol_error;
        // The peer filtered already; an element it should not have sent is dropped here all the same.
        std::erase_if(elements, [&](const ncl::Element &e) { return !ncl::elementMatches(e, q); });
    }
    if (st != rpc_s_ok) return setStatus(status, st);
    auto *context = new (std::nothrow) ncl_ep_inquiry{kInquiryMagic, std::move(elements), 0};
    if (context == nullptr) return setStatus(status, rpc_s_no_memory);
    *inquiry_context = context;
    setStatus(status, rpc_s_ok);
}

NETCALL_EXPORT void rpc_mgmt_ep_elt_inq_next(rpc_ep_inq_handle_t inquiry_context, rpc_if_id_p_t if_id,
                                             rpc_binding_handle_t *binding, uuid_p_t object_uuid,
                                             unsigned_char_p_t *annotation, unsigned32 *status) {
    // The outputs are cleared before any check, so a failing call leaves no stale handle or
    // annotation behind.
    if (binding != nullptr) *binding = nullptr;
    if (annotation != nullptr) *annotation = nullptr;
    ncl_ep_inquiry *context = checkInquiry(inquiry_context);
    if (context == nullptr) return setStatus(status, rpc_s_invalid_inquiry_context);
    // An element whose binding this runtime cannot use (a peer's, of another protocol) is skipped.
    ncl_binding *handle = nullptr;
    const ncl::Element *e = nullptr;
    // With three elements of which the second has an unusable binding, the first call answers
    // element 0, the second passes over 1 and answers 2, and the third finds e null and reports
    // the end. A caller that passes no binding has nothing parsed and gets all three.
    while (context->next < context->elements.size()) {
        e = &context->elements[context->next++];
        if (binding == nullptr || ncl::bindingFromString(e->binding.c_str(), &handle) == rpc_s_ok) break;
        e = nullptr;
    }
    if (e == nullptr) return setStatus(status, rpc_s_no_more_elements);
    if (annotation != nullptr) {
        *annotation = ncl::dupString(e->annotation);
        if (*annotation == nullptr) {
            // The handle has not been handed to the caller yet, so it would leak if it were not
            // freed here.
            if (handle != nullptr) rpc_binding_free(&handle, nullptr);
            return setStatus(status, rpc_s_no_memory);
        }
    }
    if (if_id != nullptr) *if_id = e->ifId;
    if (object_uuid != nullptr) *object_uuid = e->object;
    if (binding != nullptr) *binding = handle;
    setStatus(status, rpc_s_ok);
}

// Takes the address of the caller's context so that it can null it: a second done through the same
// variable then fails in checkInquiry instead of freeing twice.
NETCALL_EXPORT void rpc_mgmt_ep_elt_inq_done(rpc_ep_inq_handle_t *inquiry_context, unsigned32 *status) {
    if (inquiry_context == nullptr) return setStatus(status, rpc_s_invalid_arg);
    ncl_ep_inquiry *context = checkInquiry(*inquiry_context);
    if (context == nullptr) return setStatus(status, rpc_s_invalid_inquiry_context);
    context->magic = 0;
    delete context;
    *inquiry_context = nullptr;
    setStatus(status, rpc_s_ok);
}
