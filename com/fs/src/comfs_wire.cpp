// The buffer, parameters, conversions and messages of shipped messages (comfs_wire.h).
#include "com/fs/src/comfs_wire.h"

#include "base/procwords.h"
#include "com/ip/comip_conv.h"
#include "com/su/comsu.h"
#include "com/su/comsu_tca.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace comfs {

uint32_t sendData(ComDL_Handle_t handle, const void *data, uint32_t length, uint32_t *sub) {
    if (!onTcpip(handle)) {
        *sub = COMDL_VERB_NOT_SUPPORTED;
        return COMDL_NOT_SUPPORTED;
    }
    uint32_t rts = 0, raw;
    {
        ComDL_Decertified outside;
        raw = ComIP_SendData(providerConv(handle), length, data, 2, &rts);
    }
    if (raw == 0) return 0;
    *sub = raw;
    return ComDL_IntProtToDL(handle, sub);
}

uint32_t openConverters() {
    // The task's own control area says whether the pair is open: no lock on the way of every message.
    if (const TCA *tca = TasTA_MyTCA(); tca != nullptr && tca->Perm.ComSU.ConvertersReady == 1) return QMV_OK;
    return ComSU_ConvertA2EInit() == QMV_OK ? QMV_OK : COMFS_ENO_CONVERTER;
}

bool toEbcdic(const char *in, uint8_t *out, uint32_t length) {
    return length == 0 ||
           ComSU_ConvertByToken(COMSU_CONVERTER_A2E, in, reinterpret_cast<char *>(out), length) == QMV_OK;
}

bool toAscii(const uint8_t *in, char *out, uint32_t length) {
    return length == 0 || ComSU_ConvertByToken(COMSU_CONVERTER_E2A, reinterpret_cast<const char *>(in), out,
                                               length) == QMV_OK;
}

uint32_t malformed(uint32_t function, const char *what) {
    SupER_Log(SUPER_CSMT, COMFS_MSG_MALFORMED, 1, function == 0 ? "request" : ComFS_PrintCommand(function),
              what);
    return COMFS_EMALFORMED;
}

uint32_t convertFailed(const char *from, const char *to) {
    SupER_Log(SUPER_CSMT, COMFS_MSG_CONVERT, 2, from, to);
    return COMFS_ECONVERT;
}

uint32_t Writer::open(uint32_t allowance) {
    const uint32_t size = ComFS_BufferSize(allowance);
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, size, 1, 0, &block, 0, COMPONENT) != QMV_OK || block == nullptr) {
        SupER_Log(SUPER_CSMT, COMFS_MSG_NO_STORAGE, 3, size);
        return COMFS_ENO_STORAGE;
    }
    buffer_ = static_cast<uint8_t *>(block);
    size_ = size;
    length_ = 0;
    return QMV_OK;
}

Writer::~Writer() {
    if (buffer_ != nullptr) (void)StoTA_Deallocate(buffer_);
}

// A writer that outgrows the size it computed has a fault of its own: nothing is written past the buffer.
static void room(uint32_t length, uint32_t n, uint32_t size) {
    if (n > size || length > size - n)
        SUPER_ABEND_TASK("(BufferSize <= AllocSize)", COMPONENT, 4,
                         "a shipped message outgrows its buffer of %u", size);
}

void Writer::bytes(const void *data, uint32_t n) {
    room(length_, n, size_);
    if (n > 0) std::memcpy(buffer_ + length_, data, n);
    length_ += n;
}

uint8_t *Writer::space(uint32_t n) {
    room(length_, n, size_);
    return buffer_ + length_;
}

void Writer::paramHead(uint8_t id, uint32_t n) {
    room(length_, n + COMFS_PARAM_HEAD, size_);
    put16(buffer_ + length_, n + COMFS_PARAM_HEAD);
    buffer_[length_ + 2] = id;
    length_ += COMFS_PARAM_HEAD;
}

void Writer::skip(uint32_t n) {
    room(length_, n, size_);
    length_ += n;
}

void Writer::finish(uint8_t **buffer, uint32_t *length) {
    room(length_, 0, size_);
    *buffer = buffer_;
    *length = length_;
    buffer_ = nullptr;
}

int ParamWalk::next(Param *p) {
    if (at_ >= end_) return 0;
    if (end_ - at_ < COMFS_PARAM_HEAD) return -1;
    const uint32_t ll = get16(m_ + at_);
    if (ll < COMFS_PARAM_HEAD || ll > end_ - at_) return -1;
    p->Id = m_[at_ + 2];
    p->Value = m_ + at_ + COMFS_PARAM_HEAD;
    p->Length = ll - COMFS_PARAM_HEAD;
    at_ += ll;
    return 1;
}

} // namespace comfs
