// Local SNA set up: the region section with its pool of conversation blocks and the region's LU alias, a
// process's area with its converters and the APPC library, and the conversation blocks made and ended.
#include "com/sn/comsn.h"
#include "com/sn/comsn_appc.h"
#include "com/sn/comsn_setup.h"
#include "com/sn/src/comsn_int.h"

#include "base/procwords.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Conversation blocks come from a pool in region storage, while each process lists the ones it
// made in its own area. Region set-up comes first: until Initialised is 1, the process routines do
// nothing and the making or ending of a block is refused. A conversation id is the block's address
// as a 32-bit word, which SupOS_SNAConv turns back into a pointer. Area.Mutex guards the list and
// is released before a conversation is deallocated or its TP ended. Process clean-up ends the
// listed blocks first and unloads the library last.
constexpr const char *ASCII = "Xelm-850", *EBCDIC = "Xelm-037";

SupOS_SNAProcess_t Area;

bool initialised() {
    // The RCA pointer is tested first because SupOS_SNARegion reads through it.
    return ConCO_RCAptr != nullptr && SupOS_SNARegion()->Initialised == 1;
}

bool listener() {
    const TCA *tca = TasTA_MyTCA();
    return tca != nullptr && tca->ProcessType == SUPPR_PROCESSTYPE_SNALISTN;
}

struct Hold {
    Hold() { drav_MutexLock(&Area.Mutex); }
    ~Hold() { drav_MutexUnlock(&Area.Mutex); }
};

StoRE_QCPool *pool() {
    return SupOS_SNARegion()->ConvPool.get();
}

} // namespace

// Gives a view onto bytes inside the RCA, not a copy; ConCO_RCAptr must be set before the call.
KOVA_EXPORT SupOS_SNARegion_t *SupOS_SNARegion(void) {
    static_assert(sizeof(SupOS_SNARegion_t) <= sizeof(RCA::ComSN_RCA),
                  "the section fits its place in the RCA");
    return reinterpret_cast<SupOS_SNARegion_t *>(ConCO_RCAptr->ComSN_RCA);
}

KOVA_EXPORT SupOS_SNAProcess_t *SupOS_SNAProcessArea(void) {
    return &Area;
}

KOVA_EXPORT int32_t SupOS_SNARegionInitialised(void) {
    return initialised() ? 1 : 0;
}

KOVA_EXPORT const char *SupOS_SNALocalLUAlias(void) {
    return initialised() ? SupOS_SNARegion()->LocalLUAlias : "";
}

KOVA_EXPORT uint32_t SupOS_SNARegionInit(void) {
    SupOS_SNARegion_t *s = SupOS_SNARegion();
    std::memcpy(s->Tag, "QMV58RCA", 8);
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    const uint32_t maxServer = def != nullptr && def->MaxServer != 0 ? def->MaxServer : 1;
    StoRE_QCPool *cells = nullptr;
    // A MaxServer of 5 asks for the pool with 50 and 5; a missing region record or a MaxServer of
    // 0 counts as 1 and gives 10 and 1.
    if (const uint32_t rc =
            StoRE_QCInit(10 * maxServer, sizeof(SupOS_SNAConv_t), maxServer, "QMV58CNV", &cells);
        rc != QMV_OK) {
        s->Initialised = 0;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058459E, 1, unsigned(rc));
        return rc;
    }
    s->ConvPool = cells;
    s->TPNQueue.State = SUPOS_TPNQ_UNINITIALISED; // until a listener receives allocations
    s->TPNQueue.Head = nullptr;
    s->TPNQueue.Tail = nullptr;
    s->Initialised = 1;
    const char *lu = def != nullptr ? def->LocalLUName : "";
    char variable[40];
    // For the LU name LUA1 the variable is KOVA_SNA_LUALIAS_LUA1; when it is set, its value wins
    // over the name, and either one is cut to 8 characters.
    std::snprintf(variable, sizeof variable, "KOVA_SNA_LUALIAS_%s", lu);
    const char *alias = std::getenv(variable);
    std::snprintf(s->LocalLUAlias, sizeof s->LocalLUAlias, "%.8s", alias != nullptr ? alias : lu);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV058457I, 2, s->LocalLUAlias);
    return 0;
}

KOVA_EXPORT uint32_t SupOS_SNARegionCleanup(void) {
    if (!initialised()) return 0;
    SupOS_SNARegion_t *s = SupOS_SNARegion();
    if (StoRE_QCPool *cells = pool(); cells != nullptr) StoRE_QCTerm(cells, nullptr, nullptr, 1);
    s->ConvPool = nullptr;
    s->Initialised = 0;
    return 0;
}

