// The task's set buffer: one task-private block, reused by every transient-data request of the task and
// grown to exactly the length a longer record needs; SET reads hand its data area to the program.
#include "dam/td/src/damtd_int.h"

#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t MIN_SIZE = 2048;
constexpr uint32_t TAG = 8;

} // namespace

using namespace damtd;

KOVA_EXPORT void *DamTD_AllocateSetBuffer(uint32_t Length, uint32_t CopyLength) {
    TCA_DamTD *t = task();
    if (t == nullptr)
        SUPER_ABEND_TASK("t != nullptr", COMPONENT, 2280,
                         "Call to allocate TDQ set buffer must have none null TCA");
    if (Length > 0xFFFF) return nullptr; // records are 16-bit long
    if (!t->SetBuffer) {
        if (CopyLength != 0)
            SUPER_ABEND_TASK("CopyLength == 0", COMPONENT, 2281,
                             "Cannot reallocate bytes in set buffer when it is NULL");
        const uint32_t size = Length < MIN_SIZE ? MIN_SIZE : Length;
        void *block = nullptr;
        if (StoTA_TaskPrivateAllocate("QMV22SBU", size + TAG, 0, 0, &block, 0, COMPONENT) != QMV_OK ||
            !RegionAddr::fits(block)) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV022071E, 2282);
            return nullptr;
        }
        t->SetBuffer = block;
        t->SetBufferLength = uint16_t(size);
        return static_cast<char *>(block) + TAG;
    }
    if (Length <= t->SetBufferLength) return static_cast<char *>(t->SetBuffer.get()) + TAG;
    if (CopyLength > t->SetBufferLength)
        SUPER_ABEND_TASK("CopyLength <= t->SetBufferLength", COMPONENT, 2283,
                         "Cannot reallocate %d bytes from buffer %d bytes long", int(CopyLength),
                         int(t->SetBufferLength));
    void *block = t->SetBuffer.get();
    if (StoTA_Reallocate(&block, Length + TAG) != QMV_OK || !RegionAddr::fits(block)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022071E, 2284);
        return nullptr;
    }
    t->SetBuffer = block;
    t->SetBufferLength = uint16_t(Length);
    return static_cast<char *>(block) + TAG;
}
