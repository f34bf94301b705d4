// Global ids of XA branches as the PostgreSQL resource managers name their prepared transactions:
// "<prefix><formatID as 8 hex digits>:<gtrid in hex>:<bqual in hex>", and back. The prefix names the manager
// and the region, so each one recovers only its own branches.
#pragma once

#include "platform/toolkit/ombrix_xa.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace xagid {

constexpr size_t kMaxGid = 199; // the server's limit is 200 bytes with the terminator

// Whether xid is well formed and its id under a prefix of prefixLength characters is within the server's
// limit: the prefix, the format id's 8 digits and colon, two digits a byte and the colon between the parts.
// Checked without formatting, as every branch start does.
inline bool fits(size_t prefixLength, const XID *xid) {
    if (xid == nullptr || xid->gtrid_length < 0 || xid->bqual_length < 0 ||
        xid->gtrid_length > MAXGTRIDSIZE || xid->bqual_length > MAXBQUALSIZE)
        return false;
    return prefixLength + 10 + 2 * size_t(xid->gtrid_length + xid->bqual_length) <= kMaxGid;
}

// The id of xid; false for a malformed xid or an id over the server's limit.
inline bool format(const std::string &prefix, const XID *xid, std::string *gid) {
    if (!fits(prefix.size(), xid)) return false;
    char head[16];
    std::snprintf(head, sizeof head, "%08X:", uint32_t(xid->formatID));
    std::string g = prefix + head;
    static const char hex[] = "0123456789ABCDEF";
    for (long i = 0; i < xid->gtrid_length + xid->bqual_length; ++i) {
        if (i == xid->gtrid_length) g += ':';
        unsigned char b = static_cast<unsigned char>(xid->data[i]);
        g += hex[b >> 4];
        g += hex[b & 15];
    }
    if (xid->bqual_length == 0) g += ':';
    *gid = g;
    return true;
}

inline int hexValue(char ch) {
    return ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
}

// The xid of an id with the prefix; false for any other text.
inline bool parse(const std::string &prefix, const std::string &gid, XID *xid) {
    if (gid.compare(0, prefix.size(), prefix) != 0) return false;
    size_t p = prefix.size();
    if (gid.size() < p + 10 || gid[p + 8] != ':') return false;
    uint32_t formatId = 0;
    for (size_t i = 0; i < 8; ++i) {
        int d = hexValue(gid[p + i]);
        if (d < 0) return false;
        formatId = formatId * 16 + uint32_t(d);
    }
    p += 9;
    size_t colon = gid.find(':', p);
    if (colon == std::string::npos) return false;
    std::memset(xid, 0, sizeof *xid);
    xid->formatID = long(int32_t(formatId));
    long n = 0;
    for (size_t part = 0; part < 2; ++part) {
        size_t end = part == 0 ? colon : gid.size();
        if ((end - p) % 2 != 0) return false;
        long len = 0;
        for (; p < end; p += 2, ++len, ++n) {
            int hi = hexValue(gid[p]), lo = hexValue(gid[p + 1]);
            if (hi < 0 || lo < 0 || n >= XIDDATASIZE) return false;
            xid->data[n] = char(hi * 16 + lo);
        }
        (part == 0 ? xid->gtrid_length : xid->bqual_length) = len;
        p = colon + 1;
    }
    return true;
}

inline bool same(const XID &a, const XID *b) {
    return b != nullptr && a.formatID == b->formatID && a.gtrid_length == b->gtrid_length &&
           a.bqual_length == b->bqual_length &&
           std::memcmp(a.data, b->data, size_t(a.gtrid_length + a.bqual_length)) == 0;
}

} // namespace xagid
