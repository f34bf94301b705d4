// Taking up a region in the system mutex layer: a process that moves to another region (or to one made
// again under the same name) drops every handle of the old one and its arenas, so that its names and
// system mutexes are never mixed with the new region's.
#include "sup/os/src/supos_mutexint.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <mutex>

using namespace supos;

KOVA_EXPORT void SupOS_MutexTakeUpRegion(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(void)");
    MutexStatics &s = Statics();
    {
        std::lock_guard<std::recursive_mutex> guard(s.Section);
        const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
        if (region == nullptr) region = "";
        if (std::strcmp(region, s.Region) != 0 || ArenaOutdated(ArenaOf(false), region) ||
            ArenaOutdated(ArenaOf(true), nullptr)) {
            DropAllHandles(s);
            CloseArena(ArenaOf(false));
            CloseArena(ArenaOf(true));
            TakeRegion(s);
        } else {
            s.OwnProcess = static_cast<uint32_t>(TasTA_MyTCA()->AppSrvId);
        }
    }
    INFTR_EXIT_VOID();
}
