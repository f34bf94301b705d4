// User exits: the map of exits to slots, the region's slot table (a region block under "QMV1501M"), the
// per-process table of loaded exits and the one calling protocol every caller follows. A slot's region-wide
// Status is a single word that callers read, and clear on results 7 and 8, without the mutex.
#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "pin/ca/pinca.h"
#include "platform/dce/dce.h"
#include "platform/toolkit/ombrix_tran.h"
#include "reg/dc/regdc.h"
#include "reg/pr/regpr.h"
#include "reg/re/regre.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_dll.h"
#include "sup/pr/suppr_exc.h"
#include "sup/pr/suppr_names.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/lu/taslu_inline.h"
#include "tas/pr/src/taspr_int.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

static_assert(sizeof(TasPR_EIMapRow) == 24, "a row of the exit map");

// The exit-50 block's traced length follows its native layout (its head up to the user area).
KOVA_EXPORT const TasPR_EIMapRow TasPR_GLUE_EIMap[TASPR_GLUE_SLOTS] = {
    {15, 0, 0, "UE014015", 8},   {17, 0, 1, "UE052017", 56},
    {25, 0, 2, "UE014025", 92},  {31, 0, 3, "UE109031", 72},
    {33, 0, 4, "UE046033", 262}, {50, 0, 5, "UE015050", uint32_t(offsetof(KovaUE_DynamicDPL, UserAreaData))},
    {51, 0, 6, "UE016051", 16},  {52, 0, 7, "UE115052", 84},
    {53, 0, 8, "UE115053", 80},  {13, 0, 9, "UE015013", 320},
    {999, 0, 10, "dexit", 0},
};

KovaUE_Entry *taspr::GlueEntry[TASPR_GLUE_SLOTS];

namespace {

// Process-local halves of the exit table: the entries (taspr::GlueEntry) and the libraries this process
// loaded.
void *gLibrary[TASPR_GLUE_SLOTS];

const TasPR_EIMapRow *rowOf(uint16_t exitNumber) {
    for (const TasPR_EIMapRow &r : TasPR_GLUE_EIMap)
        if (r.ExitNumber == exitNumber) return &r;
    return nullptr;
}

TasPR_ExitProcessTable *processTable() {
    TCA *tca = TasTA_MyTCA();
    return tca == nullptr ? nullptr : reinterpret_cast<TasPR_ExitProcessTable *>(tca->Perm.TasPR_TCAPerm);
}

std::atomic_ref<uint32_t> statusWord(TasPR_GLUESlot *slot) {
    return std::atomic_ref<uint32_t>(slot->Status);
}

// The slot table and its mutex, made by the first process that needs them; null without a section or room.
TasPR_GLUESlot *slots() {
    TasPR_RCA *s = TasPR_Section();
    if (s == nullptr) return nullptr;
    if (s->GLUEMutex.Serial == 0)
        SupPR_MutexInitOnce(&s->GLUEMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TasPR_RCA::GLUEMutexSignature);
    if (s->GLUESlots.get() == nullptr) {
        SupPR_MutexHold hold(&s->GLUEMutex);
        if (s->GLUESlots.get() == nullptr) {
            void *block = nullptr;
            const uint32_t bytes = sizeof(TasPR_GLUESlot) * TASPR_GLUE_SLOTS;
            if (StoRE_RegionAllocate(bytes, "QMV15UEX", KOVA_COMP_PR, &block) == QMV_OK && block != nullptr) {
                std::memset(block, 0, bytes);
                s->GLUESlots = static_cast<TasPR_GLUESlot *>(block);
            }
        }
    }
    return s->GLUESlots.get();
}

void certifyAgain() {
    if (ConCO_ProcIsAppServer == 1 && !threadTid_IsCertified()) threadTid_Certify();
}

void fillHeader(KovaUE_Header *h, const TasPR_EIMapRow &row) {
    TCA *tca = TasTA_MyTCA();
    h->Version = 1;
    h->ProcessId = uint32_t(getpid());
    h->ThreadId = uint32_t(drav_ThreadSelf());
    h->ExitNumber = uint16_t(row.ExitNumber);
    SupOS_CopyText(h->ExitName, sizeof h->ExitName, row.ExitName);
    SupOS_CopyText(h->TranId, sizeof h->TranId, tca->Task.TranId);
    h->TaskNumber = uint32_t(tca->TaskNumber);
    h->UserArea = h->UserAreaData;
    h->UserAreaLength = sizeof h->UserAreaData;
    h->TraceResults = 1;
    const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
    SupOS_CopyText(h->RegionName, sizeof h->RegionName, region == nullptr ? "" : region);
}

void traceBlocks(const KovaUE_Header *h, const void *block, const TasPR_EIMapRow &row) {
    INFTR_EVENT(KOVA_COMP_PR, 1, sizeof *h, h);
    if (block != nullptr && row.BlockLength != 0) INFTR_EVENT(KOVA_COMP_PR, 2, row.BlockLength, block);
}

} // namespace

