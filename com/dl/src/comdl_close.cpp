// The ends of a conversation every handle shares: whether it went with an aborted unit of work (then its
// provider is not touched again) and its deallocation through its provider.
#include "com/dl/comdl.h"

#include "com/ip/comip_conv.h"
#include "com/rl/comrl.h"
#include "com/sn/comsn.h"
#include "platform/toolkit/ombrix_tran.h"
#include "platform/wexa/wexa.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/ta/tasta.h"

KOVA_EXPORT int32_t ComDL_HandleWasAborted(ComDL_Handle_t Handle) {
    const TCA *tca = TasTA_MyTCA();
    if (tca == nullptr) return 0;
    const TasLU_TCATask &uow = tca->Task.TCA_TasLU;
    if (uow.AbortAnnounced == 0 && uow.AsyncAborted == 0) return 0;
    const ComDL_HCB_t *b = ComDL_HCB(Handle);
    if (b == nullptr || b->ConvId == 0) return 1;
    switch (b->Protocol) {
    case COMDL_PROTOCOL_TCPIP: {
        ComDL_Attributes_t *a = nullptr;
        const uint32_t rc = ComIP_GetAttributes(b->ConvId, &a);
        if (rc == COMDL_INVALID_CONVID || rc == COMDL_STATE_CHECK) return 1;
        if (rc != 0) return 0;
        const bool syncpoint = a->SyncLevel == COMDL_SYNCLEVEL_SYNCPOINT;
        ComIP_Free(a);
        return syncpoint ? 1 : 0;
    }
    case COMDL_PROTOCOL_WEXA: {
        wexa_Attributes *a = nullptr;
        const uint32_t rc = wexa_GetAttributes(b->ConvId, &a);
        if (rc == 0x7601A01Cu || rc == 0x7601A032u) return 1;
        if (rc != 0 || a == nullptr) return 0;
        const bool syncpoint = (*a)[4] == COMDL_SYNCLEVEL_SYNCPOINT;
        wexa_Free(a);
        return syncpoint ? 1 : 0;
    }
    case COMDL_PROTOCOL_RPC: {
        // RPC conversations never run at sync level syncpoint: only a conversation gone counts as aborted.
        ComDL_Attributes_t *a = nullptr;
        const uint32_t rc = ComRL_GetAttributes(b->ConvId, &a);
        if (rc == COMDL_INVALID_CONVID || rc == COMDL_STATE_CHECK) return 1;
        if (rc == 0) ComRL_Free(a);
        return 0;
    }
    default:
        return 0; // local SNA: never at sync level syncpoint
    }
}

KOVA_EXPORT uint32_t ComDL_Deallocate(ComDL_Handle_t Handle, uint32_t Type, uint32_t *SubCode) {
    const ComDL_HCB_t *b = ComDL_HCB(Handle);
    if (b == nullptr || b->ConvId == 0) return QMV_OK;
    uint32_t rc = 0;
    if (b->Protocol == COMDL_PROTOCOL_TCPIP) {
        rc = ComIP_Deallocate(b->ConvId, Type); // the provider leaves the toolkit around its waits itself
    } else if (b->Protocol == COMDL_PROTOCOL_WEXA) {
        rc = wexa_Deallocate(b->ConvId, int32_t(Type));
        if (SubCode != nullptr) *SubCode = rc;
        return rc == 0 ? QMV_OK : ComDL_IntWexatoDL(Handle, SubCode != nullptr ? SubCode : &rc);
    } else if (b->Protocol == COMDL_PROTOCOL_RPC) {
        rc = ComRL_Deallocate(b->ConvId, Type);
    } else if (b->Protocol == COMDL_PROTOCOL_SNA) {
        rc = ComSN_Deallocate(b->ConvId, Type);
    } else {
        rc = COMDL_INVALID_CONVID;
    }
    if (SubCode != nullptr) *SubCode = rc;
    return rc == 0 ? QMV_OK : ComDL_IntProtToDL(Handle, SubCode != nullptr ? SubCode : &rc);
}
