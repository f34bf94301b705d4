// Shipped START and CANCEL: the requester writes the request and reads the reply into its EIB; the mirror
// (and the reshipping of queued STARTs) reads the request into a command of its own and writes the reply.
// Names travel in EBCDIC, fixed-width fields byte for byte, the interval as packed decimal 0hhmmss.
#include "com/fs/comfs.h"
#include "com/fs/comfs_xform.h"

#include "com/fs/src/comfs_startids.h"
#include "com/fs/src/comfs_wire.h"
#include "com/su/comsu.h"
#include "inf/tr/inftr.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cstring>

using comfs::COMPONENT;

namespace {

// Each allowance covers all of a message but the FROM data, so a new field must fit in it. A START
// without its id takes at most 52 bytes: 7 of head, 10 for two names, 10 and 18 for the fixed
// fields, 7 for the time. With the 13 reserved for the attach header that makes 65 of the 107,
// which leaves 42 for the id and its length byte.
constexpr uint32_t START_ALLOWANCE = 107, CANCEL_ALLOWANCE = 53, REPLY_ALLOWANCE = 22, DATA_MAX = 32767;
enum : uint8_t { REQ_START = 0x02, REP_START = 0x04, REQ_CANCEL = 0x06, REP_CANCEL = 0x08 };
// Bits of header byte 4. FLAG_REPLY and NOCHECK are opposites: the writer sets the bit when
// NOCHECK is absent, and the reader marks NOCHECK when the bit is absent.
enum : uint8_t { FLAG_REPLY = 0x40, FLAG_PROTECT = 0x20, FLAG_UNSUPPORTED = 0x02 };
enum : uint32_t {
    EVENT_START_WRITTEN = 0x17,
    EVENT_CANCEL_WRITTEN = 0x18,
    EVENT_START_READ = 0x1B,
    EVENT_CANCEL_READ = 0x1C,
    EVENT_START_REPLY_WRITTEN = 0x1F,
    EVENT_CANCEL_REPLY_WRITTEN = 0x20,
    EVENT_START_REPLY_READ = 0x23,
    EVENT_CANCEL_REPLY_READ = 0x24,
};
// A START reply's status and the condition it stands for: INVREQ, IOERR, TERMIDERR, TRANSIDERR, NOTAUTH.
struct StartStatus {
    uint8_t Status;
    uint32_t Resp;
};
// Searched in both directions, by EIBRESP when the reply is written and by status when it is read,
// so neither column may hold a value twice. Status 0 must stay out because it means success, and
// 0xFF because it stands for a condition not listed here.
constexpr StartStatus START_STATUS[] = {
    {0x01, 16}, {0x02, 17}, {0x04, 11}, {0x08, 28}, {0x20, KOVA_RESP_NOTAUTH}};

using comfs::isSet;
using comfs::mark;
EIB *eib() {
    return TasTA_TheTCA->Task.EIBPtr.get();
}

// The event's data: the transaction name and the request id, each a short length-prefixed item.
void trace(uint32_t event, const PincaOptions *o, bool withReqId) {
    // Room for the longest event, 1 + 4 for the name and 1 + 8 for the request id. The second
    // length follows the name directly: a three-character name without an id gives 03, the
    // characters and 00, 5 bytes in all.
    uint8_t data[1 + 4 + 1 + 8];
    const uint32_t n = uint32_t(strnlen(o->Values.TRANSID.Str, 4));
    data[0] = uint8_t(n);
    std::memcpy(data + 1, o->Values.TRANSID.Str, n);
    const uint32_t r = withReqId ? 8 : 0;
    data[1 + n] = uint8_t(r);
    std::memcpy(data + 2 + n, o->Values.REQID.Raw, r);
    INFTR_EVENT(COMPONENT, event, 2 + n + r, data);
}

// A name field {n, EBCDIC} of a string of at most max characters: false when it does not convert.
bool nameField(comfs::Writer &w, const char *name, uint32_t max) {
    // The name goes out unpadded: "AB" becomes 02 C1 C2, an empty string a single 00. The bytes
    // are converted into reserved space and count only after skip. On false the length byte is
    // already written, so the caller has to give the message up.
    const uint32_t n = uint32_t(strnlen(name, max));
    w.byte(uint8_t(n));
    if (!comfs::toEbcdic(name, w.space(n), n)) return false;
    w.skip(n);
    return true;
}

// A fixed field {n, n bytes converted byte for byte}, or {0} when not given.
void fixedField(comfs::Writer &w, bool given, const uint8_t *value, uint32_t n) {
    // The zero keeps the field's place. Fields are known only by their order, so leaving this one
    // out would make the reader take the next field for it.
    if (!given) {
        w.byte(0);
        return;
    }
    w.byte(uint8_t(n));
    comfs::toEbcdicBinary(value, w.space(n), n);
    w.skip(n);
}

// A received name of up to 4 characters, cut at its first EBCDIC blank or NUL, into out (5 bytes).
bool readName(const comfs::Field &f, char *out) {
    // The limit of 4 keeps the fifth byte of out as terminator. C1 C2 40 40 gives n = 2 and "AB";
    // a longer name is cut to four characters without an error.
    const uint32_t n = std::min<uint32_t>(uint32_t(ComSU_EBCDIC_strnlen(f.Value, uint16_t(f.Length))), 4);
    std::memset(out, 0, 5);
    return comfs::toAscii(f.Value, out, n);
}

// A received fixed field into width bytes of blanks, at most width converted.
void readFixed(const comfs::Field &f, uint8_t *out, uint32_t width) {
    // The blanks pad a short field: 3 received bytes in a width of 8 leave 5 blanks behind them.
    // No terminator is written.
    std::memset(out, ' ', width);
    comfs::toAsciiBinary(f.Value, out, std::min(f.Length, width));
}

// The requester's options are not those of the reply it reads.
[[noreturn]] void notTheseOptions(uint32_t function, int32_t msn) {
    // A mismatch here ends the task instead of giving a return code. SUPER_FAIL must not come
    // back, since the end of this function is declared unreachable.
    comfs::malformed(function, "a reply of another command than the requester's");
    SUPER_FAIL("FMH Function code does not match the supplied Options Structure.", COMPONENT, msn, "A27B",
               SUPER_HALT_TASK, "FMH Function code does not match the supplied Options Structure.");
    __builtin_unreachable();
}

uint32_t condition(uint32_t resp) {
    eib()->EIBRESP = resp;
    return QMV_CONDITION;
}

// A received request's header behind its attach header, if any (h, end bytes long), and where its fields
// begin, after the first one (h[5] bytes; a START's is never empty and is followed by its time type).
struct Received {
    // Points into the caller's message and owns nothing, so it is good only as long as that
    // buffer. The two offsets below count from h, not from the start of the message.
    const uint8_t *h = nullptr;
    uint32_t end = 0, at = 0;
};
// With NoHeader h may still be null. With NoFirstField h and end are already set, so a caller can
// still read header bytes 0 to 5.
enum class Fit { Whole, NoHeader, NoFirstField };
Fit receive(const uint8_t *message, uint32_t length, bool start, Received *r) {
    const uint32_t at = uint32_t(ComSU_FSXDecAttachIn(message, length, nullptr));
    if (at >= length) return Fit::NoHeader;
    r->h = message + at;
    r->end = r->h[0];
    // Six bytes are the least that hold the first field's length at h[5]. The second test keeps
    // the header inside the message; its subtraction cannot wrap because at is below length.
    if (r->end < 6 || r->end > length - at) return Fit::NoHeader;
    const uint32_t n = r->h[5];
    // The first field fills bytes 6 to 5 + n. A START's time type is the last of them, h[5 + n],
    // which must lie below end: with n = 1 the header needs at least 7 bytes. A CANCEL may have n
    // = 0, and its header may then end at byte 6 with no fields behind it.
    if (start ? n == 0 || 5 + n >= r->end : 6 + n > r->end) return Fit::NoFirstField;
    r->at = 6 + n;
    return Fit::Whole;
}

// Where an encoded START's id is: nullptr when it carries none.
const uint8_t *startIdField(const uint8_t *message, uint32_t length) {
    Received r;
    if (receive(message, length, true, &r) != Fit::Whole || r.h[3] != REQ_START) return nullptr;
    const uint8_t *h = r.h;
    const uint32_t end = r.end;
    uint32_t at = r.at;
    comfs::Field f;
    // TRANSID, TERMID, RTRANSID, RTERMID, QUEUE, REQID and the time come first.
    for (int i = 0; i < 7; ++i)
        if (!comfs::nextField(h, end, &at, &f) || !f.Present) return nullptr;
    // Only a field of exactly this size counts as an id, so startIdOf and setStartIdOf can copy a
    // whole StartId without checking the length again.
    if (!comfs::nextField(h, end, &at, &f) || f.Length != sizeof(comfs::StartId)) return nullptr;
    return f.Value;
}

} // namespace

