// The front end of every intersystem request: a conversation allocated to a connected system on the provider
// its connection type names, with the sync level checked against the provider, the mode name completed from
// the defaults and the connection's state kept for the providers that keep none of their own.
#include "com/dl/comdl.h"

#include "com/dl/src/comdl_int.h"
#include "com/ip/comip_conv.h"
#include "com/rl/comrl.h"
#include "com/sn/comsn.h"
#include "com/su/comsu.h"
#include "com/su/comsu_appc.h"
#include "inf/ev/infev.h"
#include "inf/ev/infev_fields.h"
#include "platform/toolkit/ombrix_tran.h"
#include "platform/wexa/wexa.h"
#include "reg/co/regco.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Each provider reads the layer's PIP items as its own: the same length word and data pointer at the same
// places.
template <typename Item> constexpr bool readsPipItems() {
    return sizeof(Item) == sizeof(ComDL_PipItem_t) &&
           offsetof(Item, Length) == offsetof(ComDL_PipItem_t, Length) &&
           sizeof(Item::Length) == sizeof(ComDL_PipItem_t::Length) &&
           offsetof(Item, Data) == offsetof(ComDL_PipItem_t, Data) &&
           sizeof(Item::Data) == sizeof(ComDL_PipItem_t::Data);
}
// The TCP/IP allocate casts the item array to ComIP_PipArg, and a cast hides a difference in
// layout. A changed size, offset or field width therefore has to stop the build here.
static_assert(readsPipItems<ComIP_PipArg>(), "the TCP/IP provider reads the layer's PIP items");
static_assert(readsPipItems<ComSU_PIPItem>(), "the RPC provider reads the layer's PIP items");
static_assert(readsPipItems<wexa_PipItem>(), "the executive reads the layer's PIP items");

constexpr uint32_t COMPONENT = 43;
constexpr uint32_t INSERVICE_NO = 74;
constexpr uint32_t CONV_TYPE_MAPPED = 2;

enum : uint32_t {
    WEXA_STATE_CHECK = 0x7601A032u,
    WEXA_INVALID_LU = 0x7601A020u,
};

// A connection type without a case of its own goes to the executive, so a new type that needs
// another provider must be added here.
uint32_t protocolOf(uint32_t type) {
    switch (type) {
    case COMSU_CDTYPE_KOVATCP:
        return COMDL_PROTOCOL_TCPIP;
    case COMSU_CDTYPE_LOCALSNA:
        return COMDL_PROTOCOL_SNA;
    case COMSU_CDTYPE_RPCCLIENT:
        return COMDL_PROTOCOL_RPC;
    default:
        return COMDL_PROTOCOL_WEXA;
    }
}

// Clears the whole field, then copies at most size - 1 characters, so the result is terminated and
// nothing of an earlier value stays behind it. size must be at least 1, since size - 1 would wrap
// for 0.
void copyText(char *to, size_t size, const char *from) {
    std::memset(to, 0, size);
    std::memcpy(to, from, strnlen(from, size - 1));
}

// Null when the caller has no task control area; the messages below then carry an empty
// transaction id.
const TCA_Task *myTask() {
    const TCA *tca = TasTA_MyTCA();
    return tca != nullptr ? &tca->Task : nullptr;
}

// The mode name's source: 0 the caller's, 1 the transaction's, 2 the connection's, 3 the region's, 4 none.
int modeName(ComDL_Attributes_t *a, const RegCO_IEntry *cd) {
    // The caller's own name wins and is left alone: source 0 also keeps ComDL_Allocate from
    // clearing it at the end.
    if (a->ModeName[0] != '\0') return 0;
    const TCA_Task *task = myTask();
    const auto *tran = task != nullptr ? static_cast<const RegTR_IEntry *>(task->TranDef.get()) : nullptr;
    const char *sources[3] = {tran != nullptr ? tran->SNAModeName : "", cd->DefaultSNAModeName,
                              ComDL_Section().DefaultSNAMode};
    // Without a transaction definition the first size is 0, which makes the loop skip that source
    // and go on to the connection's.
    const size_t sizes[3] = {tran != nullptr ? sizeof tran->SNAModeName : 0, sizeof cd->DefaultSNAModeName,
                             sizeof ComDL_Section().DefaultSNAMode};
    for (int i = 0; i < 3; ++i) {
        if (sizes[i] == 0 || sources[i][0] == '\0') continue;
        // The search for the end stops at the field's size, so a name that fills its field without
        // a terminator is not read past it.
        const size_t n = strnlen(sources[i], sizes[i]);
        std::memset(a->ModeName, 0, sizeof a->ModeName);
        // At most 10 characters go into the 11-byte field cleared above, which leaves its last
        // byte as the terminator.
        std::memcpy(a->ModeName, sources[i], n < 10 ? n : 10);
        return i + 1;
    }
    return 4;
}

