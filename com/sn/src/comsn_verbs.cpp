// The local-SNA verbs as the region's intersystem code calls them: each runs its APPC verb with the calling
// thread's transaction certification put aside. Below them the APPC conversation verbs: their common
// checks, the verb block issued through the conversation's binding and the state machine moved after it.
#include "com/sn/comsn.h"
#include "com/sn/comsn_appc.h"
#include "com/sn/comsn_setup.h"
#include "com/sn/src/comsn_int.h"

#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstdio>

#include <cstring>
#include <unistd.h>

namespace {

// Apart from the state query, each conversation verb runs in the same order: ComSN_Usable finds
// the caller's record, a zeroed block is stamped with its ids, the block goes out through
// conv->Binding, and the return code is fed to conv->StateMachine. SupOS_SNAStartTP must have
// stored a TPId first, because ComSN_PrepareBlock copies it into the block. Deallocation that
// brings the machine to reset ends the TP, terminates the binding and clears Active, after which
// ComSN_Usable refuses the conversation. The ComSN_ entry points add only the certification guard,
// except ComSN_Converse, which chains three verbs under one guard.
void prepare(const SupOS_SNAConv_t *conv, uint8_t *block, uint32_t length, uint16_t opcode) {
    ComSN_PrepareBlock(conv, block, length, opcode);
}

// The request-to-send report of a verb: the block's or one still pending; pending no longer.
uint32_t requestToSend(SupOS_SNAConv_t *conv, const uint8_t *block) {
    // Either source counts, so a request noted by an earlier verb is reported even when this block
    // carries none. Clearing RTSPending means it is reported once.
    const uint32_t rts = block[APPC_AT_RTS_RCVD] == 1 || conv->RTSPending == 1 ? 1 : 0;
    conv->RTSPending = 0;
    return rts;
}

// A verb without fields of its own: issued, the machine moved with move (none when move is -1).
uint32_t simple(uint32_t ConvId, int32_t site, uint16_t opcode, int32_t move, uint32_t *rts = nullptr) {
    // The steps shared by flush, confirm, confirmed and request-to-send. When the conversation is
    // not usable it returns before rts is written, so a caller with an out value must set it
    // beforehand.
    SupOS_SNAConv_t *conv = nullptr;
    if (const uint32_t rc = ComSN_Usable(ConvId, site, conv); rc != 0) return rc;
    uint8_t block[APPC_LEN_CONFIRM];
    // Only CONFIRM has a length of its own here; the other opcodes use the flush length. The array
    // is sized for CONFIRM, so the flush length must never exceed it.
    const uint32_t length = opcode == APPC_OP_CONFIRM ? APPC_LEN_CONFIRM : APPC_LEN_FLUSH;
    prepare(conv, block, length, opcode);
    const uint32_t rc = SupOS_SNAAPPCCall(&conv->Binding, block, length);
    // The machine is moved on failure as well: it receives rc and works out the resulting state
    // from it.
    if (move >= 0) ComSU_SMSetState(&conv->StateMachine, uint32_t(move), rc);
    // A caller that passes no rts leaves RTSPending alone, so the pending report waits for a verb
    // that can return it.
    if (rts != nullptr) *rts = requestToSend(conv, block);
    return rc;
}

// A placeholder in the deallocation table, not a verb for the state machine. ComSN_DeallocateBlock
// replaces it with confirm or flush, by sync level, before moving the machine.
constexpr uint32_t VERB_CONFIRM_OR_FLUSH = ComSN_VERB_CONFIRM_OR_FLUSH;

} // namespace

