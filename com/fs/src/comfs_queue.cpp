// Shipped TS and TD queue commands: the requester writes READQ, WRITEQ and DELETEQ of either queue kind as
// one request form and reads the reply; the mirror reads the request into a command of its own and answers
// with the item read or a status code. Queue items travel unframed behind the header, as the program holds
// them.
#include "com/fs/comfs.h"
#include "com/fs/comfs_xform.h"

#include "com/fs/src/comfs_wire.h"
#include "com/su/comsu.h"
#include "dam/td/damtd.h"
#include "dam/ts/damts.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "pin/ca/pinca_out.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cstring>
#include <iterator>

using comfs::COMPONENT;

namespace {

// The allowances cover all but the item. The longest request header takes 22 bytes (7 fixed, 9 for
// a TS name, 3 each for item number and length) behind up to 13 of attach; the longest reply
// header takes 17. ITEM_MAX is the most a signed halfword LENGTH can hold.
constexpr uint32_t REQUEST_ALLOWANCE = 47, REPLY_ALLOWANCE = 56, ITEM_MAX = 32767;
constexpr uint8_t TYPE_TD = 1, TYPE_TS = 2;
enum : uint8_t {
    REQ_WRITE = 0x02,
    REQ_READ_ITEM = 0x04,
    REQ_DELETE = 0x06,
    REQ_REWRITE = 0x0C,
    REQ_READ = 0x10
};
enum : uint8_t { REP_DATA = 0x08, REP_STATUS = 0x0A };
constexpr uint8_t FLAG_NOSUSPEND = 0x02;
// Queue bits shared by the six commands.
constexpr uint32_t BIT_QUEUE = KOVA_BIT_READQ_TS_QUEUE, BIT_NOSUSPEND = KOVA_BIT_READQ_TD_NOSUSPEND;

// The code below tests the READQ TS and WRITEQ TS names of these bits for TD commands too. Should
// the bits ever differ, TD commands would be read with the wrong options, so the build stops
// instead.
static_assert(KOVA_BIT_READQ_TS_QUEUE == KOVA_BIT_WRITEQ_TD_QUEUE &&
                  KOVA_BIT_READQ_TS_QUEUE == KOVA_BIT_DELETEQ_TS_QUEUE &&
                  KOVA_BIT_READQ_TD_NOSUSPEND == KOVA_BIT_WRITEQ_TS_NOSUSPEND &&
                  KOVA_BIT_READQ_TS_LENGTH == KOVA_BIT_READQ_TD_LENGTH &&
                  KOVA_BIT_READQ_TS_INTO == KOVA_BIT_READQ_TD_INTO &&
                  KOVA_BIT_READQ_TS_SET == KOVA_BIT_READQ_TD_SET &&
                  KOVA_BIT_WRITEQ_TS_FROM == KOVA_BIT_WRITEQ_TD_FROM &&
                  KOVA_BIT_WRITEQ_TS_LENGTH == KOVA_BIT_WRITEQ_TD_LENGTH,
              "the queue commands share their option bits");

using comfs::isSet;
using comfs::mark;
EIB *eib() {
    return TasTA_TheTCA->Task.EIBPtr.get();
}

bool isTD(uint32_t function) {
    return function == KOVA_FN_READQ_TD || function == KOVA_FN_WRITEQ_TD || function == KOVA_FN_DELETEQ_TD;
}
bool isRead(uint32_t function) {
    return function == KOVA_FN_READQ_TD || function == KOVA_FN_READQ_TS;
}

// For options of the requester's own task that cannot be encoded: the task abends. Bad bytes from
// a partner go through comfs::malformed instead, which gives the caller a return code.
[[noreturn]] void optionsFault(const char *what, int32_t msn) {
    SUPER_ABEND_TASK(what, COMPONENT, msn, "%s", what);
    __builtin_unreachable();
}

// A reply of the other queue kind or of another command than the requester's.
[[noreturn]] void notTheseOptions(uint32_t function, int32_t msn) {
    comfs::malformed(function, "a reply that does not fit the requester's queue command");
    SUPER_FAIL("FMH Function code does not match the supplied Options Structure.", COMPONENT, msn, "A27B",
               SUPER_HALT_TASK, "FMH Function code does not match the supplied Options Structure.");
    __builtin_unreachable();
}

// The queue name of the options as a C string (a TS name of 8 bytes of any values).
struct QueueName {
    // The ninth byte is never written, so the name ends in a zero even when all 8 bytes of a TS
    // name are used. Function must be set before this is built, as it decides between the two
    // layouts.
    char s[9] = {};
    explicit QueueName(const PincaOptions *o) {
        if (isTD(o->Function))
            std::memcpy(s, o->Values.TDQUEUE.Str, strnlen(o->Values.TDQUEUE.Str, 4));
        else
            std::memcpy(s, o->Values.TDQUEUE.Raw, 8);
    }
};

struct Status {
    uint32_t Resp;
    uint16_t Code;
};
// Used in both directions, so each condition and each code may occur only once.
constexpr Status STATUS[] = {{16, 0x0008}, {84, 0x0010}, {53, 0x0020}, {70, 0x0040},
                             {23, 0x0100}, {17, 0x0200}, {26, 0x0400}, {18, 0x0800},
                             {19, 0x1000}, {25, 0x2000}, {44, 0x4000}, {22, 0x8000}};

uint16_t codeOf(uint32_t resp) {
    for (const Status &s : STATUS)
        if (s.Resp == resp) return s.Code;
    // A condition without a code is sent as 0xFF00, which respOf does not find either. Condition
    // 44 travels as 0x4000 and comes back as 44; one outside the table reaches the requester as
    // ISCINVREQ.
    return 0xFF00;
}
uint32_t respOf(uint16_t code) {
    if (code == 0) return 0;
    // Codes are compared whole, not bit by bit: 0x0300 matches neither 0x0100 nor 0x0200 and gives
    // ISCINVREQ.
    for (const Status &s : STATUS)
        if (s.Code == code) return s.Resp;
    return KOVA_RESP_ISCINVREQ;
}

// Whether command function takes condition resp from a partner (ISCINVREQ, SYSIDERR and NOTAUTH always).
bool accepted(uint32_t function, uint32_t resp) {
    // The caller turns a condition outside its command's list into ISCINVREQ, so a program does
    // not see one its command cannot raise. Condition 23, for instance, passes for READQ TD but
    // not for READQ TS.
    static constexpr uint32_t DELETEQ[] = {16, 44}, READQ_TD[] = {17, 19, 22, 23, 25, 44},
                              READQ_TS[] = {16, 17, 22, 26, 44}, WRITEQ_TD[] = {17, 18, 19, 22, 44},
                              WRITEQ_TS[] = {16, 17, 18, 26, 44};
    if (resp == 53 || resp == 54 || resp == 70) return true;
    auto in = [resp](const auto &list) {
        return std::find(std::begin(list), std::end(list), resp) != std::end(list);
    };
    switch (function) {
    case KOVA_FN_DELETEQ_TD:
    case KOVA_FN_DELETEQ_TS:
        return in(DELETEQ);
    case KOVA_FN_READQ_TD:
        return in(READQ_TD);
    case KOVA_FN_READQ_TS:
        return in(READQ_TS);
    case KOVA_FN_WRITEQ_TD:
        return in(WRITEQ_TD);
    default:
        return in(WRITEQ_TS);
    }
}

// A number field of 0 to 2 bytes: false for a longer one.
bool number(const comfs::Field &f, uint32_t *value) {
    // An empty field is valid and gives 0, one byte 05 gives 5, and the two bytes 01 00 give 256.
    // A caller that must tell an empty field from a zero has to look at the field's Length.
    if (f.Length > 2) return false;
    *value = f.Length == 0 ? 0 : f.Length == 1 ? f.Value[0] : comfs::get16(f.Value);
    return true;
}

uint32_t noStorage(uint32_t size) {
    SupER_Log(SUPER_CSMT, kova::msg::QMV027015E, 20, size);
    return COMFS_ENO_STORAGE;
}

// A task-private area of n bytes (at least 1) of the mirror's command.
uint32_t area(uint32_t n, void **out) {
    // The minimum of 1 gives a read of length 0 a real INTO address as well.
    if (StoTA_TaskPrivateAllocate(nullptr, std::max<uint32_t>(n, 1), 1, 0, out, 0, COMPONENT) != QMV_OK ||
        *out == nullptr)
        return noStorage(n);
    return QMV_OK;
}

// Takes 3 bytes whatever the value: 5 becomes 02 00 05. An empty field is written as the single
// byte 0 instead.
void put16Field(comfs::Writer &w, uint32_t value) {
    uint8_t b[3] = {2, 0, 0};
    comfs::put16(b + 1, value);
    w.bytes(b, 3);
}

// Reads through a program's pointer that may be null, which gives 0, or not aligned, hence the
// memcpy.
int16_t halfAt(const void *p) {
    int16_t v = 0;
    if (p != nullptr) std::memcpy(&v, p, 2);
    return v;
}

} // namespace

