// The reader of a client's CTIN request: its 12-byte header, then parameter records {length u32 with the
// 5-byte head, id, EBCDIC value blank-padded}, every one wholly inside the bytes received.
#include "com/cl/comcl.h"

#include "com/cl/src/comcl_msg.h"
#include "com/su/comsu.h"

#include <cstring>
#include <iterator>

namespace {

using namespace comcl;

enum : uint8_t { PARM_LUNAME = 1, PARM_DESCRIPTION = 3, PARM_NETNAME = 5, PARM_DEVTYPE = 6, PARM_TERMID = 8 };

struct Target {
    uint8_t Id;
    uint32_t Max;
    char *Field;
};

// The value's length: the bytes before its first blank or NUL.
uint32_t valueLength(const uint8_t *v, uint32_t n) {
    uint32_t i = 0;
    while (i < n && v[i] != 0x40 && v[i] != 0)
        ++i;
    return i;
}

} // namespace

KOVA_EXPORT uint32_t ComCL_ReadTermRequest(const uint8_t *Msg, uint32_t Length,
                                           ComCL_TermRequestFields *Out) {
    std::memset(Out, 0, sizeof *Out);
    if (Length < HEADER || get32(Msg) != HEADER || (Msg[AT_KIND] != 1 && Msg[AT_KIND] != 3) ||
        (Msg[AT_TYPE] != COMCL_TERM_INSTALL && Msg[AT_TYPE] != COMCL_TERM_UNINSTALL))
        return COMCL_EMALFORMED;
    Out->Kind = Msg[AT_KIND];
    Out->Type = Msg[AT_TYPE];
    const uint8_t reserved = Msg[AT_RESERVED];
    if (ComSU_ConvertA2EInit() != 0) return COMCL_ECONVERTER;
    const Target targets[] = {{PARM_LUNAME, 8, Out->LUName},
                              {PARM_DESCRIPTION, 80, Out->Description},
                              {PARM_NETNAME, 8, Out->NetName},
                              {PARM_DEVTYPE, 255, Out->DeviceType},
                              {PARM_TERMID, 4, Out->TermId}};
    bool seen[std::size(targets)] = {};
    const uint32_t count = (uint32_t(Msg[AT_COUNT]) << 8) | Msg[AT_COUNT + 1];
    uint32_t at = HEADER;
    for (uint32_t i = 0; i < count; ++i) {
        if (Length - at < 5) return COMCL_EMALFORMED;
        const uint32_t length = get32(Msg + at);
        if (length < 5 || length > Length - at) return COMCL_EMALFORMED;
        const uint8_t id = Msg[at + 4];
        for (size_t t = 0; t < std::size(targets); ++t) {
            if (targets[t].Id != id) continue;
            const uint8_t *value = Msg + at + 5;
            const uint32_t n = valueLength(value, length - 5);
            if (seen[t] || n > targets[t].Max) return COMCL_EMALFORMED;
            seen[t] = true;
            if (n > 0 && ComSU_ConvertE2A(reinterpret_cast<const char *>(value), targets[t].Field, n) != 0)
                return COMCL_ECONVERT;
            targets[t].Field[n] = '\0';
        }
        at += length;
    }
    return reserved >= 1 && reserved <= 127 ? COMCL_ERESERVED : 0;
}