// The index of the first item of the list that no provider can send, or count when every one can.
uint32_t unsendablePip(uint32_t count, const ComDL_PipItem_t *items) {
    // An empty list is sendable, and its pointer is not looked at. The 0 returned here equals
    // count and so means success.
    if (count == 0) return 0;
    // With a count above 0 this 0 differs from it, and the missing array is reported as a fault of
    // the first item.
    if (items == nullptr) return 0;
    // The index of the first item beyond the limit: a list of 20 gives 16, and the message names
    // item 17. As the check comes before the loop, the loop sums at most 16 lengths of 16 bits,
    // which cannot overflow the total.
    if (count > COMDL_PIP_MAX) return COMDL_PIP_MAX;
    uint32_t bytes = 4;
    for (uint32_t i = 0; i < count; ++i) {
        const ComDL_PipItem_t &item = items[i];
        // The total starts with the 4 bytes of the list's head, and each item adds 4 to its data.
        // A single item of 32755 bytes makes 4 + 4 + 32755 = 32763 and just passes; one byte more
        // is refused.
        bytes += 4u + item.Length;
        if (item.Reserved[0] != 0 || item.Reserved[1] != 0 || item.Reserved[2] != 0 ||
            (item.Length > 0 && item.Data == nullptr) || bytes > COMDL_PIP_BYTES_MAX)
            return i;
    }
    return count;
}

// The end of a TCP/IP or RPC allocate: QMV_OK, or the provider's failure rc mapped, with its conversation
// destroyed.
uint32_t allocated(ComDL_HCB_t *b, ComDL_Handle_t h, uint32_t rc, uint32_t (*destroy)(uint32_t),
                   uint32_t *sub) {
    if (rc == 0) return QMV_OK;
    *sub = rc;
    // The mapper reads the provider's code from *sub and may rewrite it, so it is stored first.
    // The handle still names its conversation at this point.
    const uint32_t result = ComDL_IntProtToDL(h, sub);
    if (b->ConvId != 0) destroy(b->ConvId);
    // A handle that kept the id would have a conversation already destroyed ended again by its
    // later clean-up.
    b->ConvId = 0;
    return result;
}

uint32_t allocateTCPIP(ComDL_HCB_t *b, const RegCO_IEntry *cd, ComDL_Attributes_t *a, uint32_t noWait,
                       uint32_t pipCount, const ComDL_PipItem_t *pips, ComDL_Handle_t h, uint32_t *sub) {
    // A failed creation skips the allocate and takes the same way out through allocated(), which
    // maps the code and destroys only what exists.
    uint32_t rc = ComIP_CreateConvId(&b->ConvId);
    if (rc == 0) {
        // Lives only to the end of this block, so the thread has its certification back before a
        // failure is mapped and the conversation destroyed.
        ComDL_Decertified d;
        rc = ComIP_Allocate(b->ConvId, cd->RemoteLUName, a->TransId, CONV_TYPE_MAPPED, a, noWait,
                            cd->AllocateTimeout, pipCount, reinterpret_cast<const ComIP_PipArg *>(pips));
    }
    return allocated(b, h, rc, ComIP_DestroyConvId, sub);
}

uint32_t allocateRPC(ComDL_HCB_t *b, const RegCO_IEntry *cd, ComDL_Attributes_t *a, uint32_t noWait,
                     uint32_t pipCount, const ComDL_PipItem_t *pips, ComDL_Handle_t h, uint32_t *sub) {
    // Same course as for TCP/IP, but the partner is found by the definition's ClientUUID instead
    // of its LU name.
    uint32_t rc = ComRL_CreateConvId(&b->ConvId);
    if (rc == 0)
        rc = ComRL_Allocate(b->ConvId, cd->ClientUUID, a->TransId, CONV_TYPE_MAPPED, a, noWait,
                            cd->AllocateTimeout, pipCount, pips);
    return allocated(b, h, rc, ComRL_DestroyConvId, sub);
}

