// Shipped file commands: the requester writes the request of a READ, WRITE, REWRITE, DELETE, UNLOCK or
// browse command and reads its reply into the program's areas; the mirror rebuilds the command in options
// of its own and writes the reply. Records and keys travel as the programs hold them; numbers big-endian.
#include "com/fs/comfs.h"
#include "com/fs/comfs_xform.h"

#include "com/fs/src/comfs_fc.h"
#include "com/fs/src/comfs_wire.h"
#include "com/su/comsu.h"
#include "dam/fi/damfi.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_area.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cstring>

using comfs::COMPONENT;

namespace {

// Carries a file command through four exported stages: options to request, request to options,
// result to reply, reply to the program's areas. COMMANDS serves both directions, so the two ends
// agree on codes. Stages 1 and 4 work on the program's options, stages 2 and 3 on options that
// presetMirrorCells must have prepared, because stage 2 stores record numbers through RIDFLD.
// Conditions pass through the EIB: stage 3 sends bytes of EIBRCODE and stage 4 puts them into the
// requester's. releaseFileAreas then frees what stage 2 took.
constexpr uint32_t ALLOWANCE = 74;
// The largest value a signed halfword holds; LENGTH is an int16_t, so anything above this would
// turn negative there.
constexpr uint32_t VALUE_MAX = 32767;
constexpr uint8_t FAMILY = 0x06;
constexpr uint32_t OPT_FILE = 0;

// Bits of the request header's flag byte. Stage 1 sets them; stage 2 tests just FLAG_RID and
// FLAG_LENGTH and takes the rest of the command from the option bytes and parameters.
enum : uint8_t {
    FLAG_ALWAYS = 0x80,
    FLAG_DATA = 0x40,
    FLAG_LENGTH = 0x20,
    FLAG_RID = 0x10,
    FLAG_KEY = 0x08,
    FLAG_BROWSE = 0x04,
    FLAG_SYSID = 0x02,
};

// A command of the family: its request code and VOPT3.
struct Command {
    uint32_t Function;
    uint8_t Code;
    // The starting value of the third option byte; stage 1 adds 0x04 to it for READ with UPDATE.
    uint8_t Vopt3;
};
// Searched by function and by code, first match wins, so both columns must stay free of
// duplicates. A reply repeats the request's code, which stage 4 checks.
constexpr Command COMMANDS[] = {
    {KOVA_FN_READ, 0x02, 0x80},     {KOVA_FN_WRITE, 0x04, 0x44},    {KOVA_FN_REWRITE, 0x06, 0x40},
    {KOVA_FN_DELETE, 0x08, 0x01},   {KOVA_FN_UNLOCK, 0x0A, 0x10},   {KOVA_FN_STARTBR, 0x0C, 0xA0},
    {KOVA_FN_READNEXT, 0x0E, 0xB0}, {KOVA_FN_READPREV, 0x10, 0xB4}, {KOVA_FN_ENDBR, 0x12, 0x11},
    {KOVA_FN_RESETBR, 0x14, 0xA4},
};

// Null for a function outside the family; stages 1 and 3 abend the task on it, stage 4 fails it as
// a mismatch.
const Command *byFunction(uint32_t function) {
    for (const Command &c : COMMANDS)
        if (c.Function == function) return &c;
    return nullptr;
}
// The code comes from the wire, so null is an ordinary outcome here, and stage 2 refuses the
// message.
const Command *byCode(uint8_t code) {
    for (const Command &c : COMMANDS)
        if (c.Code == code) return &c;
    return nullptr;
}

// bit is a position and not a mask: bit 3 tests 0x08. It must be below 32, the width of the
// shifted value.
bool has(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask & 1u << bit) != 0;
}
// Bits are added and none cleared, so a bit already in the mask when stage 2 starts counts as an
// option of the new command.
void set(PincaOptions *o, uint32_t bit) {
    o->OpMask |= 1u << bit;
}

// These three carry their browse id in parameter 6. READNEXT and READPREV use parameter 12
// instead, because 6 is their LENGTH.
bool isBrowseId6(uint32_t f) {
    return f == KOVA_FN_STARTBR || f == KOVA_FN_RESETBR || f == KOVA_FN_ENDBR;
}
// With RBA or RRN, RIDFLD points at a 4-byte number in native order; otherwise it points at a key
// of KEYLENGTH bytes.
bool byNumber(const PincaOptions *o) {
    return has(o, DAMFI_OPT_RBA) || has(o, DAMFI_OPT_RRN);
}

EIB *eib() {
    return TasTA_TheTCA->Task.EIBPtr.get();
}

// A negative KEYLENGTH counts as 0, since callers widen the result to uint32_t, where -1 would
// become 4294967295.
int16_t keyLength(const PincaOptions *o) {
    return has(o, DAMFI_OPT_KEYLENGTH) ? std::max<int16_t>(o->Values.KEYLENGTH.Half, 0) : int16_t(0);
}

// msn tells the failed allocations apart in the log: 32 for the record, 33 for the key, 34 for the
// INTO area.
uint32_t noStorage(uint32_t size, int32_t msn) {
    SupER_Log(SUPER_CSMT, kova::msg::QMV027015E, msn, size);
    return COMFS_ENO_STORAGE;
}

