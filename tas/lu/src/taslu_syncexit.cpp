// The syncpoint user exit (exit 51, slot 6): its 16-byte parameter block and what its result means. The
// calling protocol itself (header, certification, exception guard, disabling) is program control's.
#include "sto/ta/stota.h"
#include "reg/tr/regtr.h"
#include "tas/lu/src/taslu_int.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/pr/kova_ue.h"
#include "tas/pr/taspr.h"

#include <cstring>

namespace {

constexpr uint32_t kSyncpointSlot = 6;
constexpr uint32_t kMsgExitNotCalled = 0x04031131;
constexpr uint32_t kMsgExitBadResult = 0x04032136;

// The block an outside exit program reads (Type: TASLU_SYNCEXIT_*): offsets are part of its interface.
using SyncpointExitBlock = KovaUE_Syncpoint;
static_assert(sizeof(SyncpointExitBlock) == 16);

} // namespace

namespace taslu {

void callSyncpointExit(uint32_t type) {
    if (!TasPR_GLUEStatus(kSyncpointSlot)) return;
    void *p = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, sizeof(SyncpointExitBlock), 1, 0, &p, 0, KOVA_COMP_LU) != QMV_OK ||
        p == nullptr) {
        SupER_Log(SUPER_CONSOLE, kMsgExitNotCalled, 0xB1);
        return;
    }
    auto *block = static_cast<SyncpointExitBlock *>(p);
    block->Version = 1;
    block->Zero = 0;
    block->Type = type;
    // The next unit of work's setting; one with nothing begun has it from the transaction's definition.
    const TasLU_Transaction *t = task().CurrentTransaction;
    const auto *def = static_cast<const RegTR_IEntry *>(tca()->Task.TranDef.get());
    const bool noPrompt =
        t != nullptr ? t->DefSyncpoint == 1 : nothingBegun(task()) && def != nullptr && def->Syncpoint == 1;
    block->NoPromptFinish = noPrompt ? 1 : 0;
    switch (TasPR_GLUECall(kSyncpointSlot, block)) {
    case 0:
    case 7: // 7 and 8: the protocol has logged and disabled the exit
    case 8:
        break;
    case 3:
        SupER_Log(SUPER_CONSOLE, kMsgExitNotCalled, 0xB2);
        break;
    default:
        SupER_Log(SUPER_CONSOLE, kMsgExitBadResult, 0xB3);
    }
    StoTA_Deallocate(block);
}

} // namespace taslu
