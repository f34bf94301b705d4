// The dump-function table and its walk: every component's dump routine with the dump classes it serves, in
// the order dumps write them. A row whose owner's routine is not built yet holds none and is passed by.
#include "dam/ts/damts.h"
#include "inf/du/infdu.h"
#include "inf/ev/infev.h"
#include "inf/st/infst.h"

#include "com/cb/comcb.h"
#include "com/dl/comdl.h"
#include "com/dp/comdp.h"
#include "com/fs/comfs.h"
#include "com/ip/comip_conv.h"
#include "com/lq/comlq.h"
#include "com/lu/comlu.h"
#include "com/rl/comrl.h"
#include "com/sn/comsn_setup.h"
#include "com/su/comsu.h"
#include "dam/fi/damfi.h"
#include "dam/jo/damjo.h"
#include "inf/tr/inftr_master.h"
#include "kon/co/conco.h"
#include "kon/ti/conti.h"
#include "kon/ts/conts.h"
#include "pin/ca/pinca.h"
#include "pin/cb/pincb.h"
#include "pin/db/pindb.h"
#include "platform/dce/dce.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/fi/regfi.h"
#include "reg/ga/regga.h"
#include "reg/jo/regjo.h"
#include "reg/li/regli.h"
#include "reg/mo/regmo.h"
#include "reg/od/regod.h"
#include "reg/pr/regpr.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "reg/td/regtd.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "reg/ts/regts.h"
#include "reg/us/regus.h"
#include "reg/xa/regxa.h"
#include "com/cl/comcl.h"
#include "sto/ma/stoma.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_signal.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ed/tased.h"
#include "tas/lu/taslu.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

// A typed null for the Routine column: the row keeps its place and its classes, and the walk skips
// it.
constexpr InfDU_DumpRoutine None = nullptr;

} // namespace

// Each row holds the routine, its class mask, its flags and a pointer to its version text. Row
// order is the order of the dump's records. A routine may stand twice with different classes: with
// MASK_SECOND (0x2D00) row 28 of RegCO_Dump does not match (0x1020 & 0x2D00 is 0), but row 54 does
// (0x07C0 & 0x2D00 is 0x0500); with MASK_SYSTEM (0x143F) both match. InfDU_WriteHeader also goes
// through this table for version lines and does not look at Routine, so a row without a routine
// can still matter there.
const InfDU_DumpFunc InfDU_DumpFuncTable[INFDU_DUMP_FUNCS] = {
    {SupER_Dump, 0x07C0, 0, nullptr},       // 0
    {ConCO_Dump, 0x17C0, 0, nullptr},       // 1
    {ConTI_Dump, 0x1600, 0, nullptr},       // 2
    {ComRL_Dump, 0x17C0, 0, nullptr},       // 3
    {ConTS_Dump, 0x17C0, 0, nullptr},       // 4
    {InfST_Dump, 0x1600, 0, nullptr},       // 5
    {InfEV_Dump, 0x1600, 0, nullptr},       // 6
    {InfTR_Dump, 0x17C0, 0, nullptr},       // 7
    {None, 0x1600, 0, nullptr},             // 8 transient data
    {TasTA_Dump, 0x17C0, 0, nullptr},       // 9
    {ComCL_Dump, 0x1000, 0, nullptr},       // 10
    {None, 0x1600, 0, nullptr},             // 11 transaction routing
    {ComDL_Dump, 0x1600, 0, nullptr},       // 12
    {SupOS_SNADump, 0x1600, 0, nullptr},    // 13
    {ComDP_Dump, 0x1600, 0, nullptr},       // 14
    {ComFS_Dump, 0x1600, 0, nullptr},       // 15
    {ComIP_Dump, 0x1600, 0, nullptr},       // 16
    {ComCB_Dump, 0x1600, 0, nullptr},       // 17
    {ComSU_Dump, 0x1600, 0, nullptr},       // 18
    {ComLQ_Dump, 0x1000, 0, nullptr},       // 19
    {DamTS_Dump, 0x1600, 0, nullptr},       // 20
    {DamJO_Dump, 0x1600, 0, nullptr},       // 21
    {DamFI_Dump, 0x1600, 0, nullptr},       // 22
    {DamFS_DummyDump, 0x1600, 0, nullptr},  // 23
    {PinCA_Dump, 0x17C0, 0, nullptr},       // 24
    {PinCB_Dump, 0x1600, 0, nullptr},       // 25
    {PinDB_Dump, 0x1600, 0, nullptr},       // 26
    {RegDC_DCDump, 0x1000, 0, nullptr},     // 27
    {RegCO_Dump, 0x1020, 3, nullptr},       // 28
    {RegFI_Dump, 0x1002, 3, nullptr},       // 29
    {RegOD_Dump, 0x1008, 3, nullptr},       // 30
    {RegPR_Dump, 0x1008, 3, nullptr},       // 31
    {RegRE_Dump, 0x1010, 3, nullptr},       // 32
    {RegTD_Dump, 0x1001, 3, nullptr},       // 33
    {RegTE_Dump, 0x1020, 3, nullptr},       // 34
    {RegTR_Dump, 0x1004, 3, nullptr},       // 35
    {RegSE_Dump, 0x1400, 0, nullptr},       // 36
    {RegJO_Dump, 0x1000, 0, nullptr},       // 37
    {RegTS_Dump, 0x1000, 0, nullptr},       // 38
    {RegUS_Dump, 0x1000, 0, nullptr},       // 39
    {RegMO_Dump, 0x1000, 0, nullptr},       // 40
    {RegXA_Dump, 0x1000, 0, nullptr},       // 41
    {RegLI_Dump, 0x1020, 3, nullptr},       // 42
    {RegGA_Dump, 0x1020, 3, nullptr},       // 43
    {StoMA_Dump, 0x1800, 0, nullptr},       // 44
    {SupPR_Dump, 0x1400, 0, nullptr},       // 45
    {StoRE_Dump, 0x1600, 0, nullptr},       // 46
    {StoTA_Dump, 0x1600, 0, nullptr},       // 47
    {TasLU_Dump, 0x1600, 0, nullptr},       // 48
    {TasPR_Dump, 0x1500, 0, nullptr},       // 49
    {None, 0x17C0, 0, nullptr},             // 50 condition handling
    {TasED_Dump, 0x1600, 0, nullptr},       // 51
    {TerBM_Dump, 0x3000, 0, nullptr},       // 52
    {RegTE_Dump, 0x07C0, 0, nullptr},       // 53
    {RegCO_Dump, 0x07C0, 0, nullptr},       // 54
    {RegTD_Dump, 0x07C0, 0, nullptr},       // 55
    {InfDU_OmbrixDump, 0x5000, 0, nullptr}, // 56
    {ComLU_Dump, 0x1200, 0, nullptr},       // 57 LU0
    // Rows for their modules' version lines only.
    {None, 0, 0, nullptr},
    {None, 0, 0, nullptr},
    {None, 0, 0, nullptr},
    {None, 0, 0, nullptr},
    {None, 0, 0, nullptr},
    {None, 0, 0, nullptr},
    {None, 0, 0, nullptr},
    {None, 0, 0, nullptr},
};