// Writes the optional attach, then a header of length, code, flags, queue type, name and number
// fields, then the raw item. A WRITEQ TD of 80 bytes to a queue with a 4-character name has a
// header of 7 + 1 + 4 = 12 bytes and the item right behind it. ComFS_FSXform2TSTDReq reads this
// form, so a change to either must be matched in the other.
KOVA_EXPORT uint32_t ComFS_FSXform1TSTDReq(int32_t Attach, PincaOptions *Options, char *ResourceName,
                                           uint8_t **Buffer, uint32_t *Length) {
    PincaOptions *o = Options;
    const PincaValues &v = o->Values;
    // Only a TD queue name is filled in later; for a TS queue the caller gets an empty string.
    if (ResourceName != nullptr) ResourceName[0] = '\0';
    const uint32_t fn = o->Function;
    const bool td = isTD(fn), write = fn == KOVA_FN_WRITEQ_TD || fn == KOVA_FN_WRITEQ_TS;
    uint8_t code;
    switch (fn) {
    case KOVA_FN_WRITEQ_TD:
        code = REQ_WRITE;
        break;
    case KOVA_FN_WRITEQ_TS:
        code = isSet(o, KOVA_BIT_WRITEQ_TS_REWRITE) ? REQ_REWRITE : REQ_WRITE;
        break;
    case KOVA_FN_READQ_TD:
        code = REQ_READ;
        break;
    case KOVA_FN_READQ_TS:
        code = isSet(o, KOVA_BIT_READQ_TS_ITEM) ? REQ_READ_ITEM : REQ_READ;
        break;
    case KOVA_FN_DELETEQ_TD:
    case KOVA_FN_DELETEQ_TS:
        code = REQ_DELETE;
        break;
    default:
        optionsFault("not the options of a queue command", 21);
    }
    // The program's item is never read beyond its length, nor for a length below 1.
    const uint32_t data =
        write && isSet(o, KOVA_BIT_WRITEQ_TS_FROM) && v.LENGTH.Half > 0 ? uint32_t(v.LENGTH.Half) : 0;
    comfs::Writer w;
    if (const uint32_t rc = w.open(REQUEST_ALLOWANCE + data)) return rc;
    if (Attach != 0) w.skip(uint32_t(ComSU_FSXEncAttach(w.space(13), nullptr)));
    // Taken after the attach, because the length byte in h[0] counts the queue header alone.
    uint8_t *h = w.at();
    // The NOSUSPEND bit is asserted to be shared by these two commands only, so it is not tested
    // for the others.
    const bool noSuspend = (fn == KOVA_FN_READQ_TD || fn == KOVA_FN_WRITEQ_TS) && isSet(o, BIT_NOSUSPEND);
    const uint8_t head[7] = {
        0, 0x06, 0x0A, code, uint8_t(noSuspend ? FLAG_NOSUSPEND : 0), 1, td ? TYPE_TD : TYPE_TS};
    w.bytes(head, sizeof head);
    // A TD name is text of up to 4 characters sent at its real length, and a failed conversion
    // ends the request. A TS name can hold any byte values, so all 8 bytes are sent through the
    // binary conversion.
    if (td) {
        const uint32_t n = uint32_t(strnlen(v.TDQUEUE.Str, 4));
        if (ResourceName != nullptr) {
            std::memcpy(ResourceName, v.TDQUEUE.Str, n);
            ResourceName[n] = '\0';
        }
        w.byte(uint8_t(n));
        if (!comfs::toEbcdic(v.TDQUEUE.Str, w.space(n), n))
            return comfs::convertFailed(comfs::ASCII, comfs::EBCDIC);
        w.skip(n);
    } else {
        w.byte(8);
        comfs::toEbcdicBinary(v.TDQUEUE.Raw, w.space(8), 8);
        w.skip(8);
    }
    if (code == REQ_READ_ITEM || code == REQ_REWRITE) {
        if (code == REQ_REWRITE && !isSet(o, KOVA_BIT_WRITEQ_TS_ITEM))
            optionsFault("a REWRITE without ITEM", 22);
        put16Field(w, uint16_t(v.ITEM.Half));
    }
    // With INTO the partner is told the program's LENGTH, so it returns no more than fits. With
    // SET there is no area of the program to overrun, and the largest item is asked for.
    if (isRead(fn)) {
        if (isSet(o, KOVA_BIT_READQ_TS_INTO)) {
            if (!isSet(o, KOVA_BIT_READQ_TS_LENGTH)) optionsFault("an INTO without LENGTH", 23);
            put16Field(w, uint16_t(v.LENGTH.Half));
        } else {
            if (!isSet(o, KOVA_BIT_READQ_TS_SET)) optionsFault("a READQ without INTO or SET", 24);
            put16Field(w, ITEM_MAX);
        }
    }
    // Filled in before the item is added: the receiver takes the item to start at this offset.
    h[0] = uint8_t(w.at() - h);
    if (data > 0) w.bytes(v.FROM.Ptr, data);
    w.finish(Buffer, Length);
    return QMV_OK;
}

