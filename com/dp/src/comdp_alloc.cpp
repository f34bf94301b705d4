// ALLOCATE and CONNECT PROCESS: a conversation handle and its table element for a connection, then the
// partner process attached with its sync level and PIP list; the PIP lists between the program's form and
// the conversation layer's.
#include "com/dp/src/comdp_int.h"

#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
#include "pin/ca/kova_api.h"
#include "kon/co/conco.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/co/tasco.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstring>

using namespace comdp;

namespace {

// These are bit positions in the command's OpMask, tested through has(). They belong to one
// command each, so 0 is PROFILE for ALLOCATE and PROCNAME for CONNECT PROCESS.
enum : uint32_t {
    ALLOC_PROFILE = 0,
    ALLOC_NOQUEUE = 1,
    ALLOC_SYSID = 27,
    CP_PROCNAME = 0,
    CP_PROCLENGTH = 1,
    CP_SYNCLEVEL = 3,
    CP_PIPLIST = 4,
    CP_PIPLENGTH = 5,
};

// ALLOCATE needs its own STATE writer because fillState works from a table element, and no element
// exists when the command starts or fails.
void setState(const PincaOptions *o, uint32_t state) {
    if (has(o, OPT_STATE) && o->Values.STATE.Ptr != nullptr) std::memcpy(o->Values.STATE.Ptr, &state, 4);
}

// Takes the layer's level, which is one above the program's: 1 gives "0 (NONE)", so the message
// shows the number the program coded.
const char *syncText(uint32_t level) {
    switch (level) {
    case COMDL_SYNCLEVEL_NONE:
        return "0 (NONE)";
    case COMDL_SYNCLEVEL_CONFIRM:
        return "1 (CONFIRM)";
    default:
        return "2 (SYNCPOINT)";
    }
}

// A task with a non-zero state for SYSBUSY is treated as if it had asked not to wait for a
// session. Both ALLOCATE and CONNECT PROCESS apply this.
bool sysBusyHandled() {
    return TasCO_ConditionState(KOVA_RESP_SYSBUSY) != 0;
}

uint32_t detailsFailed(uint32_t rc) {
    return condition(rc == COMDP_INVALID_REQUEST ? KOVA_RESP_INVREQ : KOVA_RESP_NOTALLOC);
}

} // namespace

// STATE is set to 0 first, so a failing command leaves 0 there, and to ALLOCATED only on success.
// The convid goes straight into EIBRSRCE, where the program picks it up for its later commands.
KOVA_EXPORT uint32_t ComDP_ECAllocate(PincaOptions *Options) {
    setState(Options, 0);
    // The conditional operator binds last: either NOQUEUE or a handled SYSBUSY gives 1.
    const uint32_t noWait = has(Options, ALLOC_NOQUEUE) || sysBusyHandled() ? 1 : 0;
    const char *mode = has(Options, ALLOC_PROFILE) ? Options->Values.PROFILE.Str : nullptr;
    const uint32_t rc = ComDP_Allocate(Options->Values.SYSID.Str, noWait, mode, eib().EIBRSRCE);
    switch (rc) {
    case 0:
        setState(Options, COMDP_STATE_ALLOCATED);
        return QMV_OK;
    case COMDP_SYSID_REFUSED:
        eib().EIBRCODE[1] = 0x0C;
        return condition(KOVA_RESP_SYSIDERR);
    case COMDP_INVALID_REQUEST:
        return condition(KOVA_RESP_INVREQ);
    case COMDP_NO_HANDLE:
        return abend("A29B");
    default:
        SUPER_ABEND_TASK("rc is a code of ComDP_Allocate", COMPONENT, 30,
                         "Unexpected return code from ComDP_Allocate");
    }
    return QMV_ABEND;
}

