// The listener's records in a dump: this process's RPC state in a task dump; the listener section and the
// client blocks in a system dump.
#include "com/rl/comrl.h"
#include "com/rl/comrl_section.h"

#include "inf/du/infdu.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "sup/er/super.h"

namespace {

enum : uint16_t {
    REC_TASK_START = 2985,
    REC_TASK_END = 2986,
    REC_PROCESS_STATE = 2987,
    REC_SYSTEM_START = 2992,
    REC_SYSTEM_END = 2993,
    REC_SECTION = 2994,
};

uint32_t taskPart(int32_t) {
    uint32_t rc = InfDU_Write(REC_TASK_START, nullptr, 0);
    if (rc == 0) rc = InfDU_Write(REC_PROCESS_STATE, ComRL_ProcessState(), sizeof(ComRL_ProcessState_t));
    // Conversations with RPC clients come with the conversation provider.
    if (rc == 0) rc = InfDU_Write(REC_TASK_END, nullptr, 0);
    return rc;
}

uint32_t systemPart(int32_t) {
    uint32_t rc = InfDU_Write(REC_SYSTEM_START, nullptr, 0);
    if (rc == 0 && ConCO_RCAptr != nullptr)
        rc = InfDU_Write(REC_SECTION, ComRL_Section(), sizeof(ComRL_RegionSection_t));
    if (rc != 0) return rc;
    // No client block is made until the conversation provider installs clients: the tree is empty.
    return InfDU_Write(REC_SYSTEM_END, nullptr, 0);
}

} // namespace

KOVA_EXPORT uint32_t ComRL_Dump(int32_t kind) {
    return SupER_GuardedDump(kind == 1 ? taskPart : systemPart, kind);
}
