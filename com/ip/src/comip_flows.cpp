// The wire format of the TCP/IP flows: headers, the FMH-5 with its security subfields and the password's
// scramble, PIP data, GDS segments, the FMH-7 and the connection-level messages. Every reader checks a length
// against the bytes that are there before it reads what the length covers.
#include "com/ip/comip_flows.h"

#include "com/su/comsu.h"

#include <algorithm>
#include <cstring>

namespace {

// The one scrambling byte of every region of the system.
constexpr uint8_t PASSWORD_MASK = 0x3C;
constexpr uint8_t EBCDIC_BLANK = 0x40;
constexpr uint8_t FMH5_TYPE = 0x05, FMH7_TYPE = 0x07, SUBFIELD_USER = 0x02, SUBFIELD_PASSWORD = 0x01;
constexpr uint8_t CONVERSATION_MAPPED = 0xD1;

// A security subfield's text in EBCDIC into the field (at most 10 bytes used), in ASCII.
uint32_t subfieldText(const uint8_t *data, uint32_t length, char *out) {
    const uint32_t used = std::min(length, COMIP_SECURITY_FIELD_MAX);
    out[0] = '\0';
    if (used == 0) return 0;
    const uint32_t rc = ComSU_ConvertE2A(reinterpret_cast<const char *>(data), out, used);
    out[rc == 0 ? used : 0] = '\0';
    return rc;
}

} // namespace

KOVA_EXPORT void ComIP_PutHeader(uint8_t *Out, uint32_t Total, uint16_t SessionId, uint8_t Control,
                                 uint8_t Rh0, uint8_t Rh2) {
    ComIP_Put32(Out, Total);
    Out[4] = Out[5] = 0;
    ComIP_Put16(Out + 6, SessionId);
    Out[8] = Control;
    Out[9] = Rh0;
    Out[10] = COMIP_RH1;
    Out[11] = Rh2;
}

KOVA_EXPORT bool ComIP_HeaderFramed(const uint8_t *Header) {
    return Header[4] == 0 && Header[5] == 0 && Header[10] == COMIP_RH1 &&
           ComIP_Get32(Header) >= COMIP_HEADER_LENGTH;
}

KOVA_EXPORT bool ComIP_ChainAllowed(bool *ChainOpen, uint8_t Rh0, uint8_t Rh2) {
    const bool begin = (Rh0 & COMIP_RH0_BEGIN_CHAIN) != 0, end = (Rh0 & COMIP_RH0_END_CHAIN) != 0;
    if (begin == *ChainOpen) return false; // a begin inside a chain, or none where one must start
    if ((Rh2 & COMIP_RH2_BEGIN_BRACKET) != 0 && !begin) return false;
    if ((Rh2 & (COMIP_RH2_COND_END_BRACKET | COMIP_RH2_CHANGE_DIRECTION)) != 0 && !end) return false;
    *ChainOpen = !end;
    return true;
}

KOVA_EXPORT void ComIP_ScramblePassword(uint8_t *Area) {
    for (uint32_t i = COMIP_SECURITY_FIELD_MAX - 1; i >= 1; --i)
        Area[i] ^= Area[i - 1];
    Area[0] ^= PASSWORD_MASK;
}

KOVA_EXPORT void ComIP_UnscramblePassword(uint8_t *Area) {
    Area[0] ^= PASSWORD_MASK;
    for (uint32_t i = 1; i < COMIP_SECURITY_FIELD_MAX; ++i)
        Area[i] ^= Area[i - 1];
}

KOVA_EXPORT uint32_t ComIP_BuildFMH5(const ComIP_Attach *Attach, uint8_t *Out, uint32_t Room,
                                     uint32_t *Length) {
    *Length = 0;
    const uint32_t tpn = uint32_t(strnlen(Attach->Tpn, sizeof Attach->Tpn));
    const uint32_t user = uint32_t(strnlen(Attach->UserId, COMIP_SECURITY_FIELD_MAX));
    const uint32_t pass = uint32_t(strnlen(Attach->Password, COMIP_SECURITY_FIELD_MAX));
    const bool withUser = user > 0 && Attach->SecurityKind >= COMIP_SECURITY_USER;
    const bool withPass = withUser && pass > 0 && Attach->SecurityKind == COMIP_SECURITY_PASSWORD;
    const uint32_t security = withUser ? 1 + (2 + user) + (withPass ? 2 + pass : 0) : 0;
    const uint32_t total = 10 + tpn + security;
    if (tpn > COMIP_TPN_MAX || total > Room || total > 255) return COMIP_ETOO_LONG;
    Out[0] = uint8_t(total);
    Out[1] = FMH5_TYPE;
    ComIP_Put16(Out + 2, 0x02FF);
    Out[4] = Attach->Pip != 0 ? COMIP_FMH5_PIP : 0;
    Out[5] = 0x03;
    Out[6] = CONVERSATION_MAPPED;
    Out[7] = 0;
    Out[8] = Attach->SyncLevel;
    Out[9] = uint8_t(tpn);
    uint32_t rc = ComSU_ConvertA2E(Attach->Tpn, reinterpret_cast<char *>(Out + 10), tpn);
    if (rc != 0) return rc;
    if (withUser) {
        uint8_t *at = Out + 10 + tpn;
        *at++ = uint8_t(security - 1);
        *at++ = uint8_t(user + 1);
        *at++ = SUBFIELD_USER;
        if ((rc = ComSU_ConvertA2E(Attach->UserId, reinterpret_cast<char *>(at), user)) != 0) return rc;
        at += user;
        if (withPass) {
            uint8_t area[COMIP_SECURITY_FIELD_MAX];
            std::memset(area, EBCDIC_BLANK, sizeof area);
            if ((rc = ComSU_ConvertA2E(Attach->Password, reinterpret_cast<char *>(area), pass)) != 0)
                return rc;
            ComIP_ScramblePassword(area);
            *at++ = uint8_t(pass + 1);
            *at++ = SUBFIELD_PASSWORD;
            std::memcpy(at, area, pass);
            std::memset(area, 0, sizeof area);
        }
    }
    *Length = total;
    return 0;
}

