// The front end's ALLOCATE: the partner, TP, mode and security of the attributes put into the block in
// the node's code set, the TP started, the block issued (waiting at most KOVA_ALLOCATE_TIMEOUT seconds for
// it when that is set), and the conversation active in Send.
#include "com/sn/comsn.h"

#include "com/dl/comdl.h"
#include "com/sn/comsn_appc.h"
#include "com/sn/comsn_setup.h"
#include "com/sn/src/comsn_int.h"

#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr uint8_t EBCDIC_BLANK = 0x40;

// Name into width bytes of the block in EBCDIC, blank-padded; false when it cannot be converted.
bool toHost(const char *name, uint8_t *field, uint32_t width) {
    std::memset(field, EBCDIC_BLANK, width);
    uint16_t written = 0;
    const size_t n = std::strlen(name);
    if (n == 0) return true;
    if (SupOS_ExtdIConv(SupOS_SNAProcessArea()->ToEBCDIC, name, uint16_t(n), reinterpret_cast<char *>(field),
                        uint16_t(width), &written) != 0)
        return false;
    return true;
}

// The block's fields from the caller's values: 0 or the first error.
uint32_t fill(uint8_t *b, const char *partner, uint32_t convType, const ComDL_Attributes_t *a,
              uint32_t noWait, SupOS_SNAConv_t *conv, ComSU_PIPList_t *pips, uint32_t pipCount,
              const ComDL_PipItem_t *pipArray) {
    b[APPC_AT_AL_CONV_TYPE] = convType == 2 ? 1 : 0;
    const size_t mode = std::strlen(a->ModeName);
    if (mode == 0 || mode > 8) return COMDL_INVALID_MODE;
    bool converted = toHost(a->ModeName, b + APPC_AT_AL_MODE_NAME, 8);
    if (a->TransId[0] == '\0') return COMDL_INVALID_PARAMETER;
    converted = converted && toHost(a->TransId, b + APPC_AT_AL_TP_NAME, 64);
    b[APPC_AT_AL_RTN_CTL] = noWait != 0 ? 1 : 0;
    if (a->SyncLevel == 1) {
        b[APPC_AT_AL_SYNC_LEVEL] = 0;
    } else if (a->SyncLevel == 2) {
        b[APPC_AT_AL_SYNC_LEVEL] = 1;
    } else {
        return COMDL_SYNCLEVEL_NOT_SUPPORTED;
    }
    conv->SyncLevel = a->SyncLevel;
    if (pipCount != 0) {
        if (pipCount > COMSU_PIP_ITEMS) return COMDL_INVALID_PARAMETER;
        ComSU_PIPItem items[COMSU_PIP_ITEMS];
        for (uint32_t i = 0; i < pipCount; ++i)
            items[i] = {int16_t(pipArray[i].Length), const_cast<uint8_t *>(pipArray[i].Data)};
        uint16_t length = 0;
        uint8_t *buffer = nullptr;
        if (const uint32_t rc = ComSU_PIPCreateFromArray(pips, pipCount, items);
            rc != 0 || ComSU_PIPBuffer(pips, &length, &buffer) != 0) {
            return rc == QMV_ABEND ? rc : COMDL_INVALID_PARAMETER;
        }
        appc_set_u16(b, APPC_AT_AL_PIP_DLEN, length);
        appc_set_ptr(b, APPC_AT_AL_PIP_DPTR, buffer);
    }
    std::memset(b + APPC_AT_AL_PASSWORD, EBCDIC_BLANK, 10);
    std::memset(b + APPC_AT_AL_USER_ID, EBCDIC_BLANK, 10);
    if (a->SecurityLevel == 1) {
        b[APPC_AT_AL_SECURITY] = 0;
    } else {
        const size_t user = std::strlen(a->UserId);
        if (user == 0 || user > 10) return COMDL_INVALID_PARAMETER;
        converted = converted && toHost(a->UserId, b + APPC_AT_AL_USER_ID, 10);
        if (a->SecurityLevel == 2) {
            b[APPC_AT_AL_SECURITY] = 1;
        } else {
            const size_t password = std::strlen(a->Password);
            if (password == 0 || password > 10) return COMDL_INVALID_PARAMETER;
            b[APPC_AT_AL_SECURITY] = 2;
            converted = converted && toHost(a->Password, b + APPC_AT_AL_PASSWORD, 10);
        }
    }
    std::memset(b + APPC_AT_AL_FQPLU_NAME, EBCDIC_BLANK, 17);
    std::memset(b + APPC_AT_AL_PLU_ALIAS, ' ', 8);
    const size_t n = std::strlen(partner);
    if (std::strchr(partner, '.') != nullptr) {
        if (n > 17) return COMDL_INVALID_PARAMETER;
        converted = converted && toHost(partner, b + APPC_AT_AL_FQPLU_NAME, 17);
    } else {
        if (n > 8) return COMDL_INVALID_PARAMETER;
        std::memcpy(b + APPC_AT_AL_PLU_ALIAS, partner, n);
    }
    if (!converted) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV058127E, 40, "Xelm-850", "Xelm-037");
        return COMDL_PROVIDER_FAILED;
    }
    return 0;
}

