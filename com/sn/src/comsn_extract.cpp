// The back end's side of an attach: the conversation that attached the task taken over from its attach
// block (bound directly or through the SNA listener), its attributes for the conversation layer, and the
// PIP data that came with it. An attach this region cannot serve is refused with the sense of its reason.
#include "com/sn/comsn.h"
#include "com/sn/comsn_appc.h"
#include "com/sn/comsn_attach.h"
#include "com/sn/comsn_setup.h"
#include "com/sn/src/comsn_int.h"

#include "com/dl/comdl.h"
#include "tas/ta/tasta.h"

#include <cstring>

namespace {

enum : uint32_t {
    SENSE_PIP_NOT_CORRECT = 0x10086032u,
    SENSE_CONV_TYPE_MISMATCH = 0x10086034u,
    SENSE_SYNC_LEVEL = 0x10086041u,
    CONVERSATION_FAILED = 0xA0000100u,
};
constexpr uint8_t EBCDIC_BLANK = 0x40;
constexpr uint32_t PIP_BUFFER = 32 * 1024;

// The PIP items of the conversation that attached the task (process memory, like the area).
ComSU_PIPList_t PIPs;

// Up to width EBCDIC bytes of a field, to its first blank or NUL, converted into out with a NUL after.
void fromHost(const uint8_t *field, uint32_t width, char *out, uint32_t size) {
    uint32_t n = 0;
    while (n < width && field[n] != EBCDIC_BLANK && field[n] != 0)
        ++n;
    uint16_t written = 0;
    out[0] = '\0';
    if (n == 0) return;
    if (SupOS_ExtdIConv(SupOS_SNAProcessArea()->ToASCII, reinterpret_cast<const char *>(field), uint16_t(n),
                        out, uint16_t(size - 1), &written) != 0)
        written = 0;
    out[written < size ? written : size - 1] = '\0';
}

void attributesFrom(const uint8_t *verb, ComDL_Attributes_t *a) {
    if (verb[APPC_AT_RA_FQPLU_NAME] == 0x30) {
        std::memcpy(a->PartnerName, verb + APPC_AT_RA_PLU_ALIAS, 8);
        a->PartnerName[8] = '\0';
        // The alias is blank-padded: the partner's connection is looked up by the name alone.
        for (int i = 7; i >= 0 && a->PartnerName[i] == ' '; --i)
            a->PartnerName[i] = '\0';
    } else {
        fromHost(verb + APPC_AT_RA_FQPLU_NAME, 17, a->PartnerName, 18);
    }
    const TCA *tca = TasTA_MyTCA();
    std::snprintf(a->TransId, sizeof a->TransId, "%.4s", tca != nullptr ? tca->Task.TranId : "");
    fromHost(verb + APPC_AT_RA_MODE_NAME, 8, a->ModeName, 9);
    fromHost(verb + APPC_AT_RA_USER_ID, 10, a->UserId, 11);
    fromHost(verb + APPC_AT_RA_PASSWORD, 10, a->Password, 11);
    a->SecurityLevel = a->UserId[0] == '\0' ? 1 : a->Password[0] == '\0' ? 2 : 3;
    a->Encrypt = 1;
}

} // namespace

KOVA_EXPORT uint32_t SupOS_SNAExtractPIP(uint32_t ConvId, uint32_t *Count, ComSU_PIPItem **Items) {
    SupOS_SNAConv_t *conv = SupOS_SNAConv(ConvId);
    if (conv == nullptr) return COMDL_INVALID_CONVID;
    static thread_local uint8_t work[PIP_BUFFER];
    uint8_t block[APPC_LEN_RECEIVE] = {};
    appc_set_u16(block, APPC_AT_OPCODE, APPC_OP_RECEIVE_AND_WAIT);
    block[APPC_AT_BYTE3] = 1;
    std::memcpy(block + APPC_AT_TP_ID, conv->TPId, sizeof conv->TPId);
    appc_set_u32(block, APPC_AT_CONV_ID, conv->ConvId);
    block[APPC_AT_RCV_STATUS] = 0;
    block[APPC_AT_RCV_FILL] = 1;
    appc_set_u16(block, APPC_AT_RCV_MAX_LEN, 32767);
    appc_set_ptr(block, APPC_AT_RCV_DPTR, work);
    const uint32_t rc =
        SupOS_SNAAPPCCallWithBuffer(&conv->Binding, block, sizeof block, APPC_AT_RCV_DPTR, 32767);
    if (rc != 0) return rc;
    if (block[APPC_AT_RCV_RTS] == 1) conv->RTSPending = 1;
    const uint16_t length = appc_u16(block, APPC_AT_RCV_DLEN);
    // The length the library reports is bounded by the buffer before the bytes are parsed.
    if (appc_u16(block, APPC_AT_RCV_WHAT) != 0x0200 || length > 32767 ||
        ComSU_PIPCreateFromBuffer(&PIPs, length, work) != 0)
        return SENSE_PIP_NOT_CORRECT;
    ComSU_PIPArray(&PIPs, Count, Items);
    return 0;
}

