// The writer of routed terminal messages: transform 1 on the terminal-owning side (the relay's first
// message with its attach header, then the terminal's next input), transform 3 on the application-owning
// side (the routed task's output and its last message). Built in one block of task storage.
#include "com/tr/comtr.h"

#include "com/su/comsu.h"
#include "com/su/comsu_tca.h"
#include "com/tr/src/comtr_msg.h"
#include "kon/ti/conti.h"
#include "reg/te/regte.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "ter/bm/terbm_stream.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

using namespace comtr;

// A message's bytes as they are written; a name that does not convert fails the whole message.
struct Writer {
    // The next free byte. No method tests for the end of the block, so the size worked out in
    // ComTR_Xform13TermIOData must cover each record that may be written.
    uint8_t *at;
    // Once false it stays false, so a single test after the last record is enough.
    bool converted = true;
    void byte(uint8_t b) { *at++ = b; }
    void bytes(const void *p, uint32_t n) {
        if (n != 0) std::memcpy(at, p, n);
        at += n;
    }
    void zeros(uint32_t n) {
        std::memset(at, 0, n);
        at += n;
    }
    // A record of id with n data bytes follows: its head.
    void head(uint8_t id, uint32_t n) {
        // The length written counts the head itself: head(0x1E, 4) gives 1E 06 and head(0x04, 2)
        // gives 04 00 05. The range of ids with the short form must match the reader's, or the
        // reader loses its place.
        byte(id);
        if (id >= 0x10 && id <= 0x80) {
            byte(uint8_t(n + 2));
        } else {
            byte(uint8_t((n + 3) >> 8));
            byte(uint8_t(n + 3));
        }
    }
    void record(uint8_t id, std::initializer_list<uint8_t> data) {
        head(id, uint32_t(data.size()));
        for (uint8_t b : data)
            byte(b);
    }
    // text (at most n bytes of it) as blank-padded EBCDIC of n bytes.
    void ebcdic(const char *text, uint32_t n) {
        // The field is filled with EBCDIC blanks (0x40) and the text converted over them: "AB" in
        // four bytes becomes C1 C2 40 40. The position moves on by n even after a failure, so the
        // layout stays fixed.
        std::memset(at, 0x40, n);
        const uint32_t len = uint32_t(strnlen(text, n));
        if (len != 0 &&
            ComSU_ConvertByToken(COMSU_CONVERTER_A2E, text, reinterpret_cast<char *>(at), len) != 0)
            converted = false;
        at += n;
    }
};

// The start code of a relay's first message.
uint8_t startCode(const TCA_Task &task) {
    // A start type outranks a return transaction: 1 for a task with a start type, 5 for one begun
    // by a returned transaction id, 0 otherwise.
    if (task.ConTI_StartType != CONTI_STARTTYPE_NONE) return 0x01;
    return task.ReturnTransId != 0 ? 0x05 : 0x00;
}

// The control byte of an output message's status record, and whether its data go: Kind 0 send, 1 receive
// only, 2 converse, 3 last output.
uint8_t controlOf(uint32_t kind, const uint8_t *data, uint16_t length, int16_t mark, bool *readBuffer) {
    *readBuffer = false;
    // 0x35 and 0x32 are the ASCII command characters '5' and '2', so data must still be in the
    // local code set here.
    uint8_t c = length > 0 && data[0] == 0x35 ? 0x80 : 0x00;
    switch (kind) {
    case 0:
        return c + 0x05;
    case 1:
    case 2:
        // A read of the buffer has nothing to write: the caller drops the data and marks the
        // status record instead. On a plain send (kind 0) the same first byte has no such effect.
        if (length > 0 && data[0] == 0x32) {
            *readBuffer = true;
            return 0x14;
        }
        return c + (kind == 1 ? 0x10 : 0x17);
    // Last output that begins with 0x35 gives 0x80 + 0x05 = 0x85, and no last output gives 0. A
    // mark of -1 gives 0 even when there are data.
    case 3:
        if (length > 0) c += 0x05;
        return mark == -1 ? 0x00 : c;
    default:
        SUPER_ABEND_TASK("(kind <= 3)", COMPONENT, 40, "Bad Arg");
        return 0;
    }
}

// For the ways out on which the block does not pass to the caller.
void freeMessage(void *block) {
    const uint32_t rc = StoTA_Deallocate(block);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 41, "A57A", SUPER_HALT_TASK,
                 "Unexpected StoTADealloc failure RC=%x, Address=%#x", rc, uint32_t(uintptr_t(block)));
}