// Task storage of n bytes (at least 1), zeroed.
void *take(uint32_t n) {
    void *block = nullptr;
    // Asking for at least one byte lets a zero length still yield an area, so a null result means
    // that the allocation failed.
    if (StoTA_TaskPrivateAllocate(nullptr, std::max<uint32_t>(n, 1), 1, 0, &block, 0, COMPONENT) != QMV_OK)
        return nullptr;
    return block;
}
// Null is accepted, so callers can give back an area without first testing whether it was taken.
void give(void *block) {
    if (block == nullptr) return;
    if (const uint32_t rc = StoTA_Deallocate(block))
        SUPER_ABEND_TASK("(StoTA_Deallocate(Block) == 0)", COMPONENT, 30,
                         "Task private deallocation failure, RC=%x, Address=%#x", rc, RegionWord(block));
}

// Put together byte by byte, so neither alignment nor the host's byte order matters: 00 00 01 02
// gives 258.
uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A 1- or 2-byte big-endian value: false for another size.
bool small(const comfs::Param &p, uint32_t *v) {
    // The byte 07 gives 7 and the bytes 01 00 give 256. For any other size *v is left untouched.
    if (p.Length == 1)
        *v = p.Value[0];
    else if (p.Length == 2)
        *v = comfs::get16(p.Value);
    else
        return false;
    return true;
}

// The condition of a mirror's file-control EIBRCODE byte 0: the command interface's table, ERROR for a byte
// it does not hold.
int32_t respOf(uint8_t rcode0) {
    const uint32_t resp = PinCA_RCodeToResp(0x06, 0, rcode0);
    return resp != 0 ? int32_t(resp) : KOVA_RESP_ERROR;
}

// Whether condition resp cannot come from command f: the requester reports it as ERROR.
bool foreign(uint32_t f, int32_t resp) {
    // Stage 4 uses this for the EIBRESP value alone: ENDFILE answered to a READ becomes ERROR,
    // while EIBRCODE keeps the bytes received.
    auto among = [resp](std::initializer_list<int32_t> list) {
        return std::find(list.begin(), list.end(), resp) != list.end();
    };
    switch (f) {
    case KOVA_FN_READ:
        return among({KOVA_RESP_DUPREC, KOVA_RESP_NOSPACE, KOVA_RESP_ENDFILE});
    case KOVA_FN_READNEXT:
    case KOVA_FN_READPREV:
        // ENDFILE is missing from this list on purpose of the command: reading on through a browse
        // can reach the end of the file.
        return among({KOVA_RESP_DUPREC, KOVA_RESP_NOSPACE});
    case KOVA_FN_WRITE:
        return among({KOVA_RESP_ENDFILE});
    case KOVA_FN_REWRITE:
        return among({KOVA_RESP_NOTFND, KOVA_RESP_DUPKEY, KOVA_RESP_ENDFILE});
    case KOVA_FN_DELETE:
        return among({KOVA_RESP_DUPREC, KOVA_RESP_NOSPACE, KOVA_RESP_ENDFILE, KOVA_RESP_LENGERR});
    case KOVA_FN_UNLOCK:
        return among({KOVA_RESP_INVREQ, KOVA_RESP_ENDFILE, KOVA_RESP_NOTFND, KOVA_RESP_DUPREC,
                      KOVA_RESP_NOSPACE, KOVA_RESP_DUPKEY, KOVA_RESP_LENGERR});
    case KOVA_FN_STARTBR:
    case KOVA_FN_RESETBR:
        return among(
            {KOVA_RESP_ENDFILE, KOVA_RESP_DUPREC, KOVA_RESP_NOSPACE, KOVA_RESP_DUPKEY, KOVA_RESP_LENGERR});
    case KOVA_FN_ENDBR:
        return among({KOVA_RESP_ENDFILE, KOVA_RESP_IOERR, KOVA_RESP_NOTFND, KOVA_RESP_DUPREC,
                      KOVA_RESP_NOSPACE, KOVA_RESP_DUPKEY, KOVA_RESP_LENGERR});
    default:
        return false;
    }
}

[[noreturn]] void notTheseOptions(uint32_t function, int32_t msn) {
    comfs::malformed(function, "a reply that does not fit the requester's file command");
    SUPER_FAIL("FMH Function code does not match the supplied Options Structure.", COMPONENT, msn, "A27B",
               SUPER_HALT_TASK, "FMH Function code does not match the supplied Options Structure.");
    // Tells the compiler that control stops above, as [[noreturn]] promises; SUPER_FAIL must
    // therefore not come back.
    __builtin_unreachable();
}

// The key or record number a reply gives back: written only when it differs from the program's, so that a
// key the partner merely echoes (WRITE, STARTBR, RESETBR, DELETE) may stand in read-only storage, as it may
// for the local commands; a changed one into an area that cannot be written abends the task ASRA.
uint32_t giveBackRid(void *rid, const void *value, uint32_t length) {
    // A length of 0 compares equal, so an empty key returns here without the area being checked or
    // written.
    if (std::memcmp(rid, value, length) == 0) return QMV_OK;
    if (SupOS_CheckArea(rid, length, 1) != QMV_OK) return QMV_ABEND;
    std::memcpy(rid, value, length);
    return QMV_OK;
}

} // namespace

