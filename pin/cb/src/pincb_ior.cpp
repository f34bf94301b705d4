// The gateway's object reference: one CDR encapsulation (little-endian) of an IOR with one IIOP profile
// naming the IIOP group's host, port and UUID, and with an SSL port its SSL component; kept stringified in
// the object broker's area for the outside programs.
#include "pin/cb/pincb.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "pin/cb/src/pincb_int.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr size_t MAX_ENCODING = 355;

// A CDR encapsulation being written; a write past its end only marks it too long.
struct Cdr {
    uint8_t bytes[MAX_ENCODING] = {};
    size_t at = 0;
    bool overflow = false;
    void put(const void *p, size_t n) {
        if (at + n > MAX_ENCODING) {
            overflow = true;
            at += n;
            return;
        }
        std::memcpy(bytes + at, p, n);
        at += n;
    }
    void align(size_t n) {
        while (at % n != 0) {
            const uint8_t zero = 0;
            put(&zero, 1);
        }
    }
    void octet(uint8_t v) { put(&v, 1); }
    void u16(uint16_t v) {
        align(2);
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        put(b, 2);
    }
    void u32(uint32_t v) {
        align(4);
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        put(b, 4);
    }
    void string(const char *s, size_t length) {
        u32(uint32_t(length + 1));
        put(s, length);
        octet(0);
    }
};

} // namespace

KOVA_EXPORT void PinCB_InitGatewayIOR(uint16_t targetSupports, uint16_t targetRequires) {
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord;
    if (def->IIOPGroupUUID[0] == '\0') return;
    PinCB_OrbArea *a = PinCB_Section()->OrbArea;
    Cdr c;
    c.octet(1);
    c.string("X", 1);
    c.u32(1); // profiles
    c.u32(0); // TAG_INTERNET_IOP
    c.u32(0); // the body's length, filled in below
    const size_t body = c.at;
    c.octet(1);
    c.octet(1);
    c.octet(std::strcmp(pincb::objrefsVersion(def), "1.0") != 0 && a->GroupSSLPort != 0 ? 2 : 0);
    c.string(def->IIOPGroupHost, strnlen(def->IIOPGroupHost, sizeof def->IIOPGroupHost));
    c.u16(a->GroupPort);
    c.u32(38); // the object key: 4 and the blank-padded UUID with its NUL
    c.octet(4);
    c.put(a->GroupUUID, sizeof a->GroupUUID);
    if (a->GroupSSLPort != 0) {
        c.u32(1);  // components
        c.u32(20); // TAG_SSL_SEC_TRANS
        c.u32(8);
        c.octet(1);
        c.u16(targetSupports);
        c.u16(targetRequires);
        c.u16(a->GroupSSLPort);
    }
    if (c.overflow)
        pincb::haltBadSetting(kova::msg::QMV114043E, 20, "UB408", 0, "IIOPGroupHost is too large for ior");
    const uint32_t length = uint32_t(c.at - body);
    for (int i = 0; i < 4; ++i)
        c.bytes[body - 4 + size_t(i)] = uint8_t(length >> (8 * i));
    static const char kHex[] = "0123456789abcdef";
    char *out = a->GatewayIOR;
    std::memcpy(out, "IOR:", 4);
    out += 4;
    for (size_t i = 0; i < c.at; ++i) {
        *out++ = kHex[c.bytes[i] >> 4];
        *out++ = kHex[c.bytes[i] & 0xF];
    }
    *out = '\0';
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV114025I, 21, def->IIOPGroupHost);
}
