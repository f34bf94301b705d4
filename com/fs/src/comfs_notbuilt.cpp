// Function shipping: bodies of the calls other modules make before this module is built.
#include "com/fs/comfs.h"

#include "sup/er/super.h"

// No LINK can be shipped: the task abends ANBT, as a command whose subsystem is not built.
KOVA_EXPORT uint32_t ComFS_APPCDPLReq(const char *, PincaOptions *, const char *) {
    KOVA_NOT_BUILT("ComFS_APPCDPLReq");
    SupER_StoreAbend(SupER_StrToAb("ANBT", 0));
    return QMV_ABEND;
}
