// EXTRACT ATTRIBUTES (a conversation's state) and EXTRACT PROCESS (what a back end was attached for: the
// process name, the sync level and the PIP list of the attach).
#include "com/dp/src/comdp_int.h"

#include "com/su/comsu_bet.h"
#include "pin/ca/pinca_out.h"
#include "sup/er/super.h"

#include <cstring>

using namespace comdp;

namespace {

// Same bit positions as for CONNECT PROCESS, but here the options are places to fill, so the code
// uses their Ptr and checks it for null.
enum : uint32_t { EP_PROCNAME = 0, EP_PROCLENGTH = 1, EP_SYNCLEVEL = 3, EP_PIPLIST = 4, EP_PIPLENGTH = 5 };

} // namespace

// STATE is required here, though other commands treat it as optional. It is written before the
// return code is looked at, so the program gets 0 if ComDP_State fails without setting a state.
KOVA_EXPORT uint32_t ComDP_ExtAtt(PincaOptions *o) {
    ComDP_ConvElem_t *e = nullptr;
    if (const uint32_t rc = lookup(o, "EXTRACT ATTRIBUTES", &e)) return rc;
    if (!has(o, OPT_STATE) || o->Values.STATE.Ptr == nullptr) return condition(KOVA_RESP_INVREQ);
    uint32_t state = 0;
    const uint32_t rc = ComDP_State(e, &state);
    pinca_out::full(o->Values.STATE.Ptr, state);
    return rc;
}

// Only the task's principal conversation was started by an attach, so any other convid is refused
// with INVREQ. The options are filled one after another, so a later refusal leaves the earlier
// ones already written.
KOVA_EXPORT uint32_t ComDP_ExtProc(PincaOptions *o) {
    ComDP_ConvElem_t *e = nullptr;
    if (const uint32_t rc = lookup(o, "EXTRACT PROCESS", &e)) return rc;
    if (e->Principal == 0) return condition(KOVA_RESP_INVREQ);
    if (has(o, EP_SYNCLEVEL)) {
        if (o->Values.SYNCLEVEL.Ptr == nullptr) return condition(KOVA_RESP_INVREQ);
        const uint32_t level = syncLevel(e);
        // Turns the layer's 1 to 3 back into the program's 0 to 2. Without an attribute record the
        // level is 0, and the program's field stays as it was.
        if (level >= COMDL_SYNCLEVEL_NONE && level <= COMDL_SYNCLEVEL_SYNCPOINT)
            pinca_out::half(o->Values.SYNCLEVEL.Ptr, uint16_t(level - 1));
    }
    const ComDL_Attributes_t *a = e->Attributes.get();
    if (has(o, EP_PROCNAME)) {
        if (!has(o, EP_PROCLENGTH))
            SUPER_ABEND_TASK("(PinCA_IsOptSet(Args, EXTRACT_PROCESS_PROCLENGTH))", COMPONENT, 90,
                             "PROCNAME specified without PROCLENGTH");
        if (o->Values.PROCLENGTH.Ptr == nullptr || o->Values.PROCNAME.Ptr == nullptr)
            return condition(KOVA_RESP_INVREQ);
        // A process name of 32 characters fills its field with no terminator. The bounded copy
        // into 33 zeroed bytes supplies one, so strlen below stops at 32 at the latest. Without
        // attributes the length is 0.
        char name[33] = {};
        if (a != nullptr) std::memcpy(name, a->TransId, strnlen(a->TransId, 32));
        pinca_out::half(o->Values.PROCLENGTH.Ptr, uint16_t(std::strlen(name)));
        pinca_out::text(o, o->Values.PROCNAME.Ptr, name, 32);
    }
    if (has(o, EP_PIPLIST)) {
        if (!has(o, EP_PIPLENGTH))
            SUPER_ABEND_TASK("(PinCA_IsOptSet(Args, EXTRACT_PROCESS_PIPLENGTH))", COMPONENT, 91,
                             "PIPLIST specified without PIPLENGTH");
        if (o->Values.PIPLENGTH.Ptr == nullptr || o->Values.PIPLIST.Ptr == nullptr)
            return condition(KOVA_RESP_INVREQ);
        ComDP_TaskArea &area = ComDP_MyArea();
        // Later commands in the task get the same list and address again. An attach without items
        // leaves PipList null, so this branch runs again each time and gives length 0 and a null
        // address.
        if (area.PipList.get() == nullptr) {
            // Built once a task; task end frees it.
            const ComSU_BET &bet = task().TCA_ComSUBET;
            uint32_t length = 0;
            uint8_t *list = nullptr;
            ComDP_BuildKovaPip(bet.InitParmCount, static_cast<const ComSU_InitParm *>(bet.InitParms.get()),
                               &length, &list);
            area.PipList = list;
            area.PipListLength = length;
        }
        pinca_out::half(o->Values.PIPLENGTH.Ptr, uint16_t(area.PipListLength));
        // The program receives the address of the task's own list, not a copy, so the list has to
        // stay in place after the command.
        pinca_out::pointer(o->Values.PIPLIST.Ptr, area.PipList.get());
    }
    return QMV_OK;
}
