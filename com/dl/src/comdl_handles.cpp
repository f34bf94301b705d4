// An application server's conversation handles: its handle area in region storage named from the task
// control area, the cells it takes from the region's pool and gives back, and the provider conversations a
// handle's end ends.
#include "com/dl/comdl.h"
#include "com/dl/src/comdl_int.h"

#include "com/ip/comip_conv.h"
#include "com/rl/comrl.h"
#include "com/sn/comsn.h"
#include "com/su/comsu.h"
#include "base/procwords.h"
#include "platform/toolkit/ombrix_tran.h"
#include "platform/wexa/wexa.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"

#include <cstring>

namespace {

enum : uint32_t { COMPONENT = 43 };

ComDL_TCAPerm &words() {
    return *ComDL_Words(TasTA_MyTCA());
}

StoRE_QCPool *pool() {
    return static_cast<StoRE_QCPool *>(ComDL_Section().HandlePool.get());
}

struct Hold {
    explicit Hold(ComDL_THA *a) : area(a) { drav_MutexLock(&area->Mutex); }
    ~Hold() { drav_MutexUnlock(&area->Mutex); }
    ComDL_THA *area;
};

// The provider conversation of b ended, as its protocol ends one (results not looked at).
void endConversation(ComDL_HCB_t *b) {
    switch (b->Protocol) {
    case COMDL_PROTOCOL_TCPIP:
        ComIP_DestroyConvId(b->ConvId);
        break;
    case COMDL_PROTOCOL_WEXA:
        // a syncpoint conversation belongs to the thread's transaction: without one it is left to the
        // executive
        if (b->SyncLevel != COMDL_SYNCLEVEL_SYNCPOINT || threadTid_IsCertified() != 0)
            wexa_DestroyConvId(b->ConvId);
        break;
    case COMDL_PROTOCOL_SNA:
        SupOS_SNADestroyConvId(b->ConvId);
        break;
    case COMDL_PROTOCOL_RPC:
        ComRL_DestroyConvId(b->ConvId);
        break;
    default:
        break;
    }
    b->ConvId = 0;
}

// Gives one cell back: the principal block is zeroed, a chained cell unlinked and returned to the pool, any
// other handle ignored.
void freeCell(ComDL_THA *area, ComDL_HCB_t *b) {
    if (b == &area->BackEndPrincipal) {
        std::memset(static_cast<void *>(&area->BackEndPrincipal), 0, sizeof area->BackEndPrincipal);
        std::memset(static_cast<void *>(&area->BackEndAttributes), 0, sizeof area->BackEndAttributes);
        return;
    }
    Hold hold(area);
    for (RegionPtr<ComDL_HCB_t> *link = &area->Handles; link->get() != nullptr; link = &(*link)->Next)
        if (link->get() == b) {
            *link = b->Next.get();
            StoRE_QCFreeCell(pool(), nullptr, nullptr, b);
            return;
        }
}

void freeAllCells(ComDL_THA *area) {
    Hold hold(area);
    while (ComDL_HCB_t *b = area->Handles.get()) {
        area->Handles = b->Next.get();
        StoRE_QCFreeCell(pool(), nullptr, nullptr, b);
    }
}

} // namespace

KOVA_EXPORT ComDL_TCAPerm *ComDL_Words(TCA *tca) {
    static_assert(sizeof(ComDL_TCAPerm) == sizeof(TCAPerm::ComDL_THA),
                  "the words fill their place in the TCA");
    return reinterpret_cast<ComDL_TCAPerm *>(tca->Perm.ComDL_THA);
}

KOVA_EXPORT void ComDL_CleanUpProcess(TCA *tca) {
    ComDL_TCAPerm *w = ComDL_Words(tca);
    ComDL_THA *area = w->Area.get();
    if (area == nullptr || StoRE_InRegionStorage(area, sizeof *area) == 0 ||
        std::memcmp(area->Eyecatcher, "QMV43THA", 8) != 0)
        return;
    // The area's own mutex is the dead process's: the chain is walked without it.
    uint32_t n = 0;
    while (ComDL_HCB_t *b = area->Handles.get()) {
        area->Handles = b->Next.get();
        StoRE_QCFreeCell(pool(), nullptr, nullptr, b);
        if (++n > 1000000) break;
    }
    std::memset(area->Eyecatcher, ' ', sizeof area->Eyecatcher);
    area->Initialised = 0;
    w->Area = nullptr;
    StoRE_RegionDeallocate(area, 0);
}

KOVA_EXPORT ComDL_THA *ComDL_MyArea(void) {
    return TasTA_MyTCA() != nullptr ? words().Area.get() : nullptr;
}

