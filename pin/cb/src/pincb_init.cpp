// The object broker in one process: the environment the ORB support reads (its message catalogues and the
// name of its object model's support library), and the clean-up of the task-shared block the ORB support
// kept for a server that died.
#include "pin/cb/pincb.h"

#include "pin/cb/src/pincb_int.h"
#include "sto/re/store.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

KOVA_EXPORT void PinCB_Init(void) {
    pincb::checkSizes(20);
    const char *dir = SupPR_GetNames(SUPPR_NAME_INSTALL_MSG);
    if (dir == nullptr) dir = "";
    const char *old = std::getenv("NLSPATH");
    std::string path = std::string(dir) + "/%L/%N";
    if (old != nullptr) path += std::string(":") + old;
    // setenv copies: a second start leaves nothing behind.
    setenv("NLSPATH", path.c_str(), 1);
    setenv("VUSK_CSDLLNAME", "libkovashpt.so", 1);
}

KOVA_EXPORT void PinCB_ProcessCleanUp(TCA *tca) {
    if (tca == nullptr || !tca->Perm.OrbSharedBlock) return;
    StoRE_TaskSHFree(tca->Perm.OrbSharedBlock.get()); // the word is cleared whatever the free says
    tca->Perm.OrbSharedBlock = nullptr;
}