// Translates a caller's deallocation type into the type put in the library block (first value) and
// the verb the state machine is moved with (last value). Types 5, 6 and 8 are the normal ends; the
// others abend. Type 10, for example, goes out as library type 8 and moves the machine with the
// abend verb.
ComSN_DeallocRow_t ComSN_DeallocRow(uint32_t type) {
    switch (type) {
    case 1:
    case 2:
        return {2, 0x08640000u, COMSU_VERB_DEALLOCATE_ABEND};
    case 4:
        return {4, 0x08640002u, COMSU_VERB_DEALLOCATE_ABEND};
    case 5:
        return {0, 0, COMSU_VERB_CONFIRM};
    case 6:
        return {1, 0, COMSU_VERB_FLUSH};
    // Shares library type 0 with type 5, but the machine's move is chosen later from the sync
    // level.
    case 8:
        return {0, 0, VERB_CONFIRM_OR_FLUSH};
    case 9:
        return {12, 0xA0000100u, COMSU_VERB_DEALLOCATE_ABEND};
    case 10:
        return {8, 0x10086021u, COMSU_VERB_DEALLOCATE_ABEND};
    case 11:
        return {9, 0x10086031u, COMSU_VERB_DEALLOCATE_ABEND};
    case 12:
        return {10, 0x10086032u, COMSU_VERB_DEALLOCATE_ABEND};
    case 13:
        return {13, 0x10086034u, COMSU_VERB_DEALLOCATE_ABEND};
    case 14:
        return {14, 0x10086041u, COMSU_VERB_DEALLOCATE_ABEND};
    case 15:
        return {15, 0x080F6051u, COMSU_VERB_DEALLOCATE_ABEND};
    case 16:
        return {6, 0x084B6031u, COMSU_VERB_DEALLOCATE_ABEND};
    case 17:
        return {7, 0x084C0000u, COMSU_VERB_DEALLOCATE_ABEND};
    default: // 3 and any type outside the table
        return {3, 0x08640001u, COMSU_VERB_DEALLOCATE_ABEND};
    }
}

// The gate in front of the verbs. Both failures return the same code, but only a missing library
// is logged; site goes nowhere but into that message, telling which verb hit it.
uint32_t ComSN_Ready(int32_t site) {
    if (SupOS_SNARegionInitialised() == 0) return COMDL_NOT_INITIALISED;
    if (SupOS_SNAAPPCLoaded() == 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058476E, uint32_t(site), int(getpid()));
        return COMDL_NOT_INITIALISED;
    }
    return 0;
}

// Zeroing comes first, so a field the verb does not set is zero rather than stack contents. The
// length must cover at least the conversation id field, since the header fields are written
// without a check.
void ComSN_PrepareBlock(const SupOS_SNAConv_t *conv, uint8_t *block, uint32_t length, uint16_t opcode) {
    std::memset(block, 0, length);
    appc_set_u16(block, APPC_AT_OPCODE, opcode);
    block[APPC_AT_BYTE3] = 1;
    std::memcpy(block + APPC_AT_TP_ID, conv->TPId, sizeof conv->TPId);
    appc_set_u32(block, APPC_AT_CONV_ID, conv->ConvId);
}

// Callers must go by the return code and not by conv: conv is assigned before the owner and
// activity checks, so it can be non-null on failure.
uint32_t ComSN_Usable(uint32_t ConvId, int32_t site, SupOS_SNAConv_t *&conv) {
    if (const uint32_t rc = ComSN_Ready(site); rc != 0) return rc;
    conv = SupOS_SNAConv(ConvId);
    // An unknown id, another thread's conversation and an ended one all give the same code. The
    // ownership test matters because the verbs change the machine and RTSPending without taking a
    // lock.
    if (conv == nullptr || conv->Owner != drav_ThreadSelf() || conv->Active == 0) return COMDL_INVALID_CONVID;
    return 0;
}

// ---- the APPC verbs ----

KOVA_EXPORT uint32_t SupOS_SNAExtractState(uint32_t ConvId, uint32_t *State) {
    if (const uint32_t rc = ComSN_Ready(10); rc != 0) return rc;
    // Looser than ComSN_Usable: any thread may ask, and a record that is no longer active reads as
    // reset instead of giving an error.
    const SupOS_SNAConv_t *conv = SupOS_SNAConv(ConvId);
    if (conv == nullptr) return COMDL_INVALID_CONVID;
    *State = conv->Active != 0 ? ComSU_SMGetState(&conv->StateMachine) : COMSU_SM_RESET;
    return 0;
}

KOVA_EXPORT uint32_t SupOS_SNAFlush(uint32_t ConvId) {
    return simple(ConvId, 11, APPC_OP_FLUSH, COMSU_VERB_FLUSH);
}