// Must run before stage 2. The options keep the addresses of these cells, so cells has to outlive
// each use of options up to the reply, when stage 3 reads the length and the count back from them.
void comfs::presetMirrorCells(PincaOptions *options, MirrorCells *cells) {
    PincaValues &v = options->Values;
    v.LENGTH_2.Ptr = &cells->Length;
    v.NUMREC.Ptr = &cells->NumRec;
    v.RIDFLD.Ptr = &cells->Rid;
    v.ITEM_2.Ptr = &cells->Item;
    v.NUMITEMS.Ptr = &cells->NumItems;
    v.SET.Ptr = &cells->Set;
}

// Takes the same cells that were preset. Each pointer is cleared once given back, so a second call
// frees nothing; the options need presetting again before another request.
void comfs::releaseFileAreas(PincaOptions *options, const MirrorCells *cells) {
    PincaValues &v = options->Values;
    give(v.FROM.Ptr);
    v.FROM.Ptr = nullptr;
    // A record number lies in the mirror's own cell, which was not allocated; only a key copied by
    // stage 2 may be freed.
    if (v.RIDFLD.Ptr != &cells->Rid) give(v.RIDFLD.Ptr);
    v.RIDFLD.Ptr = nullptr;
    give(v.INTO.Ptr);
    v.INTO.Ptr = nullptr;
}

// Sizes the message first, then settles flags and option bytes, and writes last, because the
// header holding those bytes goes ahead of the parameters. Buffer and Length are filled in just at
// the end, so an error return leaves them alone.
KOVA_EXPORT uint32_t ComFS_FSXform1FCReq(int32_t Attach, PincaOptions *Options, char *ResourceName,
                                         uint8_t **Buffer, uint32_t *Length) {
    PincaOptions *o = Options;
    const Command *c = byFunction(o->Function);
    const uint32_t f = o->Function;
    const bool rid = DamFI_CarriesRid(f) && has(o, DAMFI_OPT_RIDFLD) && o->Values.RIDFLD.Ptr != nullptr;
    // A key without KEYLENGTH has no known size, so the task is abended before any of its bytes
    // are read.
    if (c == nullptr || !has(o, OPT_FILE) || (rid && !byNumber(o) && !has(o, DAMFI_OPT_KEYLENGTH)))
        SUPER_ABEND_TASK("the calling parameters of this function were invalid", COMPONENT, 31,
                         "not the options of a shipped file command (function %u)", f);
    PincaValues &v = o->Values;
    // A name of the full 8 characters needs no terminator in FILE, but ResourceName must have room
    // for 9 bytes.
    const size_t nameLength = strnlen(v.FILE.Str, 8);
    if (ResourceName != nullptr) {
        std::memcpy(ResourceName, v.FILE.Str, nameLength);
        ResourceName[nameLength] = '\0';
    }
    const bool from = (f == KOVA_FN_WRITE || f == KOVA_FN_REWRITE) && has(o, DAMFI_OPT_FROM);
    const int16_t length = has(o, DAMFI_OPT_LENGTH) ? std::max<int16_t>(v.LENGTH.Half, 0) : int16_t(0);
    // Only a key adds to the size; the 4 bytes of a record number are covered by the fixed
    // allowance.
    const uint32_t key = rid && !byNumber(o) ? uint32_t(keyLength(o)) : 0;
    uint32_t allowance = ALLOWANCE + key;
    if (from) allowance += uint32_t(length);

    uint8_t flags = FLAG_ALWAYS;
    if (DamFI_ReadsRecord(f) || from) flags |= FLAG_DATA;
    // The bit has more than one use: for DELETE it asks for the count of deleted records, which
    // stage 2 turns back into NUMREC, and STARTBR, RESETBR and ENDBR set it whatever their options
    // are.
    if (((DamFI_ReadsRecord(f) || f == KOVA_FN_WRITE || f == KOVA_FN_REWRITE) && has(o, DAMFI_OPT_LENGTH)) ||
        (f == KOVA_FN_DELETE && has(o, DAMFI_OPT_NUMREC)) || isBrowseId6(f))
        flags |= FLAG_LENGTH;
    // A WRITE with FROM, LENGTH and a key has 0x80, 0x40, 0x20 and 0x18 here, together 0xF8; with
    // a record number it has 0xF0.
    if (rid) flags |= byNumber(o) ? FLAG_RID : FLAG_RID | FLAG_KEY;
    if (DamFI_ReadsNext(f)) flags |= FLAG_BROWSE;
    if (has(o, DAMFI_OPT_SYSID)) flags |= FLAG_SYSID;
    uint8_t vopt1 = 0, vopt2 = 0, vopt3 = c->Vopt3;
    if (DamFI_ReadsRecord(f) && has(o, DAMFI_OPT_SET)) vopt1 |= 0x01;
    if (DamFI_CarriesRid(f) && has(o, DAMFI_OPT_RRN)) vopt1 |= 0x02;
    if (f == KOVA_FN_WRITE && has(o, DAMFI_OPT_MASSINSERT)) vopt1 |= 0x04;
    if (DamFI_CarriesRid(f) && has(o, DAMFI_OPT_RBA)) vopt2 |= 0x80;
    const bool positions = f == KOVA_FN_STARTBR || f == KOVA_FN_RESETBR;
    if ((f == KOVA_FN_DELETE || f == KOVA_FN_READ || positions) && has(o, DAMFI_OPT_GENERIC)) vopt2 |= 0x40;
    // STARTBR and RESETBR default to GTEQ: with neither GTEQ, EQUAL nor RBA the bit is still sent.
    // READ needs GTEQ spelled out, and without the bit the mirror sets EQUAL.
    if ((f == KOVA_FN_READ && has(o, DAMFI_OPT_GTEQ)) ||
        (positions && (has(o, DAMFI_OPT_GTEQ) || !(has(o, DAMFI_OPT_RBA) || has(o, DAMFI_OPT_EQUAL)))))
        vopt2 |= 0x20;
    // For READ this makes 0x80 into 0x84; stage 2 restores UPDATE from it and marks the request as
    // stateful.
    if (f == KOVA_FN_READ && has(o, DAMFI_OPT_UPDATE)) vopt3 |= 0x04;

    comfs::Writer w;
    if (const uint32_t rc = w.open(allowance)) return rc;
    // 13 bytes are made available, but the writer moves on by the length the encoder returns.
    if (Attach != 0) w.skip(uint32_t(ComSU_FSXEncAttach(w.space(13), nullptr)));
    // Byte 5 is 0, so stage 2 finds the option block at 6 + 0 = 6: its length 6, the flags at 7
    // and the three option bytes at 10, 11 and 12.
    const uint8_t header[COMFS_FMH43_REQUEST] = {13,    0x43, FAMILY, c->Code, 0,     0,    6,
                                                 flags, 0x00, 0x28,   vopt1,   vopt2, vopt3};
    w.bytes(header, sizeof header);
    w.paramHead(2, uint32_t(nameLength));
    // The name is converted straight into the writer's space, behind a parameter head that already
    // states its length; the writer moves past it only after the conversion has worked.
    if (!comfs::toEbcdic(v.FILE.Str, w.space(uint32_t(nameLength)), uint32_t(nameLength)))
        return comfs::convertFailed(comfs::ASCII, comfs::EBCDIC);
    w.skip(uint32_t(nameLength));
    // An empty or absent record still sends parameter 4, with length 0, so the mirror learns that
    // FROM was given.
    if (from) w.param(4, length > 0 ? v.FROM.Ptr : nullptr, v.FROM.Ptr != nullptr ? uint32_t(length) : 0);
    uint8_t two[2];
    if (DamFI_ReadsRecord(f) && (has(o, DAMFI_OPT_SET) || has(o, DAMFI_OPT_LENGTH))) {
        // With SET the program supplies no area and so no limit, and the maximum is asked for;
        // otherwise a LENGTH of 80 travels as 00 50.
        comfs::put16(two, has(o, DAMFI_OPT_SET) ? VALUE_MAX : uint32_t(uint16_t(v.LENGTH.Half)));
        w.param(6, two, 2);
    }
    // The browse always has an id: none given is browse 0, in the program's options too.
    if (isBrowseId6(f) || DamFI_ReadsNext(f)) {
        if (!has(o, DAMFI_OPT_REQID)) v.REQID.Half = 0;
        comfs::put16(two, uint16_t(v.REQID.Half));
        w.param(DamFI_ReadsNext(f) ? 12 : 6, two, 2);
    }
    if (rid) {
        if (byNumber(o)) {
            uint32_t number;
            // Copied with memcpy since the program's RIDFLD need not be aligned, then turned from
            // native order into big-endian.
            std::memcpy(&number, v.RIDFLD.Ptr, 4);
            uint8_t four[4];
            put32(four, number);
            w.param(8, four, 4);
        } else {
            w.param(8, v.RIDFLD.Ptr, key);
        }
    }
    w.finish(Buffer, Length);
    return QMV_OK;
}

