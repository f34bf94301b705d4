// The shipped LINK: the requester writes the request and reads the reply, the mirror reads the request into
// a LINK of its own and writes the reply. Only a COMMAREA that the program changed goes back, without its
// trailing zeros; an abend goes back as its four-character code.
#include "com/fs/comfs.h"
#include "com/fs/comfs_xform.h"

#include "com/fs/src/comfs_wire.h"
#include "com/su/comsu.h"
#include "inf/tr/inftr.h"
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

// A parameter names itself by its id, so the readers accept parameters in any order, unlike the
// positional fields of a START. The transaction id has two ids: one for EBCDIC, one for bytes that
// did not convert.
enum : uint8_t {
    PARM_PROGRAM = 2,
    PARM_LENGTH = 4,
    PARM_DATA = 6,
    PARM_TRANSID = 8,
    PARM_TRANSID_RAW = 10,
    PARM_ABEND = 12,
};
enum : uint32_t {
    ALLOWANCE = 74,
    EVENT_REQUEST_WRITTEN = 44,
    EVENT_REQUEST_READ = 45,
    EVENT_REPLY_WRITTEN = 46,
    EVENT_REPLY_READ = 47,
};

using comfs::isSet;

EIB *eib() {
    return TasTA_TheTCA->Task.EIBPtr.get();
}

void trace(uint32_t event, const PincaOptions *o) {
    // Nine bytes go out whatever the length of the name: eight characters and the terminator.
    INFTR_EVENT(COMPONENT, event, 9, o->Values.PROGRAM.Str);
}

// The length of the data to ship: n bytes of COMMAREA (0 for a negative n) without trailing zeros.
uint32_t dataLength(const void *area, int32_t n) {
    // A null area or a length of 0 or less is settled without reading the area. For 100 bytes of
    // which the last 70 are zero the result is 30.
    return area == nullptr || n <= 0
               ? 0
               : comfs::withoutTrailingZeros(static_cast<const uint8_t *>(area), uint32_t(n));
}

// The requester's options are not those of the reply it reads, or the reply's COMMAREA does not fit them.
[[noreturn]] void notTheseOptions(int32_t msn) {
    comfs::malformed(KOVA_FN_LINK, "a reply that does not fit the requester's LINK");
    SUPER_FAIL("FMH Function code does not match the supplied Options Structure.", COMPONENT, msn, "A27B",
               SUPER_HALT_TASK, "FMH Function code does not match the supplied Options Structure.");
    __builtin_unreachable();
}

// Looks at the first byte of EIBRCODE only, the one byte of it that ComFS_FSXform3LinkRep ships.
// 0xD0 gives 53; a byte not listed, 0 included, still gives an error and not success.
int32_t respOf(uint8_t rcode0) {
    switch (rcode0) {
    case 0x01:
        return 27; // PGMIDERR
    case 0x02:
        return 82; // ROLLEDBACK
    case 0xD0:
        return 53; // SYSIDERR
    case 0xD6:
        return 70; // NOTAUTH
    default:
        return 1; // ERROR
    }
}

void freeBlock(void *block) {
    // Null is let through so that cleanup can pass a block whose allocation failed.
    if (block == nullptr) return;
    if (const uint32_t rc = StoTA_Deallocate(block))
        SUPER_ABEND_TASK("(StoTA_Deallocate(Block) == 0)", COMPONENT, 20,
                         "Task private deallocation failure, RC=%x, Address=%#x", rc, RegionWord(block));
}

} // namespace

