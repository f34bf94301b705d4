// The queue open every TS request starts with: the entry found by its own key or the longest installed
// prefix, the remote and security checks, the creation of a queue that the caller may create (from a
// template, from an installed definition without a queue, or with no definition), and the task-level use
// of the queue's entry that the caller ends.
#include "dam/ts/src/damts_int.h"

#include "inf/tr/inftr.h"
#include "pin/ca/pinca.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"
#include "msg/msgids.h"

#include <cstddef>
#include <cstring>

namespace {

using namespace damts;

enum : uint32_t { SYSID_BIT = 27 };

uint32_t noStorage() {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV023090E, 2320);
    SupER_StoreAbend(SupER_StrToAb("A23S", 0));
    return QMV_ABEND;
}

// The security check and, for an internal caller, the remote check of an opened entry; ends the use on
// every failure.
uint32_t CheckAccess(RegDC_UseControl_t *use, const char *key, int32_t authFlag, bool cmdFlag) {
    RegTS_IEntry *e = entryOf(use);
    if (authFlag) {
        int32_t allowed = 1;
        RegSE_FastIsAccessAllowed(e, key, REGSE_CLASS_TSQUEUE, &allowed);
        if (!allowed) {
            endUse(use, 2321);
            count(DAMTS_STAT_NOTAUTH);
            if (cmdFlag) return TasTA_RaiseCondition(KOVA_RESP_NOTAUTH);
            return DAMTS_NOT_AUTHORISED;
        }
    }
    if (isRemote(e) && !cmdFlag) {
        endUse(use, 2322);
        return DAMTS_QUEUE_REMOTE;
    }
    return 0;
}

// Whether the held entry of a queue's own key can serve a request without a use: a main-storage queue of
// this system that the security check lets the task use. Any other answer takes the open's whole road,
// which gives the refusals their counts and conditions.
bool heldUsable(const RegTS_IEntry *e, const char *key, int32_t authFlag) {
    const DamTS_Private *p = privateOf(e);
    if (p == nullptr || p->StorageType == DAMTS_STORAGE_AUX || isRemote(e)) return false;
    if (!authFlag) return true;
    int32_t allowed = 1;
    RegSE_FastIsAccessAllowed(e, key, REGSE_CLASS_TSQUEUE, &allowed);
    return allowed != 0;
}

// The definition's fields a request on a pinned entry reads (its remote system and its security key), copied
// beside any change of the entry: false when a change ran beside the copy.
// The change count the copy is whole at goes to *changes.
bool readDefinition(const RegTS_IEntry *e, RegTS_IEntry *to, uint32_t *changes) {
    constexpr uint32_t from = offsetof(RegTS_IEntry, RemoteSysId);
    constexpr uint32_t size = offsetof(RegTS_IEntry, RSLKey) + sizeof(uint32_t) - from;
    return RegDC_ReadPinnedPartAt(REGDC_CLASS_TS, e, from, size, reinterpret_cast<uint8_t *>(to) + from,
                                  changes);
}

// What a pinned entry can serve: the request on the pin, a hold of it (a recoverable definition's queue in
// main storage, whose items the checkpoint and the shutdown read under the entry's lock alone), or nothing
// (the whole road).
enum class Pinned { Serves, Hold, Whole };
// heldUsable for a pinned entry: its definition as read, its queue under the item lock.
Pinned pinnedUsable(const RegTS_IEntry *definition, const RegTS_IEntry *e, const char *key,
                    int32_t authFlag) {
    const DamTS_Private *p = privateOf(e);
    if (p == nullptr || p->StorageType == DAMTS_STORAGE_AUX || isRemote(definition)) return Pinned::Whole;
    if (authFlag) {
        int32_t allowed = 1;
        RegSE_FastIsAccessAllowed(definition, key, REGSE_CLASS_TSQUEUE, &allowed);
        if (allowed == 0) return Pinned::Whole;
    }
    return p->StorageType == DAMTS_STORAGE_MAIN ? Pinned::Serves : Pinned::Hold;
}

