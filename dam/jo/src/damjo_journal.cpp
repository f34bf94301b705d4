// User journals: each a pair of extrapartition queues (CAnn on DiskA, CBnn on DiskB) that exist while the
// journal is open, one of them current; opening, closing and switching, the file check, the open status,
// the class callbacks of the journal definitions and the opening of journals at region start.
#include "dam/jo/damjo.h"

#include "base/kovabase.h"
#include "base/procwords.h"
#include "dam/td/damtd.h"
#include "pin/ca/kova_api.h"
#include "reg/dc/regdc.h"
#include "reg/jo/regjo.h"
#include "reg/td/regtd.h"
#include "sup/er/super.h"
#include "sup/os/supos_security.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum : uint32_t {
    MSG_NOT_WRITABLE = 100901302u,
    MSG_SAME_DISKS = 100893102u,
    MSG_NO_STORAGE = 100913601u,
    MSG_OPENED = 100909500u,
    MSG_NONE_OPENED = 100921800u, // informational: a region without journals to open starts normally
    MSG_CLOSE_FAILED = 100876701u,
    MSG_NOT_OPEN = 100864401u,
    MSG_DELETE_OPEN = 100905401u,
    MSG_OPEN_CHANGED = 100798749u,
    MSG_DISKS_CHANGED = 100897201u,
    MSG_BAD_ENTRY = 100917701u,
};

// Returns null on any failure and leaves the code in *rc, so callers can tell a missing journal
// from an unexpected error. A successful pin must be followed by a save of the same entry, which
// OpenJournal, CloseJournal and SwitchJournal also do when nothing was changed.
RegJO_IEntry *pin(const char *Key, uint32_t *rc) {
    void *held = nullptr;
    *rc = RegJO_GetPtrRun(Key, &held, REGDC_DELTAMODE_QUICK);
    return *rc == QMV_OK ? static_cast<RegJO_IEntry *>(held) : nullptr;
}

// Saves the runtime record: 0, REGJO_EALLOC_FAILED, REGJO_EFREE_FAILED or another failure.
uint32_t save(RegJO_IEntry *e) {
    return RegJO_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
}

// The save as the close and switch commands need it: a storage failure stores abend A243
// (allocation) or A24F (release) and gives QMV_ABEND, which the caller must hand back at once.
// Other failures abend here.
uint32_t saveOrAbend(RegJO_IEntry *e) {
    const uint32_t rc = save(e);
    if (rc == REGJO_EALLOC_FAILED || rc == REGJO_EFREE_FAILED) {
        SupER_StoreAbend(SupER_StrToAb(rc == REGJO_EALLOC_FAILED ? "A243" : "A24F", 0));
        return QMV_ABEND;
    }
    if (rc != QMV_OK) SUPER_ABEND_TASK("rc == QMV_OK", KOVA_COMP_JO, 0x700, "Unexpected RegJO error");
    return QMV_OK;
}

uint32_t normal() {
    TasTA_RaiseCondition(0);
    return QMV_OK;
}

// "/x/y" gives "/x" and "/y" gives "/", since cutting at position 0 would lose the root. A path
// without a slash gives an empty string, on which usable makes no directory check.
std::string directoryOf(const std::string &path) {
    const size_t at = path.find_last_of('/');
    return at == std::string::npos ? std::string() : path.substr(0, at == 0 ? 1 : at);
}

// A disk may be written, or made in its directory; its full name in *full.
bool usable(const char *Key, const char *disk, const char *which, std::string *full) {
    char path[4096];
    // The extra byte keeps the name terminated even when all 128 bytes of the disk field are used.
    char name[129] = {};
    std::memcpy(name, disk, 128);
    if (DamTD_FilePath(name, path, sizeof path) == 0) {
        SupER_Log(SUPER_CSMT, MSG_NOT_WRITABLE, 0x701, Key, name, which);
        return false;
    }
    *full = path;
    if (SupOS_CheckEffectiveRights(path, 2) == 0) return true;
    const std::string dir = directoryOf(*full);
    if (!dir.empty() && SupOS_CheckEffectiveRights(dir.c_str(), 7) == 0) return true;
    SupER_Log(SUPER_CSMT, MSG_NOT_WRITABLE, 0x702, Key, path, which);
    return false;
}