namespace taspr {

void disableExit(uint32_t slot) {
    if (TasPR_GLUESlot *t = slots()) statusWord(&t[slot]).store(0);
}

void logDisabled(uint32_t slot, uint32_t code) {
    const TasPR_EIMapRow &row = TasPR_GLUE_EIMap[slot];
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV015048W, 0, int(row.ExitNumber), row.ExitName,
              code == KOVAUE_DISABLE_STANDARD ? "standard" : "specific");
}

KovaUE_Header *exitHeader(bool allocate) {
    TCA_TasPR &t = *TasPR_Task();
    if (t.ExitArea.get() == nullptr && allocate) {
        void *area = nullptr;
        if (StoTA_TaskPrivateAllocate(nullptr, sizeof(KovaUE_Header), 1, 0, &area, 0, KOVA_COMP_TA) ==
                QMV_OK &&
            area != nullptr)
            t.ExitArea = area;
    }
    return static_cast<KovaUE_Header *>(t.ExitArea.get());
}

} // namespace taspr

KOVA_EXPORT void TasPR_GLUEInit(void) {
    TasPR_GLUESlot *t = slots();
    if (t == nullptr) return;
    SupPR_MutexHold hold(&TasPR_Section()->GLUEMutex);
    std::memset(static_cast<void *>(t), 0, sizeof(TasPR_GLUESlot) * TASPR_GLUE_SLOTS);
}

KOVA_EXPORT void TasPR_GLUEInstall(void *Entry) {
    auto *e = static_cast<RegPR_IEntry *>(Entry);
    if (e == nullptr || e->ProgType != TASPR_PROGTYPE_PROGRAM || e->UserExitNumber == 0) return;
    TasPR_GLUESlot *t = slots();
    if (t == nullptr) return;
    SupPR_MutexHold hold(&TasPR_Section()->GLUEMutex);
    const TasPR_EIMapRow *row = rowOf(e->UserExitNumber);
    char path[256] = {};
    bool failed = true;
    if (row == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015038W, 0, e->Key, int(e->UserExitNumber));
    } else if (RegRE_IsRemoteSysId(e->RemoteSysId) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015039W, 0, e->Key, int(row->ExitNumber), row->ExitName);
    } else {
        SupOS_CopyText(path, sizeof path, e->PathName);
        const int32_t language = PinCA_GetProgPath(path);
        if (language != 0 && language != 6)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV015040W, 0, e->Key, int(row->ExitNumber), row->ExitName);
        else
            failed = false;
    }
    if (failed) {
        if (row != nullptr) statusWord(&t[row->Slot]).store(0);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015043W, 0, e->Key, int(e->UserExitNumber));
        return;
    }
    TasPR_GLUESlot &slot = t[row->Slot];
    if (statusWord(&slot).load() == 1)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015041W, 0, slot.ProgramName, e->Key, int(row->ExitNumber),
                  row->ExitName);
    SupOS_CopyText(slot.ProgramName, sizeof slot.ProgramName, e->Key);
    SupOS_CopyText(slot.Path, sizeof slot.Path, path);
    statusWord(&slot).store(1);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV015042W, 0, e->Key, int(row->ExitNumber), row->ExitName);
}

KOVA_EXPORT void TasPR_GLUEUnInstall(void *Entry) {
    auto *e = static_cast<RegPR_IEntry *>(Entry);
    if (e == nullptr || e->UserExitNumber == 0) return;
    const TasPR_EIMapRow *row = rowOf(e->UserExitNumber);
    TasPR_GLUESlot *t = row == nullptr ? nullptr : slots();
    if (t == nullptr) return;
    SupPR_MutexHold hold(&TasPR_Section()->GLUEMutex);
    TasPR_GLUESlot &slot = t[row->Slot];
    if (statusWord(&slot).load() != 1 || std::strcmp(slot.ProgramName, e->Key) != 0) return;
    statusWord(&slot).store(0);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV015044W, 0, e->Key, int(row->ExitNumber), row->ExitName);
    std::memset(slot.ProgramName, 0, sizeof slot.ProgramName);
    std::memset(slot.Path, 0, sizeof slot.Path);
}

KOVA_EXPORT void TasPR_GLUECopy(void) {
    TasPR_GLUESlot *t = slots();
    TasPR_ExitProcessTable *p = processTable();
    if (t == nullptr || p == nullptr) return;
    TasPR_RCA *s = TasPR_Section();
    for (uint32_t i = 0; i < TASPR_GLUE_SLOTS; ++i) {
        SupPR_MutexHold hold(&s->GLUEMutex);
        if (statusWord(&t[i]).load() != 1) continue;
        uint32_t lower = i;
        for (uint32_t j = 0; j < i; ++j)
            if (p->Loaded[j] == 1 && std::strcmp(t[j].Path, t[i].Path) == 0) {
                lower = j;
                break;
            }
        if (lower != i) {
            taspr::GlueEntry[i] = taspr::GlueEntry[lower];
            p->Loaded[i] = 1;
            p->OwnLibrary[i] = 0;
            continue;
        }
        void *handle = nullptr, *entry = nullptr;
        if (SupOS_LoadDLO2(t[i].Path, "kova_UE_entry", &handle, &entry, 0, 1) == 0 && entry != nullptr) {
            gLibrary[i] = handle;
            taspr::GlueEntry[i] = reinterpret_cast<KovaUE_Entry *>(entry);
            p->Loaded[i] = 1;
            p->OwnLibrary[i] = 1;
        } else {
            p->Loaded[i] = 0;
            statusWord(&t[i]).store(0);
        }
    }
}

