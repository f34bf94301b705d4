// The relay's handling of each message the routed task sends on the terminal-owning side: the terminal's
// definition shipped on request, the routed output shown on the real terminal, and its input read and sent
// back as a routed terminal message; a state the relay waits for.
#include "com/tr/comtr.h"

#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
#include "com/tr/src/comtr_msg.h"
#include "inf/tr/inftr.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace comtr;

constexpr uint16_t EVENT_SHIP = 1, EVENT_OUTPUT = 2, EVENT_WRITTEN = 7, EVENT_FLUSHED = 8, EVENT_INPUT = 10;
constexpr uint16_t INPUT_MAX = 32768;

// The EIB's 4-character fields as text.
struct EibNames {
    char TranId[5] = {}, TermId[5] = {};
    // Read once at construction. Without an EIB both names stay empty, and the fifth byte of each
    // is the terminator that the EIB's fields lack.
    EibNames() {
        if (const EIB *eib = TasTA_MyTCA()->Task.EIBPtr.get()) {
            std::memcpy(TranId, eib->EIBTRNID, 4);
            std::memcpy(TermId, eib->EIBTRMID, 4);
        }
    }
};

void event(uint16_t id, uint32_t length, bool withLength) {
    const TCA_Task &task = TasTA_MyTCA()->Task;
    struct {
        uint32_t Length;
        char TermId[5];
        char SysId[5];
        uint8_t Reserved[2];
    } e{length, {}, {}, {}};
    if (const RegTE_IEntry *term = terminalOf(task.PrinFacility))
        std::memcpy(e.TermId, term->Key, strnlen(term->Key, 4));
    std::memcpy(e.SysId, task.TCA_ComSUBET.SysId, strnlen(task.TCA_ComSUBET.SysId, 4));
    // The full record has 16 bytes. The short form starts at TermId and covers 10, the two
    // 5-character names, so the length argument is then not recorded.
    if (withLength)
        INFTR_EVENT(COMPONENT, id, sizeof e, &e);
    else
        INFTR_EVENT(COMPONENT, id, 10, e.TermId);
}

} // namespace

// *Mask goes in as the states waited for and comes out as the state found, on failure as well, so
// callers can tell afterwards which of several states arrived.
KOVA_EXPORT uint32_t ComTR_GetStateChange(uint32_t Handle, const char *SysId, uint32_t *Mask) {
    uint32_t state = *Mask;
    uint32_t rc = ComSU_GetChangeState(Handle, &state);
    if (rc == 0 && (state & *Mask) != 0) {
        *Mask = state;
        return 0;
    }
    const EibNames names;
    // Tested ahead of the receive failure, so a partner's abend is reported as such even when the
    // call itself failed too.
    if ((state & COMSU_RCV_ABEND) != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028006E, 2, names.TranId, SysId);
        rc = QMV_ABEND;
    } else if (rc == COMSU_RECEIVE_FAILED) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028009E, 1, names.TranId, SysId);
    } else {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028023E, 5, SysId);
    }
    *Mask = state;
    return rc;
}

// Reads the terminal when the state asks for input and sends what was read to the partner together
// with the turn. For other states nothing is read, and a message with empty input still goes out,
// as the partner is waiting for the turn.
KOVA_EXPORT uint32_t ComTR_RelayTermInput(uint32_t Handle, uint32_t Mode, uint32_t IOState,
                                          const char *TranId, uint32_t Asis, uint32_t *PendingTurn) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    const char *sysId = task.TCA_ComSUBET.SysId;
    void *input = nullptr;
    uint16_t length = 0;
    if (IOState == COMTR_IO_RECEIVE || IOState == COMTR_IO_CONVERSE) {
        const uint32_t rc = TerBM_Converse(nullptr, nullptr, &length, &input, INPUT_MAX, 0, int32_t(Asis));
        // Input cut short by a length error is still relayed; any other failure is the terminal's
        // and ends the relay.
        if (rc != QMV_OK && rc != TERBM_ELENGERR) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV028018E, 3, EibNames().TermId);
            return COMTR_RC_TERMINAL;
        }
    }
    uint8_t *message = nullptr;
    uint32_t messageLength = 0;
    const uint32_t built =
        ComTR_Xform13TermIOData(static_cast<const uint8_t *>(input), length, nullptr, 2, COMTR_XFORM_1, Mode,
                                sysId, IOState, &message, &messageLength);
    // An abend is passed up unchanged, so that the one already stored is kept. Other build
    // failures become COMTR_RC_NOT_READ.
    if (built == QMV_ABEND) return QMV_ABEND;
    if (built != 0) return COMTR_RC_NOT_READ;
    const uint32_t rc = sendWithTurn(Handle, message, messageLength, sysId, TranId, PendingTurn);
    if (rc == 0) event(EVENT_INPUT, length, true);
    return rc;
}