namespace {

// The mirror's reading of a file request; the record, key and INTO areas it takes stay with Options, also
// when it refuses the request. cell: where RIDFLD pointed when the reading began (the mirror's own cell).
uint32_t readFileRequest(int32_t Convert, const uint8_t *Message, uint32_t Length, PincaOptions *Options,
                         int32_t *Stateful, void *cell) {
    PincaOptions *o = Options;
    PincaValues &v = o->Values;
    // The parameters set just what they carry, so old values must go first. A stale FROM would
    // also be freed as if this request had taken it.
    v.FROM.Ptr = nullptr;
    v.KEYLENGTH.Half = 0;
    v.LENGTH.Half = 0;
    const uint32_t at = uint32_t(ComSU_FSXDecAttachIn(Message, Length, nullptr));
    // At least one byte must remain, or the header length read next would lie outside the message.
    if (at >= Length) return comfs::malformed(0, "no request behind the attach header");
    const uint8_t *h = Message + at;
    const uint32_t headerLength = h[0], available = Length - at;
    // The minimum of 7 makes the reads of bytes 3 and 5 below valid.
    if (headerLength < 7 || headerLength > available)
        return comfs::malformed(0, "a header length that does not fit the request");
    // Byte 5 counts the bytes that stand between the fixed part and the option block: 0 puts the
    // block at 6, 2 at 8.
    const uint32_t block = 6 + uint32_t(h[5]);
    // The first test keeps the block's length byte and its last option byte inside the header, so
    // it has to come before h[block] is read.
    if (block + COMFS_FMH43_OFFSET_VOPT3 >= headerLength || h[block] < COMFS_FMH43_OFFSET_VOPT3)
        return comfs::malformed(0, "an option block too short for a file request");
    const uint8_t flags = h[block + 1], vopt1 = h[block + 4], vopt2 = h[block + 5], vopt3 = h[block + 6];
    const Command *c = byCode(h[3]);
    if (c == nullptr) return comfs::malformed(0, "an unknown file-control request");
    const uint32_t f = c->Function;
    o->Function = f;

    // Kept until the walk is over, because parameters 4 and 6 may come in either order; 0 stands
    // for not given.
    uint32_t recordLength = 0, lengthParam = 0;
    comfs::ParamWalk walk(Message, at + headerLength, Length);
    comfs::Param p;
    for (int got; (got = walk.next(&p)) != 0;) {
        if (got < 0) return comfs::malformed(f, "a parameter length below 3 or past the request");
        uint32_t n = 0;
        switch (p.Id) {
        case 2:
            // FILE takes 8 characters and the terminator stored below, so a longer name is refused
            // before it is converted.
            if (p.Length > 8) return comfs::convertFailed(comfs::EBCDIC, comfs::ASCII);
            if (!comfs::toAscii(p.Value, v.FILE.Str, p.Length))
                return comfs::convertFailed(comfs::EBCDIC, comfs::ASCII);
            v.FILE.Str[p.Length] = '\0';
            set(o, OPT_FILE);
            break;
        case 4:
            // A repeated record replaces the earlier one, which must be freed here or its only
            // pointer is lost.
            give(v.FROM.Ptr);
            v.FROM.Ptr = nullptr;
            // An empty record leaves FROM null while FROM and LENGTH still count as given, which
            // matches what stage 1 sends for one.
            if (p.Length > 0) {
                v.FROM.Ptr = take(p.Length);
                if (v.FROM.Ptr == nullptr) return noStorage(p.Length, 32);
                std::memcpy(v.FROM.Ptr, p.Value, p.Length);
            }
            set(o, DAMFI_OPT_FROM);
            set(o, DAMFI_OPT_LENGTH);
            v.LENGTH.Half = int16_t(p.Length);
            recordLength = p.Length;
            break;
        case 6:
            if (isBrowseId6(f)) {
                if (!small(p, &n)) return comfs::malformed(f, "a browse id not of 1 or 2 bytes");
                v.REQID.Half = int16_t(n);
                set(o, DAMFI_OPT_REQID);
                break;
            }
            set(o, DAMFI_OPT_LENGTH);
            v.LENGTH.Half = 0;
            if (p.Length == 2) {
                n = comfs::get16(p.Value);
                // 0x8000 would be stored as -32768, so it is refused; 0x7FFF is the last value
                // accepted.
                if (n > VALUE_MAX) return comfs::malformed(f, "a LENGTH above 32767");
                v.LENGTH.Half = int16_t(n);
                lengthParam = n;
            }
            break;
        case 8:
            // Without FLAG_RID the parameter is passed over, and the walk goes on with the next
            // one.
            if ((flags & FLAG_RID) == 0) break;
            if ((vopt2 & 0x80) != 0 || (vopt1 & 0x02) != 0) {
                if (p.Length != 4) return comfs::malformed(f, "a record number not of 4 bytes");
                const uint32_t number = get32(p.Value);
                // The option bits hold for the whole message, so no key copy has replaced RIDFLD
                // in this branch and it still points at the preset cell.
                std::memcpy(v.RIDFLD.Ptr, &number, 4);
                set(o, (vopt2 & 0x80) != 0 ? DAMFI_OPT_RBA : DAMFI_OPT_RRN);
            } else {
                // The extra byte stays zero because the storage comes zeroed, so the key is
                // followed by a null byte and an empty key still has an area.
                void *copy = take(p.Length + 1);
                if (copy == nullptr) return noStorage(p.Length + 1, 33);
                std::memcpy(copy, p.Value, p.Length);
                if (v.RIDFLD.Ptr != cell) give(v.RIDFLD.Ptr); // a key given twice: the last stands
                v.RIDFLD.Ptr = copy;
                v.KEYLENGTH.Half = int16_t(p.Length);
                set(o, DAMFI_OPT_KEYLENGTH);
            }
            set(o, DAMFI_OPT_RIDFLD);
            break;
        case 12:
            if (!small(p, &n)) return comfs::malformed(f, "a browse id not of 1 or 2 bytes");
            v.REQID.Half = int16_t(n);
            set(o, DAMFI_OPT_REQID);
            break;
        default:
            return comfs::malformed(f, "an unknown parameter in a file request");
        }
    }
    if (!has(o, OPT_FILE)) return comfs::malformed(f, "a file request without FILE");
    // A record of 80 bytes with a LENGTH of 100 is refused; a 0 on either side skips the
    // comparison.
    if (recordLength != 0 && lengthParam != 0 && recordLength != lengthParam)
        return comfs::malformed(f, "a record whose length differs from LENGTH");
    // Just the key branch sets KEYLENGTH. A record number must not go through conversion, which
    // would change its bytes as if they were data.
    const bool key = has(o, DAMFI_OPT_KEYLENGTH);
    if (Convert != 0) {
        if (const uint32_t rc =
                ComFS_SConv(1, COMFS_CLASS_FILE, v.FILE.Str, v.FROM.Ptr, uint16_t(recordLength),
                            key ? v.RIDFLD.Ptr : nullptr, key ? uint16_t(v.KEYLENGTH.Half) : 0))
            return rc;
    }
    if ((vopt1 & 0x01) != 0) {
        set(o, DAMFI_OPT_SET);
        if ((flags & FLAG_LENGTH) != 0) set(o, DAMFI_OPT_LENGTH);
    }
    if ((vopt1 & 0x04) != 0) set(o, DAMFI_OPT_MASSINSERT);
    // The choice is made explicit for READ, STARTBR and RESETBR, so the mirror does not depend on
    // a command's default; other commands get neither option unless the bit is on.
    if ((vopt2 & 0x20) != 0)
        set(o, DAMFI_OPT_GTEQ);
    else if (f == KOVA_FN_READ || f == KOVA_FN_STARTBR || f == KOVA_FN_RESETBR)
        set(o, DAMFI_OPT_EQUAL);
    if ((vopt2 & 0x40) != 0) set(o, DAMFI_OPT_GENERIC);
    if (f == KOVA_FN_READ && (vopt3 & 0x04) != 0) set(o, DAMFI_OPT_UPDATE);
    // GENERIC alone is enough to ask for the count, so the reply to a generic delete reports it
    // even when FLAG_LENGTH is off.
    if (f == KOVA_FN_DELETE && (has(o, DAMFI_OPT_GENERIC) || (flags & FLAG_LENGTH) != 0))
        set(o, DAMFI_OPT_NUMREC);
    // The area is as large as the LENGTH the requester stated. With SET there is none, because the
    // command supplies the record's address.
    if (DamFI_ReadsRecord(f) && !has(o, DAMFI_OPT_SET) && has(o, DAMFI_OPT_LENGTH)) {
        v.INTO.Ptr = take(uint32_t(v.LENGTH.Half));
        if (v.INTO.Ptr == nullptr) return noStorage(uint32_t(v.LENGTH.Half), 34);
        set(o, DAMFI_OPT_INTO);
    }
    // The command's length variable starts as the size of the area. Stage 3 later reads the
    // record's length from it, while LENGTH keeps what was asked for.
    if (has(o, DAMFI_OPT_LENGTH) && v.LENGTH_2.Ptr != nullptr)
        *static_cast<int16_t *>(v.LENGTH_2.Ptr) = v.LENGTH.Half;
    // Comes last, when all options are in place; 0 means refused.
    if (PinCA_CheckOptions(o, 1) == 0) return comfs::malformed(f, "options that the command refuses");
    *Stateful = (f == KOVA_FN_READ && has(o, DAMFI_OPT_UPDATE)) || f == KOVA_FN_STARTBR ||
                        DamFI_ReadsNext(f) || f == KOVA_FN_RESETBR
                    ? 1
                    : 0;
    return QMV_OK;
}

} // namespace

