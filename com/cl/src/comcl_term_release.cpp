// Client terminals given back: a hard-installed one returned to its definition, an auto-installed one
// deleted, a task still on it force-purged (its end finishes the work), and the task-end clean-up of a CTIN
// task that left an install half done.
#include "com/cl/comcl.h"

#include "com/cl/src/comcl_client.h"
#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
#include "com/tr/comtr.h"
#include "kon/co/conco_rca.h"
#include "kon/ti/conti.h"
#include "reg/dc/regdc.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "sup/pr/suppr_event.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_event.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh.h"
#include "ter/sh/tersh_rca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace comcl;

// The task's install mark: the client terminal whose install or give-back it has not ended.
char *installMark(TCA_Task &task) {
    return task.TCA_ComSUBET.InstallTermId;
}

// Puts termId in the calling task's install mark, where ComCL_CleanUpTerminal looks for it; an
// empty string clears the mark. A caller without a TCA sets nothing.
void setMark(const char *termId) {
    if (TCA *tca = TasTA_MyTCA()) SupOS_CopyText(installMark(tca->Task), 5, termId);
}

void countDeletion() {
    TerSH_RCASection &s = ConCO_RCAptr->TerSH_RCA;
    SupPR_MutexHold hold(&s.Mutex);
    ++s.Counters[TERSH_COUNTER_UNINSTALLS].Value;
}

} // namespace

// Succeeds only if CHAT has a run-time entry that names a program and that program is local.
// Program needs room for nine bytes and is left empty on failure, which is logged here, so callers
// need not log it again.
bool comcl::chatProgram(char *Program) {
    Program[0] = '\0';
    RegTR_IEntry chat;
    if (RegTR_GetRun("CHAT", &chat) == QMV_OK && chat.ProgName[0] != '\0' &&
        ComSU_ProgIsLocal(chat.ProgName) == QMV_OK) {
        SupOS_CopyText(Program, 9, chat.ProgName);
        return true;
    }
    SupER_Log(SUPER_CSMT, kova::msg::QMV042119E, 1);
    return false;
}

// Tells the CHAT program that a terminal is gone, through an eight-byte area: '1' in byte 0 and
// the id from byte 4, so HT01 fills bytes 4 to 7 with no terminator. It returns nothing, so a
// failure here leaves the uninstall's result as it was.
void comcl::uninstallExit(const char *TermId) {
    char program[9];
    if (!chatProgram(program)) return;
    void *area = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, 8, 1, 0, &area, 0, CLIENT_COMPONENT) != QMV_OK) return;
    auto *a = static_cast<char *>(area);
    a[0] = '1';
    std::memcpy(a + 4, TermId, strnlen(TermId, 4));
    if (TasPR_IRun(program, area, 8, 8, nullptr, nullptr, 1, 0, nullptr, 0) != QMV_OK)
        SupER_Log(SUPER_CSMT, kova::msg::QMV042119E, 2);
    // Reached after a failed run too, so the area is given back either way.
    const uint32_t freed = StoTA_Deallocate(area);
    SUPER_ASSERT(freed == QMV_OK, CLIENT_COMPONENT, 1, "A57A", SUPER_HALT_TASK,
                 "Unexpected return from StoTA_Deallocate %#x", freed);
}

// Copy is a snapshot: it supplies the checks and the key, while the changes go to the live entry
// fetched again by that key. Callers must therefore not rely on Copy showing the new state.
KOVA_EXPORT uint32_t ComCL_FreeTerminal(const RegTE_IEntry *Copy) {
    if (Copy->IsClientTerminal == 0) {
        SUPER_ABEND_TASK("(Copy->IsClientTerminal != 0)", CLIENT_COMPONENT, 2,
                         "ComCL_FreeTerminal for non-client");
        return COMCL_EFREE_NONCLIENT;
    }
    // Auto-installed terminals have no definition to go back to. They are left untouched and 0 is
    // returned, so 0 does not prove that the entry was reset.
    if (Copy->InstallKind != 0) return 0;
    char termId[5];
    SupOS_CopyText(termId, sizeof termId, Copy->Key);
    // The regions that hold copies of the terminal's definition are told to drop them.
    if (Copy->RemoteShipped != 0) ComTR_Remdel_Single(termId);
    void *pinned = nullptr;
    const uint32_t rc = RegTE_GetPtrRun(termId, &pinned, REGDC_DELTAMODE_CANCEL);
    // The entry may have been deleted since the copy was taken, so this is reported without an
    // abend, unlike other failures.
    if (rc == REGTE_WENTRY_NOTFOUND) return COMCL_EFREE_GONE;
    if (rc != QMV_OK) {
        SUPER_ABEND_TASK("(RegTE_GetPtrRun == QMV_OK)", CLIENT_COMPONENT, 3,
                         "Unexpected RegTE failure RetCode %#x Key %s", rc, termId);
        return COMCL_EFREE_GONE;
    }
    auto *e = static_cast<RegTE_IEntry *>(pinned);
    std::memset(e->ClientDescription, 0, sizeof e->ClientDescription);
    e->IsClientTerminal = 0;
    e->DefinitionStale = 0;
    std::memset(e->SignedOnUser, 0, sizeof e->SignedOnUser);
    std::memset(e->RemoteNetName, 0, sizeof e->RemoteNetName);
    ComCL_ClearTermPassword(e);
    if (e->RemoteSysIdSet != 0) {
        std::memset(e->RemoteSysId, 0, sizeof e->RemoteSysId);
        e->RemoteSysIdSet = 0;
    }
    // The restore must come before the wipe below, or the defined name is lost. A terminal defined
    // with RN01 and installed as HT01 has HT01 in RemoteName and RN01 in SavedRemoteName; here
    // RN01 moves back.
    std::memcpy(e->RemoteName, e->SavedRemoteName, sizeof e->RemoteName);
    std::memset(e->SavedRemoteName, 0, sizeof e->SavedRemoteName);
    e->AcqState = TERSH_STATE_DEFINED;
    // Ends the hold taken by RegTE_GetPtrRun, so every field must be reset before this call and
    // pinned must not be used after it.
    const uint32_t released = RegTE_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
    if (released != QMV_OK) {
        SUPER_ABEND_TASK("(RegTE_DeltaIEntry == QMV_OK)", CLIENT_COMPONENT, 4,
                         "Unexpected RegTE failure RetCode %#x Key %s", released, termId);
        return COMCL_EFREE_WRITE;
    }
    return 0;
}