// Decodes in the order the fields travel, adding option bits to Options as it goes, and lets
// PinCA_CheckOptions judge the finished command. RequestClass is set only once queue type and name
// have been read. INTO and FROM point to task-private areas allocated here, not into Message.
KOVA_EXPORT uint32_t ComFS_FSXform2TSTDReq(int32_t Convert, const uint8_t *Message, uint32_t Length,
                                           uint32_t AttachLength, PincaOptions *Options,
                                           int32_t *RequestClass) {
    PincaOptions *o = Options;
    PincaValues &v = o->Values;
    if (AttachLength >= Length) return comfs::malformed(0, "no queue request behind the attach header");
    const uint8_t *h = Message + AttachLength;
    const uint32_t avail = Length - AttachLength, end = h[0];
    // The check above leaves at least the length byte to read; the minimum of 8 then covers the
    // fixed bytes up to the type field, before any of them is used.
    if (end < 8 || end > avail)
        return comfs::malformed(0, "a queue header length that does not fit the request");
    const bool noSuspend = (h[4] & FLAG_NOSUSPEND) != 0;
    const uint32_t l = h[5];
    // The type field may be longer than one byte, and its last byte counts: with l = 1 the type is
    // h[6] and the name field starts at 7, with l = 2 they are at 7 and 8. The test keeps both
    // inside the header.
    if (l == 0 || 6 + l >= end) return comfs::malformed(0, "a queue-type field that does not fit the header");
    const uint8_t type = h[5 + l];
    if (type != TYPE_TD && type != TYPE_TS) return comfs::malformed(0, "an unknown queue type");
    uint32_t at = 6 + l;
    comfs::Field name;
    if (!comfs::nextField(h, end, &at, &name) || !name.Present || name.Length == 0)
        return comfs::malformed(0, "a queue name missing or past the header");
    const uint8_t code = h[3];
    // Reading by item number and rewriting exist for TS only, so these codes make it a TS command
    // even when the type byte says TD.
    const bool ts = type == TYPE_TS || code == REQ_READ_ITEM || code == REQ_REWRITE;
    *RequestClass = ts ? COMFS_CLASS_TS : COMFS_CLASS_TD;
    if (!ts) {
        char queue[5] = {};
        if (name.Length > 4 || !comfs::toAscii(name.Value, queue, name.Length))
            return comfs::convertFailed(comfs::EBCDIC, comfs::ASCII);
        std::memset(v.TDQUEUE.Raw, 0, sizeof v.TDQUEUE.Raw);
        std::memcpy(v.TDQUEUE.Str, queue, strnlen(queue, 4));
    } else {
        // A short name is padded with blanks and a long one cut: 3 bytes received become those 3
        // and 5 blanks.
        std::memset(v.TDQUEUE.Raw, ' ', 8);
        comfs::toAsciiBinary(name.Value, v.TDQUEUE.Raw, std::min<uint32_t>(name.Length, 8));
    }
    mark(o, BIT_QUEUE);
    bool lengthSet = false;
    auto itemField = [&]() {
        comfs::Field f;
        uint32_t n = 0;
        if (!comfs::nextField(h, end, &at, &f) || !number(f, &n)) return false;
        v.ITEM.Half = int16_t(n);
        return true;
    };
    auto lengthField = [&]() {
        comfs::Field f;
        uint32_t n = 0;
        // Above 32767 the value would turn negative in the signed LENGTH, so it is refused.
        if (!comfs::nextField(h, end, &at, &f) || !number(f, &n) || n > ITEM_MAX) return false;
        v.LENGTH.Half = int16_t(n);
        mark(o, KOVA_BIT_READQ_TS_LENGTH);
        lengthSet = true;
        // The area is exactly as long as the LENGTH the read will run with. INTO is marked only
        // once the area exists.
        if (area(n, &v.INTO.Ptr) != QMV_OK) return false;
        mark(o, KOVA_BIT_READQ_TS_INTO);
        return true;
    };
    switch (code) {
    case REQ_WRITE:
        o->Function = ts ? KOVA_FN_WRITEQ_TS : KOVA_FN_WRITEQ_TD;
        // ITEM is marked so that the reply can return the number of the item written.
        if (ts) mark(o, KOVA_BIT_WRITEQ_TS_ITEM);
        break;
    case REQ_READ_ITEM:
        o->Function = KOVA_FN_READQ_TS;
        mark(o, KOVA_BIT_READQ_TS_ITEM);
        mark(o, KOVA_BIT_READQ_TS_NUMITEMS);
        // The order matters, since both calls move the same offset: the item number comes first,
        // then the length.
        if (!itemField() || !lengthField())
            return comfs::malformed(o->Function, "an item or length field refused");
        break;
    case REQ_DELETE:
        o->Function = ts ? KOVA_FN_DELETEQ_TS : KOVA_FN_DELETEQ_TD;
        break;
    case REQ_REWRITE:
        o->Function = KOVA_FN_WRITEQ_TS;
        mark(o, KOVA_BIT_WRITEQ_TS_REWRITE);
        mark(o, KOVA_BIT_WRITEQ_TS_ITEM);
        if (!itemField()) return comfs::malformed(o->Function, "an item field refused");
        break;
    case REQ_READ:
        o->Function = ts ? KOVA_FN_READQ_TS : KOVA_FN_READQ_TD;
        if (ts) {
            // A read code without an item number means the next item of a TS queue.
            mark(o, KOVA_BIT_READQ_TS_NEXT);
            mark(o, KOVA_BIT_READQ_TS_NUMITEMS);
        }
        if (!lengthField()) return comfs::malformed(o->Function, "a length field refused");
        break;
    default:
        return comfs::malformed(0, "an unknown queue request");
    }
    if (noSuspend && (o->Function == KOVA_FN_READQ_TD || o->Function == KOVA_FN_WRITEQ_TS))
        mark(o, BIT_NOSUSPEND);
    // Whatever lies behind the header is the item. If there is nothing, FROM and LENGTH stay
    // unmarked and the option check at the end decides.
    const uint32_t item = avail - end;
    if (item > 0) {
        // lengthSet is true only for reads, which ask for an item and must not bring one.
        if (lengthSet || item > ITEM_MAX) return comfs::malformed(o->Function, "an item where none belongs");
        if (const uint32_t rc = area(item, &v.FROM.Ptr)) return rc;
        std::memcpy(v.FROM.Ptr, h + end, item);
        v.LENGTH.Half = int16_t(item);
        mark(o, KOVA_BIT_WRITEQ_TS_LENGTH);
        mark(o, KOVA_BIT_WRITEQ_TS_FROM);
        if (Convert != 0) {
            // Function and the queue name are final by now; QueueName depends on both. The
            // conversion works on the copy in FROM, so Message keeps its bytes.
            const QueueName q(o);
            if (const uint32_t rc =
                    ComFS_SConv(1, *RequestClass, q.s, v.FROM.Ptr, uint16_t(item), nullptr, 0))
                return rc;
        }
    }
    if (PinCA_CheckOptions(o, 1) == 0) return comfs::malformed(o->Function, "options the command refuses");
    return QMV_OK;
}