// Makes only the handle and the table element; the partner is not contacted until CONNECT PROCESS
// calls ComDL_Allocate. The connection's use is taken first, and each later refusal must end it
// before returning, or the use would stay counted with no element to own it.
KOVA_EXPORT uint32_t ComDP_Allocate(const char *SysId, uint32_t NoWait, const char *ModeName,
                                    char *ConvIdOut) {
    TCA *tca = TasTA_MyTCA();
    if (tca->SizeOfTCA != sizeof(TCA))
        SUPER_ABEND_TASK("(tca->SizeOfTCA == sizeof(TCA))", COMPONENT, 31, "Mismatched TCA sizes");
    if (ConCO_RCAptr->Perm.SizeofRCA != sizeof(RCA))
        SUPER_HALT_REGION_U5701("(ConCO_RCAptr->Perm.SizeofRCA == sizeof(RCA))", COMPONENT, 32,
                                "Mismatched RCA sizes");
    TCA_Task &t = tca->Task;
    RegDC_UseControl_t *use = nullptr;
    if (RegCO_UseRun(SysId, &use) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV029004E, 33, t.TranId, SysId);
        return COMDP_SYSID_REFUSED;
    }
    const auto *cd = reinterpret_cast<const RegCO_IEntry *>(use->IEntry.get());
    // The two checks end in different conditions: a refusal here becomes SYSIDERR in
    // ComDP_ECAllocate, while the DTP check below becomes INVREQ.
    if (ComSU_CheckISCRequest(cd, t.TranId) == 0) {
        RegCO_EndUseRun(use);
        return COMDP_SYSID_REFUSED;
    }
    if (ComSU_DTPAllowedForSysId(cd, t.TranId) == 0) {
        RegCO_EndUseRun(use);
        return COMDP_INVALID_REQUEST;
    }
    ComDL_Handle_t handle = 0;
    if (ComDL_CreateHandle(&handle) != QMV_OK) {
        RegCO_EndUseRun(use);
        return COMDP_NO_HANDLE;
    }
    // The result needs no null check, because ComDP_AddConvid ends the task with A29B when it gets
    // no storage.
    ComDP_ConvElem_t *e = ComDP_AddConvid(handle, SysId, NoWait);
    ComSU_SetSecurity(&e->LocalAttributes, cd);
    // From here the element owns the use. ComDP_Free ends it, and CONNECT PROCESS reads the
    // connection definition through it.
    e->ConnEntry = use;
    // The field is cleared and at most its size less one is copied, so the mode name is always
    // terminated and a longer one is cut. An empty name stands for no PROFILE, and CONNECT PROCESS
    // tests for that before it logs the name.
    std::memset(e->LocalAttributes.ModeName, 0, sizeof e->LocalAttributes.ModeName);
    if (ModeName != nullptr)
        std::memcpy(e->LocalAttributes.ModeName, ModeName,
                    strnlen(ModeName, sizeof e->LocalAttributes.ModeName - 1));
    ComSU_APPCToEIB(handle, ConvIdOut);
    return 0;
}