KOVA_EXPORT void ComCL_ForcePurge(uint32_t TaskNumber) {
    comcl::forcePurge(TaskNumber, comcl::PURGE_FOR_TERMINAL);
}

// Only posts the purge and does not wait for the task to end. A task that is not found, or whose
// purge has already begun, is left alone.
void comcl::forcePurge(uint32_t TaskNumber, uint32_t Reason) {
    TCA *target = TasTA_FindTCA(TaskNumber, TASTA_KEY_TASK_LOCKED);
    if (target == nullptr) return;
    const bool begun = target->Task.TCA_ForcePurge != 0;
    // The lookup returned the task with its mutex held, which covers the reading of the flag; the
    // unlock comes before the early return so that both paths release it.
    SupPR_MutexUnlockFP(&target->TCAMutex);
    if (begun) return;
    void *argument = nullptr;
    // Without storage for the request the event is still posted, with a zero argument, and only
    // the origin, reason and task number are lost.
    if (StoRE_RegionAllocate(sizeof(TasTA_PurgeRequest), "QMV42FPA", CLIENT_COMPONENT, &argument) == QMV_OK) {
        auto *request = static_cast<TasTA_PurgeRequest *>(argument);
        request->Origin = 1;
        request->Reason = Reason;
        request->Value = TaskNumber;
    }
    if (SupPR_PostEventByTCA(target, uint32_t(target->ProcessType), SUPPR_EVENT_FORCE_PURGE,
                             uint32_t(reinterpret_cast<uintptr_t>(argument))) != 0 &&
        argument != nullptr)
        StoRE_RegionDeallocate(argument, 0);
}

