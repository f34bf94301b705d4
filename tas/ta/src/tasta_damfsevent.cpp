// Event 7 in a region process: the file backend of the region's switch closes what another process handed
// over (a descriptor of this server, in a region block the handler frees).
#include "tas/ta/tasta_event.h"

#include "base/regionptr.h"
#include "inf/tr/inftr.h"
#include "tas/lu/taslu_switch.h"

#include <cinttypes>

void TasTA_DamFSEventHandler(uint32_t pointerArgument, uint32_t integerArgument) {
    INFTR_ENTRY(KOVA_COMP_TA, "(0x%08" PRIX32 ", %" PRIu32 ")", pointerArgument, integerArgument);
    if (FSSwitchTable == nullptr) TasLU_LoadFSSwitch();
    void *block = reinterpret_cast<void *>(static_cast<uintptr_t>(pointerArgument));
    FSSwitchTable->EventHandler(block, int32_t(integerArgument));
    INFTR_EXIT_VOID();
}
