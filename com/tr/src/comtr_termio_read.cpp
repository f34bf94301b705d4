// The reader of routed terminal messages, on both sides: transform 2 reads the terminal-owning region's
// input on the application-owning side, transform 4 the routed task's output on the terminal-owning side.
// Every record lies wholly inside the message, else the message is refused.
#include "com/tr/comtr.h"

#include "com/su/comsu.h"
#include "com/su/comsu_tca.h"
#include "com/tr/src/comtr_msg.h"
#include "inf/tr/inftr.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "ter/bm/terbm_stream.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace comtr;

// The trace event written once a message has been read successfully.
constexpr uint16_t EVENT_READ = 25;

// What the records of one message left for the end of the read.
struct Reading {
    uint16_t xform;
    const char *sysId;
    RegTE_IEntry *term;
    // The 3270 command to put in front of the output; '1' stands unless a status record chooses
    // another.
    char command = '1';
    bool wcc = false;
    RegionAddr detached{}; // the saved screen an erase/write gave up
    // Kept apart from the lengths because a record of length zero still counts as received and
    // still brings on the user exit.
    bool tctua = false, commArea = false;
    uint16_t tctuaLength = 0, commAreaLength = 0;
    int32_t ebcdic = 0, charSetKind = 0;
};

uint32_t malformed(uint16_t xform) {
    SupER_Log(SUPER_CSMT, kova::msg::QMV028015E, 1, int32_t(xform));
    return COMTR_RC_MALFORMED;
}

// A failure within the records: the saved screen goes back to a terminal that has none meanwhile.
uint32_t failed(Reading &r, uint32_t rc) {
    // Only a status record with the '5' command detaches the screen, so for other failures this
    // does nothing.
    if (r.detached) {
        if (!r.term->ScreenImage)
            r.term->ScreenImage = r.detached;
        else
            StoRE_TaskSHFree(r.detached.get());
        r.detached = RegionAddr{};
    }
    return rc;
}

// Decodes the eight-byte status record that transform 3 writes, with controlOf's byte in d[1]. For
// example 0x05 gives a send, 0x17 a converse and 0x10 a receive. With 0x00 no branch is taken and
// the caller's default of a send stands.
void status(Reading &r, const uint8_t *d, uint32_t *ioState, uint32_t *asis) {
    const uint8_t f = d[1];
    auto output = [&](uint32_t state) {
        *ioState = state;
        // Bit 0x80 is set by the writer when its data began with 0x35, so a control byte of 0x85
        // comes out as a send with command '5'.
        r.command = (f & 0x80) != 0 ? '5' : '1';
        r.wcc = (d[4] & 0x01) == 0;
    };
    // The order of the tests matters. 0x17 also has the send and receive bits and must be caught
    // here first, and 0x14 must be tried as a buffer read before the plain 0x10 test, which would
    // take it for a receive.
    if ((f & 0x02) != 0 || ((f & 0x01) != 0 && (f & 0x10) != 0))
        output(COMTR_IO_CONVERSE);
    else if ((f & 0x01) != 0)
        output(COMTR_IO_SEND);
    else if (f == 0x14 && (d[3] & 0x80) != 0)
        *ioState = COMTR_IO_READBUFFER, r.command = '2', r.wcc = false;
    else if ((f & 0x10) != 0)
        *ioState = COMTR_IO_RECEIVE, r.command = '6', r.wcc = false;
    if (asis != nullptr) *asis = (d[3] & 0x02) != 0 ? 1 : 0;
    // The screen is set aside rather than freed, because a later record may still fail and failed
    // must then be able to give it back. The test on r.detached keeps a second status record from
    // overwriting the one held.
    if (r.command == '5' && r.term->ScreenImage && !r.detached) {
        r.detached = r.term->ScreenImage;
        r.term->ScreenImage = RegionAddr{};
    }
}

