// The back-end principal conversation: a task that a partner's attach started binds it from its start data,
// begins its unit of work with it and finds the partner's connection definition.
#include "com/dl/comdl.h"

#include "com/ip/comip_conv.h"
#include "com/rl/comrl.h"
#include "com/sn/comsn.h"
#include "com/su/comsu_appc.h"
#include "com/su/comsu.h"
#include "kon/co/conco.h"
#include "platform/toolkit/ombrix_tran.h"
#include "platform/wexa/wexa.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr uint32_t COMPONENT = 43;

struct Marker {
    uint32_t Protocol;
    uint32_t Types;
};
Marker markerOf(const uint8_t *Data, uint32_t DataL) {
    const char m = Data != nullptr && DataL >= 2 ? char(Data[1]) : '?';
    switch (m) {
    case 'T':
        return {COMDL_PROTOCOL_WEXA, COMSU_CDTYPE_WEXATCP};
    case 'G':
        return {COMDL_PROTOCOL_WEXA, COMSU_CDTYPE_WEXAGATEWAY};
    case 'S':
        return {COMDL_PROTOCOL_WEXA, COMSU_CDTYPE_WEXAGATEWAY | COMSU_CDTYPE_WEXATCP};
    case 'L':
        return {COMDL_PROTOCOL_SNA, COMSU_CDTYPE_LOCALSNA};
    case 'D':
        return {COMDL_PROTOCOL_RPC, COMSU_CDTYPE_RPCCLIENT};
    default:
        return {COMDL_PROTOCOL_TCPIP, COMSU_CDTYPE_KOVATCP};
    }
}

void copyText(char *to, size_t size, const void *from) {
    std::memset(to, 0, size);
    if (from != nullptr) std::memcpy(to, from, strnlen(static_cast<const char *>(from), size - 1));
}

const char *tranId() {
    const TCA *tca = TasTA_MyTCA();
    return tca != nullptr ? tca->Task.TranId : "";
}

// The provider's attribute record into the principal's; 0 or the provider's status.
uint32_t attributesOf(uint32_t protocol, uint32_t conv, ComDL_THA *area) {
    ComDL_Attributes_t &to = area->BackEndAttributes;
    if (protocol == COMDL_PROTOCOL_WEXA) {
        wexa_Attributes *w = nullptr;
        const uint32_t rc = wexa_GetAttributes(conv, &w);
        if (rc != 0 || w == nullptr) return rc != 0 ? rc : COMDL_PROVIDER_FAILED;
        const uintptr_t *word = *w;
        std::memset(&to, 0, sizeof to);
        copyText(area->Requestor.LocalLUName, sizeof area->Requestor.LocalLUName,
                 reinterpret_cast<const void *>(word[0]));
        copyText(to.PartnerName, sizeof to.PartnerName, reinterpret_cast<const void *>(word[1]));
        copyText(to.TransId, sizeof to.TransId, reinterpret_cast<const void *>(word[2]));
        copyText(to.ModeName, sizeof to.ModeName, reinterpret_cast<const void *>(word[3]));
        copyText(to.UserId, sizeof to.UserId, reinterpret_cast<const void *>(word[6]));
        copyText(to.Password, sizeof to.Password, reinterpret_cast<const void *>(word[7]));
        to.SyncLevel = uint32_t(word[4]);
        to.SecurityLevel = uint32_t(word[5]);
        to.Encrypt = uint32_t(word[9]);
        wexa_Free(w);
        return 0;
    }
    if (protocol == COMDL_PROTOCOL_TCPIP) {
        // Read into the principal's record: no record of the provider's to copy and free.
        if (const uint32_t rc = ComIP_ReadAttributes(conv, &to); rc != 0) return rc;
        copyText(area->Requestor.LocalLUName, sizeof area->Requestor.LocalLUName,
                 ConCO_RCAptr->Perm.RegionRecord->RegionName);
        return 0;
    }
    ComDL_Attributes_t *a = nullptr;
    uint32_t rc = COMDL_PROVIDER_FAILED;
    if (protocol == COMDL_PROTOCOL_SNA) {
        // The attributes the attach brought, kept for the process; the attach came to this region's LU.
        rc = SupOS_SNAGetAttributes(conv, &a);
        if (rc != 0 || a == nullptr) return rc != 0 ? rc : COMDL_PROVIDER_FAILED;
        to = *a;
        copyText(area->Requestor.LocalLUName, sizeof area->Requestor.LocalLUName,
                 ConCO_RCAptr->Perm.RegionRecord->LocalLUName);
        return 0;
    }
    if (protocol == COMDL_PROTOCOL_RPC) rc = ComRL_GetAttributes(conv, &a);
    if (rc != 0 || a == nullptr) return rc != 0 ? rc : COMDL_PROVIDER_FAILED;
    to = *a;
    if (protocol == COMDL_PROTOCOL_RPC) ComRL_Free(a);
    copyText(area->Requestor.LocalLUName, sizeof area->Requestor.LocalLUName,
             ConCO_RCAptr->Perm.RegionRecord->RegionName);
    return 0;
}

uint32_t mapped(ComDL_Handle_t handle, uint32_t protocol, uint32_t *SubCode) {
    return protocol == COMDL_PROTOCOL_WEXA ? ComDL_IntWexatoDL(handle, SubCode)
                                           : ComDL_IntProtToDL(handle, SubCode);
}

} // namespace