namespace {

// One routine under exception protection: a fault or exception is logged and counts as done, so the walk
// goes on; a cancellation of the thread goes on ending it.
uint32_t guarded(const InfDU_DumpFunc &row, int32_t part) {
    // Volatile keeps the value definite when control comes back through a handler; a longjmp would
    // leave a changed ordinary local indeterminate.
    volatile uint32_t rc = 0;
    // clang-format off
    TRY
        rc = row.Routine(part);
    // This must stand before CATCH_ALL, which would otherwise take the cancellation as a failed
    // routine and let the thread run on.
    CATCH(pthread_cancel_e)
        RERAISE;
    // Version is a pointer to a pointer, so both levels are tested before the text goes to the
    // log; a row without one is logged as "NULL".
    CATCH_ALL
        const char *version = row.Version != nullptr && *row.Version != nullptr ? *row.Version : "NULL";
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV052024E, 5201, version, SupPR_ExceptionToString(THIS_CATCH));
        // Zero cannot be taken for INFDU_EWRITE, the one result that ends the walk. Records the
        // routine wrote before the exception stay in the dump.
        rc = 0;
    ENDTRY
    // clang-format on
    return rc;
}

} // namespace

// Returns 0 after the whole walk, or INFDU_EWRITE as soon as a head record or a routine reports
// it; other results are ignored. The descriptor and the last argument are unused here, as
// InfDU_Write is given no descriptor.
KOVA_EXPORT uint32_t InfDU_DumpTaskFuncs(InfDU_DumpD *, int32_t classMask, uint32_t) {
    const uint32_t mask = uint32_t(classMask);
    // The system class bit alone decides the part: with it the routines get 0 and no head record
    // is written, without it the value is 1 and a head comes first.
    const int32_t taskPart = (mask & INFDU_CLASS_SYSTEM) == 0 ? 1 : 0;
    if (taskPart == 1) {
        // The head of a task's part: who wrote it.
        const TCA *tca = TasTA_MyTCA();
        if (tca->ProcessType == SUPPR_PROCESSTYPE_APPSERV) {
            // Fixed layout: server number in bytes 0 to 3 in native byte order, TranId in 4 to 8,
            // UserId in 9 to 17. That is 18 bytes, so the last two stay zero from the initialiser.
            // A reader of the record depends on these offsets.
            uint8_t head[20] = {};
            const uint32_t server = uint32_t(tca->AppSrvId);
            std::memcpy(head, &server, 4);
            std::memcpy(head + 4, tca->Task.TranId, 5);
            std::memcpy(head + 9, tca->Task.UserId, 9);
            if (InfDU_Write(INFDU_REC_TASK_START, head, sizeof head) == INFDU_EWRITE) return INFDU_EWRITE;
        } else {
            // Copied to a 32-bit local so that the record has four bytes whatever the field's own
            // type.
            const uint32_t type = uint32_t(tca->ProcessType);
            if (InfDU_Write(INFDU_REC_PROCESS_START, &type, sizeof type) == INFDU_EWRITE) return INFDU_EWRITE;
        }
    }
    for (const InfDU_DumpFunc &row : InfDU_DumpFuncTable) {
        // One common bit is enough. For MASK_ABEND (0x6400), SupPR_Dump with 0x1400 runs because
        // 0x0400 is shared, while StoMA_Dump with 0x1800 shares nothing and is skipped. A row with
        // mask 0 can never match.
        if (row.Routine == nullptr || (row.ClassMask & mask) == 0) continue;
        // A row flagged INFDU_FLAG_WHOLE gets part 0 even in a task's dump; the others get 1
        // there. In a system dump both branches give 0.
        const int32_t part = taskPart == 1 && (row.Flags & INFDU_FLAG_WHOLE) != 0 ? 0 : taskPart;
        // A write failure ends the walk, so later rows are not called. A routine that raised an
        // exception comes back as 0 and the next row follows.
        if (guarded(row, part) == INFDU_EWRITE) return INFDU_EWRITE;
    }
    return 0;
}