// Checks the options, stores name and sync level in the element's attributes, converts the PIP
// list and then starts the conversation. The early returns leave STATE unwritten; once the layer's
// result has been mapped, fillState runs for success and failure alike. Started is set only on
// success, so a failed command can be issued again on the same convid.
KOVA_EXPORT uint32_t ComDP_ECConProc(PincaOptions *Options) {
    static const char *const name = "CONNECT PROCESS";
    ComDP_ConvElem_t *e = nullptr;
    TCA_Task &t = task();
    if (const uint32_t rc =
            ComDP_GetDetails(&t, name, has(Options, OPT_CONVID), 0, Options->Values.CONVID.Raw, &e))
        return detailsFailed(rc);
    ComSU_APPCToEIB(e->Handle, eib().EIBRSRCE);
    // A missing PROCLENGTH counts as 0 and so ends in LENGERR, like a length above 32.
    const int32_t procLength = has(Options, CP_PROCLENGTH) ? Options->Values.PROCLENGTH.Half : 0;
    if (procLength < 1 || procLength > 32) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV029019E, 34, t.TranId, int(procLength), e->ConvIdText);
        return condition(KOVA_RESP_LENGERR);
    }
    const auto *procName =
        has(Options, CP_PROCNAME) ? static_cast<const char *>(Options->Values.PROCNAME.Ptr) : nullptr;
    if (procName == nullptr) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV029015E, 35, t.TranId, e->ConvIdText);
        return condition(KOVA_RESP_INVREQ);
    }
    ComDL_Attributes_t *a = e->Attributes.get();
    // A second CONNECT PROCESS, or one on a back end's principal conversation, is a state error
    // and abends the task instead of raising a condition.
    if (e->Started != 0 || a == nullptr) {
        ComDP_LogStateError(e, name);
        return abend("ATCV");
    }
    // Clearing first keeps the tail of a longer name from an earlier failed attempt out of a
    // shorter one.
    std::memset(a->TransId, 0, sizeof a->TransId);
    std::memcpy(a->TransId, procName, size_t(procLength));
    const int32_t level = has(Options, CP_SYNCLEVEL) ? Options->Values.SYNCLEVEL.Half : 0;
    if (level < 0 || level > 2) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV029013E, 36, t.TranId, int(level), e->ConvIdText);
        return condition(KOVA_RESP_INVREQ);
    }
    // The layer counts from 1: the program's 0, 1 and 2 become 1, 2 and 3. EXTRACT PROCESS
    // subtracts the 1 again.
    a->SyncLevel = uint32_t(level) + 1;
    ComDL_PipItem_t *pips = nullptr;
    uint32_t pipCount = 0;
    const bool pipList = has(Options, CP_PIPLIST);
    if (pipList) {
        if (!has(Options, CP_PIPLENGTH))
            SUPER_ABEND_TASK("PIPLENGTH is given with PIPLIST", COMPONENT, 37,
                             "PIPLIST specified without PIPLENGTH");
        int32_t length = Options->Values.PIPLENGTH.Half;
        // A negative length becomes 0, which ComDP_BuildAppcPip reports as too short, so the
        // program gets LENGERR.
        if (length < 0) length = 0;
        const uint32_t rc = ComDP_BuildAppcPip(static_cast<const uint8_t *>(Options->Values.PIPLIST.Ptr),
                                               length, &pips, &pipCount);
        // Each code has its own message, but all of them end in LENGERR. Nothing has to be
        // released here, since a failing build allocates nothing.
        if (rc != 0) {
            if (rc == COMDP_PIP_NULL)
                SupER_Log(SUPER_CSMT, kova::msg::QMV029014E, 38, t.TranId, e->ConvIdText);
            if (rc == COMDP_PIP_TOO_SHORT)
                SupER_Log(SUPER_CSMT, kova::msg::QMV029024E, 39, t.TranId, int(length), e->ConvIdText);
            if (rc == COMDP_PIP_LENGTH_MISMATCH)
                SupER_Log(SUPER_CSMT, kova::msg::QMV029025E, 40, t.TranId, int(length), e->ConvIdText);
            if (rc == COMDP_PIP_BAD_ITEM)
                SupER_Log(SUPER_CSMT, kova::msg::QMV029026E, 41, t.TranId, e->ConvIdText);
            return condition(KOVA_RESP_LENGERR);
        }
    }
    // The program may have changed its SYSBUSY handling since ALLOCATE, so it is asked again. This
    // can only turn waiting off; a NoWait set by ALLOCATE stays.
    if (e->NoWait == 0 && sysBusyHandled()) e->NoWait = 1;
    auto *use = static_cast<RegDC_UseControl_t *>(e->ConnEntry.get());
    auto *cd = use != nullptr ? reinterpret_cast<RegCO_IEntry *>(use->IEntry.get()) : nullptr;
    // Starting from a failure code makes an element without a connection definition take the
    // allocate-failure path without calling the layer.
    uint32_t sub = 0, code = COMDL_ALLOCATE_FAILURE;
    if (cd != nullptr) code = ComDL_Allocate(cd, e->Handle, a, e->NoWait, pipCount, pips, &sub);
    // The items are released whatever the outcome. pipCount keeps its value, because the
    // parameter-error branch below still needs it to tell whether a list was sent.
    if (pipList) ComDP_DestroyAppcPip(pipCount, pips);
    uint32_t result = QMV_OK;
    if (code == COMDL_ALLOCATE_FAILURE && sub == COMDL_NO_SESSION) {
        result = condition(KOVA_RESP_SYSBUSY);
    } else if (code == COMDL_ALLOCATE_FAILURE) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV029028E, 42, t.TranId, sysIdOf(e));
        eib().EIBRCODE[1] = 0x08;
        result = condition(KOVA_RESP_SYSIDERR);
    } else if (code == COMDL_PARAMETER_ERROR && sub == COMDL_INVALID_MODE) {
        if (a->ModeName[0] != '\0')
            SupER_Log(SUPER_CSMT, kova::msg::QMV029027E, 43, a->ModeName, t.TranId, sysIdOf(e));
        eib().EIBRCODE[1] = 0x04;
        eib().EIBRCODE[2] = 0x08;
        result = condition(KOVA_RESP_SYSIDERR);
    } else if (code == COMDL_PARAMETER_ERROR &&
               (sub == COMDL_SYNCLEVEL_NOT_SUPPORTED || sub == COMDL_SYNCLEVEL_REJECTED)) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV029029E, 44, t.TranId, syncText(a->SyncLevel), sysIdOf(e));
        eib().EIBRCODE[3] = 0x0C;
        result = condition(KOVA_RESP_INVREQ);
    } else if (code == COMDL_PARAMETER_ERROR && sub == COMDL_INVALID_PARAMETER && pipCount != 0) {
        result = condition(KOVA_RESP_LENGERR); // the layer named the list it cannot send
    } else if (code != QMV_OK) {
        // ComDP_ErrorHandling may answer QMV_OK and leave the failure as PendingError for a later
        // command. The conversation then counts as started, and SavedState makes it appear in send
        // state in place of the provider's own state.
        result = ComDP_ErrorHandling(code, sub, name, e, 0);
        if (code != COMDL_PARAMETER_ERROR && e->PendingError != 0) e->SavedState = COMDL_STATE_SEND;
    }
    if (result == QMV_OK) {
        e->Active = 1;
        e->Started = 1;
    }
    fillState(Options, e);
    return result;
}

