// The local-SNA verbs as the region's intersystem code calls them: each runs its APPC verb with the calling
// thread's transaction certification put aside, and the APPC verbs' common checks. Issuing the verb blocks
// comes with the APPC call routing.
#include "com/sn/comsn.h"
#include "com/sn/comsn_setup.h"
#include "com/sn/src/comsn_int.h"

#include "sup/er/super.h"

#include <cstring>
#include <unistd.h>

namespace {

enum : uint32_t { MSG_NOT_READY = 0x0E8AE771u }; // QMV058476E

// The region and library checks every APPC verb makes: 0, or the code that refuses the verb.
uint32_t ready(int32_t site) {
    if (SupOS_SNARegionInitialised() == 0) return COMDL_NOT_INITIALISED;
    if (SupOS_SNAAPPCLoaded() == 0) {
        SupER_Log(SUPER_CONSOLE, MSG_NOT_READY, uint32_t(site), int(getpid()));
        return COMDL_NOT_INITIALISED;
    }
    return 0;
}

// ready, then the conversation: the caller's own and active. conv is the block when 0 is returned.
uint32_t usable(uint32_t ConvId, int32_t site, SupOS_SNAConv_t *&conv) {
    if (const uint32_t rc = ready(site); rc != 0) return rc;
    conv = SupOS_SNAConv(ConvId);
    if (conv == nullptr || conv->Owner != drav_ThreadSelf() || conv->Active == 0) return COMDL_INVALID_CONVID;
    return 0;
}

// A verb whose checks passed: its block is issued through the APPC call routing.
uint32_t notBuilt(const char *verb) {
    KOVA_NOT_BUILT(verb);
    return COMDL_NOT_INITIALISED;
}

} // namespace

// ---- the APPC verbs ----

KOVA_EXPORT uint32_t SupOS_SNAExtractState(uint32_t ConvId, uint32_t *State) {
    if (const uint32_t rc = ready(10); rc != 0) return rc;
    const SupOS_SNAConv_t *conv = SupOS_SNAConv(ConvId);
    if (conv == nullptr) return COMDL_INVALID_CONVID;
    *State = conv->Active != 0 ? ComSU_SMGetState(&conv->StateMachine) : COMSU_SM_RESET;
    return 0;
}

KOVA_EXPORT uint32_t SupOS_SNAFlush(uint32_t ConvId) {
    SupOS_SNAConv_t *conv = nullptr;
    if (const uint32_t rc = usable(ConvId, 11, conv); rc != 0) return rc;
    return notBuilt("SupOS_SNAFlush: the FLUSH verb block issued");
}

KOVA_EXPORT uint32_t SupOS_SNAConfirm(uint32_t ConvId, uint32_t *RtsReceived) {
    SupOS_SNAConv_t *conv = nullptr;
    if (const uint32_t rc = usable(ConvId, 12, conv); rc != 0) return rc;
    *RtsReceived = 0;
    return notBuilt("SupOS_SNAConfirm: the CONFIRM verb block issued");
}

KOVA_EXPORT uint32_t SupOS_SNAConfirmed(uint32_t ConvId) {
    SupOS_SNAConv_t *conv = nullptr;
    if (const uint32_t rc = usable(ConvId, 13, conv); rc != 0) return rc;
    return notBuilt("SupOS_SNAConfirmed: the CONFIRMED verb block issued");
}

KOVA_EXPORT uint32_t SupOS_SNARequestToSend(uint32_t ConvId) {
    SupOS_SNAConv_t *conv = nullptr;
    if (const uint32_t rc = usable(ConvId, 14, conv); rc != 0) return rc;
    return notBuilt("SupOS_SNARequestToSend: the REQUEST_TO_SEND verb block issued");
}

KOVA_EXPORT uint32_t SupOS_SNAPrepareToReceive(uint32_t ConvId, uint32_t Option) {
    SupOS_SNAConv_t *conv = nullptr;
    if (const uint32_t rc = usable(ConvId, 15, conv); rc != 0) return rc;
    if (Option < 1 || Option > 3 || (Option == 1 && conv->SyncLevel == 1)) return COMDL_INVALID_PARAMETER;
    return notBuilt("SupOS_SNAPrepareToReceive: the PREPARE_TO_RECEIVE verb block issued");
}

KOVA_EXPORT uint32_t SupOS_SNADeallocate(uint32_t ConvId, uint32_t Type) {
    SupOS_SNAConv_t *conv = nullptr;
    if (const uint32_t rc = usable(ConvId, 16, conv); rc != 0) return rc;
    if (Type < 1 || Type > 17) return COMDL_INVALID_PARAMETER;
    return notBuilt("SupOS_SNADeallocate: the DEALLOCATE verb block issued");
}

KOVA_EXPORT uint32_t SupOS_SNASendData(uint32_t ConvId, uint32_t, const void *, uint32_t,
                                       uint32_t *RtsReceived) {
    SupOS_SNAConv_t *conv = nullptr;
    if (const uint32_t rc = usable(ConvId, 17, conv); rc != 0) return rc;
    *RtsReceived = 0;
    return notBuilt("SupOS_SNASendData: the SEND_DATA verb block issued");
}

KOVA_EXPORT uint32_t SupOS_SNAReceive(uint32_t ConvId, uint32_t, uint32_t, void *, uint32_t *,
                                      uint32_t *RtsReceived, uint32_t *, uint32_t *) {
    SupOS_SNAConv_t *conv = nullptr;
    if (const uint32_t rc = usable(ConvId, 18, conv); rc != 0) return rc;
    *RtsReceived = 0;
    return notBuilt("SupOS_SNAReceive: the RECEIVE verb block issued");
}

KOVA_EXPORT uint32_t SupOS_SNASendError(uint32_t ConvId, uint32_t, const void *, uint32_t,
                                        uint32_t *RtsReceived) {
    SupOS_SNAConv_t *conv = nullptr;
    if (const uint32_t rc = usable(ConvId, 19, conv); rc != 0) return rc;
    *RtsReceived = 0;
    return notBuilt("SupOS_SNASendError: the SEND_ERROR verb block issued");
}

KOVA_EXPORT void SupOS_SNAEndTP(SupOS_SNAConv_t *Conv) {
    static constexpr uint8_t none[sizeof Conv->TPId] = {};
    if (std::memcmp(Conv->TPId, none, sizeof none) != 0) KOVA_NOT_BUILT("SupOS_SNAEndTP: TP_ENDED issued");
    std::memset(Conv->TPId, 0, sizeof Conv->TPId);
}

// ---- the verbs of the region's intersystem code ----

KOVA_EXPORT uint32_t ComSN_ExtractState(uint32_t ConvId, uint32_t *State) {
    ComSN_CertificationAside aside;
    return SupOS_SNAExtractState(ConvId, State);
}

KOVA_EXPORT uint32_t ComSN_Flush(uint32_t ConvId) {
    ComSN_CertificationAside aside;
    return SupOS_SNAFlush(ConvId);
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
    uint32_t sendRts = 0, receiveRts = 0;
    uint32_t rc = SupOS_SNASendData(ConvId, SendLength, SendData, SendOptions, &sendRts);
    if (rc == 0) rc = SupOS_SNAPrepareToReceive(ConvId, 2);
    if (rc == 0)
        rc = SupOS_SNAReceive(ConvId, ReceiveMaxLength, ReceiveKind, ReceiveBuffer, DataLength, &receiveRts,
                              DataStatus, Control);
    *RtsReceived = sendRts != 0 || receiveRts != 0 ? 1 : 0;
    return rc;
}
