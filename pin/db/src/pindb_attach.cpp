// The attach decision at a program start: the task's levels (its terminal or connection, its transaction,
// the program) are looked at in turn, and the first whose debug block is free is taken for the run. The
// task debug record says what was taken; a debugging user that security refuses marks the task, so its
// later programs ask nothing again. Also the read side of the configuration keys.
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "pin/db/src/pindb_int.h"
#include "reg/se/regse.h"
#include "reg/se/regse_tca.h"
#include "reg/us/regus.h"
#include "sto/re/store.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

namespace {

struct Level {
    uint32_t kind;
    char key[12];
};

// The levels of the running task, in order: terminal or connection, transaction, program.
size_t levels(const char *program, Level (&out)[3]) {
    const TCA *tca = TasTA_MyTCA();
    const TCA_Task &t = tca->Task;
    size_t n = 0;
    if (t.FacilityId[0] != '\0' && t.TCA_ComSUBET.BackEnd == 0) {
        out[n].kind = PINDB_KIND_TERMINAL;
        pindb::copyText(out[n++].key, std::string(pindb::fieldText(t.FacilityId)).c_str());
    } else if (t.TCA_ComSUBET.SysId[0] != '\0') {
        out[n].kind = PINDB_KIND_SYSTEM;
        pindb::copyText(out[n++].key, std::string(pindb::fieldText(t.TCA_ComSUBET.SysId)).c_str());
    }
    out[n].kind = PINDB_KIND_TRANSACTION;
    pindb::copyText(out[n++].key, std::string(pindb::fieldText(t.TranId)).c_str());
    out[n].kind = PINDB_KIND_PROGRAM;
    pindb::copyText(out[n++].key, program);
    return n;
}

// The identity of the running task: its task number as the EIB shows it.
uint32_t taskIdentity() {
    const TCA *tca = TasTA_MyTCA();
    const EIB *eib = tca->Task.EIBPtr.get();
    uint32_t id = 0;
    if (eib != nullptr) std::memcpy(&id, eib->EIBTASKN, sizeof id);
    return id;
}

// The MSNs of a level's sites: pin failed, release failed after taking, in state 2, going on.
struct LevelSites {
    uint32_t pin, taken, inUse, goingOn, kjw, refused, failedPin, failedRelease;
};
const LevelSites kSites[] = {
    {1, 2, 3, 63, 15, 49, 85, 86},
    {4, 5, 6, 64, 17, 50, 87, 88},
    {7, 8, 9, 65, 19, 51, 89, 90},
    {10, 11, 12, 66, 21, 52, 91, 92},
};

// The task debug record of this process, made on first need.
PinDB_TaskDebugRecord *taskRecord(uint32_t msn) {
    TCA *tca = TasTA_MyTCA();
    if (!tca->Perm.DebugConfig) {
        void *block = nullptr;
        if (StoRE_RegionAllocate(sizeof(PinDB_TaskDebugRecord), nullptr, KOVA_COMP_PINDB, &block) != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV104032E, msn);
            return nullptr;
        }
        tca->Perm.DebugConfig = block;
    }
    return static_cast<PinDB_TaskDebugRecord *>(tca->Perm.DebugConfig.get());
}

uint32_t updateTCA(uint32_t kind, const char *name, uint32_t pid) {
    PinDB_TaskDebugRecord *r = taskRecord(13);
    if (r == nullptr) return 0;
    r->State = 1;
    r->Pid = pid;
    r->Kind = kind;
    pindb::copyText(r->Name, name);
    return 1;
}

void accessDisallowed() {
    if (PinDB_TaskDebugRecord *r = taskRecord(62)) r->RefusedTask = taskIdentity();
}

const char *findIn(PinDB_HashEntry *e, const char *const (&names)[4]) {
    for (uint32_t kind = 0; kind <= PINDB_KIND_PROGRAM; ++kind)
        if (names[kind][0] != '\0' && PinDB_FindResource(e, names[kind], kind) != nullptr) return e->Display;
    return nullptr;
}

} // namespace