KOVA_EXPORT void ComDL_TaskInit(const char *fqluName) {
    if (const uint32_t rc = ComSU_ConvertA2EInit(); rc != QMV_OK)
        SUPER_HALT_REGION_U5701("(rc == QMV_OK)", COMPONENT, 3, "ComSU_ConvertA2EInit failure rc %x",
                                unsigned(rc));
    void *block = nullptr;
    if (const uint32_t rc = StoRE_RegionAllocate(sizeof(ComDL_THA), "QMV43THA", COMPONENT, &block);
        rc != QMV_OK)
        SUPER_HALT_REGION_U5701("(rc == QMV_OK)", COMPONENT, 4, "ComDL_TaskInit out of storage rc %x",
                                unsigned(rc));
    auto *area = static_cast<ComDL_THA *>(block);
    std::memset(block, 0, sizeof *area);
    std::memcpy(area->Eyecatcher, "QMV43THA", 8);
    drav_MutexInit(&area->Mutex);
    words().Area = area;
    ComIP_Init(fqluName);
    area->Initialised = 1;
    SupOS_SNAProcessInit();
    if (const uint32_t rc = ComRL_ProcessInit(); rc != QMV_OK)
        SUPER_HALT_REGION_U5701("(rc == QMV_OK)", COMPONENT, 2, "ComDL_TaskInit rpc init failure rc %x",
                                unsigned(rc));
}

KOVA_EXPORT void ComDL_TaskCleanUp(void) {
    ComRL_ProcessCleanup(TasTA_TheTCA);
    SupOS_SNAProcessCleanup();
    ComDL_THA *area = ComDL_MyArea();
    if (area == nullptr) return;
    // the conversations the cells still name are not ended here: their providers' clean-ups end them
    freeAllCells(area);
    drav_MutexTerminate(&area->Mutex);
    area->Initialised = 0;
    words().Area = nullptr;
    StoRE_RegionDeallocate(area, 0);
}

KOVA_EXPORT uint32_t ComDL_CreateHandle(ComDL_Handle_t *Handle) {
    *Handle = 0;
    ComDL_THA *area = ComDL_MyArea();
    void *cell = nullptr;
    if (area != nullptr && pool() != nullptr) {
        Hold hold(area);
        if (StoRE_QCGetCell(pool(), nullptr, nullptr, &cell) == QMV_OK && cell != nullptr) {
            auto *b = static_cast<ComDL_HCB_t *>(cell);
            std::memset(cell, 0, sizeof *b);
            b->Next = area->Handles.get();
            area->Handles = b;
        }
    }
    if (cell == nullptr) {
        SupER_StoreAbend(SupER_StrToAb("A43A", 0x800000u));
        return QMV_ABEND;
    }
    *Handle = RegionWord(cell);
    return QMV_OK;
}

KOVA_EXPORT void ComDL_DestroyHandle(ComDL_Handle_t Handle) {
    ComDL_HCB_t *b = ComDL_HCB(Handle);
    ComDL_THA *area = ComDL_MyArea();
    if (b == nullptr || area == nullptr || b->ConvId == 0) return;
    if (ComDL_HandleWasAborted(Handle) == 0)
        endConversation(b);
    else
        b->ConvId = 0;
    freeCell(area, b);
}

KOVA_EXPORT void ComDL_DestroyAllHandles(void) {
    ComDL_THA *area = ComDL_MyArea();
    if (area == nullptr) return;
    {
        Hold hold(area);
        for (ComDL_HCB_t *b = area->Handles.get(); b != nullptr; b = b->Next.get()) {
            const ComDL_Handle_t h = RegionWord(b);
            ComSU_CloseConv(h);
            if (b->ConvId != 0 && ComDL_HandleWasAborted(h) == 0)
                endConversation(b);
            else
                b->ConvId = 0;
        }
    }
    freeAllCells(area);
    // the principal conversation of a back-end task (not the routing relay's)
    const TCA *tca = TasTA_MyTCA();
    const ComSU_BET &bet = tca->Task.TCA_ComSUBET;
    if (bet.BackEnd == 0 || (bet.Flags & COMSU_BET_PRINCIPAL_ACTIVE) == 0 || bet.Kind == 1 ||
        tca->Task.EIBPtr.get() == nullptr)
        return;
    uint32_t principal = 0;
    ComSU_EIBToAPPC(tca->Task.EIBPtr->EIBTRMID, &principal);
    if (principal == 0) return;
    ComSU_CloseConv(principal);
    ComDL_DestroyHandle(principal);
}