// The LU name of the attach header (9 bytes with its NUL), false when the task holds no connection use.
bool luName(const TCA_Task &task, const RegTE_IEntry &term, char *name) {
    const ComSU_BET &bet = task.TCA_ComSUBET;
    // A routed transaction routed on names the terminal by its net name in the region that owns it.
    if (bet.BackEnd != 0 && bet.Kind == 1 &&
        (term.IsClientTerminal == 0 || getenv("KOVA_ISC_USE_CLIENT_APPLID"))) {
        // The ninth byte is overwritten with a NUL, so a name that fills all eight still ends.
        std::memcpy(name, term.RemoteNetName, 9);
        name[8] = '\0';
        return true;
    }
    // Without a relay use there is no local name to give, and the message is abandoned with
    // COMTR_RC_NO_LU.
    if (!bet.Routing.RelayUse) return false;
    ComSU_GetLocalLUName(bet.Routing.RelayUse.get(), name);
    return true;
}

} // namespace

// Types 0 and 1 are first messages with an attach header, 2 carries data in mid-conversation, and
// 3 is the last message, with the terminal's state and next transaction. On success *Message is
// task storage that passes to the caller; on failure it stays null.
KOVA_EXPORT uint32_t ComTR_Xform13TermIOData(const uint8_t *Data, uint16_t Length, const char *TranName,
                                             uint32_t Type, uint16_t XformNumber, uint32_t Mode,
                                             const char *SysId, uint32_t Kind, uint8_t **Message,
                                             uint32_t *MessageLength) {
    *Message = nullptr;
    *MessageLength = 0;
    TCA_Task &task = TasTA_MyTCA()->Task;
    RegTE_IEntry *term = terminalOf(task.PrinFacility);
    SUPER_ASSERT(term != nullptr, COMPONENT, 42, "A57A", SUPER_HALT_TASK, "No terminal for a routed message");
    EIB *eib = task.EIBPtr.get();
    const bool output = XformNumber == COMTR_XFORM_3;
    // The partner's family decides how the AID travels.
    bool ebcdic = false;
    // Without a converter the AID goes out unchanged.
    if (void *conv = ComTR_XformGetIConv(XformNumber); conv != SUPOS_ICNV_INVALID) {
        const uint32_t family = ComTR_XformWhatCharSets(conv);
        if (family == COMTR_RC_CHARSET_TEST) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV028017E, 5, ComTR_XformLocalCodePage(),
                      ComTR_XformGetRemCodePage(XformNumber));
            return COMTR_RC_CONVERSION;
        }
        SUPER_ASSERT(family == COMTR_CHARSET_ASCII || family == COMTR_CHARSET_EBCDIC, COMPONENT, 43, "A57A",
                     SUPER_HALT_TASK, "Bad RC");
        ebcdic = family == COMTR_CHARSET_EBCDIC;
    }
    // The data as they travel: translated into the partner's code set when it differs.
    uint8_t *translated = nullptr;
    const uint8_t *data = Data;
    // A null Data counts as no data whatever Length says.
    uint16_t length = Data != nullptr ? Length : 0;
    bool readBuffer = false;
    // Worked out before the translation below, which could change the command byte that controlOf
    // looks at.
    const uint8_t control =
        Type == 2 || Type == 3
            ? controlOf(output ? Kind : 0, data, length, task.TCA_ComSUBET.Routing.OutputMark, &readBuffer)
            : 0;
    // The request then travels in the status record alone, and the data record becomes the empty
    // mark.
    if (readBuffer) length = 0;
    if (length > 0 && ComTR_XformXlatReq(XformNumber)) {
        void *block = nullptr;
        if (TerBM_Alloc(length, &block) != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV028014E, 5, int32_t(XformNumber));
            return COMTR_RC_NO_STORAGE;
        }
        // The translation works on a copy, so the caller's data stay as they were.
        std::memcpy(block, data, length);
        uint8_t *p = static_cast<uint8_t *>(block);
        const uint32_t rc =
            TerBM_Translate(&p, &length, output ? 1 : 0, output ? 1 : 0, 0, TerBM_Alloc, TerBM_Free,
                            SupOS_ExtdIConv, ComTR_XformGetIConv(XformNumber), ebcdic ? 2 : 0,
                            static_cast<const uint8_t *>(term->ScreenImage.get()));
        if (p != block) TerBM_Free(block);
        if (rc != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV028017E, 6, ComTR_XformLocalCodePage(),
                      ComTR_XformGetRemCodePage(XformNumber));
            return COMTR_RC_CONVERSION;
        }
        translated = p;
        data = p;
    }
    // Frees the translated data on every return from here on, early ones included.
    struct Translated {
        uint8_t *p;
        ~Translated() {
            if (p != nullptr) TerBM_Free(p);
        }
    } keep{translated};
    const bool first = Type == 0 || Type == 1;
    SUPER_ASSERT(Type <= 3, COMPONENT, 44, "A57A", SUPER_HALT_TASK, "Type unknown");
    uint8_t *commArea = static_cast<uint8_t *>(term->NextCommArea.get());
    const uint16_t commLength = commArea != nullptr ? term->NextCommAreaLen : 0;
    // Record lengths are 16-bit: the areas of a terminal stay below 32 KiB.
    SUPER_ASSERT(length <= 0x7FFF && commLength <= 0x7FFF, COMPONENT, 45, "A57A", SUPER_HALT_TASK,
                 "Routed data of %u bytes, COMMAREA of %u", uint32_t(length), uint32_t(commLength));
    // The exit runs before the areas are copied into the message, so what it leaves in them is
    // what the partner gets. For a last message any failure of the exit is reported as
    // COMTR_RC_EXIT.
    if (first || Type == 3) {
        const uint32_t rc = ComTR_XformUserExit(SysId, term->UserArea.get(), term->TCTUALen, commArea,
                                                commLength, XformNumber, term);
        if (rc != 0) return Type == 3 ? uint32_t(COMTR_RC_EXIT) : rc;
    }
    // Zero for mid-conversation messages, which carry no user area.
    const uint16_t tctua = first || Type == 3 ? term->TCTUALen : 0;
    // An upper bound that adds up the attach header (32), the message header (6) and each possible
    // record with its head, sent or not. The fixed parts come to 141 bytes. The 5 beside length is
    // a three-byte head and the two zero bytes that may precede the data. A new record needs its
    // term here.
    uint32_t size = 32 + 6 + 4 + 11 + 6 + 3 + (3 + 3) + (3 + tctua) + 3 + 4 + 3 + 10 + 5 + 3 + 11 + 6 + 4 +
                    3 + 4 + 6 + (5 + length) + (3 + commLength);
    size += size / 32767 * 5;
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, size, 0, 0, &block, 0, STORAGE_OWNER) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028014E, 6, int32_t(XformNumber));
        return COMTR_RC_NO_STORAGE;
    }
    uint8_t *m = static_cast<uint8_t *>(block);
    Writer w{m};
    if (first) {
        char lu[9] = "";
        if (!luName(task, *term, lu)) {
            freeMessage(m);
            return COMTR_RC_NO_LU;
        }
        // The attach header is 9 + 4 + 7 + 8 + 4 = 32 bytes, which is its first byte, 0x20.
        // Lengths are passed explicitly because the strings contain zero bytes.
        w.bytes("\x20\x85\x02\x02\x00\x02\x00\x00\x04", 9);
        w.ebcdic(TranName != nullptr ? TranName : "", 4);
        w.bytes("\x00\x04\xC3\xE2\xD9\xD9\x0C", 7);
        w.ebcdic(lu, 8);
        // The fifth byte supplies the NUL that the four-character terminal id does not have.
        char trmid[5] = {};
        if (eib != nullptr) std::memcpy(trmid, eib->EIBTRMID, 4);
        w.ebcdic(trmid, 4);
    }
    const bool shippable = term->IsShippable != 0;
    // The leading 6 counts this header including the flag byte and the last zero; the reader
    // checks 43 80 and uses the 6 to find the first record.
    w.bytes("\x06\x43\x80\x00", 4);
    w.byte(uint8_t((shippable ? 0x01 : 0x00) | (Type == 1 ? 0x02 : 0x00)));
    w.byte(0x00);
    // Must come before the records below that send the RoutedState fields and the character set
    // id.
    setUpRoutingFields(term);
    const bool byInput = task.ConTI_StartType == CONTI_STARTTYPE_NONE;
    const uint8_t aid = eib != nullptr ? (ebcdic ? TerBM_ASCIIToEBCDIC[eib->EIBAID] : eib->EIBAID) : 0;
    if (first) w.record(0x01, {startCode(task)});
    // The 0x41 has its low bit on, which tells the reader to leave the write control character
    // alone.
    if (output && (Type == 2 || Type == 3))
        w.record(0x01, {0x00, control, 0x00, uint8_t(readBuffer ? 0x80 : 0x00), 0x41, 0x00, 0x00, 0x00});
    if (Type == 3) {
        // Without a next transaction the record is left out, and the reader keeps whatever name it
        // already had.
        if (term->NextTransId[0] != '\0') {
            w.head(0x1E, 4);
            w.ebcdic(term->NextTransId, 4);
        }
        w.record(0x36, {uint8_t(term->NextImmediate != 0 ? 0x02 : 0x00)});
    }
    if (Type != 2) {
        // Held to three because the block has room for no more and the reader refuses a longer
        // record.
        const uint8_t a = term->RoutedStateALen <= 3 ? term->RoutedStateALen : 3;
        w.head(0x02, a);
        w.bytes(term->RoutedStateA, a);
        if (tctua > 0 && term->UserArea) {
            w.head(0x03, tctua);
            w.bytes(term->UserArea.get(), tctua);
        }
    }
    // A first message of a task with a start type has no AID to send, as no input began it.
    if (Type == 2 || Type == 3 || byInput) w.record(0x10, {aid});
    const uint16_t cursor = eib != nullptr ? eib->EIBCPOSN : 0;
    // High byte first: cursor position 500 is sent as 01 F4.
    w.record(0x11, {uint8_t(cursor >> 8), uint8_t(cursor)});
    const uint8_t flags = XformNumber == COMTR_XFORM_1 ? (Mode == 1                ? 0x03
                                                          : Mode == 2 || Mode == 3 ? 0x01
                                                                                   : 0x00)
                                                       : 0x00;
    w.record(0x14, {flags});
    if (Type != 2) {
        w.head(0x16, 8);
        w.bytes(term->RoutedStateB, 8);
    }
    if (first) {
        w.head(0x1C, 3);
        std::memset(w.at, 0x40, 3);
        // The operator id is sent as it converts.
        const uint32_t op = uint32_t(strnlen(term->OperatorId, 3));
        if (op != 0)
            ComSU_ConvertByToken(COMSU_CONVERTER_A2E, term->OperatorId, reinterpret_cast<char *>(w.at), op);
        w.at += 3;
        w.record(0x1F, {uint8_t(term->CanStartATIs == REGTE_CANSTARTATIS_YES ? 0x04 : 0x00)});
        const char *user = task.TCACache.User.UserId;
        // Nine bytes: the length of the user id, then the id padded to eight. A five-character id
        // is sent as 05 followed by five letters and three blanks.
        w.head(0x20, 9);
        w.byte(uint8_t(strnlen(user, 8)));
        w.ebcdic(user, 8);
        w.record(0x21, {0, 0, 0, 0});
        uint8_t f0 = 0;
        if (term->Validation) f0 |= 0x08;
        if (term->Highlight) f0 |= 0x10;
        if (term->ProgramSymbols) f0 |= 0x20;
        if (term->Foreground) f0 |= 0x40;
        // Bit 0x80 says that at least one attribute is on: highlight and foreground give 0x10 +
        // 0x40 + 0x80 = 0xD0, and none gives 0.
        if (f0 != 0) f0 |= 0x80;
        w.record(0x22, {f0, uint8_t((term->Outline ? 0x80 : 0x00) | (term->SOSI ? 0x40 : 0x00))});
        w.record(0x23, {uint8_t(term->Katakana ? 0x04 : 0x00)});
        w.record(0x24, {0, 0});
        w.head(0x25, 4);
        w.bytes(term->CharacterSetId, 4);
    }
    // Absent data are still sent as a record, with FF E0 in it, which the reader turns back into
    // no data.
    if (length == 0) {
        w.bytes("\x04\x00\x05\xFF\xE0", 5);
    } else if (!output || task.TCA_ComSUBET.Routing.OutputMark == -1) {
        // The two zero bytes are the ones that transform 2 strips from input.
        w.head(0x04, uint32_t(length) + 2);
        w.zeros(2);
        w.bytes(data, length);
    } else {
        w.head(0x04, length);
        w.bytes(data, length);
    }
    // The area itself stays with the terminal; just a copy travels.
    if (Type != 2 && commLength > 0) {
        w.head(0x05, commLength);
        w.bytes(commArea, commLength);
    }
    // Covers all names written above, but not the operator id, whose conversion result is not
    // looked at.
    if (!w.converted) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028017E, 7, "Xelm-850", "Xelm-037");
        freeMessage(m);
        return COMTR_RC_CONVERSION;
    }
    *Message = m;
    *MessageLength = uint32_t(w.at - m);
    return 0;
}