KOVA_EXPORT uint32_t SupOS_SNAConfirm(uint32_t ConvId, uint32_t *RtsReceived) {
    *RtsReceived = 0;
    // The out value is zeroed before this call because simple leaves it untouched when the checks
    // fail.
    return simple(ConvId, 12, APPC_OP_CONFIRM, COMSU_VERB_CONFIRM, RtsReceived);
}

KOVA_EXPORT uint32_t SupOS_SNAConfirmed(uint32_t ConvId) {
    return simple(ConvId, 13, APPC_OP_CONFIRMED, COMSU_VERB_CONFIRMED);
}

// The request leaves this side's conversation state as it was, hence the -1: the machine is not
// moved.
KOVA_EXPORT uint32_t SupOS_SNARequestToSend(uint32_t ConvId) {
    return simple(ConvId, 14, APPC_OP_REQUEST_TO_SEND, -1);
}

// Option 1 asks for confirmation, 2 flushes, and 3 follows the conversation's sync level. Option 1
// is refused at sync level 1, which has no confirmation.
KOVA_EXPORT uint32_t SupOS_SNAPrepareToReceive(uint32_t ConvId, uint32_t Option) {
    SupOS_SNAConv_t *conv = nullptr;
    if (const uint32_t rc = ComSN_Usable(ConvId, 15, conv); rc != 0) return rc;
    if (Option < 1 || Option > 3 || (Option == 1 && conv->SyncLevel == 1)) return COMDL_INVALID_PARAMETER;
    uint8_t block[APPC_LEN_PREPARE_TO_RECEIVE];
    prepare(conv, block, sizeof block, APPC_OP_PREPARE_TO_RECEIVE);
    block[APPC_AT_PTR_TYPE] = Option == 2 ? 1 : 0; // flush, else sync level
    block[APPC_AT_PTR_LOCKS] = 0;
    const uint32_t rc = SupOS_SNAAPPCCall(&conv->Binding, block, sizeof block);
    // Option 3 sends the same block type as option 1, so the sync level decides here: level 2
    // moves the machine as a confirm, level 1 as a flush.
    const bool confirm = Option == 1 || (Option == 3 && conv->SyncLevel == 2);
    // Two moves with the same rc: first the verb itself, then the confirm or flush it implies. The
    // second starts from the state the first one left, so the order matters.
    ComSU_SMSetState(&conv->StateMachine, COMSU_VERB_PREPARE_TO_RECEIVE, rc);
    ComSU_SMSetState(&conv->StateMachine, confirm ? COMSU_VERB_CONFIRM : COMSU_VERB_FLUSH, rc);
    return rc;
}

// Does no usability check of its own, so the caller must hand in a conversation it may work on. A
// local deallocation only moves the machine; every other type issues a block.
uint32_t ComSN_DeallocateBlock(SupOS_SNAConv_t *conv, uint32_t Type) {
    uint32_t rc = 0;
    if (Type == COMSN_DEALLOC_LOCAL) {
        if (ComSU_SMCheckState(&conv->StateMachine, COMSU_VERB_DEALLOCATE_LOCAL) != 0)
            return COMDL_STATE_CHECK;
        ComSU_SMSetState(&conv->StateMachine, COMSU_VERB_DEALLOCATE_LOCAL, 0);
    } else {
        // With the partner gone, or a confirmation a sync-level-none conversation cannot give, nothing is
        // issued.
        const bool confirmWithoutSync = Type == 5 && conv->SyncLevel == 1;
        // The parameter error wins over the state error: type 5 at sync level 1 gives
        // COMDL_INVALID_PARAMETER whether or not the partner is gone.
        if (ComSU_SMGetState(&conv->StateMachine) == COMSU_SM_FREE)
            return confirmWithoutSync ? COMDL_INVALID_PARAMETER : COMDL_STATE_CHECK;
        if (confirmWithoutSync) return COMDL_INVALID_PARAMETER;
        const ComSN_DeallocRow_t row = ComSN_DeallocRow(Type);
        uint8_t block[APPC_LEN_DEALLOCATE];
        prepare(conv, block, sizeof block, APPC_OP_DEALLOCATE);
        block[APPC_AT_DEALLOC_TYPE] = row.LibraryType;
        rc = SupOS_SNAAPPCDeallocateCall(&conv->Binding, block, sizeof block);
        uint32_t verb = row.Verb;
        if (verb == VERB_CONFIRM_OR_FLUSH)
            verb = conv->SyncLevel == 2 ? COMSU_VERB_CONFIRM : COMSU_VERB_FLUSH;
        // An abend is one move. A normal end is two, deallocate and then confirm or flush: type 8
        // at sync level 2 moves with DEALLOCATE, then CONFIRM.
        if (verb != COMSU_VERB_DEALLOCATE_ABEND)
            ComSU_SMSetState(&conv->StateMachine, COMSU_VERB_DEALLOCATE, rc);
        ComSU_SMSetState(&conv->StateMachine, verb, rc);
    }
    // The clean-up follows the machine's state, not rc. SupOS_SNAEndTP has to run before the
    // binding is terminated, because it issues its own block through that binding.
    if (ComSU_SMGetState(&conv->StateMachine) == COMSU_SM_RESET) {
        SupOS_SNAEndTP(conv);
        SupOS_SNAAPPCTerminate(&conv->Binding);
        conv->Active = 0;
    }
    return rc;
}

