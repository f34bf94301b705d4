// File control in the region's life: region start sets up its region section and every installed file's
// mutex and condition, CAIN opens the local files defined open, shutdown closes the backend's master
// blocks; beside them the backend's dump-table routine and the open file's description by name.
#include "dam/fi/src/damfi_int.h"

#include "inf/tr/inftr.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "tas/lu/taslu_cmd.h"

#include <cstring>
#include <vector>

namespace {

// Every installed definition's key with a copy of its entry, by one browse of the class.
std::vector<std::pair<std::string, RegFI_IEntry>> browseCopies() {
    std::vector<std::pair<std::string, RegFI_IEntry>> all;
    if (RegFI_StartBrowseRun() != QMV_OK) {
        SUPER_ABEND_TASK("Ret == QMV_OK", KOVA_COMP_FI, 2151, "There should be no browse running");
        return all;
    }
    char key[REGDC_KEY_MAX + 1];
    RegFI_IEntry copy;
    while (RegFI_NextBrowseRun(key, &copy) == QMV_OK)
        all.emplace_back(key, copy);
    if (RegFI_EndBrowseRun() != QMV_OK)
        SUPER_ABEND_TASK("Ret == QMV_OK", KOVA_COMP_FI, 2152, "EndBrowseRun failed");
    return all;
}

bool local(const RegFI_IEntry &c) {
    const RegRE_IEntry *r = ConCO_RCAptr->Perm.RegionRecord.get();
    return c.RemoteSysId[0] == '\0' || (r != nullptr && std::strncmp(c.RemoteSysId, r->LocalSysId, 4) == 0);
}

} // namespace

KOVA_EXPORT void DamFI_Initialise(void) {
    if (ConCO_RCAptr->Perm.SizeofRCA != sizeof(*ConCO_RCAptr))
        SUPER_HALT_REGION_U5701("ConCO_RCAptr->RCA_Perm.SizeofRCA == sizeof(*ConCO_RCAptr)", KOVA_COMP_FI,
                                2153, "Mismatched RCA sizes");
    if (TasTA_TheTCA->SizeOfTCA != sizeof(*TasTA_TheTCA))
        SUPER_ABEND_TASK("TASTA_MYTCA->SizeOfTCA == sizeof(*(TASTA_MYTCA))", KOVA_COMP_FI, 2154,
                         "Mismatched TCA sizes");
    damfi::forgetNotBrowsable();
    DamFI_RCASection &s = damfi::rca();
    SupPR_MutexInit(&s.Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, DamFI_RCASection::MutexSignature);
    for (uint32_t n = 0; n < DAMFI_STAT_ITEMS; ++n)
        s.RegionStats[n] = {0x20007u + n, 0x2CC3D000u + n * 0x1000u, 0, 0};
    damfi::makeFRTEPool();
    const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
    // A process whose callbacks were bound before the store installed the definitions had DamFI_RegInsert
    // make each file's mutex and condition then; making them again would link the chained records into
    // rings that the next walk over a chain (after a process dies) never leaves.
    const bool made = RegDC_Callback(REGDC_CLASS_FI, REGDC_CB_PROCESSINSERT) != nullptr;
    for (auto &[key, copy] : browseCopies()) {
        uint32_t rc = QMV_OK;
        const RegDC_Hold held = RegDC_Hold::byKey(RegFI_Front, key.c_str(), REGDC_DELTAMODE_CANCEL, &rc);
        if (!held) {
            SupER_FormatDiag("RegFI failed to get IEntry %s", key.c_str());
            SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, DAMFI_MSG_NO_ENTRY, 2155,
                               SUPER_SOURCE_ASSERT, 0, SupER_StrToAb("A21S", 0), SUPER_DIAG_FORMATTED);
            SupER_Log(SUPER_CONSOLE, DAMFI_MSG_NO_ENTRY, 2155, key.c_str());
            SupER_StoreAbend(SupER_StrToAb("A21S", 0));
            SupER_Halt(SUPER_HALT_TASK);
            return;
        }
        RegFI_IEntry *e = held.entry<RegFI_IEntry>();
        if (!made) {
            // An entry installed without the callbacks holds whatever image it was copied from.
            std::memset(static_cast<void *>(&e->FileMutex), 0, sizeof e->FileMutex);
            std::memset(static_cast<void *>(&e->OpenCond), 0, sizeof e->OpenCond);
            SupPR_MutexInit(&e->FileMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, RegFI_IEntry::FileMutexSignature);
            SupPR_CondInit(&e->OpenCond);
        }
        if (copy.ReadOpt == REGFI_READOPT_NOTREADABLE &&
            (copy.UpdateOpt == REGFI_UPDATEOPT_UPDATABLE || copy.BrowseOpt == REGFI_BROWSEOPT_BROWSABLE))
            e->ReadOpt = REGFI_READOPT_READABLE;
        if (copy.FileServer[0] == '\0' && copy.RemoteSysId[0] == '\0' && region != nullptr &&
            region->FileSystemType == REGRE_FS_JORV) {
            std::strncpy(e->FileServer, region->DefaultFileServer, sizeof e->FileServer - 1);
            e->FileServer[sizeof e->FileServer - 1] = '\0';
        }
        damfi::sw()->InitialiseFileByName(e->FileServer, key.c_str());
    }
}

KOVA_EXPORT void DamFI_CAIN(void) {
    SupER_Log(SUPER_CONSOLE, DAMFI_MSG_CAIN_BEGIN, 2156);
    DamFI_TaskInit();
    for (auto &[key, copy] : browseCopies()) {
        if (copy.OpenStatus != REGFI_OPENSTATUS_OPEN || !local(copy)) continue;
        uint32_t taken = QMV_OK;
        RegDC_Hold held = RegDC_Hold::byKey(RegFI_Front, key.c_str(), REGDC_DELTAMODE_CANCEL, &taken);
        if (!held) {
            SUPER_ABEND_TASK("RegFI_GetPtrRun(key) == QMV_OK", KOVA_COMP_FI, 2157, "GetPtrRun failed");
            return;
        }
        // The open has only the entry: the hold goes to it and comes back unless the open lost it.
        RegFI_IEntry *const e = static_cast<RegFI_IEntry *>(held.release());
        const uint32_t rc = DamFI_Open(e, key.c_str());
        if (rc != DAMFI_ENOT_HELD) held = damfi::takeBack(e);
        if (rc != QMV_OK) {
            if (rc == QMV_ABEND) TasLU_CheckAbendA167();
            SupER_FlushSymptom();
        }
    }
    SupER_Log(SUPER_CONSOLE, DAMFI_MSG_CAIN_END, 2158);
}

KOVA_EXPORT void DamFI_Shutdown(void) {
    for (auto &[key, copy] : browseCopies()) {
        if (!copy.OpenInRegion) continue;
        damfi::sw()->CloseMasterHandle(copy.MasterHandle.get());
        INFTR_EVENT(KOVA_COMP_FI, 2, uint32_t(key.size()), key.c_str());
    }
}

KOVA_EXPORT uint32_t DamFS_DummyDump(int32_t Kind) {
    if (Kind == 1) return 0;
    return damfi::sw()->Dump(uint32_t(Kind));
}

KOVA_EXPORT uint32_t DamFI_GetFileInfo(const char *FileName, DamFS_FileInfo *FileInfo) {
    RegFI_IEntry copy;
    if (RegFI_GetRun(FileName, &copy) != QMV_OK) return DAMFI_ENOT_INSTALLED;
    std::memcpy(FileInfo, copy.OpenInfo, sizeof *FileInfo);
    return 0;
}