// The terminal data of record 4 (n bytes at d) into task storage of the caller's, translated when the
// code sets differ.
uint32_t terminalData(Reading &r, const uint8_t *d, uint32_t n, uint8_t **data, uint16_t *length) {
    // Transform 1 puts two zero bytes ahead of the terminal's input; they are dropped here. Two
    // bytes or fewer mean no input.
    if (r.xform == 2) {
        if (n <= 2) return 0;
        d += 2, n -= 2;
    }
    // FF E0 alone is the writer's mark for no data, so the caller's null pointer and zero length
    // stay.
    if (n == 2 && d[0] == 0xFF && d[1] == 0xE0) return 0;
    if (n == 0) return 0;
    if (n > 0xFFFF) return malformed(r.xform);
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, n, 0, 0, &block, 0, STORAGE_OWNER) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028014E, 1, int32_t(r.xform));
        return COMTR_RC_NO_STORAGE;
    }
    uint8_t *copy = static_cast<uint8_t *>(block);
    std::memcpy(copy, d, n);
    // With data behind it, the same pair is no empty mark; its first byte is blanked so that it is
    // not taken for one later.
    if (n >= 2 && copy[0] == 0xFF && copy[1] == 0xE0) copy[0] = 0x00;
    uint16_t len = uint16_t(n);
    if (ComTR_XformXlatReq(r.xform)) {
        uint8_t *p = copy;
        const bool output = r.xform == 4;
        // Both p and len may change: the translation can hand back another block and another
        // length.
        const uint32_t rc =
            TerBM_Translate(&p, &len, output ? 1 : 0, output ? 1 : 0, r.ebcdic, TerBM_Alloc, TerBM_Free,
                            SupOS_ExtdIConv, ComTR_XformGetIConv(r.xform), r.charSetKind,
                            static_cast<const uint8_t *>(r.term->ScreenImage.get()));
        if (rc != QMV_OK) {
            // The copy is not yet the caller's at this point, so it has to be freed here.
            StoTA_Deallocate(copy);
            SupER_Log(SUPER_CSMT, kova::msg::QMV028017E, 2, ComTR_XformGetRemCodePage(r.xform),
                      ComTR_XformLocalCodePage());
            return COMTR_RC_CONVERSION;
        }
        // When the translation moved the data to a new block, the first copy is no longer needed.
        if (p != copy) StoTA_Deallocate(copy);
        copy = p;
    }
    // A second data record replaces the first.
    if (*data != nullptr) StoTA_Deallocate(*data);
    *data = copy;
    *length = len;
    return 0;
}

// Replaces the terminal's COMMAREA. The old one is freed before the new one is allocated, so a
// record without data leaves the terminal with none.
uint32_t commArea(Reading &r, const uint8_t *d, uint32_t n) {
    r.commArea = true;
    if (r.term->NextCommArea && r.term->NextCommAreaLen != 0) ComTR_Xform24FreeCommArea(r.term, r.xform);
    if (n > 0xFFFF) return malformed(r.xform);
    if (n > 0) {
        void *block = nullptr;
        if (StoRE_TaskSharedAllocate(n, nullptr, &block, 0, STORAGE_OWNER) != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV028014E, 2, int32_t(r.xform));
            return COMTR_RC_NO_STORAGE;
        }
        std::memcpy(block, d, n);
        r.term->NextCommArea = block;
        r.term->NextCommAreaLen = uint16_t(n);
        // Set just for an area with data, not for an empty record.
        TasTA_MyTCA()->Task.TCA_ComSUBET.Routing.CommAreaReceived = 1;
    }
    r.commAreaLength = uint16_t(n);
    return 0;
}

// At most COMTR_NEXT_TRAN_MAX bytes of the name are converted; a longer record is cut, not
// refused.
uint32_t nextTransaction(const uint8_t *d, uint32_t n, char *next) {
    if (textOfEbcdic(d, uint16_t(n < COMTR_NEXT_TRAN_MAX ? n : COMTR_NEXT_TRAN_MAX), next)) return 0;
    SupER_Log(SUPER_CSMT, kova::msg::QMV028017E, 3, "Xelm-037", "Xelm-850");
    return COMTR_RC_CONVERSION;
}

} // namespace