KOVA_EXPORT uint32_t SupOS_SNADeallocate(uint32_t ConvId, uint32_t Type) {
    SupOS_SNAConv_t *conv = nullptr;
    if (const uint32_t rc = ComSN_Usable(ConvId, 16, conv); rc != 0) return rc;
    return ComSN_DeallocateBlock(conv, Type);
}

// Builds its block by hand, since no TP id exists yet for ComSN_PrepareBlock to copy. The id the
// library returns is stored only on success, so a failed start leaves TPId as it was.
KOVA_EXPORT uint32_t SupOS_SNAStartTP(SupOS_SNAConv_t *Conv) {
    uint8_t block[APPC_LEN_TP_STARTED] = {};
    appc_set_u16(block, APPC_AT_OPCODE, APPC_OP_TP_STARTED);
    char alias[9];
    // Pads or cuts the alias to exactly eight characters: "LU1" gets five trailing blanks. The
    // ninth byte holds the terminator, which is not copied into the block.
    std::snprintf(alias, sizeof alias, "%-8.8s", SupOS_SNALocalLUAlias());
    std::memcpy(block + APPC_AT_STARTED_LU_ALIAS, alias, 8);
    const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
    const TCA *tca = TasTA_MyTCA();
    // As long as the rest of the block from the name field on, plus a terminator, so the copy
    // below cannot run past the block. Region ABCD and transaction T001 give "KOVA.ABCD.T001".
    char name[size_t(APPC_LEN_TP_STARTED) - size_t(APPC_AT_STARTED_TP_NAME) + 1];
    std::snprintf(name, sizeof name, "KOVA.%.8s.%.4s", region != nullptr ? region->RegionName : "",
                  tca != nullptr ? tca->Task.TranId : "");
    std::memcpy(block + APPC_AT_STARTED_TP_NAME, name, std::strlen(name));
    const uint32_t rc = SupOS_SNAAPPCCall(&Conv->Binding, block, sizeof block);
    if (rc == 0) std::memcpy(Conv->TPId, block + APPC_AT_STARTED_TP_ID, sizeof Conv->TPId);
    return rc;
}

// An all-zero TPId means no TP was started, and nothing is issued. The id is cleared whatever the
// call returned, so a second call does nothing.
KOVA_EXPORT void SupOS_SNAEndTP(SupOS_SNAConv_t *Conv) {
    static constexpr uint8_t none[sizeof Conv->TPId] = {};
    if (std::memcmp(Conv->TPId, none, sizeof none) != 0) {
        uint8_t block[APPC_LEN_TP_ENDED] = {};
        appc_set_u16(block, APPC_AT_OPCODE, APPC_OP_TP_ENDED);
        std::memcpy(block + APPC_AT_TP_ID, Conv->TPId, sizeof Conv->TPId);
        block[APPC_AT_TP_ENDED_TYPE] = 0;
        SupOS_SNAAPPCCall(&Conv->Binding, block, sizeof block);
    }
    std::memset(Conv->TPId, 0, sizeof Conv->TPId);
}

