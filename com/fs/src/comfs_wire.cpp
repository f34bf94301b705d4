// The buffer, parameters, conversions and messages of shipped messages (comfs_wire.h).
#include "com/fs/src/comfs_wire.h"

#include "base/procwords.h"
#include "com/su/comsu.h"
#include "com/su/comsu_tca.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace comfs {

namespace {

// Carries shipped messages over the providers that take them, converts names between ASCII and
// EBCDIC, and allocates the buffer that a message is written into. Each verb checks the
// conversation's protocol first and makes its call only for a provider that ships. Most failures
// come back as return codes, those of storage, conversion and malformed messages logged first; a
// buffer that is outgrown abends the task instead.
constexpr uint32_t DATA_OPTION = 2;

// A handle without a control block gives protocol 0 rather than a read through null.
uint32_t protocolOf(ComDL_Handle_t handle) {
    const ComDL_HCB_t *h = ComDL_HCB(handle);
    return h != nullptr ? h->Protocol : 0;
}

// The providers that carry shipped requests: kova_tcp, the executive and local SNA.
bool ships(ComDL_Handle_t handle) {
    const uint32_t protocol = protocolOf(handle);
    return protocol == COMDL_PROTOCOL_TCPIP || protocol == COMDL_PROTOCOL_WEXA ||
           protocol == COMDL_PROTOCOL_SNA;
}

uint32_t notSupported(uint32_t *sub) {
    *sub = COMDL_VERB_NOT_SUPPORTED;
    return COMDL_NOT_SUPPORTED;
}

} // namespace

uint32_t sendData(ComDL_Handle_t handle, const void *data, uint32_t length, uint32_t *sub) {
    if (!ships(handle)) return notSupported(sub);
    uint32_t rts = 0;
    // The object needs a name: it then lives until the return expression has been evaluated, so
    // the send runs inside its scope. An unnamed one would end at this semicolon.
    ComDL_Decertified outside;
    return ComSU_SendData(handle, length, data, DATA_OPTION, &rts, sub);
}

uint32_t receiveData(ComDL_Handle_t handle, void *into, uint32_t max, Got *got, uint32_t *sub) {
    if (!ships(handle)) return notSupported(sub);
    ComDL_Decertified outside;
    return ComSU_Receive(handle, max, 0, into, got, sub);
}

uint32_t converseData(ComDL_Handle_t handle, const void *data, uint32_t length, void *into, uint32_t max,
                      Got *got, uint32_t *sub) {
    if (!ships(handle)) return notSupported(sub);
    ComDL_Decertified outside;
    return ComSU_Converse(handle, length, data, DATA_OPTION, max, into, got, sub);
}

void confirmed(ComDL_Handle_t handle) {
    // Only local SNA asks for an answer; its failure shows at the conversation's next verb.
    if (protocolOf(handle) != COMDL_PROTOCOL_SNA) return;
    uint32_t sub = 0;
    ComDL_Decertified outside;
    (void)ComDL_Confirmed(handle, &sub);
}

uint32_t openConverters() {
    // The task's own control area says whether the pair is open: no lock on the way of every message.
    if (const TCA *tca = TasTA_MyTCA(); tca != nullptr && tca->Perm.ComSU.ConvertersReady == 1) return QMV_OK;
    return ComSU_ConvertA2EInit() == QMV_OK ? QMV_OK : COMFS_ENO_CONVERTER;
}

// A length of 0 succeeds without calling the converter, so the pointers are not used then.
bool toEbcdic(const char *in, uint8_t *out, uint32_t length) {
    return length == 0 ||
           ComSU_ConvertByToken(COMSU_CONVERTER_A2E, in, reinterpret_cast<char *>(out), length) == QMV_OK;
}

bool toAscii(const uint8_t *in, char *out, uint32_t length) {
    return length == 0 || ComSU_ConvertByToken(COMSU_CONVERTER_E2A, reinterpret_cast<const char *>(in), out,
                                               length) == QMV_OK;
}

// Tries the whole field in one call and goes byte by byte only when that fails, starting again
// from the first byte. With one unconvertible byte among 8, the 8 single calls convert 7 and copy
// the other as it is.
static void binary(uint32_t token, const uint8_t *in, uint8_t *out, uint32_t length) {
    const auto *from = reinterpret_cast<const char *>(in);
    auto *to = reinterpret_cast<char *>(out);
    if (length == 0 || ComSU_ConvertByToken(token, from, to, length) == QMV_OK) return;
    for (uint32_t i = 0; i < length; ++i)
        if (ComSU_ConvertByToken(token, from + i, to + i, 1) != QMV_OK) to[i] = from[i];
}

void toEbcdicBinary(const uint8_t *in, uint8_t *out, uint32_t length) {
    binary(COMSU_CONVERTER_A2E, in, out, length);
}

void toAsciiBinary(const uint8_t *in, uint8_t *out, uint32_t length) {
    binary(COMSU_CONVERTER_E2A, in, out, length);
}

uint32_t malformed(uint32_t function, const char *what) {
    // Function 0 stands for a message whose command is not known yet; the log then says "request".
    SupER_Log(SUPER_CSMT, kova::msg::QMV027016E, 1, function == 0 ? "request" : ComFS_PrintCommand(function),
              what);
    return COMFS_EMALFORMED;
}

uint32_t convertFailed(const char *from, const char *to) {
    SupER_Log(SUPER_CSMT, kova::msg::QMV027018E, 2, from, to);
    return COMFS_ECONVERT;
}

uint32_t Writer::open(uint32_t allowance) {
    const uint32_t size = ComFS_BufferSize(allowance);
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, size, 1, 0, &block, 0, COMPONENT) != QMV_OK || block == nullptr) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV027015E, 3, size);
        return COMFS_ENO_STORAGE;
    }
    // The members are set only after the allocation succeeded, so a failed open leaves buffer_
    // null and the destructor frees nothing.
    buffer_ = static_cast<uint8_t *>(block);
    size_ = size;
    length_ = 0;
    return QMV_OK;
}

Writer::~Writer() {
    // finish() sets buffer_ to null when it hands the block over; a writer left early on an error
    // still owns its block and frees it here.
    if (buffer_ != nullptr) (void)StoTA_Deallocate(buffer_);
}

void outgrown(uint32_t size) {
    SUPER_ABEND_TASK("(BufferSize <= AllocSize)", COMPONENT, 4, "a shipped message outgrows its buffer of %u",
                     size);
    __builtin_unreachable();
}

} // namespace comfs