// Runs after the command and uses what it left in Options and the EIB. A read that succeeded or
// ended in LENGERR is answered with the item, anything else with a status code.
// ComFS_FSXform4TSTDReq is the reader of both forms.
KOVA_EXPORT uint32_t ComFS_FSXform3TSTDRep(int32_t Convert, uint8_t **Buffer, uint32_t *Length,
                                           PincaOptions *Options, uint32_t HandlerResult) {
    PincaOptions *o = Options;
    const PincaValues &v = o->Values;
    const uint32_t fn = o->Function;
    const uint32_t resp = eib() != nullptr ? eib()->EIBRESP : 0;
    const uint8_t type = isTD(fn) ? TYPE_TD : TYPE_TS;
    const bool data = isRead(fn) && (HandlerResult == QMV_OK ||
                                     (HandlerResult == QMV_CONDITION && resp == KOVA_RESP_LENGERR));
    const int16_t lengthVar = halfAt(v.LENGTH_2.Ptr);
    uint32_t sent = 0;
    const uint8_t *item = nullptr;
    if (data) {
        int32_t n = lengthVar;
        // On LENGERR the length variable holds the item's full length and LENGTH the room there
        // was. With LENGTH 100 and an item of 250, 100 bytes are sent and the length field further
        // down says 250.
        if (resp == KOVA_RESP_LENGERR) n = std::min<int32_t>(v.LENGTH.Half, lengthVar);
        sent = n > 0 ? uint32_t(n) : 0;
        void *setArea = nullptr;
        // SET holds the address of a pointer variable, so the item's address has to be fetched
        // through it.
        if (isSet(o, KOVA_BIT_READQ_TS_SET) && v.SET.Ptr != nullptr)
            std::memcpy(&setArea, v.SET.Ptr, sizeof setArea);
        item = static_cast<const uint8_t *>(isSet(o, KOVA_BIT_READQ_TS_SET) ? setArea : v.INTO.Ptr);
        if (item == nullptr) sent = 0;
    }
    comfs::Writer w;
    if (const uint32_t rc = w.open(REPLY_ALLOWANCE + sent)) return rc;
    uint8_t *h = w.at();
    if (data) {
        const uint8_t head[8] = {0, 0x06, 0x0A, REP_DATA, 0, 2, type, 0};
        w.bytes(head, sizeof head);
        const bool ts = type == TYPE_TS;
        // Item, count and length each keep their place: one that is not given is sent as a zero
        // byte, because the reader tells them apart by position.
        if (ts && isSet(o, KOVA_BIT_READQ_TS_ITEM))
            put16Field(w, uint16_t(v.ITEM.Half));
        else
            w.byte(0);
        if (ts && isSet(o, KOVA_BIT_READQ_TS_NUMITEMS))
            put16Field(w, uint16_t(halfAt(v.NUMITEMS.Ptr)));
        else
            w.byte(0);
        if (resp == KOVA_RESP_LENGERR)
            put16Field(w, uint16_t(lengthVar));
        else
            w.byte(0);
        h[0] = uint8_t(w.at() - h);
        // The conversion is done on the bytes in the reply buffer, leaving the area the command
        // read into unchanged.
        uint8_t *copy = w.at();
        if (sent > 0) w.bytes(item, sent);
        if (Convert != 0 && sent > 0) {
            const QueueName q(o);
            if (const uint32_t rc = ComFS_SConv(0, type == TYPE_TD ? COMFS_CLASS_TD : COMFS_CLASS_TS, q.s,
                                                copy, uint16_t(sent), nullptr, 0))
                return rc;
        }
    } else {
        const uint16_t status = HandlerResult == QMV_CONDITION ? codeOf(resp) : 0;
        const uint8_t head[9] = {
            0, 0x06, 0x0A, REP_STATUS, 0, 3, type, uint8_t(status >> 8), uint8_t(status)};
        w.bytes(head, sizeof head);
        // Only WRITEQ TS gets an item field. For a REWRITE it repeats the number asked for,
        // otherwise it is the number the write returned through ITEM_2. Other commands' status
        // headers end after 9 bytes.
        if (fn == KOVA_FN_WRITEQ_TS) {
            if (!isSet(o, KOVA_BIT_WRITEQ_TS_ITEM))
                w.byte(0);
            else
                put16Field(
                    w, uint16_t(isSet(o, KOVA_BIT_WRITEQ_TS_REWRITE) ? v.ITEM.Half : halfAt(v.ITEM_2.Ptr)));
        }
        h[0] = uint8_t(w.at() - h);
    }
    w.finish(Buffer, Length);
    return QMV_OK;
}