uint32_t allocateWexa(ComDL_HCB_t *b, const RegCO_IEntry *cd, ComDL_Attributes_t *a, uint32_t noWait,
                      uint32_t pipCount, const ComDL_PipItem_t *pips, ComDL_Handle_t h, uint32_t *sub) {
    uint32_t rc = wexa_CreateConvId(&b->ConvId);
    if (rc != 0) {
        *sub = rc;
        // No conversation came into being, so the clean-up at the end of this function is not
        // needed and only the status is mapped.
        b->ConvId = 0;
        return ComDL_IntWexatoDL(h, sub);
    }
    uint32_t result = QMV_OK;
    char local[18] = "", partner[15] = "", key[33] = "";
    if (ComSU_GetWexaAlias(cd, local, partner, key) != 1) {
        *sub = COMDL_ALLOCATE_FAILED;
        result = COMDL_ALLOCATE_FAILURE;
    } else {
        // Starts zeroed, so the slots not set below stay 0. The slots hold addresses of the local
        // buffers and of the caller's attributes, which must therefore outlive both attempts.
        wexa_Attributes w = {};
        w[0] = reinterpret_cast<uintptr_t>(local);
        w[1] = reinterpret_cast<uintptr_t>(partner);
        w[3] = reinterpret_cast<uintptr_t>(a->ModeName);
        w[4] = a->SyncLevel;
        w[5] = a->SecurityLevel;
        w[6] = reinterpret_cast<uintptr_t>(a->UserId);
        // The password is handed over only at security level PROGRAM; at any other level the slot
        // is 0, even if the caller filled the field.
        w[7] = a->SecurityLevel == COMDL_SECURITYLEVEL_PROGRAM ? reinterpret_cast<uintptr_t>(a->Password) : 0;
        w[9] = a->Encrypt;
        auto allocate = [&] {
            return wexa_Allocate(b->ConvId, key, a->TransId, int32_t(CONV_TYPE_MAPPED), &w, int32_t(noWait),
                                 int32_t(cd->AllocateTimeout), int32_t(pipCount), pips);
        };
        rc = allocate();
        bool aliasFailed = false;
        // A partner the executive does not know gets its alias added and exactly one more attempt,
        // with the same arguments. The status of that second attempt is final, even if it is the
        // same one again.
        if (rc == WEXA_UNKNOWN_PARTNER) {
            if (ComSU_AddWexaAlias(cd) == 1)
                rc = allocate();
            else
                aliasFailed = true;
        }
        *sub = rc;
        // Tested before the status, because rc still holds the unknown-partner status when the
        // alias could not be added, and that would otherwise go to the mapper.
        if (aliasFailed) {
            *sub = COMDL_ALLOCATE_FAILED;
            result = COMDL_ALLOCATE_FAILURE;
        } else if (rc == WEXA_STATE_CHECK) {
            const TCA_Task *task = myTask();
            SupER_Log(SUPER_CSMT, kova::msg::QMV043014E, 25, task != nullptr ? task->TranId : "", cd->Key);
            *sub = COMDL_TRAN_STATE_CHECK;
            result = COMDL_STATE_ERROR;
        } else if (rc == WEXA_INVALID_LU) {
            ComSU_LogInvalidLUName(local, partner, cd);
            *sub = COMDL_ALLOCATE_FAILED;
            result = COMDL_ALLOCATE_FAILURE;
        } else if (rc != 0) {
            // Only statuses without a treatment of their own come here; the mapper turns *sub into
            // the sub-code and abends the task for one it does not know.
            result = ComDL_IntWexatoDL(h, sub);
        }
        // Done after success and failure alike, once both attempts are over and an invalid LU name
        // has been logged.
        ComSU_DeleteDCELiteWexaAlias(key);
    }
    if (result != QMV_OK) {
        // A syncpoint conversation is not destroyed while the thread is without its certification.
        // The handle forgets the id in either case.
        if (!(b->SyncLevel == COMDL_SYNCLEVEL_SYNCPOINT && threadTid_IsCertified() == 0))
            wexa_DestroyConvId(b->ConvId);
        b->ConvId = 0;
    }
    return result;
}