// A refused request keeps nothing: the mirror that refuses it never runs it, so nothing else gives its
// areas back.
KOVA_EXPORT uint32_t ComFS_FSXform2FCReq(int32_t Convert, const uint8_t *Message, uint32_t Length,
                                         PincaOptions *Options, int32_t *Stateful) {
    PincaValues &v = Options->Values;
    *Stateful = 0;
    // Remembered so that a refusal can tell areas taken during the reading from those the caller
    // brought.
    void *const cell = v.RIDFLD.Ptr, *const into = v.INTO.Ptr;
    const uint32_t rc = readFileRequest(Convert, Message, Length, Options, Stateful, cell);
    if (rc != QMV_OK) {
        give(v.FROM.Ptr);
        v.FROM.Ptr = nullptr;
        if (v.RIDFLD.Ptr != cell) give(v.RIDFLD.Ptr);
        // The caller's pointers go back in place, so a refused request leaves no dangling address
        // in the options.
        v.RIDFLD.Ptr = cell;
        if (v.INTO.Ptr != into) give(v.INTO.Ptr);
        v.INTO.Ptr = into;
        *Stateful = 0;
    }
    return rc;
}

// Writes the header with any condition bytes, converts the data, then adds the parameters. The
// result decides their presence: success, LENGERR and DUPKEY send them, other conditions send the
// header alone.
KOVA_EXPORT uint32_t ComFS_FSXform3FCRep(int32_t Convert, uint8_t **Buffer, uint32_t *Length,
                                         PincaOptions *Options, uint32_t HandlerResult) {
    PincaOptions *o = Options;
    const Command *c = byFunction(o->Function);
    if (c == nullptr)
        SUPER_ABEND_TASK("the calling parameters of this function were invalid", COMPONENT, 35,
                         "not the options of a shipped file command (function %u)", o->Function);
    const uint32_t f = o->Function;
    PincaValues &v = o->Values;
    EIB *e = eib();
    const uint32_t resp = e != nullptr ? e->EIBRESP : 0;
    const bool condition = HandlerResult == QMV_CONDITION;
    const bool lengerr = condition && resp == KOVA_RESP_LENGERR;
    const bool params = HandlerResult == QMV_OK || lengerr || (condition && resp == KOVA_RESP_DUPKEY);

    void *record = nullptr;
    int32_t full = 0, sent = 0;
    if (DamFI_ReadsRecord(f)) {
        // With SET the cell holds the address of the record, hence the second dereference;
        // otherwise the record is in the INTO area.
        record =
            has(o, DAMFI_OPT_SET) && v.SET.Ptr != nullptr ? *static_cast<void **>(v.SET.Ptr) : v.INTO.Ptr;
        full = v.LENGTH_2.Ptr != nullptr ? *static_cast<const int16_t *>(v.LENGTH_2.Ptr) : 0;
        full = std::max(full, 0);
        // On LENGERR no more than the requested LENGTH is sent: with LENGTH 80 and a record of
        // 100, full is 100 and sent is 80.
        sent = lengerr ? std::min<int32_t>(v.LENGTH.Half, full) : full;
        sent = std::max(sent, 0);
        if (record == nullptr) sent = 0;
    }
    const int16_t key = keyLength(o);
    comfs::Writer w;
    if (const uint32_t rc = w.open(ALLOWANCE + uint32_t(sent) + uint32_t(key))) return rc;
    uint8_t n = 0;
    // IOERR and ILLOGIC send three bytes of EIBRCODE, SYSIDERR two and other conditions one.
    if (condition)
        n = resp == KOVA_RESP_IOERR || resp == KOVA_RESP_ILLOGIC ? 3 : resp == KOVA_RESP_SYSIDERR ? 2 : 1;
    // The length byte includes the condition bytes, so SYSIDERR gives 7 + 2 = 9. Byte 5 is 0,
    // which is why stage 4 finds the count at byte 6.
    const uint8_t header[7] = {uint8_t(7 + n), 0x43, FAMILY, c->Code, 0, 0, n};
    w.bytes(header, sizeof header);
    if (n > 0) w.bytes(e->EIBRCODE, n);
    const bool rid = has(o, DAMFI_OPT_RIDFLD) && v.RIDFLD.Ptr != nullptr;
    if (Convert != 0) {
        // Works on the areas themselves, so it must precede the parameters that copy them; a
        // record number is left out of it.
        if (const uint32_t rc = ComFS_SConv(0, COMFS_CLASS_FILE, v.FILE.Str, record, uint16_t(sent),
                                            rid && key > 0 ? v.RIDFLD.Ptr : nullptr, rid ? uint16_t(key) : 0))
            return rc;
    }
    auto writeRid = [&](uint8_t id) {
        if (!rid) return;
        // KEYLENGTH separates a key, sent as it stands, from a number, sent as 4 big-endian bytes.
        if (has(o, DAMFI_OPT_KEYLENGTH)) return w.param(id, v.RIDFLD.Ptr, uint32_t(key));
        uint32_t number;
        std::memcpy(&number, v.RIDFLD.Ptr, 4);
        uint8_t four[4];
        put32(four, number);
        w.param(id, four, 4);
    };
    if (params) {
        uint8_t two[2];
        if (DamFI_ReadsRecord(f)) {
            comfs::put16(two, VALUE_MAX);
            w.param(2, two, 2);
            if (record != nullptr) w.param(4, record, uint32_t(sent));
            if (lengerr) {
                comfs::put16(two, uint32_t(full));
                // Follows parameter 4 on purpose of the order in stage 4: the record sets the
                // program's length to 80, then this one corrects it to the full 100.
                w.param(6, two, 2);
            }
            if (DamFI_ReadsNext(f)) writeRid(8);
        } else if (f == KOVA_FN_WRITE || f == KOVA_FN_RESETBR) {
            writeRid(2);
        } else if (f == KOVA_FN_DELETE && has(o, DAMFI_OPT_NUMREC) && v.NUMREC.Ptr != nullptr) {
            comfs::put16(two, uint16_t(*static_cast<const int16_t *>(v.NUMREC.Ptr)));
            w.param(2, two, 2);
        }
    }
    w.finish(Buffer, Length);
    return QMV_OK;
}

