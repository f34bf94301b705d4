// String bindings: [object-uuid@]protseq:network-address[endpoint,option=value,...]. A '\' makes the next
// character plain, so a part may hold the characters that would end it; compose escapes them.
#include "ncl_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ncl {

// Reads two hex digits per step into 16 bytes, taking either letter case. The fixed length of 36
// with dashes at 8, 13, 18 and 23 leaves digit groups of even length, so a pair neither straddles
// a dash nor runs past the end. *out is written after the whole text has passed, so a failed parse
// leaves it as it was.
bool uuidParse(const std::string &text, uuid_t *out) {
    if (text.size() != 36) return false;
    uint8_t bytes[16];
    size_t n = 0;
    for (size_t i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash) {
            if (text[i] != '-') return false;
            continue;
        }
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int hi = hex(text[i]), lo = hex(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[n++] = static_cast<uint8_t>(hi << 4 | lo);
        ++i;
    }
    // The text puts the highest byte first, so the integer fields are built by shifting rather
    // than copied: a text starting "00112233" gives time_low 0x00112233 on a host of either byte
    // order.
    out->time_low = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    out->time_mid = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    out->time_hi_and_version = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    out->clock_seq_hi_and_reserved = bytes[8];
    out->clock_seq_low = bytes[9];
    std::memcpy(out->node, bytes + 10, 6);
    return true;
}

std::string uuidFormat(const uuid_t &id) {
    // The result is 36 characters and a terminator, within the 40 bytes; its hex digits are lower
    // case, so a UUID parsed from upper case does not come back letter for letter.
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", id.time_low,
                  id.time_mid, id.time_hi_and_version, id.clock_seq_hi_and_reserved, id.clock_seq_low,
                  id.node[0], id.node[1], id.node[2], id.node[3], id.node[4], id.node[5]);
    return text;
}

bool uuidIsNil(const uuid_t &id) {
    static const uuid_t nil{};
    return uuidEqual(id, nil);
}