// Writes the attach header if asked for, the fixed header and then the parameters. Buffer and
// Length are set only by finish, so an earlier return leaves them as they were.
KOVA_EXPORT uint32_t ComFS_FSXform1LinkReq(int32_t Attach, PincaOptions *Options, char *ResourceName,
                                           uint8_t **Buffer, uint32_t *Length) {
    PincaOptions *o = Options;
    if (!(o->Function == KOVA_FN_LINK && isSet(o, KOVA_BIT_LINK_PROGRAM)))
        SUPER_ABEND_TASK(
            "((ECOpts->Function == PINCA_FNCODE_LINK) && (PinCA_IsOptSet(ECOpts, LINK_PROGRAM)))", COMPONENT,
            10, "not the options of a LINK (function %u)", o->Function);
    const PincaValues &v = o->Values;
    const size_t nameLength = strnlen(v.PROGRAM.Str, 8);
    if (ResourceName != nullptr) {
        std::memcpy(ResourceName, v.PROGRAM.Str, nameLength);
        ResourceName[nameLength] = '\0';
    }
    uint8_t flags = 0x80;
    uint32_t allowance = ALLOWANCE, data = 0;
    const bool commarea = isSet(o, KOVA_BIT_LINK_COMMAREA);
    if (commarea) {
        // Both lengths are needed: LENGTH is what the program will see, DATALENGTH how much of it
        // the requester supplies.
        if (!(isSet(o, KOVA_BIT_LINK_LENGTH) && isSet(o, KOVA_BIT_LINK_DATALENGTH)))
            SUPER_ABEND_TASK("PinCA_IsOptSet(ECOpts, LINK_LENGTH) && PinCA_IsOptSet(ECOpts, LINK_DATALENGTH)",
                             COMPONENT, 11, "a COMMAREA without LENGTH and DATALENGTH");
        flags |= 0x60;
        if (v.DATALENGTH.Half < v.LENGTH.Half) flags |= 0x04;
        // With LENGTH 100, DATALENGTH 40 and the last 10 of those 40 bytes zero, 30 bytes are
        // shipped. The mirror rebuilds the other 70 as zeros, so the program sees the same
        // COMMAREA.
        data = dataLength(v.COMMAREA.Ptr, std::min(v.DATALENGTH.Half, v.LENGTH.Half));
        allowance += data;
    }
    const bool transid = isSet(o, KOVA_BIT_LINK_TRANSID);
    if (transid) flags |= 0x01;

    comfs::Writer w;
    if (const uint32_t rc = w.open(allowance)) return rc;
    if (Attach != 0) w.skip(uint32_t(ComSU_FSXEncAttach(w.space(13), transid ? v.TRANSID.Str : nullptr)));
    const uint8_t header[COMFS_FMH43_REQUEST] = {
        13,  0x43,  0x0E, 0x02, 0, 0,
        6,   flags, 0,    0x64, 0, uint8_t(isSet(o, KOVA_BIT_LINK_SYNCONRETURN) ? 0x80 : 0),
        0x01};
    w.bytes(header, sizeof header);
    // The head announces nameLength before the name is converted, so exactly that many bytes must
    // follow; the conversion keeps the length.
    w.paramHead(PARM_PROGRAM, uint32_t(nameLength));
    if (!comfs::toEbcdic(v.PROGRAM.Str, w.space(uint32_t(nameLength)), uint32_t(nameLength)))
        return comfs::convertFailed(comfs::ASCII, comfs::EBCDIC);
    w.skip(uint32_t(nameLength));
    if (commarea) {
        uint8_t length[2];
        // The full LENGTH travels, not the number of bytes shipped, because the mirror allocates
        // the COMMAREA by it.
        comfs::put16(length, uint16_t(v.LENGTH.Half));
        w.param(PARM_LENGTH, length, 2);
        w.param(PARM_DATA, v.COMMAREA.Ptr, data);
    }
    // The mirror runs under the transaction id of the link, blank-padded to four.
    char tran[4] = {' ', ' ', ' ', ' '};
    // TRANSID of the LINK wins over the transaction id of the running task. Without either, four
    // blanks go out.
    if (transid)
        std::memcpy(tran, v.TRANSID.Str, strnlen(v.TRANSID.Str, 4));
    else if (EIB *e = eib())
        std::memcpy(tran, e->EIBTRNID, 4);
    uint8_t ebcdic[4];
    // An id that does not convert does not fail the LINK: it goes out unconverted under its own
    // parameter id, and the reader copies those four bytes as they are.
    if (comfs::toEbcdic(tran, ebcdic, 4))
        w.param(PARM_TRANSID, ebcdic, 4);
    else
        w.param(PARM_TRANSID_RAW, tran, 4);
    w.finish(Buffer, Length);
    trace(EVENT_REQUEST_WRITTEN, o);
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComFS_FSXform2LinkReq(int32_t Convert, const uint8_t *Message, uint32_t Length,
                                           PincaOptions *Options) {
    PincaOptions *o = Options;
    PincaValues &v = o->Values;
    o->Function = KOVA_FN_LINK;
    const uint32_t at = uint32_t(ComSU_FSXDecAttachIn(Message, Length, nullptr));
    if (at >= Length) return comfs::malformed(KOVA_FN_LINK, "no request behind the attach header");
    const uint8_t *h = Message + at;
    const uint32_t headerLength = Length - at >= 1 ? h[0] : 0;
    // Nine bytes are the least that let h[8] be read below.
    if (headerLength < 9 || headerLength > Length - at)
        return comfs::malformed(KOVA_FN_LINK, "a header length that does not fit the request");
    if ((h[8] & 0x40) != 0) return COMFS_EUNSUPPORTED;
    // The option block follows the field of byte 5; its VOPT3 must lie inside the header.
    const uint32_t block = 6 + uint32_t(h[5]);
    // The position is tested first, so h[block] is read only when it lies inside the header.
    if (block + COMFS_FMH43_OFFSET_VOPT3 >= headerLength || h[block] < COMFS_FMH43_OFFSET_VOPT3)
        return comfs::malformed(KOVA_FN_LINK, "an option block too short for a LINK");
    if ((h[block + 5] & 0x80) != 0) o->OpMask |= 1u << KOVA_BIT_LINK_SYNCONRETURN;
    if ((h[block + 1] & 0x40) != 0) o->OpMask |= 1u << KOVA_BIT_LINK_COMMAREA;

    const uint8_t *data = nullptr;
    uint32_t dataLength = 0;
    comfs::ParamWalk walk(Message, at + headerLength, Length);
    comfs::Param p;
    // A positive result delivers a parameter, 0 ends the walk and a negative one means a length
    // that cannot be right.
    for (int got; (got = walk.next(&p)) != 0;) {
        if (got < 0) return comfs::malformed(KOVA_FN_LINK, "a parameter length below 3 or past the request");
        switch (p.Id) {
        case PARM_PROGRAM: {
            const uint32_t n = std::min<uint32_t>(p.Length, 8);
            if (!comfs::toAscii(p.Value, v.PROGRAM.Str, n))
                return comfs::convertFailed(comfs::EBCDIC, comfs::ASCII);
            v.PROGRAM.Str[n] = '\0';
            o->OpMask |= 1u << KOVA_BIT_LINK_PROGRAM;
            break;
        }
        case PARM_LENGTH: {
            if (p.Length != 1 && p.Length != 2)
                return comfs::malformed(KOVA_FN_LINK, "a LENGTH parameter of the wrong size");
            const uint32_t n = p.Length == 1 ? p.Value[0] : comfs::get16(p.Value);
            // LENGTH is kept in a signed halfword, where anything above 32767 would turn negative.
            if (n > 0x7FFF) return comfs::malformed(KOVA_FN_LINK, "a LENGTH above 32767");
            v.LENGTH.Half = int16_t(n);
            o->OpMask |= 1u << KOVA_BIT_LINK_LENGTH;
            break;
        }
        case PARM_DATA:
            o->OpMask |= 1u << KOVA_BIT_LINK_COMMAREA;
            // Only remembered here, as a pointer into Message. Copying has to wait until the walk
            // is over, since LENGTH may come behind the data.
            data = p.Value;
            dataLength = p.Length;
            break;
        case PARM_TRANSID: {
            char tran[5] = {};
            const uint32_t n = std::min<uint32_t>(p.Length, 4);
            if (!comfs::toAscii(p.Value, tran, n)) return comfs::convertFailed(comfs::EBCDIC, comfs::ASCII);
            if (EIB *e = eib()) {
                // EIBTRNID is four characters without a terminator, so a shorter id is filled with
                // blanks: "AB" is stored as "AB" and two blanks.
                std::memset(e->EIBTRNID, ' ', 4);
                std::memcpy(e->EIBTRNID, tran, strnlen(tran, 4));
            }
            break;
        }
        case PARM_TRANSID_RAW:
            if (p.Length != 4) return comfs::malformed(KOVA_FN_LINK, "a raw transaction id not of 4 bytes");
            if (EIB *e = eib()) std::memcpy(e->EIBTRNID, p.Value, 4);
            break;
        default:
            // The result is dropped on purpose: a request with an unknown parameter is still
            // carried out, whereas ComFS_FSXform4LinkRep refuses such a reply.
            comfs::malformed(KOVA_FN_LINK, "an unknown parameter, skipped");
            break;
        }
    }
    if (!isSet(o, KOVA_BIT_LINK_PROGRAM)) return comfs::malformed(KOVA_FN_LINK, "a LINK without PROGRAM");
    if (!isSet(o, KOVA_BIT_LINK_COMMAREA)) {
        trace(EVENT_REQUEST_READ, o);
        return QMV_OK;
    }
    const uint32_t length = uint32_t(v.LENGTH.Half);
    if (dataLength > length) return comfs::malformed(KOVA_FN_LINK, "COMMAREA data longer than its LENGTH");
    // With a LENGTH of 0 the option stays set but the pointer stays null, and
    // ComFS_FSXform3LinkRep then ships no COMMAREA.
    v.COMMAREA.Ptr = nullptr;
    if (length > 0) {
        // The program's COMMAREA and the copy the reply compares it with, both as the data came and zeros
        // behind them (only the bytes behind the data are cleared).
        void *area = nullptr, *saved = nullptr;
        if (StoTA_TaskPrivateAllocate(nullptr, length, 0, 0, &area, 0, COMPONENT) != QMV_OK ||
            StoTA_TaskPrivateAllocate(nullptr, length, 0, 0, &saved, 0, COMPONENT) != QMV_OK) {
            // If the second allocation failed, the first block is given back; if the first failed,
            // area is null and nothing is freed.
            freeBlock(area);
            SupER_Log(SUPER_CSMT, kova::msg::QMV027015E, 21, length);
            return COMFS_ENO_STORAGE;
        }
        for (void *to : {area, saved}) {
            if (dataLength > 0) std::memcpy(to, data, dataLength);
            std::memset(static_cast<uint8_t *>(to) + dataLength, 0, length - dataLength);
        }
        v.COMMAREA.Ptr = area;
        // The saved copy is kept as it arrived; only area is converted below. The reply converts
        // area back before it compares the two, so both are then in the requester's form.
        TasTA_TheTCA->Task.TCA_ComFS.SavedCommarea = saved;
        if (Convert != 0) {
            if (const uint32_t rc =
                    ComFS_SConv(1, COMFS_CLASS_LINK, v.PROGRAM.Str, area, uint16_t(length), nullptr, 0))
                return rc;
        }
    }
    trace(EVENT_REQUEST_READ, o);
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComFS_FSXform3LinkRep(int32_t Convert, uint8_t **Buffer, uint32_t *Length,
                                           PincaOptions *Options, uint32_t HandlerResult) {
    PincaOptions *o = Options;
    if (o->Function != KOVA_FN_LINK)
        SUPER_ABEND_TASK("(ECOpts->Function == PINCA_FNCODE_LINK)", COMPONENT, 12,
                         "not the options of a LINK (function %u)", o->Function);
    const PincaValues &v = o->Values;
    uint32_t allowance = ALLOWANCE, data = 0;
    bool send = false;
    if (isSet(o, KOVA_BIT_LINK_COMMAREA) && v.COMMAREA.Ptr != nullptr && v.LENGTH.Half > 0) {
        const uint32_t length = uint32_t(v.LENGTH.Half);
        // This must come before the comparison: the saved copy was never converted, so comparing
        // first would report a change where the program made none.
        if (Convert != 0) {
            if (const uint32_t rc = ComFS_SConv(0, COMFS_CLASS_LINK, v.PROGRAM.Str, v.COMMAREA.Ptr,
                                                uint16_t(length), nullptr, 0))
                return rc;
        }
        const void *saved = TasTA_TheTCA->Task.TCA_ComFS.SavedCommarea.get();
        // Without a saved copy there is nothing to compare with, so the COMMAREA is sent.
        send = saved == nullptr || std::memcmp(v.COMMAREA.Ptr, saved, length) != 0;
        // A COMMAREA that the program set to all zeros has data 0 but is still sent, as an empty
        // parameter. That tells the requester to clear its own; leaving the parameter out would
        // mean unchanged.
        if (send) data = dataLength(v.COMMAREA.Ptr, int32_t(length));
        allowance += data;
    }
    comfs::Writer w;
    if (const uint32_t rc = w.open(allowance)) return rc;
    const bool condition = HandlerResult == QMV_CONDITION;
    // Byte 6 counts the EIBRCODE bytes that follow: one for a condition, which makes the header 8
    // bytes long, otherwise none and 7.
    const uint8_t header[8] = {uint8_t(condition ? 8 : 7),
                               0x43,
                               0x0E,
                               0x02,
                               0,
                               0,
                               uint8_t(condition ? 1 : 0),
                               condition && eib() != nullptr ? eib()->EIBRCODE[0] : uint8_t(0)};
    w.bytes(header, condition ? 8 : 7);
    if (send) w.param(PARM_DATA, v.COMMAREA.Ptr, data);
    if (HandlerResult == QMV_ABEND) {
        char text[8] = {};
        SupER_AbToStr(text, TasTA_TheTCA->Perm.AbendInfo.LatestAbend);
        // The user form "U1234" travels as its four digits.
        const char *code = std::strlen(text) > 4 ? text + 1 : text;
        char four[4] = {' ', ' ', ' ', ' '};
        // Shorter codes are filled with blanks to four characters; "U1234" has become "1234" by
        // now.
        std::memcpy(four, code, strnlen(code, 4));
        uint8_t ebcdic[4];
        if (!comfs::toEbcdic(four, ebcdic, 4)) return comfs::convertFailed(comfs::ASCII, comfs::EBCDIC);
        w.param(PARM_ABEND, ebcdic, 4);
    }
    w.finish(Buffer, Length);
    trace(EVENT_REPLY_WRITTEN, o);
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComFS_FSXform4LinkRep(const uint8_t *Reply, uint32_t Length, PincaOptions *Options) {
    PincaOptions *o = Options;
    if (o->Function != KOVA_FN_LINK) notTheseOptions(13);
    PincaValues &v = o->Values;
    if (Length < COMFS_FMH43_REPLY) return comfs::malformed(KOVA_FN_LINK, "a reply shorter than its header");
    const uint32_t headerLength = Reply[0], n = Reply[6];
    // The n bytes of EIBRCODE must end inside the header, and the header inside the reply, before
    // any of them is copied.
    if (headerLength < COMFS_FMH43_REPLY || headerLength > Length || COMFS_FMH43_REPLY + n > headerLength)
        return comfs::malformed(KOVA_FN_LINK, "a reply header length that does not fit the reply");
    uint32_t result = QMV_OK;
    EIB *e = eib();
    if (n != 0) {
        // Cleared first, because the reply may bring fewer bytes than EIBRCODE holds and old ones
        // must not remain behind them.
        std::memset(e->EIBRCODE, 0, sizeof e->EIBRCODE);
        std::memcpy(e->EIBRCODE, Reply + COMFS_FMH43_REPLY, std::min<uint32_t>(n, sizeof e->EIBRCODE));
        e->EIBRESP = uint32_t(respOf(e->EIBRCODE[0]));
        result = QMV_CONDITION;
    }
    const bool commarea = isSet(o, KOVA_BIT_LINK_COMMAREA) && v.COMMAREA.Ptr != nullptr;
    const uint32_t length = commarea && v.LENGTH.Half > 0 ? uint32_t(v.LENGTH.Half) : 0;
    bool arrived = false;
    comfs::ParamWalk walk(Reply, headerLength, Length);
    comfs::Param p;
    for (int got; (got = walk.next(&p)) != 0;) {
        if (got < 0) return comfs::malformed(KOVA_FN_LINK, "a parameter length below 3 or past the reply");
        if (p.Id == PARM_DATA) {
            // Data for a LINK without a COMMAREA, or more than its LENGTH, would be written
            // outside the requester's storage, so the task is ended before anything is copied.
            if (!commarea || p.Length > length) notTheseOptions(14);
            // Puts back the trailing zeros that were not shipped: with a LENGTH of 100 and 30
            // bytes received, bytes 30 to 99 become zero. An empty parameter clears the whole
            // area.
            std::memset(v.COMMAREA.Ptr, 0, length);
            if (p.Length > 0) std::memcpy(v.COMMAREA.Ptr, p.Value, p.Length);
            arrived = true;
        } else if (p.Id == PARM_ABEND) {
            if (p.Length == 0 || p.Length > 4)
                return comfs::malformed(KOVA_FN_LINK, "an abend code not of 1 to 4");
            char text[5] = {};
            if (!comfs::toAscii(p.Value, text, p.Length))
                return comfs::convertFailed(comfs::EBCDIC, comfs::ASCII);
            SupER_StoreAbend(SupER_StrToAb(text, 0));
            // Replaces a condition taken from the header, so the caller learns of the abend first.
            result = COMFS_ABEND_RECEIVED;
        } else {
            return comfs::malformed(KOVA_FN_LINK, "an unknown parameter in a reply");
        }
    }
    // An unchanged COMMAREA did not travel back: what lay behind the shipped data is cleared as the mirror
    // gave it to the program.
    if (commarea && !arrived) {
        // With LENGTH 100 and DATALENGTH 40, bytes 40 to 99 are cleared. If DATALENGTH is not
        // below LENGTH, nothing is touched.
        const uint32_t sent = v.DATALENGTH.Half > 0 ? uint32_t(v.DATALENGTH.Half) : 0;
        if (sent < length) std::memset(static_cast<uint8_t *>(v.COMMAREA.Ptr) + sent, 0, length - sent);
    }
    trace(EVENT_REPLY_READ, o);
    return result;
}