// Builds the queue record from the journal while the entry is still pinned. The clearing comes
// first because only some of the fields are set below.
RegTD_IEntry queueOf(const RegJO_IEntry &j, const char *name, const char *disk) {
    RegTD_IEntry q;
    std::memset(static_cast<void *>(&q), 0, sizeof q);
    // Four bytes are copied, the full length of a name such as CA01.
    std::memcpy(q.Key, name, 4);
    q.RSLKey = j.RSLKey;
    q.DestType = REGTD_DESTTYPE_EXTRAPARTITION;
    q.IOMode = 227;
    std::memcpy(q.ExtrapartitionFile, disk, sizeof q.ExtrapartitionFile);
    q.OpenMode = 1;
    q.RecordType = 1;
    DamTD_PrivateOf(&q)->JournalQueueMark = 1;
    return q;
}

// A queue that is already there counts as installed, so an open can be repeated when only one of
// the two queues is missing. Both storage codes become DAMJO_ESTORAGE, which ends the opening loop
// at region start.
uint32_t install(RegTD_IEntry *q, const char *name) {
    const uint32_t rc = RegTD_InsertRun(name, q);
    if (rc == QMV_OK || rc == REGTD_WENTRY_EXISTS) return QMV_OK;
    if (rc == REGTD_ENO_STORAGE || rc == REGTD_EALLOC_FAILED) return DAMJO_ESTORAGE;
    SUPER_ABEND_TASK("rc is a code of RegTD_InsertRun", KOVA_COMP_JO, 0x703,
                     "Unexpected error %u from RegTD_InsertRun", unsigned(rc));
    return DAMJO_ESTORAGE;
}

// A queue's close as the command answers it: QMV_OK to go on, or the handler result.
uint32_t closeQueue(const char *queue, const char *Key) {
    const uint32_t rc = DamTD_CloseJnlQueue(queue);
    if (rc != QMV_OK && rc != DAMTD_EQIDERR && rc != DAMTD_ENOTOPEN)
        SupER_Log(SUPER_CSMT, MSG_CLOSE_FAILED, 0x704, queue, Key, unsigned(rc));
    switch (rc) {
    case QMV_OK:
    case DAMTD_EQIDERR:
    case DAMTD_ENOTOPEN:
        return QMV_OK;
    case DAMTD_EIOERR:
        return TasTA_RaiseCondition(KOVA_RESP_IOERR);
    case DAMTD_ENOSPACE:
        SupER_StoreAbend(SupER_StrToAb("A243", 0));
        return QMV_ABEND;
    case DAMTD_ECLOSE_FAIL:
        SupER_StoreAbend(SupER_StrToAb("A24F", 0));
        return QMV_ABEND;
    default:
        SUPER_ABEND_TASK("rc is a code of DamTD_CloseJnlQueue", KOVA_COMP_JO, 0x705,
                         "Unexpected DamTD error");
        return QMV_ABEND;
    }
}

// Keeps the three fields in step: CurrentDest 0 goes with disk A current and B ready, 1 with the
// reverse. The statuses therefore always differ afterwards, as DamJO_IsOpenValid demands.
void setDisks(RegJO_IEntry *e, int32_t current) {
    e->CurrentDest = current;
    e->DiskAStatus = current == 0 ? REGJO_DISK_CURRENT : REGJO_DISK_READY;
    e->DiskBStatus = current == 0 ? REGJO_DISK_READY : REGJO_DISK_CURRENT;
}

// Key 01 gives CA01 and CB01. At most two characters of the key are used, so a name never exceeds
// four characters and its terminator.
void setQueueNames(RegJO_IEntry *e, const char *Key) {
    std::snprintf(e->TDQNameA, sizeof e->TDQNameA, "%cA%.2s", 'C', Key);
    std::snprintf(e->TDQNameB, sizeof e->TDQNameB, "%cB%.2s", 'C', Key);
}