// Checks the header, moves a condition into the EIB, then applies the parameters even when there
// is a condition, so a LENGERR still delivers its record. Areas filled before a later parameter is
// refused stay changed.
KOVA_EXPORT uint32_t ComFS_FSXform4FCRep(const uint8_t *Reply, uint32_t Length, PincaOptions *Options,
                                         const char *SysId) {
    PincaOptions *o = Options;
    const Command *c = byFunction(o->Function);
    // The length test comes first so that byte 3 exists when it is compared.
    if (c == nullptr || Length < 4 || Reply[3] != c->Code) notTheseOptions(o->Function, 36);
    const uint32_t f = o->Function;
    PincaValues &v = o->Values;
    if (Length < COMFS_FMH43_REPLY) return comfs::malformed(f, "a reply shorter than its header");
    const uint32_t headerLength = Reply[0], m = Reply[5];
    if (headerLength < COMFS_FMH43_REPLY || headerLength > Length || 6 + m >= headerLength)
        return comfs::malformed(f, "a reply header length that does not fit the reply");
    const uint32_t n = Reply[6 + m];
    // For a 9-byte header with m 0 and n 2 the sum is 9, which just fits. The limit of 6 bounds
    // the copy into EIBRCODE.
    if (n > 6 || 7 + m + n > headerLength) return comfs::malformed(f, "more condition bytes than the header");
    uint32_t result = QMV_OK;
    bool lengerr = false;
    EIB *e = eib();
    if (n != 0) {
        // Cleared first, since a partner may send fewer bytes than the field holds and an earlier
        // command's would remain behind them.
        std::memset(e->EIBRCODE, 0, sizeof e->EIBRCODE);
        std::memcpy(e->EIBRCODE, Reply + 7 + m, n);
        const int32_t resp = respOf(e->EIBRCODE[0]);
        e->EIBRESP = uint32_t(foreign(f, resp) ? 1 : resp);
        lengerr = e->EIBRCODE[0] == 0xE1;
        result = QMV_CONDITION;
    }
    const bool setMode = DamFI_ReadsRecord(f) && has(o, DAMFI_OPT_SET) && !has(o, DAMFI_OPT_INTO);
    bool lengthTaken = DamFI_ReadsRecord(f) && has(o, DAMFI_OPT_LENGTH);
    auto tooLong = [&](uint32_t received) {
        // Turns an oversized record into LENGERR here when the partner did not report it. With
        // LENGTH 80 and 100 bytes received, the length variable says 100 and 80 bytes are copied.
        if (lengerr || setMode || int32_t(v.LENGTH.Half) >= int32_t(received)) return;
        e->EIBRESP = KOVA_RESP_LENGERR;
        e->EIBRCODE[0] = 0xE1;
        result = QMV_CONDITION;
        // Once parameter 6 has given the full length, a record that follows must not overwrite it
        // with its own.
        lengthTaken = false;
    };
    // Where the command takes each parameter: 0 nowhere.
    const uint8_t ridId = DamFI_ReadsNext(f)                                                   ? 8
                          : f == KOVA_FN_WRITE || f == KOVA_FN_STARTBR || f == KOVA_FN_RESETBR ? 2
                          : f == KOVA_FN_DELETE && has(o, DAMFI_OPT_RIDFLD)                    ? 4
                                                                                               : 0;
    // DELETE can return both: the count in parameter 2 and the key or number in 4, so the two ids
    // do not clash.
    const uint8_t countId = f == KOVA_FN_DELETE && has(o, DAMFI_OPT_NUMREC) ? 2 : 0;
    comfs::ParamWalk walk(Reply, headerLength, Length);
    comfs::Param p;
    for (int got; (got = walk.next(&p)) != 0;) {
        if (got < 0) return comfs::malformed(f, "a parameter length below 3 or past the reply");
        uint32_t value = 0;
        // The id's meaning depends on the command, so this is tested first: parameter 2 is the
        // record's key or number for WRITE but the count for DELETE. Ids that no branch claims,
        // such as 2 for a READ, are skipped.
        if (ridId != 0 && p.Id == ridId) {
            if (v.RIDFLD.Ptr == nullptr) return COMFS_ENO_AREA;
            if (byNumber(o)) {
                if (p.Length != 4) return comfs::malformed(f, "a record number not of 4 bytes");
                const uint32_t number = get32(p.Value);
                if (giveBackRid(v.RIDFLD.Ptr, &number, 4) != QMV_OK) return QMV_ABEND;
            } else {
                // Never more than the program's key area holds.
                if (p.Length != uint32_t(keyLength(o)))
                    return comfs::malformed(f, "a key not of the command's KEYLENGTH");
                if (giveBackRid(v.RIDFLD.Ptr, p.Value, p.Length) != QMV_OK) return QMV_ABEND;
            }
        } else if (countId != 0 && p.Id == countId) {
            if (v.NUMREC.Ptr == nullptr) return COMFS_ENO_AREA;
            if (!small(p, &value)) return comfs::malformed(f, "a count not of 1 or 2 bytes");
            *static_cast<int16_t *>(v.NUMREC.Ptr) = int16_t(value);
        } else if (DamFI_ReadsRecord(f) && p.Id == 6 && has(o, DAMFI_OPT_LENGTH)) {
            if (v.LENGTH_2.Ptr == nullptr) return COMFS_ENO_AREA;
            if (!small(p, &value)) return comfs::malformed(f, "a length not of 1 or 2 bytes");
            *static_cast<int16_t *>(v.LENGTH_2.Ptr) = int16_t(value);
            tooLong(value);
        } else if (DamFI_ReadsRecord(f) && p.Id == 4) {
            if (lengthTaken) {
                if (v.LENGTH_2.Ptr == nullptr) return COMFS_ENO_AREA;
                *static_cast<int16_t *>(v.LENGTH_2.Ptr) = int16_t(p.Length);
                tooLong(p.Length);
            }
            if (setMode) {
                if (v.SET.Ptr == nullptr) return COMFS_ENO_AREA;
                if (DamFI_SetSave(o, SysId, p.Value, int16_t(p.Length), static_cast<void **>(v.SET.Ptr)) !=
                    QMV_OK)
                    return QMV_ABEND;
            } else {
                if (v.INTO.Ptr == nullptr) return COMFS_ENO_AREA;
                // Without LENGTH the size of the program's area is unknown, so room is 0 and
                // nothing is copied.
                const int32_t room = has(o, DAMFI_OPT_LENGTH) ? std::max<int32_t>(v.LENGTH.Half, 0) : 0;
                const uint32_t copied = std::min<uint32_t>(p.Length, uint32_t(room));
                if (copied > 0) std::memcpy(v.INTO.Ptr, p.Value, copied);
            }
        }
    }
    return result;
}