// The entry a new queue gets: a copy of its template, or a public one of its own.
void InitNewIEntry(const RegTS_IEntry *found, RegTS_IEntry *local) {
    if (found != nullptr) {
        std::memcpy(static_cast<void *>(local), found, sizeof *local);
    } else {
        std::memset(static_cast<void *>(local), 0, sizeof *local);
        local->Permanent = 0;
        local->RecoverFlag = 0;
        local->RSLKey = 0x1000000u;
    }
    local->DynamicEntry = REGTS_STATUS_DYNAMIC;
    local->DamTSPrivate = nullptr;
}

uint32_t initialAction(const RegTS_IEntry *e) {
    const DamTS_RCA *a = area();
    return e->RecoverFlag != 0 || (a != nullptr && a->RelationalFS != 0) ? DAMTS_ACTION_NCREATED
                                                                         : DAMTS_ACTION_NONE;
}

// Gives the used entry a private part under exclusive access, when it has none: *made is false when it
// had one (another task made the queue first; the task then uses that one). The use is kept.
uint32_t PrivateOfUsedEntry(const char *key, uint32_t storageType, uint32_t module,
                            RegDC_UseControl_t **handle, bool *made) {
    *made = false;
    char heldKey[REGDC_KEY_MAX + 1];
    void *held = nullptr;
    const uint32_t rc = RegTS_ExclusivePtrRun(*handle, heldKey, &held, REGDC_DELTAMODE_QUICK);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2323, "RegTS_ExclusivePtrRun() returned [%lu]",
                                static_cast<unsigned long>(rc));
    auto *h = static_cast<RegTS_IEntry *>(held);
    if (!h->DamTSPrivate) {
        DamTS_Private *p = newPrivate(storageType, module, initialAction(h));
        if (p == nullptr) {
            const uint32_t d = RegTS_DeltaIEntry(h, nullptr, REGDC_DELTAMODE_QUICK);
            if (d != QMV_OK)
                SUPER_HALT_REGION_U5701("d == QMV_OK", COMPONENT, 2324,
                                        "RegTS_DeltaIEntry(%s) returned [%lu]", key,
                                        static_cast<unsigned long>(d));
            return noStorage();
        }
        setPrivate(h, p);
        *made = true;
    }
    if (RegTS_DeltaUseIEntry(h, nullptr, REGDC_DELTAMODE_QUICK, handle) != QMV_OK) {
        if (*made) freePrivate(h);
        *made = false;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023090E, 2325);
        SupER_StoreAbend(SupER_StrToAb("A23S", 0));
        return QMV_ABEND;
    }
    if (*made) countCreated();
    return 0;
}

// Gives the queue a private part: on the installed entry under exclusive access (exact), or in a new
// dynamic entry. *made is false when another task made the queue first; the task then uses that one.
uint32_t CreateNewQueue(bool exact, RegTS_IEntry *e, const char *key, uint32_t storageType, uint32_t module,
                        RegDC_UseControl_t **handle, bool *made) {
    *made = false;
    if (exact) return PrivateOfUsedEntry(key, storageType, module, handle, made);
    for (;;) {
        DamTS_Private *p = newPrivate(storageType, module, initialAction(e));
        if (p == nullptr) return noStorage();
        e->DamTSPrivate = p;
        const uint32_t rc = RegTS_InsertRun(key, e);
        e->DamTSPrivate = nullptr;
        if (rc == REGTS_WENTRY_EXISTS) {
            StoRE_RegionDeallocate(p, 0);
        } else if (rc == REGTS_ENO_STORAGE) {
            StoRE_RegionDeallocate(p, 0);
            return noStorage();
        } else if (rc != QMV_OK) {
            StoRE_RegionDeallocate(p, 0);
            SUPER_ABEND_TASK("rc is QMV_OK, REGTS_WENTRY_EXISTS or REGTS_ENO_STORAGE", COMPONENT, 2326,
                             "RegTS_InsertRun() returned [%lu]", static_cast<unsigned long>(rc));
        } else {
            // Counted at once: a delete that takes the queue before the use below counts it gone.
            countCreated();
            *made = true;
        }
        // The entry may have gone again between the insert and the use: then insert once more. Without a
        // cell for the use it is there all the same, and another insert would only find it again; a queue
        // just made stays, as another task may use it already.
        const uint32_t taken = RegTS_UseRun(key, handle);
        if (taken != QMV_OK) {
            *made = false;
            if (taken == REGTS_EALLOC_FAILED) return noStorage();
            continue;
        }
        // Until the use, a delete may have taken the queue and left the entry (another task's use kept it):
        // the queue is then made on it, as on an installed definition. Ours is the queue that has our part.
        const bool inserted = *made;
        bool remade = false;
        const uint32_t used = PrivateOfUsedEntry(key, storageType, module, handle, &remade);
        *made = used == 0 && (remade || (inserted && privateOf(entryOf(*handle)) == p));
        return used;
    }
}

} // namespace