void checkKey(const char *Key, uint32_t msn) {
    if (Key == nullptr || Key[0] == '\0')
        SUPER_ABEND_TASK("!(Key == nullptr || Key[0] == '\\0')", KOVA_COMP_JO, msn,
                         "Invalid input: Key ptr %p", static_cast<const void *>(Key));
}

// Pins a journal for a close or a switch: the entry, or null with the command's response set in *result.
RegJO_IEntry *pinForCommand(const char *Key, uint32_t *result) {
    uint32_t rc = QMV_OK;
    RegJO_IEntry *e = pin(Key, &rc);
    if (rc == REGJO_WENTRY_NOTFOUND) {
        *result = TasTA_RaiseCondition(KOVA_RESP_JIDERR, 6);
        return nullptr;
    }
    if (e == nullptr) SUPER_ABEND_TASK("e != nullptr", KOVA_COMP_JO, 0x706, "Unexpected error");
    return e;
}

} // namespace

// Returns 1 or 0, but also changes the entry: a blank disk name is filled in first, for key 01
// with Cjrnl01A or Cjrnl01B. The disk statuses must be set before the call, because equal ones
// fail the check.
KOVA_EXPORT int32_t DamJO_IsOpenValid(const char *Key, void *IEntry) {
    auto *e = static_cast<RegJO_IEntry *>(IEntry);
    if (e->DiskA[0] == '\0') std::snprintf(e->DiskA, sizeof e->DiskA, "Cjrnl%sA", Key);
    if (e->DiskB[0] == '\0') std::snprintf(e->DiskB, sizeof e->DiskB, "Cjrnl%sB", Key);
    std::string a, b;
    bool valid = usable(Key, e->DiskA, "DiskA", &a);
    // The call stands before the && so that disk B is tested, and its message logged, even when
    // disk A has already failed.
    valid = usable(Key, e->DiskB, "DiskB", &b) && valid;
    // The resolved paths are compared, not the disk names, so two names leading to one file are
    // caught. Two empty paths are not taken as the same file.
    if (e->DiskAStatus == e->DiskBStatus || (!a.empty() && a == b)) {
        SupER_Log(SUPER_CSMT, MSG_SAME_DISKS, 0x707, Key);
        valid = false;
    }
    return valid ? 1 : 0;
}

// A journal whose entry says open is reported as 1 only if its current queue exists. With
// CurrentDest 1 and CB01 gone, the answer is 0, and DamJO_OpenJournal then opens it again. Any
// other stored status is passed on as it is.
KOVA_EXPORT uint32_t DamJO_GetOpenStatus(const void *IEntry, int32_t *Status) {
    const auto *e = static_cast<const RegJO_IEntry *>(IEntry);
    if (e->OpenStatus != int32_t(DAMJO_OPENSTATUS_OPEN)) {
        *Status = e->OpenStatus;
        return 0;
    }
    // Only whether the queue is there: no copy, which under the journal's hold could meet the queue's entry
    // held and be refused.
    const uint32_t rc = RegDC_ExistsRun(REGDC_CLASS_TD, e->CurrentDest == 0 ? e->TDQNameA : e->TDQNameB);
    if (rc != QMV_OK && rc != REGDC_WENTRY_NOTFOUND)
        SUPER_ABEND_TASK("!(rc != QMV_OK && rc != REGDC_WENTRY_NOTFOUND)", KOVA_COMP_JO, 0x708,
                         "Unexpected error");
    *Status = rc == QMV_OK ? 1 : 0;
    return 0;
}

