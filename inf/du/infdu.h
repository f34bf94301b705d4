// Dumps: the region and transaction dumps that components write their records into. Each component's dump
// routine appends records to the dump the current task is writing.
#pragma once

#include "kon/co/conco.h"
#include "base/kovabase.h"

#include <cstdint>

// Appends one record {id << 4 (16 bits), length (16 bits), the address as an identifying 32-bit value, the
// bytes at the address padded to a multiple of 4} to the current task's dump. data may be null (no bytes).
// Returns 0, or a nonzero failure code that the calling dump routine passes back at once.
uint32_t InfDU_Write(uint16_t recordId, const void *data, uint32_t length);

// The dump control area, RCA.DumpControl.
struct InfDU_DumpControl {
    uint8_t Reserved_0[132];
    uint32_t SystemDumpActive; // nonzero while a system dump is in progress
    uint16_t CollectingTasks;  // nonzero while a system dump collects the tasks' parts
    uint16_t Reserved_138;
};
KOVA_LAYOUT_SIZE(InfDU_DumpControl, 140);
KOVA_LAYOUT_AT(InfDU_DumpControl, SystemDumpActive, 132);
KOVA_LAYOUT_AT(InfDU_DumpControl, CollectingTasks, 136);
static_assert(sizeof(InfDU_DumpControl) == sizeof(RCA::DumpControl), "the dump control area fills its slot");

// The dump control area of the region control area rca (which must be attached).
inline InfDU_DumpControl *InfDU_Control(RCA *rca) {
    return reinterpret_cast<InfDU_DumpControl *>(rca->DumpControl);
}

// The dump-wait mark: a thread whose slot holds this value is not made to wait for a system dump (a thread
// holding the console mutex sets it, so that the dump does not wait on a lock the thread holds).
#define INFDU_DUMP_WAIT_MARK 4113u
// The toolkit thread-data slot of the dump-wait mark, allocated by the process's first call (any thread);
// 0xFFFFFFFF when the toolkit has no slot left. A thread's value is 0 until it sets one.
KOVA_EXPORT uint32_t InfDU_DumpWaitSlot(void);

// During a system dump that collects the tasks' parts: the calling task writes its transaction part and
// posts the next task.
KOVA_EXPORT void InfDU_NextTranDump(void);
// Waits while a system dump is being written.
KOVA_EXPORT void InfDU_WaitForSysDump(void);

// Writes a hex dump of length bytes at address to standard error (a diagnostic beside a report).
KOVA_EXPORT void InfDu_DumpMemory(const void *address, uint32_t length);