KOVA_EXPORT uint32_t SupOS_SNAExtractConvId(const void *Data, uint32_t DataLength, uint32_t *ConvId,
                                            uint32_t *Count, ComSU_PIPItem **Items) {
    *ConvId = 0;
    *Count = 0;
    *Items = nullptr;
    ComSU_PIPInit(&PIPs);
    SupOS_SNAProcess_t *area = SupOS_SNAProcessArea();
    std::memset(static_cast<void *>(&area->Attributes), 0, sizeof area->Attributes);
    if (const uint32_t rc = ComSN_Ready(20); rc != 0) return rc;
    if (Data == nullptr || DataLength < 2 + sizeof(ComSN_AttachData_t)) return COMDL_INVALID_PARAMETER;

    uint32_t id = 0;
    SupOS_SNAConv_t spare{}; // only to refuse the attach when no block is left
    SupOS_SNAConv_t *conv = nullptr;
    uint32_t deallocType = 3, rc = 0;
    if (SupOS_SNACreateConvId(&id) == 0) {
        conv = SupOS_SNAConv(id);
    } else {
        spare.Owner = drav_ThreadSelf();
        ComSU_SMCreate(&spare.StateMachine);
        ComSU_LLCreate(&spare.Records);
        conv = &spare;
        deallocType = 16;
        rc = COMDL_PROVIDER_FAILED;
    }
    ComSN_AttachData_t attach;
    std::memcpy(static_cast<void *>(&attach), static_cast<const uint8_t *>(Data) + 2, sizeof attach);
    uint8_t *verb = nullptr;
    if (SupOS_SNAAPPCInitASBackEnd(&conv->Binding, &attach, &verb) != 0) {
        if (conv != &spare) SupOS_SNADestroyConvId(id);
        return CONVERSATION_FAILED;
    }
    std::memcpy(conv->TPId, verb + APPC_AT_RA_TP_ID, sizeof conv->TPId);
    conv->ConvId = appc_u32(verb, APPC_AT_RA_CONV_ID);
    conv->Active = 1;
    ComDL_Attributes_t *a = &area->Attributes;
    attributesFrom(verb, a);
    if (rc == 0) {
        switch (verb[APPC_AT_RA_SYNC_LEVEL]) {
        case 0:
            conv->SyncLevel = a->SyncLevel = 1;
            break;
        case 1:
            conv->SyncLevel = a->SyncLevel = 2;
            break;
        default:
            rc = SENSE_SYNC_LEVEL;
            deallocType = 14;
        }
    }
    if (rc == 0 && verb[APPC_AT_RA_CONV_TYPE] > 1) {
        rc = SENSE_CONV_TYPE_MISMATCH;
        deallocType = 13;
    }
    if (rc == 0 && verb[APPC_AT_RA_PIP_INCOMING] == 1) {
        rc = SupOS_SNAExtractPIP(id, Count, Items);
        if (rc == SENSE_PIP_NOT_CORRECT) deallocType = 12;
    }
    if (rc == 0 && conv != &spare) {
        ComSU_SMSetState(&conv->StateMachine, COMSU_VERB_ATTACH, 0);
        *ConvId = id;
        return 0;
    }
    ComSN_DeallocateBlock(conv, deallocType);
    if (conv != &spare) {
        SupOS_SNADestroyConvId(id);
    } else {
        SupOS_SNAEndTP(conv);
        SupOS_SNAAPPCTerminate(&conv->Binding);
        ComSU_LLDestroy(&conv->Records);
    }
    *Count = 0;
    *Items = nullptr;
    ComSU_PIPClear(&PIPs);
    std::memset(static_cast<void *>(a), 0, sizeof *a);
    return rc;
}

KOVA_EXPORT uint32_t SupOS_SNAGetAttributes(uint32_t, ComDL_Attributes_t **Attributes) {
    if (const uint32_t rc = ComSN_Ready(21); rc != 0) return rc;
    *Attributes = &SupOS_SNAProcessArea()->Attributes;
    return 0;
}

KOVA_EXPORT uint32_t SupOS_SNAFree(void *Address) {
    if (Address == &SupOS_SNAProcessArea()->Attributes) return 0;
    return ComSU_PIPFree(&PIPs, Address) == 0 ? 0u : uint32_t(COMDL_INVALID_PARAMETER);
}