// Works in two passes: the first checks and counts the whole list, the second allocates and
// copies. A malformed list is therefore refused before any storage is taken. The caller releases
// the result with ComDP_DestroyAppcPip.
KOVA_EXPORT uint32_t ComDP_BuildAppcPip(const uint8_t *List, int32_t Length, ComDL_PipItem_t **Array,
                                        uint32_t *Count) {
    *Array = nullptr;
    *Count = 0;
    // Length is tested before the pointer, so a null list of length 0 is reported as too short,
    // not as null.
    if (Length < 4) return COMDP_PIP_TOO_SHORT;
    if (List == nullptr) return COMDP_PIP_NULL;
    // The first item's length is in the machine's order, the others big-endian; the program's list is only
    // read (the same lengths as turning the first in place, without writing into the program's storage).
    auto ll = [&](int32_t at) -> uint32_t {
        if (at == 0) {
            uint16_t v;
            std::memcpy(&v, List, 2);
            return v;
        }
        return uint32_t(List[at]) << 8 | List[at + 1];
    };
    uint32_t count = 0;
    int32_t at = 0;
    while (at < Length) {
        // One byte left over cannot hold a length field, and reading it would run past the list.
        if (Length - at < 2) return COMDP_PIP_LENGTH_MISMATCH;
        const uint32_t n = ll(at);
        // The length includes its own 4-byte header, so 4 is an empty item. The lower bound also
        // guarantees that the loop moves forward.
        if (n < 4 || n > 32767) return COMDP_PIP_BAD_ITEM;
        ++count;
        at += int32_t(n);
    }
    // An item may claim more than the list holds: with Length 10 and items of 6 and 8, at ends at
    // 14 and the list is refused before anything is copied.
    if (at != Length) return COMDP_PIP_LENGTH_MISMATCH;
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, count * sizeof(ComDL_PipItem_t), 1, 0, &block, 0, COMPONENT) !=
            QMV_OK ||
        block == nullptr)
        noStorage("Memory allocate failure of pip Structures");
    auto *items = static_cast<ComDL_PipItem_t *>(block);
    at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = ll(at);
        void *data = nullptr;
        // An empty item still gets one byte, so its Data is never null.
        if (StoTA_TaskPrivateAllocate(nullptr, n - 4 > 0 ? n - 4 : 1, 0, 0, &data, 0, COMPONENT) != QMV_OK ||
            data == nullptr)
            noStorage("Memory allocation failure for pip data item");
        // Only the data after the header is copied; the header's third and fourth bytes are
        // neither checked nor passed on. An item of length 7 yields 3 bytes of data.
        std::memcpy(data, List + at + 4, n - 4);
        items[i].Length = uint16_t(n - 4);
        items[i].Data = static_cast<const uint8_t *>(data);
        at += int32_t(n);
    }
    *Array = items;
    *Count = count;
    return 0;
}