// ---- the verbs of the region's intersystem code ----

KOVA_EXPORT uint32_t ComSN_ExtractState(uint32_t ConvId, uint32_t *State) {
    // Must stay a named local: an unnamed temporary would be destroyed at the end of its own
    // statement, before the verb runs. The same holds in each wrapper below.
    ComSN_CertificationAside aside;
    return SupOS_SNAExtractState(ConvId, State);
}

KOVA_EXPORT uint32_t ComSN_Flush(uint32_t ConvId) {
    ComSN_CertificationAside aside;
    return SupOS_SNAFlush(ConvId);
}

KOVA_EXPORT uint32_t ComSN_Deallocate(uint32_t ConvId, uint32_t Type) {
    ComSN_CertificationAside aside;
    return SupOS_SNADeallocate(ConvId, Type);
}

KOVA_EXPORT uint32_t ComSN_PrepareToReceive(uint32_t ConvId, uint32_t Option) {
    ComSN_CertificationAside aside;
    return SupOS_SNAPrepareToReceive(ConvId, Option);
}

KOVA_EXPORT uint32_t ComSN_Confirm(uint32_t ConvId, uint32_t *RtsReceived) {
    ComSN_CertificationAside aside;
    return SupOS_SNAConfirm(ConvId, RtsReceived);
}

KOVA_EXPORT uint32_t ComSN_Confirmed(uint32_t ConvId) {
    ComSN_CertificationAside aside;
    return SupOS_SNAConfirmed(ConvId);
}

KOVA_EXPORT uint32_t ComSN_RequestToSend(uint32_t ConvId) {
    ComSN_CertificationAside aside;
    return SupOS_SNARequestToSend(ConvId);
}

KOVA_EXPORT uint32_t ComSN_SendData(uint32_t ConvId, uint32_t DataLength, const void *Data, uint32_t Options,
                                    uint32_t *RtsReceived) {
    ComSN_CertificationAside aside;
    return SupOS_SNASendData(ConvId, DataLength, Data, Options, RtsReceived);
}

KOVA_EXPORT uint32_t ComSN_Receive(uint32_t ConvId, uint32_t MaxLength, uint32_t Kind, void *Buffer,
                                   uint32_t *DataLength, uint32_t *RtsReceived, uint32_t *DataStatus,
                                   uint32_t *Control) {
    ComSN_CertificationAside aside;
    return SupOS_SNAReceive(ConvId, MaxLength, Kind, Buffer, DataLength, RtsReceived, DataStatus, Control);
}

KOVA_EXPORT uint32_t ComSN_SendError(uint32_t ConvId, uint32_t LogLength, const void *LogData,
                                     uint32_t Options, uint32_t *RtsReceived) {
    ComSN_CertificationAside aside;
    return SupOS_SNASendError(ConvId, LogLength, LogData, Options, RtsReceived);
}

KOVA_EXPORT uint32_t ComSN_Converse(uint32_t ConvId, uint32_t SendLength, const void *SendData,
                                    uint32_t SendOptions, uint32_t ReceiveKind, uint32_t ReceiveMaxLength,
                                    void *ReceiveBuffer, uint32_t *DataLength, uint32_t *RtsReceived,
                                    uint32_t *DataStatus, uint32_t *Control) {
    ComSN_CertificationAside aside;
    // Kept apart and merged at the end, so a request reported by the send is not lost when the
    // receive reports none or never runs.
    uint32_t sendRts = 0, receiveRts = 0;
    uint32_t rc = SupOS_SNASendData(ConvId, SendLength, SendData, SendOptions, &sendRts);
    // Option 2 flushes, so the partner is not asked to confirm before the receive. A failure here
    // or in the send skips the receive, leaving DataLength, DataStatus and Control unwritten.
    if (rc == 0) rc = SupOS_SNAPrepareToReceive(ConvId, 2);
    if (rc == 0)
        rc = SupOS_SNAReceive(ConvId, ReceiveMaxLength, ReceiveKind, ReceiveBuffer, DataLength, &receiveRts,
                              DataStatus, Control);
    *RtsReceived = sendRts != 0 || receiveRts != 0 ? 1 : 0;
    return rc;
}
