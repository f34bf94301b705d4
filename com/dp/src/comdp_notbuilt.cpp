// WAIT CONVID comes with the other conversation commands of its issue: the task abends ANBT until then.
#include "com/dp/comdp.h"

#include "sup/er/super.h"

KOVA_EXPORT uint32_t ComDP_Wait(PincaOptions *) {
    KOVA_NOT_BUILT("ComDP_Wait");
    SupER_StoreAbend(SupER_StrToAb("ANBT", 0));
    return QMV_ABEND;
}