KOVA_EXPORT uint32_t ComIP_ParseFMH5(const uint8_t *In, uint32_t Available, ComIP_Attach *Attach,
                                     uint32_t *Length) {
    std::memset(Attach, 0, sizeof *Attach);
    Attach->SecurityKind = COMIP_SECURITY_NONE;
    *Length = 0;
    if (Available < 10) return COMIP_SENSE_PROTOCOL;
    const uint32_t length = In[0];
    if (length < 10 || length > Available || (In[1] & 0x7F) != FMH5_TYPE || ComIP_Get16(In + 2) != 0x02FF)
        return COMIP_SENSE_PROTOCOL;
    if (In[6] != CONVERSATION_MAPPED) return COMIP_SENSE_CONV_TYPE;
    if ((In[8] & 0xC0) != COMIP_SYNC_NONE && (In[8] & 0xC0) != COMIP_SYNC_CONFIRM)
        return COMIP_SENSE_SYNC_LEVEL;
    const uint32_t tpn = In[9];
    if (tpn > COMIP_TPN_MAX || 10 + tpn > length) return COMIP_SENSE_PROTOCOL;
    Attach->SyncLevel = In[8] & 0xC0;
    Attach->Pip = (In[4] & COMIP_FMH5_PIP) != 0 ? 1 : 0;
    if (tpn > 0 && ComSU_ConvertE2A(reinterpret_cast<const char *>(In + 10), Attach->Tpn, tpn) != 0)
        return COMIP_SENSE_PROTOCOL;
    Attach->Tpn[tpn] = '\0';
    if (length == 10 + tpn) {
        *Length = length;
        return 0;
    }
    // The security subfields: their length byte, then each {len, type, len-1 bytes}, all inside the FMH-5.
    const uint32_t security = In[10 + tpn];
    if (11 + tpn + security > length) return COMIP_SENSE_PROTOCOL;
    const uint8_t *at = In + 11 + tpn, *end = at + security;
    bool user = false, password = false;
    while (at < end) {
        const uint32_t len = at[0];
        if (len < 1 || end - at < 2 || uint32_t(end - at) < 1u + len) return COMIP_SENSE_PROTOCOL;
        const uint8_t type = at[1];
        const uint8_t *data = at + 2;
        const uint32_t size = len - 1;
        if (type == SUBFIELD_USER) {
            if (subfieldText(data, size, Attach->UserId) != 0) return COMIP_SENSE_PROTOCOL;
            user = true;
        } else if (type == SUBFIELD_PASSWORD) {
            uint8_t area[COMIP_SECURITY_FIELD_MAX];
            std::memset(area, EBCDIC_BLANK, sizeof area);
            std::memcpy(area, data, std::min(size, COMIP_SECURITY_FIELD_MAX));
            ComIP_UnscramblePassword(area);
            const uint32_t rc = subfieldText(area, size, Attach->Password);
            std::memset(area, 0, sizeof area);
            if (rc != 0) return COMIP_SENSE_PROTOCOL;
            password = true;
        }
        at += 1 + len;
    }
    Attach->SecurityKind = password ? COMIP_SECURITY_PASSWORD
                           : user   ? COMIP_SECURITY_USER
                                    : COMIP_SECURITY_NONE;
    *Length = length;
    return 0;
}

