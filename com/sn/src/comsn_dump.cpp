// Local SNA in dumps: the region section in a system dump; this process's area (its password shown as
// question marks) and its conversation blocks in a transaction dump.
#include "com/sn/comsn.h"
#include "com/sn/comsn_setup.h"

#include "inf/du/infdu.h"
#include "kon/co/conco.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

// Writes numbered records through InfDU_Write, with empty start and end records around the data.
// SupOS_SNADump passes walk to the guarded dump helper, and kind chooses the branch: 1 for the
// process's area and conversations, any other value for the region. The first nonzero answer stops
// the walk, so a sequence cut short has no end record.
enum : uint16_t {
    REC_SYSTEM_START = 3393,
    REC_SECTION = 3394,
    REC_TASK_START = 3395,
    REC_AREA = 3396,
    REC_CONVERSATION = 3397,
    REC_TASK_END = 3398,
    REC_SYSTEM_END = 3399,
};

uint32_t walk(int32_t kind) {
    uint32_t rc;
    if (kind == 1) {
        if ((rc = InfDU_Write(REC_TASK_START, nullptr, 0)) != 0) return rc;
        if ((rc = SupOS_SNADumpTask(SupOS_SNAProcessArea())) != 0) return rc;
        return InfDU_Write(REC_TASK_END, nullptr, 0);
    }
    if ((rc = InfDU_Write(REC_SYSTEM_START, nullptr, 0)) != 0) return rc;
    // Without a region, record 3393 is followed at once by 3399.
    if (ConCO_RCAptr != nullptr &&
        (rc = InfDU_Write(REC_SECTION, SupOS_SNARegion(), sizeof(SupOS_SNARegion_t))) != 0)
        return rc;
    return InfDU_Write(REC_SYSTEM_END, nullptr, 0);
}

} // namespace

KOVA_EXPORT uint32_t SupOS_SNADumpTask(const SupOS_SNAProcess_t *Area) {
    SupOS_SNAProcess_t copy;
    std::memcpy(static_cast<void *>(&copy), Area, sizeof copy);
    // All ten positions are overwritten in the copy, so the live area keeps its password and the
    // dump does not show its length.
    std::memset(copy.Attributes.Password, '?', 10);
    copy.Attributes.Password[10] = '\0';
    if (const uint32_t rc = InfDU_Write(REC_AREA, &copy, sizeof copy)) return rc;
    for (const SupOS_SNAConv_t *c = Area->ConvList.get(); c != nullptr; c = c->Next.get())
        if (const uint32_t rc = InfDU_Write(REC_CONVERSATION, c, sizeof *c)) return rc;
    return 0;
}

KOVA_EXPORT uint32_t SupOS_SNADump(int32_t kind) {
    return SupER_GuardedDumpAs(walk, kind, SUPER_DUMP_STOPPED);
}
