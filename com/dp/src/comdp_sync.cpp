// A back end's principal conversation entered in its table, and the task's conversations at the end of a
// unit of work: deferred sends of sync level 2 carried out or dropped, every conversation ended at task end.
#include "com/dp/src/comdp_int.h"

#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

using namespace comdp;

namespace {

ComDP_ConvElem_t *first() {
    return static_cast<ComDP_ConvElem_t *>(ComDP_MyArea().ConvList.get());
}

// Zero covers both an element that is not in the table and storage that could not be freed.
void deleteElement(ComDL_Handle_t h) {
    if (ComDP_DeleteConvid(h) == 0)
        SUPER_ABEND_TASK("(ComDP_DeleteConvid(h) != 0)", COMPONENT, 70, "ComDP_DeleteConvid failed");
}

// The deallocation type of a conversation at task end, or 0 for none.
uint32_t endType(uint32_t provider, uint32_t level, int32_t final, const ComDP_ConvElem_t *e) {
    // In send state with final 0, sync level 2 gives 8, the type ComDP_Syncpoint uses for a
    // deferred LAST, and a lower level gives 6, as SEND LAST WAIT does. With final set, send and
    // syncpoint states give 1, the type ISSUE ABEND uses. A conversation in a syncpoint state is
    // left alone while final is 0.
    switch (provider) {
    case 0x0001:
        return 0;
    case 0x0002:
        return final != 0 ? 1 : level == COMDL_SYNCLEVEL_SYNCPOINT ? 8 : 6;
    case 0x0100:
    case 0x0200:
    case 0x0400:
        return final != 0 ? 1 : 0;
    case 0x0800:
        return 7;
    default:
        // The remaining states, such as receive (0x0004), give 1; the warning is logged only for
        // sync level 2 with final 0.
        if (final == 0 && level == COMDL_SYNCLEVEL_SYNCPOINT) {
            uint32_t state = 0;
            // Setting SavedState in a copy makes ComDP_State translate this provider value without
            // asking the provider again and without changing the real element.
            ComDP_ConvElem_t copy = *e;
            copy.SavedState = provider;
            ComDP_State(&copy, &state);
            SupER_Log(SUPER_CSMT, kova::msg::QMV029011W, 71, tranId(), e->ConvIdText, int(state));
        }
        return 1;
    }
}

} // namespace

// The conversation already exists when the back end starts, so its element is entered as active
// and started, and a first SEND or RECEIVE passes the Started check.
KOVA_EXPORT uint32_t ComDP_BackEndStart(uint32_t Handle) {
    ComDL_Attributes_t *a = ComDL_GetAttributes(Handle);
    ComDP_ConvElem_t *e = ComDP_AddConvid(Handle, nullptr, 0);
    e->Active = 1;
    e->Started = 1;
    e->Principal = 1;
    // Replaces the pointer to the element's own attribute record, which ComDP_AddConvid had set,
    // by the provider's record.
    e->Attributes = a;
    e->ConnEntry = task().TCA_ComSUBET.UsePtr.get();
    if (a->SyncLevel < COMDL_SYNCLEVEL_NONE || a->SyncLevel > COMDL_SYNCLEVEL_SYNCPOINT) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV029022E, 72, int(a->SyncLevel), a->TransId, a->PartnerName);
        SupER_FatalWithMessage(__func__, __LINE__, kova::msg::QMV029023E, 73, "A29C", 0, SUPER_HALT_TASK, 0,
                               SUPER_CSMT, "Synclevel out of range, enum corrupted");
    }
    return QMV_OK;
}