KOVA_EXPORT uint32_t ComDL_ExtractHandle(const uint8_t *Data, uint32_t DataL, ComDL_Handle_t *Handle,
                                         uint32_t *PipCountP, void **PipDataPP, RegDC_UseControl_t **Use,
                                         char *SysId, uint32_t *SubCode) {
    *Handle = 0;
    *PipCountP = 0;
    *PipDataPP = nullptr;
    *Use = nullptr;
    std::memset(SysId, 0, 5);
    *SubCode = 0;
    ComDL_THA *area = ComDL_MyArea();
    if (area == nullptr) {
        *SubCode = COMDL_NOT_INITIALISED;
        return COMDL_LOCAL_FAILURE;
    }
    ComDL_HCB_t &principal = area->BackEndPrincipal;
    const ComDL_Handle_t handle = RegionWord(&principal);
    *Handle = handle;
    principal.ConvId = 0;
    const Marker marker = markerOf(Data, DataL);
    principal.Protocol = marker.Protocol;
    area->Requestor.Kind = marker.Types;

    uint32_t conv = 0, status = 0;
    switch (marker.Protocol) {
    case COMDL_PROTOCOL_TCPIP: {
        ComIP_PipItem *items = nullptr;
        status = ComIP_ExtractConvId(Data, DataL, &conv, PipCountP, &items);
        *PipDataPP = items;
        break;
    }
    case COMDL_PROTOCOL_WEXA: {
        int32_t count = 0;
        status = wexa_ExtractConvId(Data, DataL, &conv, &count, PipDataPP);
        *PipCountP = uint32_t(count);
        break;
    }
    case COMDL_PROTOCOL_RPC:
        status = ComRL_ExtractConvId(Data, DataL, &conv, PipCountP, PipDataPP);
        break;
    case COMDL_PROTOCOL_SNA: {
        ComSU_PIPItem *items = nullptr;
        status = SupOS_SNAExtractConvId(Data, DataL, &conv, PipCountP, &items);
        *PipDataPP = items;
        break;
    }
    default:
        status = COMDL_NOT_INITIALISED;
        break;
    }
    principal.ConvId = status == 0 ? conv : 0;
    *SubCode = status;
    uint32_t result = status == 0 ? QMV_OK : mapped(handle, marker.Protocol, SubCode);

    // The unit of work begins whatever the extract gave.
    TasLU_Start(threadTid_Lookup());
    if (marker.Protocol == COMDL_PROTOCOL_WEXA)
        TasLU_AddWexaISC();
    else
        TasLU_AddNonWexaISC();

    if (result == QMV_OK) {
        bool destroy = false;
        if (const uint32_t rc = attributesOf(marker.Protocol, principal.ConvId, area); rc != 0) {
            *SubCode = rc;
            result = mapped(handle, marker.Protocol, SubCode);
            destroy = true;
        } else {
            ComDL_Attributes_t &attrs = area->BackEndAttributes;
            copyText(principal.TransId, sizeof principal.TransId, attrs.TransId);
            principal.SyncLevel = attrs.SyncLevel;
            if (marker.Protocol == COMDL_PROTOCOL_TCPIP || marker.Protocol == COMDL_PROTOCOL_RPC) {
                char sysId[5] = "";
                copyText(sysId, sizeof sysId, attrs.PartnerName);
                if (sysId[0] == '\0' && std::strcmp(tranId(), "CCIN") == 0)
                    copyText(sysId, sizeof sysId, ConCO_RCAptr->Perm.RegionRecord->LocalSysId);
                if (sysId[0] != '\0' &&
                    ComSU_GetCD(marker.Types, sysId, area->Requestor.AddressText, Use) == 0)
                    sysId[0] = '\0';
                std::memcpy(SysId, sysId, 5);
            } else {
                copyText(area->Requestor.PartnerLUName, sizeof area->Requestor.PartnerLUName,
                         attrs.PartnerName);
                ComSU_FindCD(marker.Types, area->Requestor.PartnerLUName, area->Requestor.LocalLUName, Use,
                             SysId);
            }
            if (SysId[0] == '\0') {
                result = COMDL_PARAMETER_ERROR;
                *SubCode = COMDL_INVALID_PARAMETER;
                destroy = true;
            } else {
                copyText(principal.RemoteSysId, sizeof principal.RemoteSysId, SysId);
                copyText(attrs.PartnerName, sizeof attrs.PartnerName, SysId);
            }
        }
        if (destroy) {
            ComSU_CloseConv(handle);
            ComDL_DestroyHandle(handle);
            principal = ComDL_HCB_t{};
            std::memset(&area->BackEndAttributes, 0, sizeof area->BackEndAttributes);
            *Handle = 0;
        }
    }
    if (ComSU_DebugMirror() && std::strcmp(tranId(), "CPMI") == 0)
        SupER_ServiceLog(
            "CPMI with TaskId:%d on PID: %ld was Initiatedfrom Remote TCP Addr: %s RemoteSysId:%s",
            TasTA_MyTCA()->TaskNumber, long(getpid()), area->Requestor.AddressText,
            area->BackEndAttributes.PartnerName);
    return result;
}

KOVA_EXPORT ComDL_Attributes_t *ComDL_GetAttributes(ComDL_Handle_t Handle) {
    ComDL_THA *area = ComDL_MyArea();
    if (area == nullptr || Handle != RegionWord(&area->BackEndPrincipal))
        SUPER_ABEND_TASK("(Handle == &(TASTA_MYTCAPERM->ComDL_THA.BackEndPrincipal))", COMPONENT, 40,
                         "ComDL_GetAttributes used without BackEndPrincipal");
    return &area->BackEndAttributes;
}