// Checks and marks the entry while it is held, releases it, and only then purges, frees or
// deletes. A break leads to the shared logging at the end, whereas the plain returns of 0 mean
// there was nothing to do and log nothing.
KOVA_EXPORT uint32_t ComCL_TermUninstall(const char *LUName, const char *TermId) {
    char termId[5] = "";
    if (TermId != nullptr) SupOS_CopyText(termId, sizeof termId, TermId);
    RegTE_IEntry copy{};
    uint32_t result = 0;
    do {
        if (LUName == nullptr || LUName[0] == '\0' || termId[0] == '\0') {
            SupER_Log(SUPER_CSMT, kova::msg::QMV042123E, 1, termId);
            result = COMCL_EREQUEST;
            break;
        }
        void *pinned = nullptr;
        const uint32_t rc = RegTE_GetPtrRun(termId, &pinned, REGDC_DELTAMODE_CANCEL);
        if (rc == REGTE_WENTRY_NOTFOUND) return 0;
        if (rc != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV042114E, 1, termId);
            result = COMCL_EREQUEST;
            break;
        }
        auto *e = static_cast<RegTE_IEntry *>(pinned);
        // Only the client recorded at install may give the terminal back: @ABDAAAA is refused for
        // one held by @ABCAAAA. From here on, each way out must first release the entry.
        if (e->IsClientTerminal == 0 || std::strncmp(e->RemoteNetName, LUName, 8) != 0) {
            RegTE_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
            SupER_Log(SUPER_CSMT, kova::msg::QMV042123E, 2, termId);
            result = COMCL_EREQUEST;
            break;
        }
        // Not installed, or already marked stale by an earlier uninstall: a repeated request
        // succeeds without a second purge, count or exit call.
        if (e->AcqState != TERSH_STATE_INSTALLED || e->DefinitionStale == 1) {
            RegTE_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
            return 0;
        }
        // Taken while the entry is held, because e may not be read after the release; the later
        // steps work from this copy.
        copy = *e;
        const uint32_t task = attachedTask(*e);
        bool freeNow = false;
        if (e->InstallKind == 0) {
            freeNow = true;
            setMark(termId);
        } else if (e->InstallKind == 0 || task != 0) {
            // An auto-installed entry with a task on it cannot go yet. The mark lets
            // ComCL_DeleteStaleTerminal remove it later; with no task it stays unmarked and is
            // deleted below.
            e->DefinitionStale = 1;
        }
        if (RegTE_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK) != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV042114E, 2, termId);
            setMark("");
            result = COMCL_EREQUEST;
            break;
        }
        // Comes after the stale mark is written: a task that ended before it would find the entry
        // unmarked and leave it behind.
        if (task != 0) ComCL_ForcePurge(task);
        if (!freeNow && copy.InstallKind == 0) {
            RegTE_IEntry now;
            freeNow = RegTE_GetRun(termId, &now) == QMV_OK && now.AcqState == TERSH_STATE_INSTALLED &&
                      attachedTask(now) == 0;
        }
        if (freeNow) {
            result = ComCL_FreeTerminal(&copy);
            setMark("");
        } else if (copy.InstallKind == 1) {
            if (task == 0) {
                ConTI_DeleteAID(copy.RemoteSysId, CONTI_AIDTYPE_ALL, termId, nullptr);
                if (RegTE_DeleteRun(termId) != QMV_OK &&
                    RegTE_GetPtrRun(termId, &pinned, REGDC_DELTAMODE_CANCEL) == QMV_OK) {
                    static_cast<RegTE_IEntry *>(pinned)->DefinitionStale = 1;
                    RegTE_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
                    // The use that kept it may have ended before it was marked: its holder, which deletes a
                    // stale terminal at its end, saw it unmarked.
                    (void)RegTE_DeleteRun(termId);
                }
            }
            // Counted and announced even when a task still holds the entry and the delete is yet
            // to come. Hard-installed terminals take the other branch and are not counted.
            countDeletion();
            uninstallExit(termId);
            result = 0;
        }
    } while (false);
    if (result == 0)
        SupER_Log(SUPER_CSMT, kova::msg::QMV042124W, 1, termId, copy.NetName);
    else
        SupER_Log(SUPER_CSMT, kova::msg::QMV042125E, 1, termId);
    return result;
}

KOVA_EXPORT void ComCL_CleanUpTerminal(TCA_Task *task) {
    if (task == nullptr) {
        SUPER_ABEND_TASK("(task != NULL)", CLIENT_COMPONENT, 5, "No TCA available");
        return;
    }
    char termId[5] = "";
    RegTE_IEntry copy;
    if (std::strcmp(task->TranId, "CTIN") == 0) {
        SupOS_CopyText(termId, sizeof termId, installMark(*task));
        if (termId[0] != '\0' && RegTE_GetRun(termId, &copy) == QMV_OK) {
            // A pre-installed entry was never completed, so it is deleted. A completed one is
            // given back only if it is both stale and hard-installed.
            if (copy.AcqState == TERSH_STATE_PREINSTALLED)
                RegTE_DeleteRun(termId);
            else if (copy.IsClientTerminal != 0 && copy.DefinitionStale != 0 && copy.InstallKind == 0)
                ComCL_FreeTerminal(&copy);
        }
        // Cleared whatever happened above, so a second clean-up of the same task finds no
        // terminal.
        std::memset(installMark(*task), 0, sizeof task->TCA_ComSUBET.InstallTermId);
        return;
    }
    const TCA *mine = TasTA_MyTCA();
    // For tasks other than CTIN, the work below is done only when the caller is cleaning up after
    // another task, not after itself.
    if (mine != nullptr && &mine->Task == task) return;
    SupOS_CopyText(termId, sizeof termId, task->FacilityId);
    if (termId[0] != '\0' && RegTE_GetRun(termId, &copy) == QMV_OK && copy.IsClientTerminal != 0 &&
        copy.DefinitionStale != 0 && copy.InstallKind == 0)
        ComCL_FreeTerminal(&copy);
}

// The auto-installed counterpart of the stale check in ComCL_CleanUpTerminal. The entry is read
// afresh, so one that has since been replaced by an unmarked terminal of the same id is kept; a
// null or empty id does nothing.
KOVA_EXPORT void ComCL_DeleteStaleTerminal(const char *TermId) {
    RegTE_IEntry now{};
    if (TermId != nullptr && TermId[0] != '\0' && RegTE_GetRun(TermId, &now) == QMV_OK &&
        now.IsClientTerminal != 0 && now.DefinitionStale != 0 && now.InstallKind != 0)
        (void)RegTE_DeleteRun(TermId);
}