bool uuidEqual(const uuid_t &a, const uuid_t &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The copy comes from malloc because it is handed to callers of the C interface, who release it
// with rpc_string_free. Null means there was no memory; an empty text still yields an allocated
// one-byte string.
unsigned_char_p_t dupString(const std::string &text) {
    auto *copy = static_cast<unsigned char *>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

namespace {

// Reads a part up to the first unescaped character of stops (or the end); *stop gets that character or 0.
// *plain tells whether the part held an unescaped '='. False on a trailing '\'.
bool readPart(const char *&p, const char *stops, std::string *part, char *stop, bool *plain = nullptr) {
    part->clear();
    if (plain != nullptr) *plain = false;
    for (; *p != '\0'; ++p) {
        if (*p == '\\') {
            // A '\' needs a character after it. Without this check the step below would take the
            // terminator as part of the text and the loop would run on past it.
            if (p[1] == '\0') return false;
            part->push_back(*++p);
            continue;
        }
        if (std::strchr(stops, *p) != nullptr) {
            *stop = *p++;
            return true;
        }
        // An escaped '=' was consumed above and does not get here, which lets a first item such as
        // a\=b count as an endpoint instead of an option.
        if (*p == '=' && plain != nullptr) *plain = true;
        part->push_back(*p);
    }
    *stop = 0;
    return true;
}

void appendEscaped(std::string *out, const std::string &part, const char *specials) {
    for (char c : part) {
        if (c == '\\' || std::strchr(specials, c) != nullptr) out->push_back('\\');
        out->push_back(c);
    }
}

} // namespace

// Splits the text with readPart, whose stop character decides what comes next. *parts is cleared
// once the length is accepted and filled along the way, so after a later failure it holds the
// parts read so far and should not be used.
unsigned32 parseStringBinding(const char *text, BindingParts *parts) {
    if (text == nullptr) return rpc_s_invalid_string_binding;
    if (std::strlen(text) > NCL_STRING_BINDING_MAX) return rpc_s_string_too_long;
    *parts = BindingParts{};
    const char *p = text;
    std::string first;
    char stop;
    // What the first part is shows in the character that ends it: '@' makes it the object UUID and
    // the protocol sequence follows; otherwise it is the protocol sequence itself.
    if (!readPart(p, "@:[],", &first, &stop)) return rpc_s_invalid_string_binding;
    if (stop == '@') {
        parts->object = first;
        if (!readPart(p, "@:[],", &parts->protseq, &stop)) return rpc_s_invalid_string_binding;
    } else {
        parts->protseq = first;
    }
    if (stop != ':' || parts->protseq.empty()) return rpc_s_invalid_string_binding;
    if (!parts->object.empty()) {
        uuid_t id;
        // The UUID is parsed just to check it; parts->object keeps the text as the caller wrote
        // it. An empty object before '@' counts as none.
        if (!uuidParse(parts->object, &id)) return rpc_s_invalid_object_uuid;
    }
    for (char c : parts->protseq)
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return rpc_s_invalid_rpc_protseq;
    if (!readPart(p, "@:[],", &parts->netaddr, &stop)) return rpc_s_invalid_string_binding;
    // The bracketed section is optional: "ncacn_ip_tcp:host" ends here with an empty endpoint and
    // no options.
    if (stop == 0) return rpc_s_ok;
    if (stop != '[') return rpc_s_invalid_string_binding;
    // Bracketed items: the first one without '=' is the endpoint, "endpoint=" names it too; the rest are
    // options, kept as written.
    bool firstItem = true;
    for (;;) {
        // Marks the raw start of the item, since options are copied from the source text with
        // their escapes while item holds the unescaped form.
        const char *start = p;
        std::string item;
        bool hasEquals;
        // Reaching the end of the text here means that the ']' is absent, and '[' cannot open a
        // second level.
        if (!readPart(p, "[],", &item, &stop, &hasEquals) || stop == 0 || stop == '[')
            return rpc_s_invalid_string_binding;
        if (!hasEquals && firstItem) {
            parts->endpoint = item;
        } else if (item.rfind("endpoint=", 0) == 0) {
            // A later name replaces an earlier one: "[5000,endpoint=6000]" ends with endpoint
            // 6000. The 9 is the length of "endpoint=".
            parts->endpoint = item.substr(9);
        } else if (hasEquals) {
            if (!parts->options.empty()) parts->options.push_back(',');
            // p is already past the stop character, so p - 1 leaves that out. "[5000,a=1,b=2]"
            // gives the endpoint 5000 and the options "a=1,b=2", the comma being put back between
            // them.
            parts->options.append(start, p - 1);
        } else if (!item.empty()) {
            // A plain word after the first item is neither endpoint nor option. Empty items pass,
            // so "[5000,]" is accepted.
            return rpc_s_invalid_string_binding;
        }
        firstItem = false;
        if (stop == ']') break;
    }
    // Nothing may follow the closing bracket.
    return *p == '\0' ? rpc_s_ok : rpc_s_invalid_string_binding;
}

// Builds the text that parseStringBinding takes apart again. It checks nothing: a bad protocol
// sequence or UUID shows when the result is parsed.
std::string composeStringBinding(const BindingParts &parts) {
    std::string out;
    if (!parts.object.empty()) {
        appendEscaped(&out, parts.object, "@:[],");
        out.push_back('@');
    }
    appendEscaped(&out, parts.protseq, "@:[],");
    out.push_back(':');
    appendEscaped(&out, parts.netaddr, "@:[],");
    if (!parts.endpoint.empty() || !parts.options.empty()) {
        out.push_back('[');
        // '=' is escaped here too, or an endpoint holding one would be read back as an option.
        // With options but no endpoint the result is "[,a=1]", whose empty first item parses as an
        // empty endpoint.
        appendEscaped(&out, parts.endpoint, "[],=");
        if (!parts.options.empty()) {
            out.push_back(',');
            // The options are appended without escaping because they are held in written form;
            // escaping them again would turn their separating commas into plain characters.
            out.append(parts.options);
        }
        out.push_back(']');
    }
    return out;
}

} // namespace ncl

using ncl::setStatus;

namespace {
// Null stands for a part that was left out and becomes an empty string, so optional arguments need
// no separate handling.
std::string textOf(unsigned_char_p_t s) {
    return s != nullptr ? reinterpret_cast<const char *>(s) : "";
}
} // namespace

NETCALL_EXPORT void rpc_string_binding_compose(unsigned_char_p_t object_uuid, unsigned_char_p_t protseq,
                                               unsigned_char_p_t network_addr, unsigned_char_p_t endpoint,
                                               unsigned_char_p_t options, unsigned_char_p_t *string_binding,
                                               unsigned32 *status) {
    if (string_binding == nullptr) return setStatus(status, rpc_s_invalid_arg);
    *string_binding = nullptr;
    const ncl::BindingParts parts{textOf(object_uuid), textOf(protseq), textOf(network_addr),
                                  textOf(endpoint), textOf(options)};
    const std::string text = ncl::composeStringBinding(parts);
    // The same limit as in parseStringBinding, so a string handed out here is not refused there
    // for its length. It is measured after escaping, which can make the text longer than its
    // parts.
    if (text.size() > NCL_STRING_BINDING_MAX) return setStatus(status, rpc_s_string_too_long);
    *string_binding = ncl::dupString(text);
    setStatus(status, *string_binding != nullptr ? rpc_s_ok : rpc_s_no_memory);
}

NETCALL_EXPORT void rpc_string_binding_parse(unsigned_char_p_t string_binding, unsigned_char_p_t *object_uuid,
                                             unsigned_char_p_t *protseq, unsigned_char_p_t *network_addr,
                                             unsigned_char_p_t *endpoint, unsigned_char_p_t *options,
                                             unsigned32 *status) {
    unsigned_char_p_t *outs[] = {object_uuid, protseq, network_addr, endpoint, options};
    // Cleared before parsing, so that a failure leaves null in each output the caller asked for. A
    // null output pointer means that the part is not wanted.
    for (auto *out : outs)
        if (out != nullptr) *out = nullptr;
    ncl::BindingParts parts;
    unsigned32 st = ncl::parseStringBinding(reinterpret_cast<const char *>(string_binding), &parts);
    if (st != rpc_s_ok) return setStatus(status, st);
    // Must stay in the order of outs, since the two arrays are walked with one index.
    const std::string *values[] = {&parts.object, &parts.protseq, &parts.netaddr, &parts.endpoint,
                                   &parts.options};
    for (size_t i = 0; i < 5; ++i) {
        if (outs[i] == nullptr) continue;
        *outs[i] = ncl::dupString(*values[i]);
        if (*outs[i] == nullptr) st = rpc_s_no_memory;
    }
    // All or nothing: if one copy failed, those already made are freed and their pointers set back
    // to null, so the caller has nothing to release after an error.
    if (st != rpc_s_ok)
        for (auto *out : outs)
            if (out != nullptr) rpc_string_free(out, nullptr);
    setStatus(status, st);
}

NETCALL_EXPORT void rpc_string_free(unsigned_char_p_t *string, unsigned32 *status) {
    if (string != nullptr) {
        // Freeing null does nothing, and the caller's pointer is nulled afterwards, so a second
        // call with the same variable is harmless.
        std::free(*string);
        *string = nullptr;
    }
    setStatus(status, rpc_s_ok);
}
