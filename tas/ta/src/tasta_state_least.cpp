// The task's state between region code and application code, least body until task control builds it: the
// state word only (program control reads it to tell a check in region code from one in application code),
// without the state mutex. Says once per process that it is not built.
#include "tas/ta/tasta.h"

#include <atomic>

KOVA_EXPORT void TasTA_SetState(int32_t state) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) KOVA_NOT_BUILT("TasTA_SetState");
    TasTA_MyTCA()->Task.CodeState = state;
}
