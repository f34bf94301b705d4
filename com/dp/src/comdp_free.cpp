// FREE: the conversation ended at the conversation layer as its state allows, its use of the connection
// definition ended and its element removed.
#include "com/dp/src/comdp_int.h"

#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

using namespace comdp;

// Ends the conversation at the layer first and takes the element down only if that worked or
// ComDP_ErrorHandling let the error pass. On any other return the element stays in the table and
// the convid remains usable.
KOVA_EXPORT uint32_t ComDP_Free(PincaOptions *o) {
    static const char *const name = "FREE";
    ComDP_ConvElem_t *e = nullptr;
    if (const uint32_t rc = lookup(o, name, &e)) return rc;
    // A conversation that was allocated but never connected has nothing at the layer, so only its
    // element is removed.
    if (e->Active != 0) {
        uint32_t state = COMDL_STATE_RESET, sub = 0;
        uint32_t code = extractState(e->Handle, &state, &sub);
        if (code == QMV_OK && state != COMDL_STATE_RESET) {
            uint32_t type = 0;
            if (state == COMDL_STATE_SEND && syncLevel(e) == COMDL_SYNCLEVEL_SYNCPOINT) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV029020E, 85, tranId(), name, e->ConvIdText);
                eib().EIBRCODE[3] = 0x08;
                return condition(KOVA_RESP_INVREQ);
            }
            // A type of 0 means that the state does not allow FREE. Send state with an INVITE
            // still pending falls here, as does receive state, and both are reported as a state
            // check.
            if (state == COMDL_STATE_SEND && e->PendingReceive == 0)
                type = 6;
            else if (state == COMDL_STATE_FREE)
                type = 7;
            if (type == 0) {
                code = COMDL_STATE_ERROR;
                sub = COMDL_STATE_CHECK;
            } else {
                code = ComDL_Deallocate(e->Handle, type, &sub);
                // If the conversation fails during the first attempt, type 7, the one used in free
                // state, is tried, and its result decides.
                if (code == COMDL_CONV_FAILURE) code = ComDL_Deallocate(e->Handle, 7, &sub);
            }
        }
        if (code != QMV_OK) {
            if (const uint32_t rc = ComDP_ErrorHandling(code, sub, name, e, 0)) {
                fillState(o, e);
                return rc;
            }
        }
    }
    if (has(o, OPT_STATE) && o->Values.STATE.Ptr != nullptr) {
        const uint32_t zero = 0;
        std::memcpy(o->Values.STATE.Ptr, &zero, 4);
    }
    // The use must end before the element goes, since ConnEntry is stored in it. For the principal
    // conversation the task's UsePtr is cleared too, so that it does not point to an ended use.
    if (auto *use = static_cast<RegDC_UseControl_t *>(e->ConnEntry.get())) RegCO_EndUseRun(use);
    if (e->Principal != 0) task().TCA_ComSUBET.UsePtr = nullptr;
    if (ComDP_DeleteConvid(e->Handle) == 0)
        SUPER_ABEND_TASK("(Convid != NULL)", COMPONENT, 86, "ComDP_DeleteConvid failed");
    return QMV_OK;
}
