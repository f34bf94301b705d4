// Debugger attach in dumps: the debug block hung on a debugged definition's run-time entry, between an open
// and a close record.
#include "pin/db/pindb.h"

#include "inf/du/infdu.h"
#include "reg/dc/regdc.h"
#include "reg/pr/regpr.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"

namespace {

enum : uint16_t { REC_BLOCK_START = 42, REC_BLOCK_END = 43, REC_BLOCK = 44 };

} // namespace

KOVA_EXPORT uint32_t PinDB_RegPrivateDump(const char *, void *IEntry, int32_t Class) {
    const PinDB_DebugBlock *block = nullptr;
    switch (Class) {
    case REGDC_CLASS_PR:
        block = static_cast<const PinDB_DebugBlock *>(static_cast<RegPR_IEntry *>(IEntry)->DebugRecord.get());
        break;
    case REGDC_CLASS_TR:
        block = static_cast<const PinDB_DebugBlock *>(static_cast<RegTR_IEntry *>(IEntry)->DebugAttach.get());
        break;
    case REGDC_CLASS_CO:
    case REGDC_CLASS_TE:
        // Connection and terminal entries carry no debug block yet.
        break;
    default:
        SUPER_ABEND_TASK("Class is PR, TR, CO or TE", KOVA_COMP_PINDB, 10401,
                         "PinDB_RegPrivateDump does not dump this Reg Class");
    }
    if (block == nullptr) return 0;
    if (uint32_t rc = InfDU_Write(REC_BLOCK_START, nullptr, 0)) return rc;
    if (uint32_t rc = InfDU_Write(REC_BLOCK, block, sizeof *block)) return rc;
    return InfDU_Write(REC_BLOCK_END, nullptr, 0);
}