// Gives the routing fields their starting values once for a terminal. RoutingFieldsSet guards
// them, so reader and writer can both call this for each message without wiping what earlier
// messages brought. A fresh terminal starts with three zero bytes as its RoutedStateA.
void comtr::setUpRoutingFields(RegTE_IEntry *term) {
    if (term->RoutingFieldsSet != 0) return;
    term->RoutedStateALen = 3;
    std::memset(term->RoutedStateA, 0, sizeof term->RoutedStateA);
    std::memset(term->RoutedStateB, 0, sizeof term->RoutedStateB);
    std::memset(term->RoutedStateC, 0, sizeof term->RoutedStateC);
    std::memset(term->CharacterSetId, 0, sizeof term->CharacterSetId);
    term->RoutedATI = 0;
    term->RoutingFieldsSet = 1;
}

// Frees the area and clears pointer and length together, so a second call finds nothing to free.
// The transform number selects the storage manager that is asked first.
KOVA_EXPORT void ComTR_Xform24FreeCommArea(RegTE_IEntry *TermDef, uint16_t XformNumber) {
    SUPER_ASSERT(XformNumber == COMTR_XFORM_2 || XformNumber == COMTR_XFORM_4, COMPONENT, 20, "A57A",
                 SUPER_HALT_TASK, "Bad XformNumber param %d", int32_t(XformNumber));
    if (TermDef->NextCommAreaLen != 0 && TermDef->NextCommArea) {
        void *area = TermDef->NextCommArea.get();
        // A copy the reader made is task-shared on both sides; the relay's own copy task storage.
        uint32_t rc = XformNumber == COMTR_XFORM_4 ? StoTA_Deallocate(area) : StoRE_TaskSHFree(area);
        // The relay's own copy is task storage; what this reader kept task-shared storage on both sides.
        if (rc == STOTA_EINVALIDADDR && XformNumber == COMTR_XFORM_4) rc = StoRE_TaskSHFree(area);
        // Any other failure to free halts the task before the pointer is cleared.
        SUPER_ASSERT(rc == QMV_OK, COMPONENT, 21, "A57A", SUPER_HALT_TASK,
                     "Unexpected StoTADealloc failure RC=%x, Address=%#x", rc, uint32_t(uintptr_t(area)));
    }
    TermDef->NextCommArea = RegionAddr{};
    TermDef->NextCommAreaLen = 0;
}