// Works in two stages: under the pin it settles names, disks and status and builds both queue
// records, then it saves the entry and installs the queues. Failed disk checks still save the
// entry, marked closed, before DAMJO_EOPEN_FAILED is returned.
KOVA_EXPORT uint32_t DamJO_OpenJournal(const char *Key) {
    if (Key == nullptr || Key[0] == '\0')
        SUPER_ABEND_TASK("!(Key == nullptr || Key[0] == '\\0')", KOVA_COMP_JO, 0x709,
                         "Invalid input: no journal key");
    uint32_t rc = QMV_OK;
    RegJO_IEntry *e = pin(Key, &rc);
    if (rc == REGJO_WENTRY_NOTFOUND) return DAMJO_EINVALID;
    if (e == nullptr)
        SUPER_ABEND_TASK("e != nullptr", KOVA_COMP_JO, 0x70A, "Unexpected RegDC error %d", int(rc));
    // Must come before the status query, which looks up the current queue by these names.
    setQueueNames(e, Key);
    int32_t status = 0;
    DamJO_GetOpenStatus(e, &status);
    const bool already = status == 1;
    uint32_t result = QMV_OK;
    RegTD_IEntry a, b;
    if (!already) {
        // Disk A stays current if it was; in every other case B becomes current. This also settles
        // statuses that were equal, which would otherwise fail the check that follows.
        setDisks(e, e->DiskAStatus == REGJO_DISK_CURRENT ? 0 : 1);
        if (DamJO_IsOpenValid(Key, e) == 0) {
            e->OpenStatus = DAMJO_OPENSTATUS_CLOSED;
            result = DAMJO_EOPEN_FAILED;
        } else {
            e->OpenStatus = DAMJO_OPENSTATUS_OPEN;
            a = queueOf(*e, e->TDQNameA, e->DiskA);
            b = queueOf(*e, e->TDQNameB, e->DiskB);
        }
    }
    // Copies are taken because the entry is not touched again once it has been saved. Five bytes
    // hold four characters and the terminator.
    char nameA[5], nameB[5];
    std::memcpy(nameA, e->TDQNameA, sizeof nameA);
    std::memcpy(nameB, e->TDQNameB, sizeof nameB);
    rc = save(e);
    if (rc == REGJO_EALLOC_FAILED || rc == REGJO_EFREE_FAILED) {
        SupER_Log(SUPER_CSMT, MSG_NO_STORAGE, 0x70B, Key);
        return DAMJO_ESTORAGE;
    }
    if (rc != QMV_OK)
        SUPER_ABEND_TASK("rc == QMV_OK", KOVA_COMP_JO, 0x70C, "Unexpected error from RegJO_DeltaIEntry");
    if (already) {
        // An open can also run without a task or without an EIB, and then there is nowhere to put
        // a normal response.
        if (TasTA_TheTCA != nullptr && TasTA_TheTCA->Task.EIBPtr) TasTA_RaiseCondition(0);
        return QMV_OK;
    }
    if (result != QMV_OK) return result;
    rc = install(&a, nameA);
    return rc != QMV_OK ? rc : install(&b, nameB);
}

// Closing a journal that is already closed is a normal response, not an error. Otherwise the
// closed status is saved before the queues are closed, so a failing queue close finds the journal
// already marked closed.
KOVA_EXPORT uint32_t DamJO_CloseJournal(const char *Key) {
    checkKey(Key, 0x70D);
    uint32_t result = QMV_OK;
    RegJO_IEntry *e = pinForCommand(Key, &result);
    if (e == nullptr) return result;
    if (e->OpenStatus == int32_t(DAMJO_OPENSTATUS_CLOSED)) {
        const uint32_t saved = saveOrAbend(e);
        return saved != QMV_OK ? saved : normal();
    }
    if (e->TDQNameA[0] == '\0' || e->TDQNameB[0] == '\0')
        SUPER_ABEND_TASK("!(e->TDQNameA[0] == '\\0' || e->TDQNameB[0] == '\\0')", KOVA_COMP_JO, 0x70E,
                         "Invalid input: TDQ Name ptr %p", static_cast<void *>(e->TDQNameA));
    // The names must outlive the save, since both queue closes come after it.
    char nameA[5], nameB[5];
    std::memcpy(nameA, e->TDQNameA, sizeof nameA);
    std::memcpy(nameB, e->TDQNameB, sizeof nameB);
    e->OpenStatus = DAMJO_OPENSTATUS_CLOSED;
    const uint32_t saved = saveOrAbend(e);
    if (saved != QMV_OK) return saved;
    uint32_t rc = closeQueue(nameA, Key);
    if (rc != QMV_OK) return rc;
    rc = closeQueue(nameB, Key);
    return rc != QMV_OK ? rc : normal();
}

