// The wait step of callers that retry an operation which can fail for a short time: a fixed sleep per try,
// charged to the current task's transient-error budget, and the console message once that budget is spent.
#include "sup/er/super.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "platform/toolkit/ombrix.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <climits>
#include <cstring>

namespace {

constexpr uint32_t kMsnNullInput = 32;
constexpr uint32_t kMsnUsedUp = 33;
// Where the transaction id lies: a transaction definition's is its key; an entry block's lies 28 bytes in.
constexpr size_t kDefinitionKeyOffset = 160;
constexpr size_t kEntryTranIdOffset = 28;

// The four-character id of block, or "????" without one.
void tranIdOf(const void *block, size_t offset, char (&id)[5]) {
    if (block == nullptr) {
        std::memcpy(id, "????", 5);
        return;
    }
    std::memcpy(id, static_cast<const char *>(block) + offset, 4);
    id[4] = '\0';
}

} // namespace

uint32_t SupER_SleepOnTransientError(int32_t frequency, uint32_t *iterations, int32_t *timeout) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%d, %p, %p)", frequency, static_cast<void *>(iterations),
                static_cast<void *>(timeout));
    if (iterations == nullptr || timeout == nullptr)
        SUPER_ABEND_TASK("Null input", KOVA_COMP_SUPER, kMsnNullInput, "Iterations=%p Timeout=%p",
                         static_cast<void *>(iterations), static_cast<void *>(timeout));
    // A frequency below 1 would retry without ever spending the budget: it counts as one second.
    const int32_t step = frequency < 1 ? 1 : frequency;
    const TCA *tca = TasTA_TheTCA;
    if (*iterations == 0) {
        const uint32_t limit = tca != nullptr ? tca->Task.TransientErrorLimit : 0;
        const int32_t budget = limit > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(limit);
        timeout[0] = budget > step ? budget : step;
        timeout[1] = 0;
    }
    if (timeout[0] < 1) {
        char definition[5], entry[5];
        tranIdOf(tca != nullptr ? static_cast<const void *>(tca->Task.TranDef) : nullptr,
                 kDefinitionKeyOffset, definition);
        tranIdOf(tca != nullptr ? static_cast<const void *>(tca->Task.TranEntry) : nullptr,
                 kEntryTranIdOffset, entry);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV057023I, kMsnUsedUp, definition, entry);
        INFTR_RETURN_RC(SUPER_RC_WAIT_USED_UP);
    }
    const drav_Time interval = {step, 0};
    drav_ThreadSleep(&interval);
    timeout[0] -= step;
    ++*iterations;
    INFTR_RETURN_RC(QMV_OK);
}
