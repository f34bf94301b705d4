// The paths of APPC verb blocks to the library: a direct call in this process inside an exception guard,
// or one XP exchange with a worker of the SNA listener that holds the conversation. Data a shipped verb
// carries travels in region storage, which the listener maps at the same address.
#include "com/sn/comsn.h"
#include "com/sn/comsn_appc.h"
#include "com/sn/src/comsn_int.h"

#include "com/dl/comdl.h"
#include "com/su/comsu.h"
#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_signal.h"
#include "sup/tm/suptm.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr uint32_t COMDL_TYPE_REFUSED = 0x15A00007u;
enum : uint32_t { EVENT_BEFORE = 11, EVENT_AFTER = 12 };

// The length of a verb's block; 0 for a verb no worker serves.
uint32_t lengthOf(const void *block) {
    switch (appc_opcode(block)) {
    case APPC_OP_CONFIRMED:
    case APPC_OP_FLUSH:
    case APPC_OP_REQUEST_TO_SEND:
    case APPC_OP_TP_ENDED:
        return APPC_LEN_FLUSH;
    case APPC_OP_ALLOCATE:
        return APPC_LEN_ALLOCATE;
    case APPC_OP_CONFIRM:
    case APPC_OP_PREPARE_TO_RECEIVE:
        return APPC_LEN_CONFIRM;
    case APPC_OP_DEALLOCATE:
        return APPC_LEN_DEALLOCATE;
    case APPC_OP_RECEIVE_AND_WAIT:
    case APPC_OP_RECEIVE_IMMEDIATE:
        return APPC_LEN_RECEIVE;
    case APPC_OP_SEND_DATA:
    case APPC_OP_SEND_ERROR:
        return APPC_LEN_SEND_DATA;
    case APPC_OP_TP_STARTED:
        return APPC_LEN_TP_STARTED;
    case APPC_OP_RECEIVE_ALLOCATE:
        return APPC_LEN_RECEIVE_ALLOCATE;
    case APPC_OP_SET_TP_PROPERTIES:
        return APPC_LEN_SET_TP_PROPERTIES;
    default:
        return 0;
    }
}

// A direct call, with the whole block traced before and after.
void direct(void *block, uint32_t length) {
    InfTR_TraceEvent(COMSN_COMPONENT_SUPPORT, EVENT_BEFORE, length, block);
    SupOS_SNAAPPCCallDLL(block);
    InfTR_TraceEvent(COMSN_COMPONENT_SUPPORT, EVENT_AFTER, length, block);
}

uint32_t mapped(const void *block) {
    const uint16_t primary = appc_primary(block);
    return primary != 0
               ? SupOS_SNAToComDL(SupOS_SNAVerbString(appc_opcode(block)), primary, appc_secondary(block))
               : 0;
}

void badData(const void *block, const void *data, uint32_t length) {
    if (appc_primary(block) == 0x0100 && appc_secondary(block) == 0x06000000u)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058462E, 1, data, unsigned(length));
}

void exceptionCaught(void *block, const char *name) {
    const ComSN_APPCEntries &appc = ComSN_Entries();
    const uint16_t primary = appc_primary(block);
    const uint32_t secondary = appc_secondary(block);
    const int lastError = errno;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV058477E, 2, name, "APPC", SupOS_SNAAPPCLibraryName());
    SupER_FormatDiag("Exception(%s) raised in SNA %s call (Address %p); parameter was (%d); APPC %s call "
                     "returned %d/%d; setting RC to 11F0/FFFFFFFF",
                     name, "APPC", reinterpret_cast<void *>(appc.Appc),
                     int(reinterpret_cast<uintptr_t>(block)), SupOS_SNAVerbString(appc_opcode(block)),
                     int(primary), int(secondary));
    SupER_StoreSymptom("WinAsyncAPPCEx", KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV058477E, 2,
                       SUPER_SOURCE_ASSERT, uint32_t(lastError), SupER_AbendCode{}, SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    appc_set_codes(block, 0x11F0, 0xFFFFFFFFu);
}

} // namespace