// Changes which disk is current and leaves the queues alone. The response is only noted at first
// and raised after the save, so a refused switch also gives the pinned entry back through
// saveOrAbend.
KOVA_EXPORT uint32_t DamJO_SwitchJournal(const char *Key) {
    checkKey(Key, 0x70F);
    uint32_t result = QMV_OK;
    RegJO_IEntry *e = pinForCommand(Key, &result);
    if (e == nullptr) return result;
    uint32_t resp = 0, resp2 = 0;
    if (e->OpenStatus != int32_t(DAMJO_OPENSTATUS_OPEN)) {
        resp = KOVA_RESP_ILLOGIC, resp2 = 6;
        SupER_Log(SUPER_CSMT, MSG_NOT_OPEN, 0x710, Key);
    } else {
        if (e->CurrentDest != 0 && e->CurrentDest != 1)
            SUPER_ABEND_TASK("!(e->CurrentDest != 0 && e->CurrentDest != 1)", KOVA_COMP_JO, 0x711,
                             "Unknown journal destination %d", int(e->CurrentDest));
        // From CurrentDest 0 this gives 1, with A ready and B current; the next switch turns it
        // back.
        setDisks(e, e->CurrentDest == 0 ? 1 : 0);
        if (DamJO_IsOpenValid(Key, e) == 0) resp = KOVA_RESP_IOERR;
    }
    const uint32_t saved = saveOrAbend(e);
    if (saved != QMV_OK) return saved;
    if (resp == 0) return normal();
    return resp2 != 0 ? TasTA_RaiseCondition(resp, resp2) : TasTA_RaiseCondition(resp);
}

// Has two uses: with a record it checks a new definition, and with a null record it opens the
// journal named by Key, as DamJO_UsrJnlInit does at region start.
KOVA_EXPORT uint32_t DamJO_ProcessInsert(const char *Key, void *IEntry) {
    if (Key == nullptr || Key[0] == '\0')
        SUPER_ABEND_TASK("!(Key == nullptr || Key[0] == '\\0')", KOVA_COMP_JO, 0x712,
                         "Journal name cannot be null, ptr=%p", static_cast<const void *>(Key));
    if (IEntry == nullptr) return DamJO_OpenJournal(Key);
    return DamJO_IsOpenValid(Key, IEntry) != 0 ? QMV_OK : DAMJO_EINVALID;
}

KOVA_EXPORT uint32_t DamJO_ValidDelete(const char *Key, void *IEntry) {
    if (Key == nullptr || IEntry == nullptr)
        SUPER_ABEND_TASK("!(Key == nullptr || IEntry == nullptr)", KOVA_COMP_JO, 0x713,
                         "Invalid input: IEntry ptr %p, Key ptr %p", IEntry, static_cast<const void *>(Key));
    // Every status other than closed blocks the deletion, not only open.
    if (static_cast<const RegJO_IEntry *>(IEntry)->OpenStatus != int32_t(DAMJO_OPENSTATUS_CLOSED)) {
        SupER_Log(SUPER_CSMT, MSG_DELETE_OPEN, 0x714, Key);
        return DAMJO_EINVALID;
    }
    return QMV_OK;
}

// Compares the changed record with the copy of the old one. The open status may not change this
// way; a journal that is not open gets the same disk check as an insert, while an open one must
// keep its disks and their statuses.
KOVA_EXPORT uint32_t DamJO_ProcessDelta(const char *Key, void *IEntry, void *Copy, RegDC_WaitControl_t *,
                                        void *) {
    if (Key == nullptr || IEntry == nullptr || Copy == nullptr)
        SUPER_ABEND_TASK("!(Key == nullptr || IEntry == nullptr || Copy == nullptr)", KOVA_COMP_JO, 0x715,
                         "Invalid input");
    auto *now = static_cast<RegJO_IEntry *>(IEntry);
    const auto *old = static_cast<const RegJO_IEntry *>(Copy);
    // The names follow from the key, so whatever the changed record carried in them is
    // overwritten.
    setQueueNames(now, Key);
    if (now->OpenStatus != old->OpenStatus) {
        SupER_Log(SUPER_CSMT, MSG_OPEN_CHANGED, 0x716, Key);
        return DAMJO_EINVALID;
    }
    if (now->OpenStatus != int32_t(DAMJO_OPENSTATUS_OPEN))
        return DamJO_IsOpenValid(Key, now) != 0 ? QMV_OK : DAMJO_EINVALID;
    // The disk fields are compared over their full size, so bytes behind the terminator count as a
    // change too.
    if (now->DiskAStatus != old->DiskAStatus || now->DiskBStatus != old->DiskBStatus ||
        std::memcmp(now->DiskA, old->DiskA, sizeof now->DiskA) != 0 ||
        std::memcmp(now->DiskB, old->DiskB, sizeof now->DiskB) != 0) {
        SupER_Log(SUPER_CSMT, MSG_DISKS_CHANGED, 0x717, Key);
        return DAMJO_EINVALID;
    }
    return QMV_OK;
}