// Expects an array from ComDP_BuildAppcPip, where each item's data is an allocation of its own.
// The array goes last because it holds the pointers to the others. A zero count or null array is
// accepted, so a caller need not test for an empty result.
KOVA_EXPORT void ComDP_DestroyAppcPip(uint32_t Count, ComDL_PipItem_t *Array) {
    if (Count == 0 || Array == nullptr) return;
    for (uint32_t i = 0; i < Count; ++i)
        if (const uint32_t rc = StoTA_Deallocate(const_cast<uint8_t *>(Array[i].Data)))
            SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, 45, "Unexpected return from StoTA_Deallocate %#x",
                             unsigned(rc));
    if (const uint32_t rc = StoTA_Deallocate(Array))
        SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, 46, "Unexpected return from StoTA_Deallocate %#x",
                         unsigned(rc));
}

// Packs all items into one block: a first pass adds up the sizes, a second writes. No items give
// length 0 and a null list.
KOVA_EXPORT void ComDP_BuildKovaPip(uint32_t Count, const ComSU_InitParm *Array, uint32_t *Length,
                                    uint8_t **List) {
    *Length = 0;
    *List = nullptr;
    if (Count == 0 || Array == nullptr) return;
    uint32_t total = 0;
    for (uint32_t i = 0; i < Count; ++i) {
        // Even an item of length 0 must have a data address; without one the task is abended.
        if (Array[i].Data.get() == nullptr)
            SUPER_ABEND_TASK("PipData is set", COMPONENT, 47, "PIP not set up");
        total += 4 + Array[i].Length;
    }
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, total, 0, 0, &block, 0, COMPONENT) != QMV_OK || block == nullptr)
        noStorage("Memory allocate failure");
    auto *out = static_cast<uint8_t *>(block);
    for (uint32_t i = 0; i < Count; ++i) {
        // The length covers the header and is written high byte first: 3 bytes of data give 7, so
        // the item starts 00 07 12 E2.
        const uint32_t ll = Array[i].Length + 4u;
        *out++ = uint8_t(ll >> 8);
        *out++ = uint8_t(ll);
        *out++ = 0x12;
        *out++ = 0xE2;
        std::memcpy(out, Array[i].Data.get(), Array[i].Length);
        out += Array[i].Length;
    }
    *Length = total;
    *List = static_cast<uint8_t *>(block);
}
