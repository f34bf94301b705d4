// The APPC library's answers as the conversation layer's codes, with the console message each unexpected
// answer deserves. The block's codes are compared as the block stores them (big-endian words read on this
// machine), so APPC primary 1 is 0x0100 and secondary 1 is 0x01000000.
#include "com/dl/comdl.h"
#include "com/sn/comsn.h"
#include "com/sn/src/comsn_int.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

namespace {

void failed(const char *verb, uint16_t primary, uint32_t secondary) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV058450E, 1, static_cast<unsigned>(primary), secondary, verb);
}

void badAlias() {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV058454E, 1, SupOS_SNALocalLUAlias());
}

uint32_t parameterCheck(const char *verb, uint16_t primary, uint32_t secondary) {
    switch (secondary) {
    case 0x01000000u:
    case 0x02000000u:
        failed(verb, primary, secondary);
        return COMDL_INVALID_CONVID;
    case 0x03000000u:
        badAlias();
        return COMDL_INVALID_PARAMETER;
    case 0x06000000u:
    case 0x06050000u:
    case 0x5B010000u:
        return COMDL_INVALID_PARAMETER;
    case 0x13000000u:
        return COMDL_VERB_NOT_SUPPORTED;
    case 0x17000000u:
    case 0x18000000u:
        return COMDL_INVALID_MODE;
    case 0x43020000u:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058455E, 1);
        return COMDL_ALLOCATE_FAILED;
    case 0x51000000u:
        return 0;
    default:
        failed(verb, primary, secondary);
        return COMDL_INVALID_PARAMETER;
    }
}

uint32_t stateCheck(const char *verb, uint16_t primary, uint32_t secondary) {
    switch (secondary) {
    case 0x08050000u:
    case 0x25050000u:
        failed(verb, primary, secondary);
        return COMDL_CONNECTION_FAILED;
    case 0x09050000u:
        return COMDL_UNUSABLE;
    default:
        failed(verb, primary, secondary);
        return COMDL_STATE_CHECK;
    }
}

// Allocation errors: the secondary carries an SNA sense code with its bytes reversed.
uint32_t allocationError(const char *verb, uint16_t primary, uint32_t secondary) {
    switch (secondary) {
    case 0x21600810u:
    case 0x31600810u:
    case 0x32600810u:
    case 0x34600810u:
    case 0x41600810u:
    case 0x51600F08u:
    case 0x31604B08u:
    case 0x00004C08u:
        return __builtin_bswap32(secondary);
    case 0x04000000u:
    case 0x05000000u:
        return COMDL_ALLOCATE_FAILED;
    default:
        failed(verb, primary, secondary);
        return COMDL_CONNECTION_FAILED;
    }
}

} // namespace

void ComSN_LogNodeAbsent(int32_t Site, const char *Verb, uint16_t Primary, uint32_t Secondary) {
    if (Secondary == APPC_BAD_LOCAL_ALIAS)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058454E, Site, SupOS_SNALocalLUAlias());
    else if (Secondary == APPC_NO_NODE_NAMED)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058495E, Site, Verb);
    else
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058453E, Site, static_cast<unsigned>(Primary), Secondary,
                  Verb);
}

KOVA_EXPORT uint32_t SupOS_SNAToComDL(const char *verb, uint16_t primary, uint32_t secondary) {
    if (verb == nullptr) verb = "";
    switch (primary) {
    case 0x0000u:
        return 0;
    case 0x0100u:
        return parameterCheck(verb, primary, secondary);
    case 0x0200u:
        return stateCheck(verb, primary, secondary);
    case 0x0300u:
        return allocationError(verb, primary, secondary);
    case 0x03F0u:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058451E, 1, verb, static_cast<unsigned>(primary), secondary);
        return COMDL_CONNECTION_FAILED;
    case APPC_NODE_ABSENT:
        ComSN_LogNodeAbsent(1, verb, primary, secondary);
        return COMDL_CONNECTION_FAILED;
    case 0x0500u:
    case 0x0600u:
        return 0x08640000u;
    case 0x0700u:
        return 0x08640001u;
    case 0x0800u:
        return 0x08640002u;
    case 0x0900u:
        return COMDL_DEALLOCATED_NORMAL;
    case 0x0C00u:
    case 0x0D00u:
    case 0x0E00u:
    case 0x1100u:
    case 0x1200u:
    case 0x1300u:
        return 0x08890000u;
    case 0x0F00u:
    case 0x1000u:
        return COMDL_CONNECTION_FAILED;
    case 0x1400u:
        return COMDL_UNSUCCESSFUL;
    case 0x0610u:
    case 0xFFFFu:
    case 0x2200u:
        failed(verb, primary, secondary);
        return COMDL_VERB_NOT_SUPPORTED;
    case 0x11F0u:
    case 0x15F0u:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058452E, 1, static_cast<unsigned>(primary), secondary, verb);
        return COMDL_CONNECTION_FAILED;
    default:
        failed(verb, primary, secondary);
        return COMDL_CONNECTION_FAILED;
    }
}

namespace {
// Every opcode that names no verb gets this one text.
const char Empty[1] = {};
const char *const VerbNames[22] = {
    "ALLOCATE",
    Empty,
    "CONFIRM",
    "CONFIRMED",
    "DEALLOCATE",
    "FLUSH",
    Empty,
    Empty,
    Empty,
    "PREPARE_TO_RECEIVE",
    "RECEIVE_AND_WAIT",
    "RECEIVE_IMMEDIATE",
    Empty,
    "REQUEST_TO_SEND",
    "SEND_DATA",
    "SEND_ERROR",
    Empty,
    Empty,
    "END_TP",
    "START_TP",
    Empty,
    "RECEIVE_ALLOCATE",
};
} // namespace

KOVA_EXPORT const char *SupOS_SNAVerbString(uint16_t opcode) {
    const unsigned index = opcode - 1u;
    return index < 22u ? VerbNames[index] : Empty;
}