namespace comfs {

bool startIdOf(const uint8_t *message, uint32_t length, StartId *id) {
    const uint8_t *at = startIdField(message, length);
    if (at != nullptr) std::memcpy(id->data(), at, id->size());
    return at != nullptr;
}

// Overwrites the id in place, so no other field moves and the lengths stay right. A START that was
// encoded without an id cannot be given one here; the message is then left unchanged.
bool setStartIdOf(uint8_t *message, uint32_t length, const StartId &id) {
    const uint8_t *at = startIdField(message, length);
    if (at != nullptr) std::memcpy(message + (at - message), id.data(), id.size());
    return at != nullptr;
}

} // namespace comfs

// The buffer is handed over only by finish, so every earlier return leaves Buffer and Length as
// they were. The order of the writes is the format: ComFS_FSXform2StartReq and startIdField find
// the fields by counting them.
KOVA_EXPORT uint32_t ComFS_FSXform1StartReq(int32_t Attach, PincaOptions *Options, char *ResourceName,
                                            uint8_t **Buffer, uint32_t *Length) {
    PincaOptions *o = Options;
    const PincaValues &v = o->Values;
    if (o->Function != KOVA_FN_START || !isSet(o, KOVA_BIT_START_TRANSID))
        SUPER_ABEND_TASK("(ECOpts->Function == PINCA_FNCODE_START)", COMPONENT, 30,
                         "not the options of a START (function %u)", o->Function);
    if (ResourceName != nullptr) {
        const size_t n = strnlen(v.TRANSID.Str, 4);
        std::memcpy(ResourceName, v.TRANSID.Str, n);
        ResourceName[n] = '\0';
    }
    // The length is tested as a signed halfword before the cast, which would turn -1 into
    // 4294967295.
    const uint32_t data = isSet(o, KOVA_BIT_START_FROM) && v.FROM.Ptr != nullptr && v.LENGTH.Half > 0
                              ? uint32_t(v.LENGTH.Half)
                              : 0;
    comfs::Writer w;
    if (const uint32_t rc = w.open(START_ALLOWANCE + data)) return rc;
    if (Attach != 0) w.skip(uint32_t(ComSU_FSXEncAttach(w.space(13), nullptr)));
    uint8_t *h = w.at();
    const uint8_t flags = uint8_t((isSet(o, KOVA_BIT_START_NOCHECK) ? 0 : FLAG_REPLY) |
                                  (isSet(o, KOVA_BIT_START_PROTECT) ? FLAG_PROTECT : 0));
    // Byte 0 is filled in once all fields are written. The last two bytes are the first field, of
    // length 1: time type 0, which makes the reader take the time as an interval.
    const uint8_t head[7] = {0, 0x06, 0x08, REQ_START, flags, 1, 0};
    w.bytes(head, sizeof head);
    if (!nameField(w, v.TRANSID.Str, 4) ||
        !nameField(w, isSet(o, KOVA_BIT_START_TERMID) ? v.TERMINAL.Str : "", 4))
        return comfs::convertFailed(comfs::ASCII, comfs::EBCDIC);
    fixedField(w, isSet(o, KOVA_BIT_START_RTRANSID), v.RTRANSID.Raw, 4);
    fixedField(w, isSet(o, KOVA_BIT_START_RTERMID), v.RTERMID.Raw, 4);
    fixedField(w, isSet(o, KOVA_BIT_START_QUEUE), v.TDQUEUE.Raw, 8);
    fixedField(w, isSet(o, KOVA_BIT_START_REQID), v.REQID.Raw, 8);
    const uint8_t none[4] = {0, 0, 0, 0x0C};
    // Length 6 counts two zero bytes and the four packed ones. An interval of 1:30:05 travels as
    // 06 00 00 00 13 00 5C. Without INTERVAL a packed zero goes out, and the reader marks INTERVAL
    // with that.
    const uint8_t time[3] = {6, 0, 0};
    w.bytes(time, 3);
    w.bytes(isSet(o, KOVA_BIT_START_INTERVAL) ? v.INTERVAL.B4 : none, 4);
    // A START without a reply carries its id behind the time, where a partner that knows none ignores it.
    if (comfs::StartId id; isSet(o, KOVA_BIT_START_NOCHECK) && comfs::newStartId(&id)) {
        // The id must be the eighth field from TRANSID on, where startIdField looks for it, and
        // must be written before h[0] is set, or the reader would take it for FROM data.
        w.byte(uint8_t(id.size()));
        w.bytes(id.data(), uint32_t(id.size()));
    }
    // A START with a four-character TRANSID, a reply and no other option gives 7 + 5 + 5 zero
    // lengths + 7 = 24. FROM data stays out of the count, because the reader takes all that lies
    // behind the header as data.
    h[0] = uint8_t(w.at() - h);
    if (data > 0) w.bytes(v.FROM.Ptr, data);
    w.finish(Buffer, Length);
    trace(EVENT_START_WRITTEN, o, isSet(o, KOVA_BIT_START_REQID));
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComFS_FSXform2StartReq(int32_t Convert, const uint8_t *Message, uint32_t Length,
                                            PincaOptions *Options, int32_t *NoReply) {
    PincaOptions *o = Options;
    PincaValues &v = o->Values;
    o->Function = KOVA_FN_START;
    *NoReply = 0;
    Received r;
    const Fit fit = receive(Message, Length, true, &r);
    if (fit == Fit::NoHeader)
        return comfs::malformed(KOVA_FN_START, "a START header length beyond the request");
    const uint8_t *h = r.h;
    const uint32_t end = r.end;
    if ((h[4] & FLAG_UNSUPPORTED) != 0) return COMFS_EUNSUPPORTED;
    // The flags are read before the first field is judged, so NoReply is right even when the START
    // is then refused for that field.
    if ((h[4] & FLAG_REPLY) == 0) {
        mark(o, KOVA_BIT_START_NOCHECK);
        *NoReply = 1;
    }
    if ((h[4] & FLAG_PROTECT) != 0) mark(o, KOVA_BIT_START_PROTECT);
    if (fit == Fit::NoFirstField)
        return comfs::malformed(KOVA_FN_START, "a START's first field empty or too long");
    const uint8_t timeType = h[r.at - 1];
    uint32_t at = r.at;
    comfs::Field f;
    if (!comfs::nextField(h, end, &at, &f) || !f.Present || f.Length == 0)
        return comfs::malformed(KOVA_FN_START, "a START without TRANSID");
    if (!readName(f, v.TRANSID.Str)) return comfs::convertFailed(comfs::EBCDIC, comfs::ASCII);
    mark(o, KOVA_BIT_START_TRANSID);
    struct Fixed {
        uint32_t Bit;
        uint8_t *Value;
        uint32_t Width;
    };
    // The order of this table is the order on the wire and must match the fixedField calls in
    // ComFS_FSXform1StartReq.
    const Fixed fixed[] = {{KOVA_BIT_START_RTRANSID, v.RTRANSID.Raw, 4},
                           {KOVA_BIT_START_RTERMID, v.RTERMID.Raw, 4},
                           {KOVA_BIT_START_QUEUE, v.TDQUEUE.Raw, 8},
                           {KOVA_BIT_START_REQID, v.REQID.Raw, 8}};
    if (!comfs::nextField(h, end, &at, &f))
        return comfs::malformed(KOVA_FN_START, "a TERMID past the header");
    if (f.Length > 0) {
        if (!readName(f, v.TERMINAL.Str)) return comfs::convertFailed(comfs::EBCDIC, comfs::ASCII);
        mark(o, KOVA_BIT_START_TERMID);
    }
    for (const Fixed &x : fixed) {
        if (!comfs::nextField(h, end, &at, &f))
            return comfs::malformed(KOVA_FN_START, "a field past the header");
        if (f.Length == 0) continue;
        readFixed(f, x.Value, x.Width);
        mark(o, x.Bit);
    }
    if (!comfs::nextField(h, end, &at, &f))
        return comfs::malformed(KOVA_FN_START, "a time field past the header");
    if (f.Length > 0) {
        // A field shorter than 4 bytes is a packed number with its leading zero bytes left out.
        uint8_t value[4] = {0, 0, 0, 0};
        // The value is aligned to the right: 13 00 5C has k = 3, lands at value + 1 and becomes 00
        // 13 00 5C. Of a 6-byte field only the last four bytes are used.
        const uint32_t k = std::min<uint32_t>(f.Length, 4);
        std::memcpy(value + 4 - k, f.Value + f.Length - k, k);
        std::memcpy(timeType == 0 ? v.INTERVAL.B4 : v.TIME.B4, value, 4);
        mark(o, timeType == 0 ? KOVA_BIT_START_INTERVAL : KOVA_BIT_START_TIME);
    }
    // Cannot wrap, since receive found the header inside the message. A 13-byte attach header and
    // a 24-byte header in a message of 47 leave 10 bytes of data.
    const uint32_t data = Length - uint32_t(h + end - Message);
    // LENGTH is a signed halfword, so 32768 would be stored as a negative length.
    if (data > DATA_MAX) return comfs::malformed(KOVA_FN_START, "START data longer than 32767");
    v.LENGTH.Half = int16_t(data);
    if (data > 0) {
        void *copy = nullptr;
        if (StoTA_TaskPrivateAllocate(nullptr, data, 0, 0, &copy, 0, COMPONENT) != QMV_OK ||
            copy == nullptr) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV027015E, 31, data);
            return COMFS_ENO_STORAGE;
        }
        std::memcpy(copy, h + end, data);
        v.FROM.Ptr = copy;
        mark(o, KOVA_BIT_START_FROM);
        mark(o, KOVA_BIT_START_LENGTH);
        // Converted in place with TRANSID as the resource name, so that must be filled by now. On
        // failure the copy is freed and the pointer cleared, lest the options point to freed
        // storage.
        if (Convert != 0) {
            if (const uint32_t rc =
                    ComFS_SConv(1, COMFS_CLASS_INTERVAL, v.TRANSID.Str, copy, uint16_t(data), nullptr, 0)) {
                (void)StoTA_Deallocate(copy);
                v.FROM.Ptr = nullptr;
                return rc;
            }
        }
    }
    trace(EVENT_START_READ, o, isSet(o, KOVA_BIT_START_REQID));
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComFS_FSXform3StartRep(uint8_t **Buffer, uint32_t *Length, PincaOptions *Options,
                                            uint32_t HandlerResult) {
    PincaOptions *o = Options;
    comfs::Writer w;
    if (const uint32_t rc = w.open(REPLY_ALLOWANCE)) return rc;
    uint8_t *h = w.at();
    uint8_t status = 0;
    // EIBRESP 28 goes out as 0x08 and comes back as 28. One that is not in the table goes out as
    // 0xFF, which the requester turns into KOVA_RESP_ISCINVREQ.
    if (HandlerResult == QMV_CONDITION) {
        status = 0xFF;
        for (const StartStatus &x : START_STATUS)
            if (x.Resp == eib()->EIBRESP) status = x.Status;
    }
    const uint8_t head[7] = {0, 0x06, 0x08, REP_START, 0, 1, status};
    w.bytes(head, sizeof head);
    // A request id goes back only if the START came without one, for then the requester can learn
    // it only from this reply. A reply with a status ends behind its 7-byte head.
    if (status == 0)
        fixedField(w, !isSet(o, KOVA_BIT_START_REQID), reinterpret_cast<const uint8_t *>(eib()->EIBREQID), 8);
    h[0] = uint8_t(w.at() - h);
    w.finish(Buffer, Length);
    trace(EVENT_START_REPLY_WRITTEN, o, isSet(o, KOVA_BIT_START_REQID));
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComFS_FSXform4StartRep(const uint8_t *Reply, uint32_t Length, PincaOptions *Options) {
    PincaOptions *o = Options;
    if (o->Function != KOVA_FN_START) notTheseOptions(o->Function, 32);
    if (Length < 7) return comfs::malformed(KOVA_FN_START, "a START reply shorter than its status");
    const uint32_t n = Reply[5];
    // The status field fills bytes 6 to 5 + n, so with n = 3 the REQID's length is at byte 9.
    if (n == 0 || 6 + n > Length)
        return comfs::malformed(KOVA_FN_START, "a START reply's status field empty or too long");
    uint32_t result = QMV_OK;
    if (Reply[6] != 0) {
        uint32_t resp = KOVA_RESP_ISCINVREQ;
        for (const StartStatus &x : START_STATUS)
            if (x.Status == Reply[6]) resp = x.Resp;
        result = condition(resp);
    }
    // A nonzero byte behind the first status byte overrides the condition found above, whatever
    // that was.
    for (uint32_t i = 7; i < 6 + n; ++i)
        if (Reply[i] != 0) {
            result = condition(KOVA_RESP_ISCINVREQ);
            break;
        }
    uint32_t at = 6 + n;
    comfs::Field f;
    if (!comfs::nextField(Reply, Length, &at, &f))
        return comfs::malformed(KOVA_FN_START, "a REQID past the reply");
    if (f.Length > 0) {
        // A short id is filled up with binary zeros, and all 8 bytes of EIBREQID are replaced.
        // Without an id in the reply EIBREQID keeps what it held.
        uint8_t id[8] = {};
        comfs::toAsciiBinary(f.Value, id, std::min<uint32_t>(f.Length, 8));
        std::memcpy(eib()->EIBREQID, id, 8);
    }
    trace(EVENT_START_REPLY_READ, o, false);
    return result;
}

KOVA_EXPORT uint32_t ComFS_FSXform1CancelReq(int32_t Attach, PincaOptions *Options, char *ResourceName,
                                             uint8_t **Buffer, uint32_t *Length) {
    PincaOptions *o = Options;
    const PincaValues &v = o->Values;
    if (o->Function != KOVA_FN_CANCEL)
        SUPER_ABEND_TASK("(ECOpts->Function == PINCA_FNCODE_CANCEL)", COMPONENT, 33,
                         "not the options of a CANCEL (function %u)", o->Function);
    const bool transid = isSet(o, KOVA_BIT_CANCEL_TRANSID);
    if (ResourceName != nullptr) {
        const size_t n = transid ? strnlen(v.TRANSID.Str, 4) : 0;
        std::memcpy(ResourceName, v.TRANSID.Str, n);
        ResourceName[n] = '\0';
    }
    comfs::Writer w;
    if (const uint32_t rc = w.open(CANCEL_ALLOWANCE)) return rc;
    if (Attach != 0) w.skip(uint32_t(ComSU_FSXEncAttach(w.space(13), nullptr)));
    uint8_t *h = w.at();
    // Byte 5 is 0, an empty first field, so the REQID's length follows at byte 6. Unlike in a
    // START, REQID comes before TRANSID. With both the header is 6 + 9 + 5 = 20 bytes, with
    // neither 8.
    const uint8_t head[6] = {0, 0x06, 0x08, REQ_CANCEL, 0, 0};
    w.bytes(head, sizeof head);
    fixedField(w, isSet(o, KOVA_BIT_CANCEL_REQID), v.REQID.Raw, 8);
    if (!nameField(w, transid ? v.TRANSID.Str : "", 4))
        return comfs::convertFailed(comfs::ASCII, comfs::EBCDIC);
    h[0] = uint8_t(w.at() - h);
    w.finish(Buffer, Length);
    trace(EVENT_CANCEL_WRITTEN, o, isSet(o, KOVA_BIT_CANCEL_REQID));
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComFS_FSXform2CancelReq(const uint8_t *Message, uint32_t Length, PincaOptions *Options) {
    PincaOptions *o = Options;
    PincaValues &v = o->Values;
    o->Function = KOVA_FN_CANCEL;
    Received r;
    switch (receive(Message, Length, false, &r)) {
    case Fit::NoHeader:
        return comfs::malformed(KOVA_FN_CANCEL, "a CANCEL header length beyond the request");
    case Fit::NoFirstField:
        return comfs::malformed(KOVA_FN_CANCEL, "a CANCEL's first field too long");
    case Fit::Whole:
        break;
    }
    const uint8_t *h = r.h;
    const uint32_t end = r.end;
    uint32_t at = r.at;
    comfs::Field f;
    if (!comfs::nextField(h, end, &at, &f))
        return comfs::malformed(KOVA_FN_CANCEL, "a REQID past the header");
    if (f.Present) {
        readFixed(f, v.REQID.Raw, 8);
        mark(o, KOVA_BIT_CANCEL_REQID);
    }
    if (!comfs::nextField(h, end, &at, &f))
        return comfs::malformed(KOVA_FN_CANCEL, "a TRANSID past the header");
    if (f.Length > 0) {
        if (!readName(f, v.TRANSID.Str)) return comfs::convertFailed(comfs::EBCDIC, comfs::ASCII);
        mark(o, KOVA_BIT_CANCEL_TRANSID);
    }
    trace(EVENT_CANCEL_READ, o, isSet(o, KOVA_BIT_CANCEL_REQID));
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComFS_FSXform3CancelRep(uint8_t **Buffer, uint32_t *Length, PincaOptions *Options,
                                             uint32_t HandlerResult) {
    uint8_t status = 0;
    if (HandlerResult == QMV_CONDITION) {
        const uint32_t resp = eib()->EIBRESP;
        status = resp == KOVA_RESP_NOTFND ? 0x01 : resp == KOVA_RESP_NOTAUTH ? 0x02 : 0xFF;
    }
    comfs::Writer w;
    if (const uint32_t rc = w.open(REPLY_ALLOWANCE)) return rc;
    // The reply has a fixed size, so its length can be written at once instead of being filled in
    // later.
    const uint8_t reply[7] = {7, 0x06, 0x08, REP_CANCEL, 0, 1, status};
    w.bytes(reply, sizeof reply);
    w.finish(Buffer, Length);
    trace(EVENT_CANCEL_REPLY_WRITTEN, Options, isSet(Options, KOVA_BIT_CANCEL_REQID));
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComFS_FSXform4CancelReq(const uint8_t *Reply, uint32_t Length, PincaOptions *Options) {
    PincaOptions *o = Options;
    if (o->Function != KOVA_FN_CANCEL) notTheseOptions(o->Function, 34);
    // Byte 6 is the whole status here; a longer status field, which a START reply may have, is
    // refused.
    if (Length < 7 || Reply[5] != 1)
        return comfs::malformed(KOVA_FN_CANCEL, "a CANCEL reply's status field not of 1");
    trace(EVENT_CANCEL_REPLY_READ, o, isSet(o, KOVA_BIT_CANCEL_REQID));
    switch (Reply[6]) {
    case 0x00:
        return QMV_OK;
    case 0x01:
        return condition(KOVA_RESP_NOTFND);
    case 0x02:
        return condition(KOVA_RESP_NOTAUTH);
    default:
        return condition(KOVA_RESP_ISCINVREQ);
    }
}
