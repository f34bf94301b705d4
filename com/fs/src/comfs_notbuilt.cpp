// Function shipping: bodies of the calls other modules make before this module is built.
#include "com/fs/comfs.h"

#include "base/procwords.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

// No system can be reached: the command ends SYSIDERR (53), as for a system that is not connected.
KOVA_EXPORT uint32_t ComFS_APPCReq(const char *, PincaOptions *) {
    KOVA_NOT_BUILT("ComFS_APPCReq");
    if (TasTA_TheTCA != nullptr && TasTA_TheTCA->Task.EIBPtr) TasTA_TheTCA->Task.EIBPtr->EIBRESP = 53;
    return QMV_CONDITION;
}