// Reads a message in this order: code set, attach header, message header, records, user exit. On
// success *Data is task storage that the caller owns, or null when no data came. The optional
// outputs may be null pointers, while TermDef, Data and DataLength must be given.
KOVA_EXPORT uint32_t ComTR_Xform24TermIOData(const uint8_t *Message, int32_t Length, uint16_t XformNumber,
                                             const char *SysId, RegTE_IEntry *TermDef, uint8_t **Data,
                                             uint16_t *DataLength, char *NextTran, uint8_t *Immediate,
                                             uint32_t *IOState, uint32_t *InputFlag, uint32_t *Asis) {
    *Data = nullptr;
    *DataLength = 0;
    if (NextTran != nullptr) NextTran[0] = '\0';
    if (Immediate != nullptr) *Immediate = 0;
    if (IOState != nullptr) *IOState = COMTR_IO_SEND;
    if (InputFlag != nullptr) *InputFlag = 0;
    Reading r{XformNumber, SysId, TermDef};
    setUpRoutingFields(TermDef);
    // Without a converter the partner is treated as ASCII, since r.ebcdic keeps its zero.
    if (void *conv = ComTR_XformGetIConv(XformNumber); conv != SUPOS_ICNV_INVALID) {
        const uint32_t family = ComTR_XformWhatCharSets(conv);
        if (family == COMTR_CHARSET_EBCDIC) {
            r.ebcdic = 1, r.charSetKind = 2;
        } else if (family != COMTR_CHARSET_ASCII) {
            SUPER_ASSERT(family == COMTR_RC_CHARSET_TEST, COMPONENT, 22, "A57A", SUPER_HALT_TASK, "Bad RC");
            SupER_Log(SUPER_CSMT, kova::msg::QMV028017E, 4, ComTR_XformLocalCodePage(),
                      ComTR_XformGetRemCodePage(XformNumber));
            return COMTR_RC_CONVERSION;
        }
    }
    // A negative length becomes zero and is then refused below as too short for a header.
    const uint32_t length = Length > 0 ? uint32_t(Length) : 0;
    // The attach header's program, when there is one, names the next transaction.
    char program[128];
    const uint32_t attach = length == 0 ? 0 : uint32_t(ComSU_FSXDecAttachIn(Message, length, program));
    if (attach > 0 && NextTran != nullptr) {
        program[COMTR_NEXT_TRAN_MAX] = '\0';
        std::memcpy(NextTran, program, std::strlen(program) + 1);
    }
    // The sum is formed in 64 bits so that a very large attach value cannot wrap round and pass.
    // Six bytes is the header that the writer puts before its records.
    if (uint64_t(attach) + 6 > length) return malformed(XformNumber);
    const uint8_t *h = Message + attach;
    if (h[1] != 0x43 || h[2] != 0x80) return malformed(XformNumber);
    // The writer sets just bits 0x01 and 0x02 in this byte; a message with 0x10 is logged and
    // refused before any record is read.
    if ((h[4] & 0x10) != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028002E, 1, 0x15A00004u, 0x15A00112u, SysId);
        return COMTR_RC_MALFORMED;
    }
    TCA_Task &task = TasTA_MyTCA()->Task;
    EIB *eib = task.EIBPtr.get();
    // The header's first byte is its own length. Behind an attach header of 32 bytes and a header
    // of 6, the records start at offset 38.
    for (uint32_t at = attach + h[0]; at < length;) {
        const uint8_t id = Message[at];
        // Ids 0x10 to 0x80 have a one-byte length, the others a two-byte one, high byte first. The
        // length counts the head too: 11 04 01 F4 is a record of two data bytes, and 04 00 05 FF
        // E0 also has two.
        const uint32_t head = id >= 0x10 && id <= 0x80 ? 2 : 3;
        if (at + head > length) return failed(r, malformed(XformNumber));
        const uint32_t size = head == 2 ? Message[at + 1] : uint32_t(Message[at + 1] << 8 | Message[at + 2]);
        // A size below the head would make n wrap round, and a size of zero would keep the loop on
        // the same record for ever.
        if (size < head || at + size > length) return failed(r, malformed(XformNumber));
        const uint8_t *d = Message + at + head;
        const uint32_t n = size - head;
        // Advanced before the switch, so a record with an unknown id is simply stepped over.
        at += size;
        uint32_t rc = 0;
        switch (id) {
        case 0x01:
            // Id 0x01 serves two records, told apart by length: eight bytes are an output status,
            // one byte is the start code of a first message. Of the start codes just 1 sets
            // InitialInput.
            if (n == 8 && IOState != nullptr) status(r, d, IOState, Asis);
            if (n == 1 && d[0] == 1) task.TCA_ComSUBET.Routing.InitialInput = 1;
            break;
        case 0x02:
            // The limit is the three bytes the writer sends at most, and it is tested before the
            // copy.
            if (n > 3) return failed(r, malformed(XformNumber));
            TermDef->RoutedStateALen = uint8_t(n);
            std::memcpy(TermDef->RoutedStateA, d, n);
            break;
        case 0x03:
            r.tctua = true;
            // A user area longer than the terminal's own is refused whole, not cut. A shorter one
            // replaces the first n bytes and leaves the rest.
            if (n > TermDef->TCTUALen) return failed(r, COMTR_RC_TCTUA);
            if (n > 0) {
                SUPER_ASSERT(TermDef->UserArea, COMPONENT, 23, "A57A", SUPER_HALT_TASK,
                             "TermDef->TCTUAP is NULL !");
                std::memcpy(TermDef->UserArea.get(), d, n);
            }
            r.tctuaLength = uint16_t(n);
            break;
        case 0x04:
            rc = terminalData(r, d, n, Data, DataLength);
            break;
        case 0x05:
            rc = commArea(r, d, n);
            break;
        case 0x10:
            if (XformNumber == COMTR_XFORM_2 && n >= 1 && eib != nullptr) {
                // The AID is brought to ASCII first, so the comparison below holds for partners of
                // both families. The writer sends this record before the data, so a screen dropped
                // here is already gone when the data are translated.
                eib->EIBAID = r.ebcdic ? TerBM_EBCDICToASCII[d[0]] : d[0];
                if (eib->EIBAID == 0x5F && TermDef->ScreenImage) {
                    StoRE_TaskSHFree(TermDef->ScreenImage.get());
                    TermDef->ScreenImage = RegionAddr{};
                }
            }
            break;
        case 0x11:
            if (XformNumber == COMTR_XFORM_2 && n >= 2 && eib != nullptr)
                eib->EIBCPOSN = uint16_t(d[0] << 8 | d[1]);
            break;
        case 0x14:
            // Either of the two low bits will do: the writer sends 0x03 for mode 1 and 0x01 for
            // modes 2 and 3.
            if (InputFlag != nullptr && n >= 1 && (d[0] & 0x03) != 0) *InputFlag = 1;
            break;
        case 0x16:
            if (n > 8) return failed(r, malformed(XformNumber));
            std::memcpy(TermDef->RoutedStateB, d, n);
            break;
        case 0x1E:
            // Comes after the attach header's program was stored and so overrides it.
            if (XformNumber == COMTR_XFORM_4 && NextTran != nullptr) rc = nextTransaction(d, n, NextTran);
            break;
        case 0x1F:
            if (n > 1) return failed(r, malformed(XformNumber));
            if (n == 1) {
                // The raw byte is kept as well as the one bit taken from it.
                TermDef->RoutedATI = d[0];
                TermDef->CanStartATIs = (d[0] & 0x04) != 0 ? REGTE_CANSTARTATIS_YES : REGTE_CANSTARTATIS_NO;
            }
            break;
        case 0x22:
            // The length tests let a partner send fewer bytes than the writer here does;
            // attributes whose byte is absent keep their values.
            if (n >= 1) {
                TermDef->Validation = (d[0] & 0x08) != 0;
                TermDef->Foreground = (d[0] & 0x40) != 0;
                TermDef->Highlight = (d[0] & 0x10) != 0;
                TermDef->ProgramSymbols = (d[0] & 0x20) != 0;
            }
            if (n >= 2) TermDef->Outline = (d[1] & 0x80) != 0;
            break;
        case 0x23:
            if (n >= 1) TermDef->Katakana = (d[0] & 0x04) != 0;
            break;
        case 0x25:
            if (n > 4) return failed(r, malformed(XformNumber));
            std::memcpy(TermDef->CharacterSetId, d, n);
            break;
        case 0x36:
            if (XformNumber == COMTR_XFORM_4 && Immediate != nullptr && n >= 1)
                *Immediate = (d[0] & 0x02) != 0 ? 1 : 0;
            break;
        default:
            break;
        }
        if (rc != 0) return failed(r, rc);
    }
    // All records were good, so the screen set aside can go for good.
    if (r.detached) StoRE_TaskSHFree(r.detached.get());
    // The exit sees the areas as received, after they have been stored in the terminal, and its
    // failure becomes the result of the read.
    if (r.tctua || r.commArea) {
        const uint32_t rc =
            ComTR_XformUserExit(SysId, TermDef->UserArea.get(), r.tctuaLength, TermDef->NextCommArea.get(),
                                r.commAreaLength, XformNumber, TermDef);
        if (rc != 0) return rc;
    }
    // The first two bytes of output are the command and the write control character. The command
    // follows the status record, not what the partner's data began with.
    if (XformNumber == COMTR_XFORM_4 && *DataLength > 0) {
        (*Data)[0] = uint8_t(r.command);
        if (r.wcc && *DataLength >= 2) (*Data)[1] = 0x43;
    }
    // The data length traced is the one after translation. The code page name is cut at 80 bytes
    // and has no NUL when it fills the field.
    struct {
        uint16_t xform, commArea, tctua, data;
        char local[80];
    } record{XformNumber, r.commAreaLength, r.tctuaLength, *DataLength, {}};
    const char *local = ComTR_XformLocalCodePage();
    std::memcpy(record.local, local, strnlen(local, sizeof record.local));
    INFTR_EVENT(COMPONENT, EVENT_READ, sizeof record, &record);
    return 0;
}