KOVA_EXPORT void TasPR_GLUETerminate(void) {
    TasPR_ExitProcessTable *p = processTable();
    for (uint32_t i = 0; i < TASPR_GLUE_SLOTS; ++i) {
        gLibrary[i] = nullptr; // the libraries stay loaded
        taspr::GlueEntry[i] = nullptr;
        if (p != nullptr) p->Loaded[i] = p->OwnLibrary[i] = 0;
    }
}

namespace {

// Out of line, so that the look at an exit never loaded saves no registers.
[[gnu::noinline]] int32_t loadedStatus(uint32_t Slot) {
    TasPR_GLUESlot *t = slots();
    const TasPR_ExitProcessTable *p = processTable();
    return t != nullptr && p != nullptr && p->Loaded[Slot] == 1 && taspr::GlueEntry[Slot] != nullptr &&
                   statusWord(&t[Slot]).load() == 1
               ? 1
               : 0;
}

} // namespace

KOVA_EXPORT int32_t TasPR_GLUEStatus(uint32_t Slot) {
    // The process's own entry first: most commands ask about an exit this process never loaded.
    if (!taspr::glueEntryLoaded(Slot)) return 0;
    return loadedStatus(Slot);
}

KOVA_EXPORT const char *TasPR_GLUEName(uint32_t Slot) {
    if (TasPR_GLUEStatus(Slot) == 0) return "        ";
    return slots()[Slot].ProgramName;
}

KOVA_EXPORT void TasPR_GLUESetStatus(uint32_t Slot, uint32_t Status) {
    TasPR_GLUESlot *t = Slot < TASPR_GLUE_SLOTS ? slots() : nullptr;
    if (t == nullptr) return;
    SupPR_MutexHold hold(&TasPR_Section()->GLUEMutex);
    statusWord(&t[Slot]).store(Status);
}

KOVA_EXPORT int32_t TasPR_SetProgAutoExit(const char *ProgName) {
    RegPR_IEntry copy;
    if (ProgName == nullptr || RegDC_GetRun(REGDC_CLASS_PR, ProgName, &copy) != QMV_OK) return 0;
    TasPR_GLUEInstall(&copy);
    return 1;
}

KOVA_EXPORT int32_t TasPR_GLUEExitReady(uint32_t Slot) {
    return TasPR_GLUEStatus(Slot) == 1 && TasPR_Task()->ExitArea.get() != nullptr ? 1 : 0;
}

KOVA_EXPORT uint32_t TasPR_GLUECall(uint32_t Slot, void *Block) {
    if (TasPR_GLUEStatus(Slot) == 0) return KOVAUE_NO_EXIT_AREA;
    KovaUE_Header *header = taspr::exitHeader(false);
    if (header == nullptr) return KOVAUE_NO_EXIT_AREA;
    const TasPR_EIMapRow &row = TasPR_GLUE_EIMap[Slot];
    fillHeader(header, row);
    const bool traced = InfTR_Selected(KOVA_COMP_PR, INFTR_CLASS_EVENT);
    if (traced) traceBlocks(header, Block, row);
    KovaUE_Entry *entry = taspr::GlueEntry[Slot];
    dce_install_application_check_handlers(); // a program check in the exit becomes an exception here
    if (ConCO_ProcIsAppServer == 1 && !TasLU_XARegisteredInLine() && threadTid_IsCertified())
        threadTid_Decertify();
    volatile uint32_t result = 0;
    volatile bool failed = false;
    TRY result = entry(header, Block);
    CATCH_ALL
    EXCEPTION *e = THIS_CATCH;
    // A purged task's thread ends at once.
    if (TasTA_MyTCA()->Task.TCA_ForcePurge != 0 && exc_matches(e, &pthread_cancel_e)) pthread_exit(nullptr);
    failed = true;
    ENDTRY
    certifyAgain();
    if (failed) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015037E, 0, row.ExitName);
        SUPER_FAIL("the user exit returned without an exception", KOVA_COMP_PR, TASPR_MSN_EXIT, "A15Z",
                   SUPER_HALT_TASK, "Exception in user exit program at %s", row.ExitName);
    }
    if (traced && header->TraceResults == 0) traceBlocks(header, Block, row);
    if (result == KOVAUE_DISABLE_STANDARD || result == KOVAUE_DISABLE_SPECIFIC) {
        taspr::logDisabled(Slot, result);
        taspr::disableExit(Slot);
    }
    return result;
}