// Carries out what SEND LAST or SEND INVITE deferred, for sync level 2 only; lower levels keep
// their flags. The verbs' results are dropped and the flags cleared either way, so a deferral is
// tried once.
KOVA_EXPORT void ComDP_Syncpoint(void) {
    for (ComDP_ConvElem_t *e = first(); e != nullptr; e = e->Next.get()) {
        if (syncLevel(e) != COMDL_SYNCLEVEL_SYNCPOINT) continue;
        uint32_t sub = 0;
        if (e->PendingFree != 0) {
            (void)ComDL_Deallocate(e->Handle, 8, &sub);
            e->PendingFree = 0;
        } else if (e->PendingReceive != 0) {
            (void)prepareToReceive(e->Handle, 3, &sub);
            e->PendingReceive = 0;
        }
    }
}

// Drops the deferred LAST or INVITE without calling the provider, so the partner is not told of
// it.
KOVA_EXPORT void ComDP_Rollback(void) {
    for (ComDP_ConvElem_t *e = first(); e != nullptr; e = e->Next.get())
        if (syncLevel(e) == COMDL_SYNCLEVEL_SYNCPOINT) {
            e->PendingFree = 0;
            e->PendingReceive = 0;
        }
}

// Only logs the indications still held; PendingError stays set for the next command to deliver.
KOVA_EXPORT void ComDP_AfterRollback(void) {
    for (ComDP_ConvElem_t *e = first(); e != nullptr; e = e->Next.get()) {
        if (syncLevel(e) != COMDL_SYNCLEVEL_SYNCPOINT || e->PendingError == 0) continue;
        SupER_Log(SUPER_CSMT, kova::msg::QMV029030I, 74, tranId(), e->PendingError, e->ConvIdText,
                  sysIdOf(e));
    }
}

// Ends the task's conversations and frees their elements, then the PIP list and the attach's
// items. With Flag 0, conversations of sync level 2 keep their elements; with Flag set, none stays
// in the table.
KOVA_EXPORT void ComDP_Finish(int32_t Flag) {
    if (TasTA_MyTCA() == nullptr)
        SUPER_ABEND_TASK("(TCA != NULL)", COMPONENT, 75, "TCA is NULL - can't continue");
    ComDP_TaskArea &area = ComDP_MyArea();
    bool removed = false;
    ComDP_ConvElem_t *next = nullptr;
    for (ComDP_ConvElem_t *e = first(); e != nullptr; e = next) {
        // Next is read first because deleteElement frees the element.
        next = e->Next.get();
        const uint32_t level = syncLevel(e);
        uint32_t provider = COMDL_STATE_RESET;
        // ISSUE ABEND clears Active after its own deallocation, so such a conversation is not
        // deallocated again here but only loses its element.
        if (e->Active != 0 && providerState(e->Handle, &provider)) {
            if (const uint32_t type = endType(provider, level, Flag, e)) {
                uint32_t sub = 0;
                const uint32_t rc = ComDL_Deallocate(e->Handle, type, &sub);
                // A conversation failure is accepted, since a partner that is already gone leaves
                // nothing to end.
                if (rc != QMV_OK && rc != COMDL_CONV_FAILURE)
                    SUPER_ABEND_TASK("the deallocation ended or found the partner gone", COMPONENT, 76,
                                     "Unexpected error %x/%x from Deallocate(%d); conversation state is %d;",
                                     unsigned(rc), unsigned(sub), int(type), int(provider));
            }
        }
        if (Flag == 0 && level == COMDL_SYNCLEVEL_SYNCPOINT) continue;
        deleteElement(e->Handle);
        removed = true;
    }
    if (void *list = area.PipList.get()) {
        if (StoTA_Deallocate(list) != QMV_OK)
            SUPER_ABEND_TASK("(StoTA_Deallocate(PipList) == QMV_OK)", COMPONENT, 77,
                             "Failed to free PipData");
        // Cleared so that a second call does not free the same block again.
        area.PipList = nullptr;
        area.PipListLength = 0;
    }
    ComSU_BET &bet = task().TCA_ComSUBET;
    // The back-end start copied the attach's items into one block of task storage.
    if (removed && bet.InitParms.get() != nullptr) {
        (void)StoTA_Deallocate(bet.InitParms.get());
        bet.InitParms = nullptr;
        bet.InitParmCount = 0;
    }
}