KOVA_EXPORT uint32_t ComIP_ParsePIP(const uint8_t *In, uint32_t Available, ComIP_PipItem *Items,
                                    uint32_t *Count, uint32_t *Length) {
    *Count = 0;
    *Length = 0;
    if (Available < 4) return COMIP_SENSE_PROTOCOL;
    const uint32_t total = ComIP_Get16(In);
    if ((total & 0x8000) != 0 || total < 4 || total > Available || ComIP_Get16(In + 2) != COMIP_GDS_PIP)
        return COMIP_SENSE_PROTOCOL;
    uint32_t at = 4;
    while (total - at >= 5) {
        const uint32_t len = ComIP_Get16(In + at);
        if (len < 4 || len > total - at || ComIP_Get16(In + at + 2) != COMIP_GDS_PIP_VARIABLE)
            return COMIP_SENSE_PROTOCOL;
        if (*Count == COMIP_PIP_MAX) return COMIP_SENSE_PIP_WRONG;
        Items[*Count] = {uint16_t(len - 4), In + at + 4};
        ++*Count;
        at += len;
    }
    *Length = total;
    return 0;
}

KOVA_EXPORT uint32_t ComIP_GDSRecordSize(uint32_t Length) {
    if (Length <= COMIP_GDS_FIRST_MAX) return Length + 4;
    const uint32_t rest = Length - COMIP_GDS_FIRST_MAX;
    return COMIP_GDS_FIRST_MAX + 4 + rest + 2 * ((rest + COMIP_GDS_NEXT_MAX - 1) / COMIP_GDS_NEXT_MAX);
}

KOVA_EXPORT uint32_t ComIP_PutGDSRecord(uint8_t *Out, uint16_t Id, const uint8_t *Data, uint32_t Length) {
    uint32_t first = std::min(Length, COMIP_GDS_FIRST_MAX), left = Length - first;
    ComIP_Put16(Out, uint16_t((first + 4) | (left > 0 ? 0x8000 : 0)));
    ComIP_Put16(Out + 2, Id);
    if (first > 0) std::memcpy(Out + 4, Data, first);
    uint32_t at = 4 + first, taken = first;
    while (left > 0) {
        const uint32_t part = std::min(left, COMIP_GDS_NEXT_MAX);
        left -= part;
        ComIP_Put16(Out + at, uint16_t((part + 2) | (left > 0 ? 0x8000 : 0)));
        std::memcpy(Out + at + 2, Data + taken, part);
        at += 2 + part;
        taken += part;
    }
    return at;
}

KOVA_EXPORT uint32_t ComIP_ReadGDSSegment(const uint8_t *In, uint32_t Available, bool First,
                                          uint32_t *HeadLength, uint32_t *DataLength, bool *More,
                                          uint16_t *Id) {
    const uint32_t head = First ? 4 : 2;
    if (Available < head) return COMIP_SENSE_PROTOCOL;
    const uint16_t field = ComIP_Get16(In);
    const uint32_t length = field & 0x7FFFu;
    if (length < head) return COMIP_SENSE_PROTOCOL;
    *HeadLength = head;
    *DataLength = length - head;
    *More = (field & 0x8000) != 0;
    if (First && Id != nullptr) *Id = ComIP_Get16(In + 2);
    return 0;
}

KOVA_EXPORT void ComIP_PutFMH7(uint8_t *Out, uint32_t Sense) {
    Out[0] = COMIP_FMH7_LENGTH;
    Out[1] = FMH7_TYPE;
    ComIP_Put32(Out + 2, Sense);
    Out[6] = 0;
}

KOVA_EXPORT uint32_t ComIP_ReadFMH7(const uint8_t *In, uint32_t Available, uint32_t *Sense) {
    if (Available < COMIP_FMH7_LENGTH || In[0] < COMIP_FMH7_LENGTH || In[0] > Available ||
        (In[1] & 0x7F) != FMH7_TYPE)
        return COMIP_SENSE_PROTOCOL;
    *Sense = ComIP_Get32(In + 2);
    return 0;
}

KOVA_EXPORT void ComIP_PutConnQuery(uint8_t *Out) {
    ComIP_PutHeader(Out, COMIP_CONN_QUERY_LENGTH, 0, COMIP_CTL_PING, 0, 0);
}

KOVA_EXPORT void ComIP_PutPurgeRequest(uint8_t *Out, uint16_t SessionId, uint32_t Serial) {
    ComIP_PutHeader(Out, COMIP_PURGE_LENGTH, 0, COMIP_CTL_PING, 0, 0);
    Out[12] = 0x01;
    ComIP_Put16(Out + 13, SessionId);
    ComIP_Put32(Out + 15, Serial);
    Out[19] = 0x01;
}

KOVA_EXPORT void ComIP_PutListenerFMH7(uint8_t *Out, uint16_t SessionId, bool FirstInChain, uint32_t Sense) {
    ComIP_PutHeader(Out, COMIP_LISTENER_FMH7_LENGTH, SessionId, COMIP_CTL_DATA,
                    uint8_t(COMIP_RH0_FMH | COMIP_RH0_END_CHAIN | (FirstInChain ? COMIP_RH0_BEGIN_CHAIN : 0)),
                    COMIP_RH2_COND_END_BRACKET);
    ComIP_PutFMH7(Out + COMIP_HEADER_LENGTH, Sense);
}