namespace damts {

RegTS_IEntry *entryOf(RegDC_UseControl_t *use) {
    return reinterpret_cast<RegTS_IEntry *>(use->IEntry.get());
}

bool isRemote(const RegTS_IEntry *e) {
    return e->RemoteSysId[0] != '\0' && RegRE_IsRemoteSysId(e->RemoteSysId) != 0;
}

void endUse(RegDC_UseControl_t *use, uint32_t msn, bool halt) {
    const uint32_t rc = RegTS_EndUseRun(use);
    if (rc == QMV_OK) return;
    if (halt) SUPER_HALT_REGION_U5701("!halt", COMPONENT, msn, "RegTS_EndUseRun() failed");
    SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, msn, "RegTS_EndUseRun() failed, rc=%lu",
                     static_cast<unsigned long>(rc));
}

void releaseHeld(QueueClaim &held) {
    const uint32_t rc = held.end();
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2336, "RegTS_DeltaIEntry() failed (%d)", int(rc));
}

uint32_t useHeld(QueueClaim &held, RegDC_UseControl_t **use) {
    return held.toUse(use);
}

uint32_t OpenQ(const char *Name, int32_t CheckAuth, bool *Created, uint32_t CreateFlag, uint32_t StorageType,
               uint32_t ModuleId, PincaOptions *Options, RegDC_UseControl_t **Handle, QueueClaim *Held) {
    INFTR_ENTRY(COMPONENT, "(Name %.8s, CheckAuth %c, CreateFlag %s, StorageType %s, ModuleId %u)", Name,
                CheckAuth ? 'Y' : 'N',
                CreateFlag == DAMTS_CREATE_DONT       ? "DONT"
                : CreateFlag == DAMTS_CREATE_DONTCARE ? "DONTCARE"
                                                      : "DO",
                StorageType == DAMTS_STORAGE_MAIN ? "MAIN" : "AUX", ModuleId);
    *Handle = nullptr;
    const bool command = Options != nullptr;
    if (command && ((Options->OpMask >> SYSID_BIT) & 1) && RegRE_IsRemoteSysId(Options->Values.SYSID.Str))
        INFTR_RETURN_RC(Ship(Options, Options->Values.SYSID.Str, nullptr));

    char key[REGTS_KEY_MAX + 1];
    const bool mayHold = Held != nullptr && CreateFlag != DAMTS_CREATE_DO;
    if (Held != nullptr) Held->end();
    if (mayHold) {
        RegTS_IEntry *kept = nullptr;
        const RegTS_IEntry *keptDefinition = nullptr;
        SupPR_ProcMutex *keptLock = nullptr;
        if (keptAgain(Name, key, &kept, &keptDefinition, &keptLock) == QMV_OK) {
            Held->adoptKept(kept, keptLock);
            if (pinnedUsable(keptDefinition, kept, key, CheckAuth) == Pinned::Serves) {
                stampUsed(privateOf(kept));
                INFTR_RETURN_RC(DAMTS_OPENED);
            }
            Held->end(); // the pin below sees to it
            forgetKept();
        }
        RegTS_IEntry *pinned = nullptr;
        RegDC_UseControl_t *note = nullptr;
        const uint32_t pin = pinAgain(Name, key, &pinned, &note);
        // Held again instead while the own cell holds another claim, or for a queue the pin cannot serve.
        bool holdInstead = pin == REGDC_ENO_MEMORY;
        if (pin == QMV_OK) {
            // The definition read beside any change of it; the queue's part under its item lock.
            RegTS_IEntry definition;
            uint32_t changes = 0;
            const bool read = readDefinition(pinned, &definition, &changes);
            Held->adoptPin(pinned, note);
            const Pinned serves = read ? pinnedUsable(&definition, pinned, key, CheckAuth) : Pinned::Whole;
            if (serves == Pinned::Serves) {
                keep(pinned, definition, changes);
                stampUsed(privateOf(pinned));
                INFTR_RETURN_RC(DAMTS_OPENED);
            }
            Held->end(); // the whole road below gives a refusal its count or condition
            holdInstead = serves == Pinned::Hold;
            if (serves == Pinned::Whole && read) forgetHeld();
        }
        if (holdInstead) {
            RegDC_Hold again;
            // The store has logged its want of a cell: the look-up below would only log it again.
            if (holdAgain(Name, key, &again) == REGDC_ENO_MEMORY) INFTR_RETURN_RC(noStorage());
            if (again) {
                Held->adoptHold(std::move(again));
                if (heldUsable(Held->entry(), key, CheckAuth)) {
                    stampUsed(privateOf(Held->entry()));
                    INFTR_RETURN_RC(DAMTS_OPENED);
                }
                releaseHeld(*Held);
                forgetHeld();
            }
        }
    }
    std::memcpy(key, Name, 8);
    RegTS_NormaliseKey(key);
    char foundKey[REGTS_KEY_MAX + 1];
    std::memcpy(foundKey, key, sizeof foundKey);

    void *pinned = nullptr;
    const uint32_t looked = RegTS_GetPtrRunGeneric(key, foundKey, &pinned, REGDC_DELTAMODE_QUICK);
    // No cell for the hold says nothing of the queue, which may well exist.
    if (looked == REGTS_EALLOC_FAILED) INFTR_RETURN_RC(noStorage());
    const bool found = looked == QMV_OK;
    const bool exact = found && std::strlen(foundKey) == std::strlen(key);
    if (mayHold && exact && heldUsable(static_cast<RegTS_IEntry *>(pinned), foundKey, CheckAuth)) {
        Held->adoptHold(RegDC_Hold(RegTS_Front, pinned, false));
        stampUsed(privateOf(Held->entry()));
        rememberHeld(Name, foundKey, Held->entry());
        INFTR_RETURN_RC(DAMTS_OPENED);
    }
    RegTS_IEntry *e = nullptr;
    if (found) {
        if (RegTS_DeltaUseIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK, Handle) != QMV_OK) {
            *Handle = nullptr;
            INFTR_RETURN_RC(noStorage());
        }
        e = entryOf(*Handle);
    }
    RegTS_IEntry local;
    if (!exact) {
        InitNewIEntry(e, &local);
        e = &local;
    }
    const bool remote = isRemote(e);
    if (remote || (exact && e->DamTSPrivate)) {
        if (CreateFlag == DAMTS_CREATE_DO) {
            if (command)
                SUPER_HALT_REGION_U5701("!command || CreateFlag != DAMTS_CREATE_DO", COMPONENT, 2327,
                                        "Invalid CreateFlag received for the EC i/f");
            if (*Handle != nullptr) endUse(*Handle, 2328);
            *Handle = nullptr;
            INFTR_RETURN_RC(DAMTS_QUEUE_EXISTS);
        }
        if (*Handle != nullptr) {
            const uint32_t rc = CheckAccess(*Handle, foundKey, CheckAuth, command);
            if (rc != 0) {
                *Handle = nullptr;
                INFTR_RETURN_RC(rc);
            }
        }
    } else {
        if (CreateFlag == DAMTS_CREATE_DONT) {
            if (*Handle != nullptr) endUse(*Handle, 2329);
            *Handle = nullptr;
            INFTR_RETURN_RC(command ? TasTA_RaiseCondition(KOVA_RESP_QIDERR) : DAMTS_QUEUE_NOT_FOUND);
        }
        if (found) {
            const uint32_t rc = CheckAccess(*Handle, foundKey, CheckAuth, command);
            if (rc != 0) {
                *Handle = nullptr;
                INFTR_RETURN_RC(rc);
            }
            if (!exact) {
                endUse(*Handle, 2330);
                *Handle = nullptr;
            }
        }
        uint32_t type = StorageType;
        // Without queue files a recoverable definition makes no auxiliary queue: it stays in main storage.
        if (e->RecoverFlag != 0 && type == DAMTS_STORAGE_REC_MAIN && QueueFilesNamed())
            type = DAMTS_STORAGE_AUX;
        bool made = false;
        const uint32_t rc = CreateNewQueue(exact, e, key, type, ModuleId, Handle, &made);
        if (rc != 0) {
            *Handle = nullptr;
            INFTR_RETURN_RC(rc);
        }
        *Created = made;
        e = entryOf(*Handle);
    }
    if (remote) {
        if (command && ((Options->OpMask >> SYSID_BIT) & 1)) {
            endUse(*Handle, 2331);
            *Handle = nullptr;
            SupER_StoreAbend(SupER_StrToAb("AEY9", 0));
            INFTR_RETURN_RC(QMV_ABEND);
        }
        const uint32_t rc = Ship(Options, e->RemoteSysId, e);
        endUse(*Handle, 2332);
        *Handle = nullptr;
        INFTR_RETURN_RC(rc);
    }
    DamTS_Private *p = privateOf(e);
    if (p != nullptr && p->StorageType == DAMTS_STORAGE_AUX) {
        const uint32_t rc = CheckFileOpen(e->RecoverFlag);
        if (rc != 0) {
            const bool dynamic = e->DynamicEntry != REGTS_STATUS_TEMPLATE;
            if (*Created) {
                char heldKey[REGDC_KEY_MAX + 1];
                void *held = nullptr;
                uint32_t r = RegTS_ExclusivePtrRun(*Handle, heldKey, &held, REGDC_DELTAMODE_QUICK);
                if (r == QMV_OK) {
                    freePrivate(static_cast<RegTS_IEntry *>(held));
                    r = RegTS_DeltaIEntry(held, nullptr, REGDC_DELTAMODE_QUICK);
                }
                if (r != QMV_OK)
                    SUPER_HALT_REGION_U5701("r == QMV_OK", COMPONENT, 2333,
                                            "Failed to get/delta RegTS IEntry, rc=%lu",
                                            static_cast<unsigned long>(r));
                if (dynamic) {
                    const uint32_t d = RegTS_DeleteRun(key);
                    if (d != QMV_OK)
                        SUPER_ABEND_TASK("d == QMV_OK", COMPONENT, 2334, "RegTS_DeleteRun failed, rc=%lu",
                                         static_cast<unsigned long>(d));
                }
                countDeleted();
                *Created = false;
            } else {
                endUse(*Handle, 2335);
            }
            *Handle = nullptr;
            if (command && rc == DAMTS_FILE_UNAVAILABLE)
                INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_IOERR));
            INFTR_RETURN_RC(rc);
        }
    }
    INFTR_RETURN_RC(DAMTS_OPENED);
}

} // namespace damts