KOVA_EXPORT void SupOS_SNAAPPCCallDLL(void *Block) {
    const appc_entry_t entry = ComSN_Entries().Appc;
    if (entry == nullptr) {
        appc_set_codes(Block, 0x11F0, 0xFFFFFFFFu);
        return;
    }
    int32_t saved = 0;
    SupPR_SetCancel(SUPTM_CANCEL_ENABLE, &saved);
    char name[64] = {};
    volatile bool raised = false;
    TRY {
        entry(Block);
    }
    CATCH(pthread_cancel_e) {
        SupPR_SetCancel(SUPTM_CANCEL_RESTORE, &saved);
        RERAISE;
    }
    CATCH_ALL {
        std::snprintf(name, sizeof name, "%s", SupPR_ExceptionToString(THIS_CATCH));
        raised = true;
    }
    ENDTRY
    SupPR_SetCancel(SUPTM_CANCEL_RESTORE, &saved);
    if (raised) exceptionCaught(Block, name);
}

KOVA_EXPORT uint32_t SupOS_SNAAPPCInitASBackEnd(SupOS_SNALib_t *Binding, ComSN_AttachData_t *Attach,
                                                uint8_t **VerbBlock) {
    std::memset(static_cast<void *>(Binding), 0, sizeof *Binding);
    std::memcpy(Binding->Tag, "QMV58LIB", 8);
    *VerbBlock = Attach->VerbBlock;
    if (Attach->Source != COMSN_SOURCE_ATTACH_MANAGER) {
        if (Attach->ListenerPid == uint32_t(getpid())) return 0; // already in this process
        // The session is named by the binding's region address (a spare block's own address otherwise).
        const int32_t connection = StoRE_InRegionStorage(Binding, sizeof *Binding) != 0
                                       ? int32_t(RegionWordChecked(Binding))
                                       : int32_t(reinterpret_cast<uintptr_t>(Binding) & 0x7FFFFFFF);
        const uint32_t rc = ComSN_WorkThreadConnect(&Binding->XPHandle, connection, Attach->ListenerPid);
        if (rc == 0) Binding->Mode = 1;
        return rc;
    }
    direct(Attach->VerbBlock, sizeof Attach->VerbBlock);
    return mapped(Attach->VerbBlock);
}

KOVA_EXPORT uint32_t SupOS_SNAAPPCCall(SupOS_SNALib_t *Binding, void *Block, uint32_t Length) {
    uint32_t rc = 0;
    if (Binding->Mode == 1)
        rc = ComSN_WorkThreadSend(&Binding->XPHandle, Block, Length);
    else
        direct(Block, Length);
    return rc == 0 ? mapped(Block) : rc;
}

KOVA_EXPORT uint32_t SupOS_SNAAPPCCallWithBuffer(SupOS_SNALib_t *Binding, void *Block, uint32_t Length,
                                                 uint32_t DataField, uint32_t DataLength) {
    void *const data = appc_ptr(Block, DataField);
    if (Binding->Mode != 1) {
        direct(Block, Length);
    } else if (DataLength == 0) {
        if (const uint32_t rc = ComSN_WorkThreadSend(&Binding->XPHandle, Block, Length); rc != 0) return rc;
    } else {
        void *shared = nullptr;
        if (const uint32_t rc = StoRE_RegionAllocate(DataLength, nullptr, COMSN_COMPONENT_SUPPORT, &shared);
            rc != QMV_OK || shared == nullptr) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV058456E, 3, unsigned(rc));
            return rc != QMV_OK ? rc : COMDL_PROVIDER_FAILED;
        }
        std::memcpy(shared, data, DataLength);
        appc_set_ptr(Block, DataField, shared);
        const uint32_t rc = ComSN_WorkThreadSend(&Binding->XPHandle, Block, Length);
        std::memcpy(data, shared, DataLength);
        StoRE_RegionDeallocate(shared, 0);
        appc_set_ptr(Block, DataField, data);
        if (rc != 0) return rc;
    }
    badData(Block, data, DataLength);
    return mapped(Block);
}

namespace {

// The sense code a library deallocation type stands for (a type without one is shown as itself); type 5,
// the last fallback, stands for an abend.
uint32_t senseOf(uint8_t type) {
    if (type == 5) return 0x08640000u;
    for (uint32_t t = 1; t <= 17; ++t)
        if (const ComSN_DeallocRow_t row = ComSN_DeallocRow(t); row.LibraryType == type && row.Sense != 0)
            return row.Sense;
    return type;
}

} // namespace

