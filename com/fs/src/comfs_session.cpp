// The task's mirror sessions: made at a task's first request to a system, found by later ones, copied when
// the partner ends the conversation at the next syncpoint, reset after a failure, freed at syncpoint.
#include "com/fs/comfs_mirror.h"

#include "com/fs/comfs_ati.h"

#include "com/fs/comfs_xform.h"
#include "com/su/comsu.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t COMPONENT = 27;
constexpr const char *TAG = "QMV27CML";

// Returned by reference so that push and ComFS_ReqUnchainMirror can store a new head through it.
// The chain belongs to the running task.
RegionAddr &chainHead() {
    return TasTA_MyTCA()->Task.TCA_ComFS.MirrorChain;
}

void regFailure(uint32_t rc, uint32_t msn) {
    SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, msn, "Unexpected Reg failure, RC=%x", unsigned(rc));
}

// The msn tells the abends apart: 1 while a session is being made, 6 while one is being unchained.
void endUse(RegDC_UseControl_t *use, uint32_t msn) {
    if (const uint32_t rc = RegCO_EndUseRun(use)) regFailure(rc, msn);
}

// On failure the abend code A27F is already stored when null comes back, so callers just return
// QMV_ABEND.
ComFS_MirrorElem_t *allocate() {
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(TAG, sizeof(ComFS_MirrorElem_t), 1, 0, &block, 0, COMPONENT) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV027015E, 2, uint32_t(sizeof(ComFS_MirrorElem_t)));
        SupER_StoreAbend(SupER_StrToAb("A27F", 0));
        return nullptr;
    }
    auto *m = static_cast<ComFS_MirrorElem_t *>(block);
    std::memcpy(m->Tag, TAG, 8);
    return m;
}

// New elements go to the front, so a copy made for a system is found by ComFS_ReqGetMirror before
// the older element of the same system.
void push(ComFS_MirrorElem_t *m) {
    RegionAddr &head = chainHead();
    m->Next = head.get();
    head = m;
}

// Leaves ConvState alone: a caller that keeps the element must set it to COMFS_CONV_NONE
// afterwards, or a second call would close handle 0.
void closeConversation(ComFS_MirrorElem_t *m) {
    if (m->ConvState == COMFS_CONV_NONE) return;
    ComSU_CloseConv(m->ConvHandle);
    ComDL_DestroyHandle(m->ConvHandle);
    m->ConvHandle = 0;
}

} // namespace

KOVA_EXPORT ComFS_MirrorElem_t *ComFS_MirrorChain(void) {
    return static_cast<ComFS_MirrorElem_t *>(chainHead().get());
}

// Takes a use of the connection, checks it, then fills and chains an element. Each failure after
// the use is taken must end it; on success the element owns it until ComFS_ReqUnchainMirror.
// *Mirror is set only on success.
KOVA_EXPORT uint32_t ComFS_ReqChainMirror(const char *SysId, const char *MirrorTran, uint32_t NoWait,
                                          uint32_t SyncOnReturn, const char *UserId,
                                          ComFS_MirrorElem_t **Mirror) {
    // A use, not a hold: the checks look up the connection's listener or gateway, a store look-up that no
    // entry lock may be held across.
    RegDC_UseControl_t *use = nullptr;
    if (RegCO_UseRun(SysId, &use) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV027001E, 3, SysId);
        return COMFS_ENO_SYSTEM;
    }
    const auto *entry = reinterpret_cast<const RegCO_IEntry *>(use->IEntry.get());
    const char *tran = TasTA_MyTCA()->Task.TranId;
    if (ComSU_CheckISCRequest(entry, tran) == 0) {
        // Read before endUse, because the entry is reached through the use.
        const bool outOfService = entry->InService == REGCO_INSERVICE_NO;
        endUse(use, 1);
        return outOfService ? COMFS_EOUT_OF_SERVICE : COMFS_ENO_SYSTEM;
    }
    if (ComSU_FSAllowedForSysId(entry, tran) == 0) {
        endUse(use, 1);
        return COMFS_ENOT_ALLOWED;
    }
    ComFS_MirrorElem_t *m = allocate();
    if (m == nullptr) {
        endUse(use, 1);
        return QMV_ABEND;
    }
    SupOS_CopyText(m->SysId, sizeof m->SysId, SysId);
    ComDL_Attributes_t &a = m->Attributes;
    SupOS_CopyText(a.PartnerName, sizeof a.PartnerName, SysId);
    SupOS_CopyText(a.TransId, sizeof a.TransId, MirrorTran);
    // Comes before the user id is handled, so that a caller's user id overrides what the
    // connection set.
    ComSU_SetSecurity(&a, entry);
    if (UserId != nullptr) {
        // The caller's string belongs to the program-link exit: cut a copy at its first blank.
        const char *blank = std::strchr(UserId, ' ');
        // "BOB     " gives n = 3. A longer id is cut to leave room for the final NUL, which the
        // memset supplies.
        const size_t n = blank != nullptr ? size_t(blank - UserId) : std::strlen(UserId);
        std::memset(a.UserId, 0, sizeof a.UserId);
        std::memcpy(a.UserId, UserId, n < sizeof a.UserId - 1 ? n : sizeof a.UserId - 1);
        std::memset(a.Password, 0, sizeof a.Password);
        // An id that is empty or starts with a blank gives n = 0, and so no security; otherwise
        // the level is SAME, with the password cleared.
        a.SecurityLevel = a.UserId[0] == '\0' ? COMDL_SECURITYLEVEL_NONE : COMDL_SECURITYLEVEL_SAME;
    }
    a.SyncLevel = SyncOnReturn != 0 ? COMDL_SYNCLEVEL_CONFIRM : COMDL_SYNCLEVEL_SYNCPOINT;
    m->PIPWanted = 1;
    m->NoWait = NoWait;
    m->Platform = 2;
    m->CDUse = use;
    push(m);
    *Mirror = m;
    return QMV_OK;
}