KOVA_EXPORT uint32_t SupOS_SNAProcessInit(void) {
    if (!initialised()) return 0;
    std::memset(static_cast<void *>(&Area), 0, sizeof Area);
    drav_MutexInit(&Area.Mutex);
    if (const uint32_t rc = SupOS_ExtdIConvInit(ASCII, EBCDIC, &Area.ToEBCDIC, &Area.ToASCII); rc != 0) {
        // Left null so that SupOS_SNAProcessCleanup does not close converters that were not
        // opened.
        Area.ToEBCDIC = Area.ToASCII = nullptr;
        SupER_Log(SUPER_CSMT, kova::msg::QMV058127E, 3, ASCII, EBCDIC);
        return rc;
    }
    const bool inListener = listener();
    ComSN_APPCEntries &appc = ComSN_Entries();
    // A library that does not load is logged but does not fail the process's start;
    // SupOS_SNACreateConvId then refuses with COMDL_NOT_INITIALISED while it is not loaded.
    if (SupOS_LoadSNAAPPCLib(inListener ? 1 : 0) == 1) {
        appc_startup_data data{};
        if (appc.Startup(1, &data) == 0 && inListener) {
            data.description[sizeof data.description - 1] = '\0';
            char description[51];
            std::snprintf(description, sizeof description, "%.50s", data.description);
            // The low byte of the version is logged before the high byte: 0x0206 gives 6, then 2.
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV058469I, 4, unsigned(data.version & 0xFF),
                      unsigned(data.version >> 8), description);
        }
    } else {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058476E, 5, int(getpid()));
    }
    return 0;
}

KOVA_EXPORT uint32_t SupOS_SNAProcessCleanup(void) {
    if (!initialised()) return 0;
    for (;;) {
        uint32_t first;
        {
            Hold hold;
            // Just the head's word is taken under the lock, because SupOS_SNADestroyConvId locks
            // the area itself; each success unlinks that block, so the next pass finds a new head.
            first = Area.ConvList.word();
        }
        if (first == 0) break;
        if (SupOS_SNADestroyConvId(first) != 0) {
            Hold hold; // a head that is no block of region storage: the list is not followed further
            Area.ConvList = nullptr;
            break;
        }
    }
    // Asked before the area is wiped; the library's own clean-up must run while it is still
    // loaded.
    const bool loaded = SupOS_SNAAPPCLoaded() != 0;
    drav_MutexTerminate(&Area.Mutex);
    if (Area.ToEBCDIC != nullptr) SupOS_IcnvClose(Area.ToEBCDIC);
    if (Area.ToASCII != nullptr) SupOS_IcnvClose(Area.ToASCII);
    std::memset(static_cast<void *>(&Area), 0, sizeof Area);
    if (loaded && ComSN_Entries().Cleanup != nullptr) ComSN_Entries().Cleanup();
    ComSN_UnloadAPPCLib();
    return 0;
}

KOVA_EXPORT SupOS_SNAConv_t *SupOS_SNAConv(uint32_t ConvId) {
    auto *conv = reinterpret_cast<SupOS_SNAConv_t *>(static_cast<uintptr_t>(ConvId));
    // This checks where the block lies, not whose it is; SupOS_SNADestroyConvId finds that out by
    // walking the process's list.
    return ConvId != 0 && StoRE_InRegionStorage(conv, sizeof *conv) != 0 ? conv : nullptr;
}

KOVA_EXPORT uint32_t SupOS_SNACreateConvId(uint32_t *ConvId) {
    if (!initialised()) return COMDL_NOT_INITIALISED; // the caller's id is left as it was
    if (SupOS_SNAAPPCLoaded() == 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058476E, 6, int(getpid()));
        return COMDL_NOT_INITIALISED;
    }
    void *cell = nullptr;
    if (StoRE_QCGetCell(pool(), nullptr, nullptr, &cell) != QMV_OK || cell == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058458E, 7);
        *ConvId = 0;
        return COMDL_PROVIDER_FAILED;
    }
    auto *conv = static_cast<SupOS_SNAConv_t *>(cell);
    std::memset(cell, 0, sizeof *conv);
    conv->Owner = drav_ThreadSelf();
    ComSU_SMCreate(&conv->StateMachine);
    ComSU_LLCreate(&conv->Records);
    {
        Hold hold;
        conv->Next = Area.ConvList.get();
        Area.ConvList = conv;
    }
    *ConvId = RegionWordChecked(conv);
    return 0;
}

KOVA_EXPORT uint32_t SupOS_SNADestroyConvId(uint32_t ConvId) {
    if (!initialised()) return COMDL_NOT_INITIALISED;
    SupOS_SNAConv_t *conv = SupOS_SNAConv(ConvId);
    if (conv == nullptr) return COMDL_PROVIDER_FAILED;
    bool listed = false;
    {
        Hold hold;
        // Walks the links rather than the blocks, so the head and a later block are unlinked in
        // the same way. Unlinking comes before the ending work: of two callers with the same id,
        // one finds the block and frees it, and the other is turned away below.
        for (RegionPtr<SupOS_SNAConv_t> *link = &Area.ConvList; link->get() != nullptr; link = &(*link)->Next)
            if (link->get() == conv) {
                *link = conv->Next.get();
                listed = true;
                break;
            }
    }
    if (!listed) return COMDL_PROVIDER_FAILED; // not this process's: left alone
    if (conv->Active != 0) {
        const uint32_t state = ComSU_SMGetState(&conv->StateMachine);
        // A reset conversation needs no deallocate; a free one is ended locally, and one in
        // another state as an abend.
        if (state != COMSU_SM_RESET)
            SupOS_SNADeallocate(ConvId, state == COMSU_SM_FREE ? COMSN_DEALLOC_LOCAL : COMSN_DEALLOC_ABEND);
    }
    SupOS_SNAEndTP(conv);
    SupOS_SNAAPPCTerminate(&conv->Binding); // a session to the listener never outlives its block
    ComSU_LLDestroy(&conv->Records);
    StoRE_QCFreeCell(pool(), nullptr, nullptr, conv);
    return 0;
}