KOVA_EXPORT uint32_t SupOS_SNAAPPCDeallocateCall(SupOS_SNALib_t *Binding, void *Block, uint32_t Length) {
    auto *block = static_cast<uint8_t *>(Block);
    const uint8_t types[3] = {block[APPC_AT_DEALLOC_TYPE], 3, 5};
    for (int i = 0; i < 3; ++i) {
        block[APPC_AT_DEALLOC_TYPE] = types[i];
        if (Binding->Mode == 1) {
            if (const uint32_t rc = ComSN_WorkThreadSend(&Binding->XPHandle, Block, Length); rc != 0)
                return rc;
        } else {
            direct(Block, Length);
        }
        if (appc_primary(Block) != 0x0100 || appc_secondary(Block) != 0x51000000u) break;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058464W, 4, unsigned(COMDL_TYPE_REFUSED),
                  unsigned(senseOf(types[i])), unsigned(COMDL_TYPE_REFUSED),
                  unsigned(i < 2 ? senseOf(types[i + 1]) : 0xA0000100u));
    }
    return mapped(Block);
}

KOVA_EXPORT uint32_t SupOS_SNAAPPCTerminate(SupOS_SNALib_t *Binding) {
    uint32_t rc = 0;
    if (Binding->Mode == 1) rc = ComSN_WorkThreadDisconnect(&Binding->XPHandle);
    Binding->Mode = 0;
    return rc;
}

// Blocks come from other region processes: one whose length is not its verb's, or whose data lies
// outside region storage, is answered as a parameter check without reaching the library.
KOVA_EXPORT uint32_t SupOS_SNAAPPCFunction(void *Buffer, uint32_t Length) {
    if (Length < APPC_LEN_CONFIRMED || lengthOf(Buffer) != Length) {
        if (Length >= APPC_AT_SECONDARY + 4) appc_set_codes(Buffer, 0x0100, 0x06000000u);
        return 0;
    }
    uint32_t field = 0, dataLength = 0;
    switch (appc_opcode(Buffer)) {
    case APPC_OP_SEND_DATA:
        field = APPC_AT_SEND_DPTR;
        dataLength = appc_u16(Buffer, APPC_AT_SEND_DLEN);
        break;
    case APPC_OP_RECEIVE_AND_WAIT:
    case APPC_OP_RECEIVE_IMMEDIATE:
        field = APPC_AT_RCV_DPTR;
        dataLength = appc_u16(Buffer, APPC_AT_RCV_MAX_LEN);
        break;
    default:
        break;
    }
    if (dataLength != 0 && StoRE_InRegionStorage(appc_ptr(Buffer, field), dataLength) == 0) {
        appc_set_codes(Buffer, 0x0100, 0x06000000u);
        return 0;
    }
    direct(Buffer, Length);
    return 0;
}

KOVA_EXPORT uint32_t ComSN_WorkThreadConnect(ComSU_XPHandle_t *Handle, int32_t ConnectionId,
                                             uint32_t ListenerPid) {
    return ComSU_XPOpen(ListenerPid, ConnectionId, int32_t(getpid()), COMSU_XP_UNIQUE, Handle) == 0
               ? 0u
               : uint32_t(COMDL_PROVIDER_FAILED);
}

KOVA_EXPORT uint32_t ComSN_WorkThreadSend(ComSU_XPHandle_t *Handle, void *Block, uint32_t Length) {
    void *buffer = nullptr;
    if (ComSU_XPGetBuf(Length, &buffer) != 0 || buffer == nullptr) return COMDL_PROVIDER_FAILED;
    std::memcpy(buffer, Block, Length);
    if (ComSU_XPSend(*Handle, COMSU_XP_TURN, buffer, Length) != 0) {
        ComSU_XPRlsBuf(buffer);
        return COMDL_PROVIDER_FAILED;
    }
    void *answer = nullptr;
    uint32_t length = 0;
    const uint32_t rc = ComSU_XPRecv(*Handle, 0, &answer, &length);
    // Only an answer of the block's own length is taken.
    const bool taken = (rc == 0 || rc == COMSU_XP_LASTBUF) && answer != nullptr && length == Length;
    if (taken) std::memcpy(Block, answer, Length);
    if (answer != nullptr) ComSU_XPRlsBuf(answer);
    return taken ? 0u : uint32_t(COMDL_PROVIDER_FAILED);
}

KOVA_EXPORT uint32_t ComSN_WorkThreadDisconnect(ComSU_XPHandle_t *Handle) {
    return ComSU_XPClose(*Handle);
}