uint32_t allocateSNA(ComDL_HCB_t *b, const RegCO_IEntry *cd, ComDL_Attributes_t *a, uint32_t noWait,
                     uint32_t pipCount, const ComDL_PipItem_t *pips, ComDL_Handle_t h, uint32_t *sub) {
    uint32_t rc = SupOS_SNACreateConvId(&b->ConvId);
    // Local SNA not being started gets a message and a plain allocation failure. Other creation
    // errors skip the allocate and are mapped at the end.
    if (rc == COMDL_NOT_INITIALISED) {
        const TCA_Task *task = myTask();
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV043009E, 20, task != nullptr ? task->TranId : "",
                  b->RemoteSysId);
        b->ConvId = 0;
        *sub = COMDL_ALLOCATE_FAILED;
        return COMDL_ALLOCATE_FAILURE;
    }
    if (rc == 0) {
        // The partner: the connect name, else the network-qualified LU name, else the LU name.
        char partner[40] = {};
        // The precision in these formats is the size of the definition's field, so a name without
        // a terminator is not read beyond it.
        if (cd->SNAConnectName[0] != '\0')
            std::snprintf(partner, sizeof partner, "%.*s", int(sizeof cd->SNAConnectName),
                          cd->SNAConnectName);
        else if (cd->RemoteNetworkName[0] != '\0')
            ComSU_MakeFQLUName(cd->RemoteNetworkName, cd->RemoteLUName, partner);
        else
            std::snprintf(partner, sizeof partner, "%.*s", int(sizeof cd->RemoteLUName), cd->RemoteLUName);
        ComDL_Decertified d;
        rc = SupOS_SNAAllocate(b->ConvId, partner, 0, CONV_TYPE_MAPPED, a, noWait, cd->AllocateTimeout,
                               pipCount, pips);
    }
    if (rc == 0) return QMV_OK;
    *sub = rc;
    const uint32_t result = ComDL_IntProtToDL(h, sub);
    if (b->ConvId != 0) SupOS_SNADestroyConvId(b->ConvId);
    b->ConvId = 0;
    return result;
}

// Only a success or a plain allocation failure tells something about the connection; a parameter
// error, for instance, leaves the state as it was. Success sets 4, and a failure turns 4 into 2
// but keeps any other value.
void setState(RegCO_IEntry *cd, uint32_t result, uint32_t sub) {
    const bool ok = result == QMV_OK;
    const bool failed = result == COMDL_ALLOCATE_FAILURE && sub == COMDL_ALLOCATE_FAILED;
    if (!ok && !failed) return;
    // The test for 4 and the change to 2 must be one step, or a success noted by another task in
    // between could be overwritten.
    SupPR_MutexLockFP(&cd->ConnectionMutex);
    if (ok)
        cd->ConnectionState = 4;
    else if (cd->ConnectionState == 4)
        cd->ConnectionState = 2;
    SupPR_MutexUnlockFP(&cd->ConnectionMutex);
}

} // namespace