// The asynchronous allocation: the block completed within Seconds, or the request cancelled.
uint32_t allocateWaiting(uint8_t *b, uint32_t seconds) {
    const ComSN_APPCEntries &appc = ComSN_Entries();
    int event = eventfd(0, EFD_CLOEXEC);
    if (event < 0 || appc.AsyncEx == nullptr) {
        if (event >= 0) close(event);
        return COMDL_ALLOCATE_FAILED;
    }
    const intptr_t request = appc.AsyncEx(&event, b);
    if (request == 0) {
        close(event);
        return COMDL_ALLOCATE_FAILED;
    }
    pollfd p{event, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&p, 1, int(seconds * 1000));
    } while (ready < 0 && errno == EINTR);
    uint32_t rc = COMDL_ALLOCATE_FAILED;
    if (ready == 0) {
        SupOS_SNAAllocateDiag("Allocate timed out", 0);
    } else if (ready < 0) {
        SupOS_SNAAllocateDiag("poll() of the allocation's event failed", errno);
    } else if (appc_u32(b, APPC_AT_AL_CONV_GROUP) == 0 && appc_primary(b) == 0) {
        SupOS_SNAAllocateDiag("conv_group_id not returned", errno);
        if (appc.Cancel != nullptr) appc.Cancel(request);
        appc_set_codes(b, 0x000C, appc_secondary(b));
        rc = SupOS_SNAToComDL(SupOS_SNAVerbString(APPC_OP_ALLOCATE), 0x000C, appc_secondary(b));
    } else {
        rc = appc_primary(b) != 0
                 ? SupOS_SNAToComDL(SupOS_SNAVerbString(APPC_OP_ALLOCATE), appc_primary(b), appc_secondary(b))
                 : 0;
    }
    if (ready <= 0) {
        if (appc.Cancel != nullptr) appc.Cancel(request);
        // The cancelled request still completes the block; it is waited for so that no one writes it later.
        poll(&p, 1, 5000);
        if (appc_primary(b) != 0)
            rc = SupOS_SNAToComDL(SupOS_SNAVerbString(APPC_OP_ALLOCATE), appc_primary(b), appc_secondary(b));
    }
    close(event);
    return rc;
}

} // namespace

KOVA_EXPORT uint32_t SupOS_SNAAllocate(uint32_t ConvId, const char *PartnerName, uint32_t, uint32_t ConvType,
                                       ComDL_Attributes_t *Attributes, uint32_t NoWait, uint32_t,
                                       uint32_t PipCount, const ComDL_PipItem_t *PipArray) {
    if (const uint32_t rc = ComSN_Ready(20); rc != 0) return rc;
    SupOS_SNAConv_t *conv = SupOS_SNAConv(ConvId);
    static constexpr uint8_t none[8] = {};
    if (conv == nullptr || conv->Active != 0 || std::memcmp(conv->TPId, none, sizeof none) != 0)
        return COMDL_STATE_CHECK;
    uint8_t b[APPC_LEN_ALLOCATE] = {};
    appc_set_u16(b, APPC_AT_OPCODE, APPC_OP_ALLOCATE);
    b[APPC_AT_BYTE3] = 1;
    ComSU_PIPList_t pips;
    ComSU_PIPInit(&pips);
    uint32_t rc = fill(b, PartnerName, ConvType, Attributes, NoWait, conv, &pips, PipCount, PipArray);
    if (rc != 0) {
        ComSU_PIPClear(&pips);
        return rc;
    }
    if ((rc = SupOS_SNAStartTP(conv)) != 0) {
        ComSU_PIPClear(&pips);
        return rc;
    }
    if (Attributes->SecurityLevel == 2) {
        uint8_t p[APPC_LEN_SET_TP_PROPERTIES] = {};
        appc_set_u16(p, APPC_AT_OPCODE, APPC_OP_SET_TP_PROPERTIES);
        p[APPC_AT_OPEXT] = std::getenv("KOVA_SNA_SET_OPEXT") != nullptr ? 0x80 : 0;
        std::memcpy(p + APPC_AT_TP_ID, conv->TPId, sizeof conv->TPId);
        p[76] = 1;
        std::memcpy(p + 78, b + APPC_AT_AL_USER_ID, 10);
        if (SupOS_SNAAPPCCall(&conv->Binding, p, sizeof p) != 0)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV058463E, 41, Attributes->UserId);
    }
    std::memcpy(b + APPC_AT_TP_ID, conv->TPId, sizeof conv->TPId);
    const char *timeout = std::getenv("KOVA_ALLOCATE_TIMEOUT");
    if (timeout == nullptr || timeout[0] == '\0') {
        rc = SupOS_SNAAPPCCall(&conv->Binding, b, sizeof b);
    } else {
        long seconds = std::strtol(timeout, nullptr, 10);
        if (seconds < 1 || seconds > 180) seconds = 180;
        rc = allocateWaiting(b, uint32_t(seconds));
    }
    if (rc != 0) {
        if (appc_primary(b) == 0x0100 && appc_secondary(b) == 0x13000000u)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV058463E, 42, Attributes->UserId);
        if (appc_primary(b) == 0x0100 && appc_secondary(b) == 0x5B010000u)
            SupER_Log(SUPER_CONSOLE,
                      std::strchr(PartnerName, '.') != nullptr ? kova::msg::QMV058461E
                                                               : kova::msg::QMV058460E,
                      43, PartnerName);
        SupOS_SNAEndTP(conv);
        if (rc == COMDL_UNSUCCESSFUL) rc = COMDL_NO_SESSION;
    } else {
        conv->ConvId = appc_u32(b, APPC_AT_CONV_ID);
        conv->Active = 1;
    }
    ComSU_SMSetState(&conv->StateMachine, COMSU_VERB_ALLOCATE, rc);
    ComSU_PIPClear(&pips);
    return rc;
}