// Stores the reply in the program's areas and sets EIBRESP last, once all checks have passed. An
// option that is set but has no address ends in COMFS_ENO_AREA. QMV_CONDITION is returned for any
// nonzero response, even though item and length may have been stored, as with LENGERR.
KOVA_EXPORT uint32_t ComFS_FSXform4TSTDReq(const uint8_t *Reply, uint32_t Length, PincaOptions *Options) {
    PincaOptions *o = Options;
    PincaValues &v = o->Values;
    const uint32_t fn = o->Function;
    EIB *e = eib();
    e->EIBRESP = 0;
    e->EIBRESP2 = 0;
    const uint32_t end = Reply[0];
    // At least 7 bytes let the reply code and queue type be read; each reply form then asks for
    // its own minimum.
    if (end < 7 || end > Length)
        return comfs::malformed(fn, "a queue reply header that does not fit the reply");
    uint32_t resp = 0, count = 0;
    if (Reply[3] == REP_DATA) {
        if (Reply[5] != 2 || end < 8) return comfs::malformed(fn, "a data reply's queue-type field not of 2");
        const uint8_t type = Reply[6];
        if (!((fn == KOVA_FN_READQ_TS && type == TYPE_TS) || (fn == KOVA_FN_READQ_TD && type == TYPE_TD)))
            notTheseOptions(fn, 25);
        uint32_t at = 8, full = 0;
        bool fullGiven = false;
        const bool set = !isSet(o, KOVA_BIT_READQ_TS_INTO);
        // TS: item, count and length fields in turn; TD: the first field that is not empty is the length.
        for (int field = type == TYPE_TS ? 0 : 2; at < end && field < 3;) {
            comfs::Field f;
            if (!comfs::nextField(Reply, end, &at, &f))
                return comfs::malformed(fn, "a field past the header");
            // For TS an empty field still uses up its position. For TD it does not: in 00 00 02 00
            // FA the two empty fields are passed over and 250 is taken as the full length.
            if (f.Length == 0) {
                if (type == TYPE_TS) ++field;
                continue;
            }
            uint32_t n = 0;
            // The item number at position 0 is skipped unread, so its length is not checked.
            if (field != 0 && !number(f, &n))
                return comfs::malformed(fn, "a count or length field of more than 2");
            if (field == 1) count = n;
            if (field == 2) {
                full = n;
                fullGiven = true;
                // A length field means the item was cut. That is an error for INTO only; for SET
                // it just sets the length reported.
                if (!set) resp = KOVA_RESP_LENGERR;
            }
            ++field;
        }
        uint32_t itemLength = Length - end;
        if (itemLength > ITEM_MAX) return comfs::malformed(fn, "an item longer than 32767");
        if (isSet(o, KOVA_BIT_READQ_TS_LENGTH)) {
            if (v.LENGTH_2.Ptr == nullptr) return COMFS_ENO_AREA;
            // An INTO area is never filled past the program's LENGTH, also when that is 0.
            const int32_t room = v.LENGTH.Half > 0 ? v.LENGTH.Half : 0;
            if (!set && itemLength > uint32_t(room)) {
                // The partner's full length wins over the number of bytes received. If 80 bytes
                // arrive without a length field for a LENGTH of 50, then 50 are stored, the length
                // variable gets 80 and the response is LENGERR.
                if (!fullGiven) full = itemLength;
                fullGiven = true;
                itemLength = uint32_t(room);
                resp = KOVA_RESP_LENGERR;
            }
            pinca_out::half(v.LENGTH_2.Ptr, uint16_t(fullGiven ? full : itemLength));
        }
        if (set) {
            if (v.SET.Ptr == nullptr) return COMFS_ENO_AREA;
            const uint32_t kept =
                type == TYPE_TS ? DamTS_SetSave(Reply + end, itemLength, static_cast<void **>(v.SET.Ptr))
                                : DamTD_SetSave(Reply + end, itemLength, static_cast<void **>(v.SET.Ptr));
            if (kept != QMV_OK) return QMV_ABEND;
        } else {
            if (v.INTO.Ptr == nullptr) return COMFS_ENO_AREA;
            if (itemLength > 0) std::memcpy(v.INTO.Ptr, Reply + end, itemLength);
        }
    } else if (Reply[3] == REP_STATUS) {
        if (Reply[5] != 3 || end < 9)
            return comfs::malformed(fn, "a status reply's queue-type field not of 3");
        // The two tests agree exactly when the kinds differ: a TS reply to a TD command, or a
        // reply not of TS to a TS command.
        if ((Reply[6] == TYPE_TS) == isTD(fn)) notTheseOptions(fn, 26);
        resp = respOf(comfs::get16(Reply + 7));
        // Starts with the program's own ITEM, which stays in force when the reply brings no number
        // or an empty one.
        uint32_t at = 9, itemNo = uint16_t(v.ITEM.Half);
        comfs::Field f;
        if (!comfs::nextField(Reply, end, &at, &f))
            return comfs::malformed(fn, "an item field past the header");
        if (f.Present && f.Length > 0 && !number(f, &itemNo))
            return comfs::malformed(fn, "an item field of more than 2");
        if (fn == KOVA_FN_WRITEQ_TS && isSet(o, KOVA_BIT_WRITEQ_TS_ITEM)) {
            if (v.ITEM_2.Ptr == nullptr) return COMFS_ENO_AREA;
            pinca_out::half(v.ITEM_2.Ptr, uint16_t(itemNo));
        }
    } else {
        return comfs::malformed(fn, "an unknown queue reply");
    }
    // count is still 0 if the reply carried none, so a READQ TS that failed with a status reply
    // sets NUMITEMS to 0.
    if (fn == KOVA_FN_READQ_TS && isSet(o, KOVA_BIT_READQ_TS_NUMITEMS)) {
        if (v.NUMITEMS.Ptr == nullptr) return COMFS_ENO_AREA;
        pinca_out::half(v.NUMITEMS.Ptr, uint16_t(count));
    }
    // Checked at the end so that conditions from a status code and those raised here pass the same
    // list.
    if (resp != 0 && !accepted(fn, resp)) resp = KOVA_RESP_ISCINVREQ;
    e->EIBRESP = resp;
    return resp != 0 ? QMV_CONDITION : QMV_OK;
}