// Checks the ranges of a record: CurrentDest 0 or 1, OpenStatus 0 to 2, and a TaskNumber other
// than zero only on a closed journal. The first rule broken halts with its text; CurrentDest 2,
// for instance, is reported before OpenStatus is looked at.
KOVA_EXPORT uint32_t DamJO_IntrospectRegData(const char *, void *IEntry, int32_t) {
    const auto *e = static_cast<const RegJO_IEntry *>(IEntry);
    const char *fault = nullptr;
    if (e->CurrentDest < 0 || e->CurrentDest > 1)
        fault = "DamJO CurrentDest has unknown status";
    else if (e->OpenStatus < 0 || e->OpenStatus > 2)
        fault = "DamJO OpenStatus has unknown status";
    else if (e->TaskNumber != 0 && e->OpenStatus != int32_t(DAMJO_OPENSTATUS_CLOSED))
        fault = "DamJO TaskNumber != 0 and OpenStatus != DAMJO_OPENSTATUS_CLOSED";
    if (fault != nullptr)
        SupER_HaltWithMessage(__func__, __LINE__, MSG_BAD_ENTRY, 0x718, "U2499", 0, fault, nullptr);
    return QMV_OK;
}

// Opens the journals flagged for initial opening, in browse order. Browse failures halt the
// region, whereas a journal that fails to open does not.
KOVA_EXPORT void DamJO_UsrJnlInit(void) {
    if (RegJO_StartBrowseRun() != QMV_OK)
        SUPER_HALT_REGION_U5701("RegJO_StartBrowseRun() == QMV_OK", KOVA_COMP_JO, 0x719,
                                "Cannot start journal browse");
    char key[REGDC_KEY_MAX + 1] = {};
    RegJO_IEntry copy;
    uint32_t rc;
    std::vector<std::string> keys;
    // Only the keys are kept, because each open pins the current record itself.
    while ((rc = RegJO_NextBrowseRun(key, &copy)) == QMV_OK)
        if (copy.InitialOpenFlag != 0) keys.emplace_back(key);
    if (rc == REGJO_WNO_BROWSE)
        SUPER_HALT_REGION_U5701("rc != REGJO_WNO_BROWSE", KOVA_COMP_JO, 0x71A,
                                "Cannot browse journal records");
    if (RegJO_EndBrowseRun() != QMV_OK)
        SUPER_HALT_REGION_U5701("RegJO_EndBrowseRun() == QMV_OK", KOVA_COMP_JO, 0x71B,
                                "Failed to end browse of journal records");
    // The journals open after the browse ended: an open pins its definition and installs queues.
    std::string list;
    int32_t opened = 0;
    for (const std::string &k : keys) {
        const uint32_t r = DamJO_ProcessInsert(k.c_str(), nullptr);
        if (r == QMV_OK) {
            list += k.substr(0, 2) + " ";
            ++opened;
        } else if (r == DAMJO_ESTORAGE) {
            break;
        }
    }
    // With 01 and 02 opened, the message gets the count 2 and the list "01 02 ".
    if (opened > 0)
        SupER_Log(SUPER_CONSOLE, MSG_OPENED, 0x71C, int(opened), list.c_str());
    else
        SupER_Log(SUPER_CONSOLE, MSG_NONE_OPENED, 0x71D);
}