KOVA_EXPORT uint32_t ComTR_RelayTermOutput(uint32_t Handle, const uint8_t *Data, uint16_t Length,
                                           uint32_t IOState, uint32_t Mode, const char *TranId, uint32_t Asis,
                                           uint32_t *PendingTurn) {
    static const uint8_t READ_BUFFER = '2';
    // Rewritten as a converse with one byte of output, so it takes the common path below: the byte
    // is sent, then the terminal is read.
    if (IOState == COMTR_IO_READBUFFER) {
        IOState = COMTR_IO_CONVERSE;
        Data = &READ_BUFFER;
        Length = 1;
    }
    if (IOState == COMTR_IO_SEND || IOState == COMTR_IO_CONVERSE || IOState == COMTR_IO_LAST) {
        uint32_t rc = QMV_OK;
        // With nothing to show, or in mode 3 whatever the data, an empty send takes the place of
        // the output.
        if (Data == nullptr || Length == 0 || Mode == 3) {
            rc = TerBM_Send(nullptr, nullptr, 0, 1);
            event(EVENT_FLUSHED, 0, false);
        } else {
            // A converse passes 0 because the read in ComTR_RelayTermInput follows at once; a send
            // or the last output passes 1, like the empty send above.
            rc = TerBM_Send(nullptr, Data, Length, IOState == COMTR_IO_CONVERSE ? 0 : 1);
            event(EVENT_WRITTEN, Length, true);
        }
        if (rc != QMV_OK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV028018E, 4, EibNames().TermId);
            return COMTR_RC_TERMINAL;
        }
    }
    // After the last output the partner has ended the conversation, so no input or turn can go
    // back to it. Every other state goes on to the input step, a plain send included.
    if (IOState == COMTR_IO_LAST) return 0;
    return ComTR_RelayTermInput(Handle, Mode, IOState, TranId, Asis, PendingTurn);
}

// Handles one received message. 0 means the relay goes on, COMTR_RC_ENDED that the partner has
// finished, anything else that the relay fails. NextTran and Immediate are filled in from terminal
// messages, and *PendingTurn is passed down to the calls that send.
KOVA_EXPORT uint32_t ComTR_RelayProcessMessage(uint32_t Handle, const uint8_t *Message, uint32_t Length,
                                               uint32_t Flags, const char *SysId, uint32_t Mode,
                                               const char *TranId, char *NextTran, uint8_t *Immediate,
                                               uint32_t *PendingTurn) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    RegTE_IEntry *term = terminalOf(task.PrinFacility);
    SUPER_ASSERT(term != nullptr, COMPONENT, 123, "A57A", SUPER_HALT_TASK,
                 "No terminal for a routed message");
    // Without data there is nothing to classify, and only the conversation's state counts.
    if ((Flags & COMSU_RCV_DATA) == 0)
        return (Flags & COMSU_RCV_DEALLOCATED) != 0 ? uint32_t(COMTR_RC_ENDED) : 0u;
    switch (ComTR_Xform24Classify(Message, Length)) {
    case COMTR_KIND_NONE:
        SupER_Log(SUPER_CSMT, kova::msg::QMV028015E, 9, 4);
        return COMTR_RC_NOT_READ;
    case COMTR_KIND_TERMDEF_REQUEST: {
        event(EVENT_SHIP, 0, false);
        // The definition can be sent only while this side has the turn, so when the message did
        // not bring it, it is awaited first.
        if ((Flags & COMSU_RCV_SEND) == 0) {
            uint32_t mask = COMSU_RCV_SEND;
            const uint32_t rc = ComTR_GetStateChange(Handle, SysId, &mask);
            if (rc != 0 && mask != COMSU_RCV_SEND) return rc;
        }
        if (const uint32_t rc = ComTR_RelayShipTermDef(Handle, TranId, PendingTurn); rc != 0) return rc;
        break;
    }
    case COMTR_KIND_TERMIO: {
        event(EVENT_OUTPUT, 0, false);
        uint8_t *data = nullptr;
        uint16_t dataLength = 0;
        uint32_t ioState = COMTR_IO_SEND, asis = 0;
        const uint32_t read =
            ComTR_Xform24TermIOData(Message, int32_t(Length), COMTR_XFORM_4, SysId, term, &data, &dataLength,
                                    NextTran, Immediate, &ioState, nullptr, &asis);
        // The data is released on failure as well, since the reader may have allocated it before
        // it failed.
        if (read != 0) {
            release(data);
            if (read == COMTR_RC_TCTUA) {
                const EibNames names;
                SupER_Log(SUPER_CSMT, kova::msg::QMV028020E, 2, names.TranId, SysId, names.TermId);
                return COMTR_RC_TCTUA;
            }
            return read == QMV_ABEND ? QMV_ABEND : COMTR_RC_NOT_READ;
        }
        if ((Flags & COMSU_RCV_DEALLOCATED) != 0) {
            // Overrides the state the message asked for: a converse from a partner that has
            // already ended is shown, but its input is not read.
            ioState = COMTR_IO_LAST;
        } else if ((Flags & COMSU_RCV_SEND) == 0) {
            // The message brought neither the turn nor the end. Which of the two follows decides
            // whether input is read after the output, so it is awaited before the terminal is
            // written.
            uint32_t mask = COMSU_RCV_SEND | COMSU_RCV_DEALLOCATED;
            if (const uint32_t rc = ComTR_GetStateChange(Handle, SysId, &mask); rc != 0) {
                release(data);
                return rc;
            }
            if (mask == COMSU_RCV_DEALLOCATED) {
                ioState = COMTR_IO_LAST;
                // Changed so that the return below reports the end, which the flags passed in did
                // not yet show.
                Flags = COMSU_RCV_DEALLOCATED;
            }
        }
        const uint32_t rc =
            ComTR_RelayTermOutput(Handle, data, dataLength, ioState, Mode, TranId, asis, PendingTurn);
        release(data);
        if (rc != 0) return rc;
        break;
    }
    default:
        return COMTR_RC_NOT_READ;
    }
    return (Flags & COMSU_RCV_DEALLOCATED) != 0 ? uint32_t(COMTR_RC_ENDED) : 0u;
}
