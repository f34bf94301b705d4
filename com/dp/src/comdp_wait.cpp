// WAIT CONVID: what SEND left to go later (a deallocation, a change of direction, buffered data) sent now.
#include "com/dp/src/comdp_int.h"

#include "sup/er/super.h"

using namespace comdp;

KOVA_EXPORT uint32_t ComDP_Wait(PincaOptions *o) {
    static const char *const name = "WAIT CONVID";
    ComDP_ConvElem_t *e = nullptr;
    if (const uint32_t rc = lookup(o, name, &e)) return rc;
    uint32_t code = QMV_OK, sub = 0;
    if (e->PendingFree != 0) {
        // At sync level 2 the deallocation belongs to the syncpoint.
        if (syncLevel(e) == COMDL_SYNCLEVEL_SYNCPOINT) return condition(KOVA_RESP_INVREQ);
        code = ComDL_Deallocate(e->Handle, 6, &sub);
        e->PendingFree = 0;
        if (code == QMV_OK) e->Freed = 1; // as after SEND LAST WAIT: only FREE is left
    } else if (e->PendingReceive != 0) {
        code = prepareToReceive(e->Handle, 2, &sub);
        e->PendingReceive = 0;
    } else if (e->Started == 0) {
        ComDP_LogStateError(e, name);
        return abend("ATCV");
    } else if (e->Active != 0) {
        code = flush(e->Handle, &sub);
    }
    uint32_t result = QMV_OK;
    if (code != QMV_OK) result = ComDP_ErrorHandling(code, sub, name, e, 1);
    fillState(o, e);
    return result;
}
