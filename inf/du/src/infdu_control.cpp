// The dump control area: its start-up in the main region process (the dump number from the restart file,
// the dump directories checked, the options from the region definition), shutdown and the end of dumps.
#include "inf/du/infdu.h"

#include "inf/du/src/infdu_int.h"

#include "base/procwords.h"
#include "kon/co/conco.h"
#include "platform/toolkit/ombrix.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void logDirectory(uint32_t status, const char *name) {
    if (status == INFDU_EDIRECTORY)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV052011W, 5202, name);
    else if (status == INFDU_EPERMISSION)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV052015W, 5203, name, 0700);
    else if (status == INFDU_EQUOTA)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV052017W, 5204, name);
    else if (status != 0)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV052016W, 5205, status, name);
}

// The check of a directory at path: 0, INFDU_EDIRECTORY or INFDU_EPERMISSION (as the ring checks them).
uint32_t checkPath(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return INFDU_EDIRECTORY;
    if ((st.st_mode & 0700) != 0700 || (st.st_mode & 022) != 0 || st.st_uid != geteuid())
        return INFDU_EPERMISSION;
    return 0;
}

} // namespace

InfDU_DumpControl *infdu::control() {
    if (ConCO_RCAptr == nullptr) return nullptr;
    InfDU_DumpControl *c = InfDU_Control(ConCO_RCAptr);
    return std::memcmp(c->Eyecatcher, "QMV52RCA", 8) == 0 ? c : nullptr;
}

InfDU_DumpBody *infdu::body() {
    return control() != nullptr ? InfDU_Body(ConCO_RCAptr) : nullptr;
}

void infdu::saveDumpNumber() {
    InfDU_DumpControl *c = control();
    if (c == nullptr) return;
    char digits[5] = {};
    InfDU_AppendDigits(digits, c->DumpNumber, 4);
    ConCO_RestWrite(int32_t(COMPONENT), digits, 4);
}

void infdu::countWriteError() {
    InfDU_DumpControl *c = control();
    InfDU_DumpBody *b = body();
    if (c == nullptr || b == nullptr) return;
    if (SupPR_MutexHeldByMe(&c->Mutex)) {
        ++b->WriteErrorItem.Value;
        return;
    }
    if (SupPR_MutexTryLockFP(&c->Mutex) == 0) {
        // A running system dump holds it (the count may then be lost to a race, as specified); a task
        // writing its part of a dirty dump only tries once more.
        const bool dirty = TasTA_TheTCA != nullptr && TasTA_TheTCA->Task.DumpLock != 0;
        if (c->SystemDumpActive != 0 || (dirty && SupPR_MutexTryLockFP(&c->Mutex) == 0)) {
            ++b->WriteErrorItem.Value;
            return;
        }
        if (!dirty) SupPR_MutexLockFP(&c->Mutex);
    }
    ++b->WriteErrorItem.Value;
    SupPR_MutexUnlockFP(&c->Mutex);
}

bool infdu::threadMarked() {
    const uint32_t slot = InfDU_DumpWaitSlot();
    return slot != 0xFFFFFFFFu && uintptr_t(drav_ThreadGetData(slot)) == INFDU_DUMP_WAIT_MARK;
}

bool infdu::markThread() {
    const uint32_t slot = InfDU_DumpWaitSlot();
    if (slot == 0xFFFFFFFFu || threadMarked()) return false;
    drav_ThreadSetData(slot, reinterpret_cast<void *>(uintptr_t(INFDU_DUMP_WAIT_MARK)), 0);
    return true;
}

void infdu::unmarkThread() {
    const uint32_t slot = InfDU_DumpWaitSlot();
    if (slot != 0xFFFFFFFFu) drav_ThreadSetData(slot, nullptr, 0);
}