// Refuses what no provider could carry out, completes the mode name, hands the request to one
// provider and then brings the result into its common form. The order of the steps after the
// provider's call matters, as each uses what the one before left.
KOVA_EXPORT uint32_t ComDL_Allocate(RegCO_IEntry *CDEntry, ComDL_Handle_t Handle,
                                    ComDL_Attributes_t *Attributes, uint32_t NoWait, uint32_t PipCount,
                                    const ComDL_PipItem_t *PipArray, uint32_t *SubCode) {
    ComDL_HCB_t *b = ComDL_HCB(Handle);
    *SubCode = 0;
    // Protocol and sync level go into the control block before any check, since later steps, the
    // executive's clean-up among them, read them from there.
    b->Protocol = protocolOf(CDEntry->ConnectionType);
    b->SyncLevel = Attributes->SyncLevel;
    // The helper returns the count itself when the whole list can be sent, so any other value is
    // the index of the bad item; the message counts from 1.
    if (const uint32_t bad = unsendablePip(PipCount, PipArray); bad != PipCount) {
        const TCA_Task *task = myTask();
        SupER_Log(SUPER_CSMT, kova::msg::QMV043037E, 29, task != nullptr ? task->TranId : "", CDEntry->Key,
                  int(PipCount), int(bad + 1));
        *SubCode = COMDL_INVALID_PARAMETER;
        return COMDL_PARAMETER_ERROR;
    }
    if (b->Protocol == COMDL_PROTOCOL_WEXA) {
        // Sync level 3 needs the executive and a thread that has a toolkit transaction. The other
        // providers refuse it outright below.
        if (b->SyncLevel == COMDL_SYNCLEVEL_SYNCPOINT && threadTid_Lookup() == 0) {
            *SubCode = COMDL_SYNCLEVEL_NOT_SUPPORTED;
            return COMDL_PARAMETER_ERROR;
        }
        TasLU_AddWexaISC();
    } else {
        if (b->SyncLevel == COMDL_SYNCLEVEL_SYNCPOINT) {
            *SubCode = COMDL_SYNCLEVEL_NOT_SUPPORTED;
            return COMDL_PARAMETER_ERROR;
        }
        TasLU_AddNonWexaISC();
    }
    copyText(b->TransId, sizeof b->TransId, Attributes->TransId);
    std::memset(b->RemoteSysId, 0, sizeof b->RemoteSysId);
    // At most 4 characters of the partner's name go into the cleared 5-byte field, which keeps it
    // terminated.
    std::memcpy(b->RemoteSysId, Attributes->PartnerName, strnlen(Attributes->PartnerName, 4));
    if (CDEntry->InService == INSERVICE_NO)
        SUPER_ABEND_TASK("(IEntry->InService == REGCO_INSERVICE_YES)", COMPONENT, 50,
                         "Allocate request to an OUTSERVICE connection");
    if (Attributes->SecurityLevel == COMDL_SECURITYLEVEL_SAME && Attributes->UserId[0] == '\0')
        SUPER_ABEND_TASK("(AttributesP->UserId[0] != '\\0')", COMPONENT, 51,
                         "Security SAME and no userid specified");

    // The source is kept to the end: it selects the message for a refused mode name and tells
    // whether the name must be removed again.
    const int source = modeName(Attributes, CDEntry);
    // These two mode names bring only a warning, and only for gateway and local SNA connections;
    // the allocate goes on with them.
    if ((std::strcmp(Attributes->ModeName, "SNASVCMG") == 0 ||
         std::strcmp(Attributes->ModeName, "CPSVCMG") == 0) &&
        (CDEntry->ConnectionType == COMSU_CDTYPE_WEXAGATEWAY ||
         CDEntry->ConnectionType == COMSU_CDTYPE_LOCALSNA))
        SupER_Log(SUPER_CSMT, kova::msg::QMV043016W, 27, Attributes->ModeName);
    // The failure paths take 0 as "nothing to destroy", so an id left from earlier use of the
    // handle must be gone before the provider is called.
    b->ConvId = 0;

    uint32_t result = QMV_OK;
    {
        // A monitored task's two allocation clocks: the allocate's, and its provider's inside it.
        const InfEV_FieldClock allocating(INFEV_F_ALLOCATE_CLOCK), provider(INFEV_F_PROVIDER_ALLOCATE_CLOCK);
        switch (b->Protocol) {
        case COMDL_PROTOCOL_TCPIP:
            result = allocateTCPIP(b, CDEntry, Attributes, NoWait, PipCount, PipArray, Handle, SubCode);
            break;
        case COMDL_PROTOCOL_RPC:
            result = allocateRPC(b, CDEntry, Attributes, NoWait, PipCount, PipArray, Handle, SubCode);
            break;
        case COMDL_PROTOCOL_SNA:
            result = allocateSNA(b, CDEntry, Attributes, NoWait, PipCount, PipArray, Handle, SubCode);
            break;
        default:
            result = allocateWexa(b, CDEntry, Attributes, NoWait, PipCount, PipArray, Handle, SubCode);
            break;
        }
    }

    // A connection lost during the allocate counts as a failed allocate. This has to come before
    // setState, which recognises a failure by exactly this pair of codes and would otherwise leave
    // the state at 4.
    if (result == COMDL_CONV_FAILURE && *SubCode == COMDL_CONNECTION_FAILED) {
        result = COMDL_ALLOCATE_FAILURE;
        *SubCode = COMDL_ALLOCATE_FAILED;
    } else if (result == COMDL_PARAMETER_ERROR && *SubCode == COMDL_INVALID_MODE) {
        const TCA_Task *task = myTask();
        const char *tran = task != nullptr ? task->TranId : "";
        // The message names the definition that supplied the refused mode name: the transaction's,
        // the connection's, the region's or none. For a name of the caller's own, source 0,
        // nothing is logged.
        if (source == 1)
            SupER_Log(SUPER_CSMT, kova::msg::QMV043010E, 21, Attributes->ModeName, tran, CDEntry->Key);
        if (source == 2) SupER_Log(SUPER_CSMT, kova::msg::QMV043011E, 23, Attributes->ModeName, CDEntry->Key);
        if (source == 3) SupER_Log(SUPER_CSMT, kova::msg::QMV043017E, 26, Attributes->ModeName, CDEntry->Key);
        if (source == 4) SupER_Log(SUPER_CSMT, kova::msg::QMV043012E, 23, CDEntry->Key);
    }
    if (b->Protocol != COMDL_PROTOCOL_TCPIP) setState(CDEntry, result, *SubCode);
    // A default left in the record would pass for the caller's own name if the record were used
    // again, and the next connection's default would be ignored. The clearing comes last because
    // the messages above print the name.
    if (source >= 1 && source <= 3) std::memset(Attributes->ModeName, 0, sizeof Attributes->ModeName);
    return result;
}