KOVA_EXPORT ComFS_MirrorElem_t *ComFS_ReqGetMirror(const char *SysId) {
    for (auto *m = ComFS_MirrorChain(); m != nullptr; m = static_cast<ComFS_MirrorElem_t *>(m->Next.get()))
        if (std::strncmp(m->SysId, SysId, 4) == 0) return m;
    return nullptr;
}

// Replaces *Mirror with a copy that has no conversation yet. The old element stays on the chain
// with its own handle and state, so its conversation is closed when it is unchained. If storage
// runs out, neither the old element nor *Mirror changes.
KOVA_EXPORT uint32_t ComFS_ReqNewMirror(ComFS_MirrorElem_t **Mirror) {
    ComFS_MirrorElem_t *old = *Mirror, *copy = allocate();
    if (copy == nullptr) return QMV_ABEND;
    std::memcpy(static_cast<void *>(copy), old, sizeof *copy);
    // The copy now owns the use and the queued starts. Left in both elements, they would be ended
    // and removed twice when the two are unchained.
    old->CDUse = nullptr;
    old->ATIHead = nullptr;
    old->ATITail = nullptr;
    copy->ConvState = COMFS_CONV_NONE;
    copy->ConvHandle = 0;
    // Also replaces the Next pointer that the memcpy brought over from the old element.
    push(copy);
    *Mirror = copy;
    return QMV_OK;
}

// The element stays chained, with its use and queued starts, ready for a new conversation under
// the default transaction and sync level.
KOVA_EXPORT void ComFS_ReqResetMirror(ComFS_MirrorElem_t *Mirror) {
    // Must precede the change of ConvState, since closeConversation does nothing once the state is
    // COMFS_CONV_NONE.
    closeConversation(Mirror);
    SupOS_CopyText(Mirror->Attributes.TransId, sizeof Mirror->Attributes.TransId, "CPMI");
    Mirror->Attributes.SyncLevel = COMDL_SYNCLEVEL_SYNCPOINT;
    Mirror->ConvState = COMFS_CONV_NONE;
}

KOVA_EXPORT void ComFS_ReqUnchainMirror(ComFS_MirrorElem_t *Mirror) {
    // Walks the addresses of the links and not the elements, so one assignment removes the head or
    // a later element alike.
    RegionAddr *link = &chainHead();
    while (link->get() != nullptr && link->get() != Mirror)
        link = &static_cast<ComFS_MirrorElem_t *>(link->get())->Next;
    if (link->get() == nullptr)
        SUPER_ABEND_TASK("(Found)", COMPONENT, 5, "Failed to UnChain Mirror element SysId(%s), Addr(%#x)",
                         Mirror->SysId, unsigned(reinterpret_cast<uintptr_t>(Mirror)));
    *link = Mirror->Next.get();
    (void)ComFS_QueueNOCHECKs(Mirror);
    // Runs whatever the queueing call returned, so no start stays attached to an element about to
    // be freed.
    ComFS_RemoveNOCHECKs(Mirror);
    // Null for an element whose use ComFS_ReqNewMirror moved to its copy.
    if (auto *use = static_cast<RegDC_UseControl_t *>(Mirror->CDUse.get())) endUse(use, 6);
    closeConversation(Mirror);
    // Comes last, as the steps above still read the element.
    if (const uint32_t rc = StoTA_Deallocate(Mirror))
        SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, 7,
                         "Task private deallocation failure, RC=%x, Address=%#x", unsigned(rc),
                         unsigned(reinterpret_cast<uintptr_t>(Mirror)));
}