KOVA_EXPORT void InfDU_Initialise(void) {
    if (ConCO_RCAptr == nullptr)
        SUPER_HALT_REGION_U5701("(ConCO_RCAptr != NULL)", infdu::COMPONENT, 5206, "ConCO_RCAptr not set up");
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord;
    if (def == nullptr)
        SUPER_HALT_REGION_U5701("(RegData != NULL)", infdu::COMPONENT, 5207, "Region record not set in RCA");
    InfDU_DumpControl *c = InfDU_Control(ConCO_RCAptr);
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(InfDU_DumpBody), "QMV52DCB", infdu::COMPONENT, &block) != QMV_OK ||
        block == nullptr)
        SUPER_HALT_REGION_U5701("(rc == QMV_OK)", infdu::COMPONENT, 5208,
                                "no region storage for dump control");
    auto *b = static_cast<InfDU_DumpBody *>(block);
    const RegionPtr<InfDU_DumpBody> link = b;
    std::memcpy(ConCO_RCAptr->InfEV_RCA + 4, &link, sizeof link);
    SupPR_MutexInit(&c->Mutex, SUPPR_MUTEXTYPE_CRUCIAL, InfDU_DumpControl::MutexSignature);
    SupPR_MutexInit(&c->Mutex2, SUPPR_MUTEXTYPE_CRUCIAL, InfDU_DumpControl::Mutex2Signature);
    c->SystemDumpActive = 0;
    c->CollectingTasks = 0;
    c->DumpNumber = 0;
    b->DumpOptions = 0;
    b->TranDumpsEnded = 0;
    b->DumpingArea = nullptr;
    b->DumpingTCA = nullptr;
    b->PostedTCA = nullptr;
    b->WriteErrorItem = {0x00010001u, 0x2CC78000u, 0, 0};
    b->DumpsTakenItem = {0x00010000u, 0x2CC77000u, 0, 0};
    std::memcpy(c->Eyecatcher, "QMV52RCA", 8);

    if (def->StartType == 1) {
        char digits[4] = {};
        uint16_t length = sizeof digits;
        unsigned number = 0;
        if (ConCO_RestRead(int32_t(infdu::COMPONENT), digits, &length) == QMV_OK && length == 4 &&
            std::sscanf(std::string(digits, 4).c_str(), "%4u", &number) == 1 && number <= 9999)
            c->DumpNumber = uint16_t(number);
        else
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV052001I, 5209);
    }
    infdu::saveDumpNumber();

    // The directories are checked now so that the operator hears of a bad one before the first dump.
    const char *regionDir = SupPR_GetNames(1);
    char path[600];
    std::snprintf(path, sizeof path, "%s/%s", regionDir ? regionDir : ".", def->DumpName);
    if (DIR *search = opendir(path); search == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV052020E, 5210, def->DumpName, errno);
    } else {
        while (const dirent *e = readdir(search)) {
            if (e->d_name[0] == '.') continue;
            char entry[900];
            std::snprintf(entry, sizeof entry, "%s/%s", path, e->d_name);
            logDirectory(checkPath(entry), e->d_name);
        }
        closedir(search);
        char core[900];
        std::snprintf(core, sizeof core, "%s/%s", path, def->CoreDumpName);
        const uint32_t status = checkPath(core);
        if (status == INFDU_EDIRECTORY)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV052012W, 5211, def->CoreDumpName);
        else if (status == INFDU_EPERMISSION)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV052015W, 5212, def->CoreDumpName, 0700);
    }

    char options[32] = "";
    if (def->SysDump != 0) {
        b->DumpOptions |= INFDU_OPT_SYSDUMP;
        std::strcat(options, "SysDump ");
    }
    if (def->PCDump != 0) {
        b->DumpOptions |= INFDU_OPT_PCDUMP;
        std::strcat(options, "PCDump ");
    }
    if (def->ABDump != 0) {
        b->DumpOptions |= INFDU_OPT_ABDUMP;
        std::strcat(options, "ABDump ");
    }
    c->Initialised = 1;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV052025I, 5213, options);
}

KOVA_EXPORT void InfDU_Shutdown(void) {
    if (infdu::control() == nullptr) return;
    InfDU_Create(5, int32_t(infdu::MASK_SYSTEM));
    infdu::saveDumpNumber();
}

KOVA_EXPORT void InfDU_Terminate(void) {
    InfDU_DumpControl *c = infdu::control();
    if (c == nullptr) return;
    c->Initialised = 0;
    infdu::saveDumpNumber();
}

KOVA_EXPORT uint32_t InfDU_CloseDump(uint32_t closeFile, int32_t wrapped) {
    InfDU_DumpD *d = InfDU_TaskDumpD()->DumpD;
    InfDU_DumpControl *c = infdu::control();
    const bool locked = c != nullptr && !SupPR_MutexHeldByMe(&c->Mutex);
    if (locked) SupPR_MutexLockFP(&c->Mutex);
    if (closeFile == 1) InfDU_CloseDumpFile(d);
    d->FileOpen = 0;
    if (wrapped == 1) SupER_Log(SUPER_CONSOLE, kova::msg::QMV052001I, 5214);
    bool timedOut = false;
    for (InfDU_DirNode *n = d->DirRing; n != nullptr; n = n->Next) {
        if (n->Status == INFDU_ETIMEDOUT)
            timedOut = true;
        else
            logDirectory(n->Status, n->DirName);
    }
    if (!d->DirRing) SupER_Log(SUPER_CONSOLE, kova::msg::QMV052018E, 5215, d->RegionDumpDir);
    if (d->DirOverflow != 0) SupER_Log(SUPER_CONSOLE, kova::msg::QMV052003W, 5216);
    if (locked) SupPR_MutexUnlockFP(&c->Mutex);
    if (!timedOut) return 0;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV052022E, 5217);
    SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
    return QMV_ABEND;
}