KOVA_EXPORT uint32_t PinDB_AttachRequired(const char *program, char *display) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "(%s)", program);
    const TCA *tca = TasTA_MyTCA();
    const auto *record = static_cast<const PinDB_TaskDebugRecord *>(tca->Perm.DebugConfig.get());
    if (record != nullptr && record->RefusedTask != 0 && record->RefusedTask == taskIdentity())
        INFTR_RETURN_RC(0);
    Level ls[3];
    const size_t n = levels(program, ls);
    for (size_t i = 0; i < n; ++i) {
        const Level &l = ls[i];
        const LevelSites &site = kSites[l.kind];
        RegionAddr *field = nullptr;
        void *entry = pindb::pinEntry(l.kind, l.key, &field);
        if (entry == nullptr) {
            SupER_Log(SUPER_CSMT, pindb::kindMessage(l.kind), site.pin, l.key);
            INFTR_RETURN_RC(0);
        }
        auto *block = static_cast<PinDB_DebugBlock *>(field->get());
        if (block == nullptr) {
            if (!pindb::releaseEntry(l.kind, entry))
                SupER_Log(SUPER_CSMT, kova::msg::QMV104025E, site.goingOn, l.key);
            continue;
        }
        if (display != nullptr) pindb::copyText(display, sizeof block->Display, block->Display);
        if (block->State == 1) {
            const char *tran = tca->Task.TranId;
            const bool builtin = tran[0] == 'C' && std::strcmp(tran, "CPMI") != 0;
            const bool kjw = std::strncmp(program, "KJW", 3) == 0;
            if (builtin || kjw) {
                pindb::releaseEntry(l.kind, entry);
                if (kjw && !builtin) SupER_Log(SUPER_CSMT, kova::msg::QMV104084E, site.kjw, program);
                INFTR_RETURN_RC(0);
            }
            block->State = 2;
            char user[11];
            pindb::copyText(user, block->UserId);
            const uint32_t pid = block->Pid;
            PinDB_SeperateIPandPort(block->Display);
            if (!pindb::releaseEntry(l.kind, entry)) {
                SupER_Log(SUPER_CSMT, pindb::kindMessage(l.kind), site.taken, l.key);
                INFTR_RETURN_RC(0);
            }
            int32_t allowed = 1;
            RegSE_InitDebug(REGSE_DEBUGTYPE_CDCN, user, "", &allowed);
            if (allowed == 0) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV104060E, site.refused, user, tran);
                accessDisallowed();
                PinDB_SetStateInIEntry(l.kind, l.key, 1);
                INFTR_RETURN_RC(0);
            }
            if (updateTCA(l.kind, l.key, pid) == 0) {
                PinDB_SetStateInIEntry(l.kind, l.key, 1);
                INFTR_RETURN_RC(0);
            }
            INFTR_RETURN_RC(1);
        }
        if (block->State == 2) {
            if (!pindb::releaseEntry(l.kind, entry))
                SupER_Log(SUPER_CSMT, pindb::kindMessage(l.kind), site.inUse, l.key);
            INFTR_RETURN_RC(0);
        }
        if (!pindb::releaseEntry(l.kind, entry)) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV104025E, site.goingOn, l.key);
            INFTR_RETURN_RC(0);
        }
    }
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT void PinDB_AttachFailed(const char *program) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "(%s)", program);
    Level ls[3];
    const size_t n = levels(program, ls);
    for (size_t i = 0; i < n; ++i) {
        const Level &l = ls[i];
        RegionAddr *field = nullptr;
        void *entry = pindb::pinEntry(l.kind, l.key, &field);
        if (entry == nullptr) {
            SupER_Log(SUPER_CSMT, pindb::kindMessage(l.kind), kSites[l.kind].failedPin, l.key);
            break;
        }
        if (auto *block = static_cast<PinDB_DebugBlock *>(field->get());
            block != nullptr && block->State == 2)
            block->State = 1;
        if (!pindb::releaseEntry(l.kind, entry)) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV104025E, kSites[l.kind].failedRelease, l.key);
            break;
        }
    }
    INFTR_RETURN_VOID();
}

KOVA_EXPORT const char *PinDB_IsDebugConfigured(const char *terminal, const char *system, const char *program,
                                                const char *transaction, const char *user) {
    void *pinned = nullptr;
    if (RegUS_GetPtrRun(user, &pinned, 1) != QMV_OK) return nullptr;
    const char *const names[4] = {terminal, system, transaction, program};
    SupPR_MutexHold hold(&ConCO_RCAptr->PinDB_KeyMutex);
    const auto *u = static_cast<RegUS_IEntry *>(pinned);
    const std::string key(pindb::fieldText(u->DebugKey));
    RegUS_DeltaIEntry(pinned, nullptr, 2);
    if (!key.empty())
        if (PinDB_HashEntry *e = PinDB_FindCADBKey(key.c_str()))
            if (const char *found = findIn(e, names)) return found;
    for (PinDB_HashEntry *e = pindb::keyChain().get(); e != nullptr; e = e->Next.get()) {
        const char *dot = static_cast<const char *>(std::memchr(e->Key, '.', sizeof e->Key));
        if (dot == nullptr) return nullptr;
        if (std::strcmp(dot + 1, user) != 0) continue;
        if (const char *found = findIn(e, names)) return found;
    }
    return nullptr;
}
