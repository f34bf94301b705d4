// Debug configuration requests: switching debugging of terminals, systems, transactions and programs on and
// off in their run-time entries, the tool's report of the debuggers it started, and the configuration keys
// of the key chain. A request is answered per resource, in the request record; it never fails whole.
//
// A program of the region may call the configuration entry: a request made inside a task may configure only
// for the task's own user, never without a user, so that no program points another user's runs at a
// debugger of its choice. A refused request is logged with the user and the resource.
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "pin/db/src/pindb_int.h"
#include "reg/us/regus.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta_tca.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A limit in bytes, tested before each line is read, so the last line may run a little past it.
enum : uint32_t { PROFILE_LIMIT = 64 * 1024 };

// Indexed by kind, like kNotStarted below: both must keep the order terminal, system, transaction,
// program that the loops over kinds run through.
const uint32_t kInUse[] = {kova::msg::QMV104046E, kova::msg::QMV104047E, kova::msg::QMV104048E,
                           kova::msg::QMV104049E};
const uint32_t kNotStarted[] = {kova::msg::QMV104042W, kova::msg::QMV104043W, kova::msg::QMV104044W,
                                kova::msg::QMV104045W};

struct Target {
    char name[12];
    uint32_t pid;
};

// The configure request's name and pid of a kind.
Target target(const PinDB_ConfigRequest *r, uint32_t kind) {
    Target t = {};
    switch (kind) {
    case PINDB_KIND_TERMINAL:
        pindb::copyText(t.name, std::string(pindb::fieldText(r->TermId)).c_str());
        t.pid = r->TermPid;
        break;
    case PINDB_KIND_SYSTEM:
        pindb::copyText(t.name, std::string(pindb::fieldText(r->SysId)).c_str());
        t.pid = r->SysPid;
        break;
    case PINDB_KIND_TRANSACTION:
        pindb::copyText(t.name, std::string(pindb::fieldText(r->TranId)).c_str());
        t.pid = r->TranPid;
        break;
    // Every kind other than the three above is taken as a program, so a new kind needs its own
    // case here.
    default:
        pindb::copyText(t.name, std::string(pindb::fieldText(r->Program)).c_str());
        t.pid = r->ProgramPid;
        break;
    }
    return t;
}

// The user of the task that makes the request, or null outside a task (a tool of the region's own group).
const char *requestingUser(char (&user)[9]) {
    const TCA *tca = TasTA_TheTCA;
    // A task control area without a transaction id counts as outside a task too, and so does any
    // process that is not an application server.
    if (ConCO_ProcIsAppServer != 1 || tca == nullptr || tca->Task.TranId[0] == '\0') return nullptr;
    pindb::copyText(user, std::string(pindb::fieldText(tca->Task.UserId)).c_str());
    return user;
}

// Whether a request inside a task for user may go ahead; a refusal is logged with the users and what.
bool userMayConfigure(const char *user, const char *what) {
    char own[9];
    const char *task = requestingUser(own);
    // Outside a task no user is compared, so even a request without a user goes ahead. Inside one,
    // a null, empty or different user is refused: a task of ANNA may configure for ANNA but not
    // for BOB.
    if (task == nullptr) return true;
    if (user != nullptr && user[0] != '\0' && std::strcmp(user, task) == 0) return true;
    SupER_Log(SUPER_CSMT, kova::msg::QMV104110E, 110, task, user != nullptr ? user : "", what);
    return false;
}

// Serves failed releases as well as failed pins. The number msn tells the places apart: 111 and
// 112 when switching on, 113 to 115 when switching off.
void pinFailed(uint32_t kind, const char *name, uint32_t msn) {
    SupER_Log(SUPER_CSMT, pindb::kindMessage(kind), msn, name);
}

} // namespace

namespace pindb {

// The line "DISPLAY <value>" of the client's profile file: a regular file, read up to a limit.
bool profileDisplay(const char *path, char *display, size_t size) {
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer, and
    // O_NOFOLLOW refuses a link as the last part of the path. The type is then checked on the open
    // descriptor, so it holds for the very file that is read.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // From here the stream owns the descriptor and fclose closes it. Only when fdopen fails must
    // it be closed directly.
    FILE *f = fdopen(fd, "r");
    if (f == nullptr) {
        close(fd);
        return false;
    }
    char line[100];
    size_t read = 0;
    bool found = false;
    while (!found && read < PROFILE_LIMIT && std::fgets(line, sizeof line, f) != nullptr) {
        read += std::strlen(line);
        if (std::strncmp(line, "DISPLAY", 7) != 0) continue;
        // The value starts after the keyword and one separator, at offset 8. "DISPLAY host:0" with
        // its newline has length 15, is cut to 14 and gives "host:0". A bare "DISPLAY" is cut to 7
        // and gives an empty value, yet still counts as found and ends the search.
        size_t n = std::strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = '\0';
        pindb::copyText(display, size, n > 8 ? line + 8 : "");
        found = true;
    }
    std::fclose(f);
    return found;
}

} // namespace pindb

// A message text for the requester, appended to the request's messages.
KOVA_EXPORT void PinDB_RuntimeError(PinDB_ConfigRequest *request, uint32_t id, ...) {
    // Set before the check for room, so the requester sees status 2 even when the text no longer
    // fits. Informational messages set it as well.
    request->Status = 2;
    if (request->MessageCount >= PINDB_MESSAGES) return;
    char *text = request->Messages[request->MessageCount];
    uint32_t size = PINDB_MESSAGE_SIZE;
    va_list inserts;
    va_start(inserts, id);
    const uint32_t rc = SupER_GetMessageVar(text, &size, SUPER_FORMAT_WHOLE, id, inserts);
    va_end(inserts);
    // Without a formatted text the requester still gets the message number, built from the ten
    // bits above the lowest two of the id: 46 there gives QMV104046.
    if (rc != 0) std::snprintf(text, PINDB_MESSAGE_SIZE, "QMV%6.6u", 104000 + ((id >> 2) & 0x3FF));
    text[PINDB_MESSAGE_SIZE - 1] = '\0';
    ++request->MessageCount;
}

// Switches on each kind in Mask by moving its debug block to state 2, and sets the kind's bit in
// Configured. A block already in state 2 is reported as in use and left alone. The debugger's pid
// is not known yet; it comes with the later report, a PinDB_Configure request of type 1.
KOVA_EXPORT void PinDB_CheckIfOff(PinDB_ConfigRequest *request) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "()");
    char user[12];
    pindb::copyText(user, std::string(pindb::fieldText(request->UserId)).c_str());
    for (uint32_t kind = 0; kind <= PINDB_KIND_PROGRAM; ++kind) {
        const uint16_t bit = PinDB_KindBit(kind);
        if ((request->Mask & bit) == 0) continue;
        const Target t = target(request, kind);
        // Checked for each resource before its entry is touched. A refusal costs only this kind,
        // and the loop goes on with the others.
        if (!userMayConfigure(user, t.name)) {
            PinDB_RuntimeError(request, kova::msg::QMV104110E, user, user, t.name);
            continue;
        }
        RegionAddr *field = nullptr;
        void *entry = pindb::pinEntry(kind, t.name, &field);
        if (entry == nullptr) {
            pinFailed(kind, t.name, 111);
            continue;
        }
        bool on = false;
        uint32_t oldPid = 0;
        auto *block = static_cast<PinDB_DebugBlock *>(field->get());
        // The first debugging of a resource creates its block, and later ones reuse it. If none
        // can be allocated, the field stays null and the kind is not marked as configured.
        if (block == nullptr) {
            block = static_cast<PinDB_DebugBlock *>(PinDB_IEntryAllocate());
            if (block != nullptr) *field = block;
            on = block != nullptr;
        } else if (block->State == 2) {
            PinDB_RuntimeError(request, kInUse[kind], t.name);
        } else {
            // State 1 means that a debugger of an earlier session may still run. Its pid is kept
            // here because it is stopped only after the entry is released.
            if (block->State == 1) oldPid = block->Pid;
            on = true;
        }
        if (on) {
            block->State = 2;
            pindb::copyText(block->Display, std::string(pindb::fieldText(request->Display)).c_str());
            pindb::copyText(block->UserId, user);
        }
        if (!pindb::releaseEntry(kind, entry)) {
            pinFailed(kind, t.name, 112);
            continue;
        }
        if (!on) continue;
        request->Configured |= bit;
        // Stopping can wait many seconds for the debugger's reply, so it happens with the entry
        // already released. A failed stop is only reported: the kind stays configured.
        if (oldPid != 0) {
            PinDB_RuntimeError(request, kova::msg::QMV104073I, oldPid);
            if (PinDB_StopDebugger(request, oldPid, bit) == 0)
                PinDB_RuntimeError(request, kova::msg::QMV104071I, oldPid);
            else
                PinDB_RuntimeError(request, kova::msg::QMV104070E, oldPid);
        }
    }
    INFTR_RETURN_VOID();
}

// Switches off each kind in Mask and stops its debugger. Started carries the outcome here: a
// kind's bit is set when PinDB_StopDebugger returns 0 and cleared when there was nothing to switch
// off.
KOVA_EXPORT void PinDB_SwitchOff(PinDB_ConfigRequest *request) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "()");
    for (uint32_t kind = 0; kind <= PINDB_KIND_PROGRAM; ++kind) {
        const uint16_t bit = PinDB_KindBit(kind);
        if ((request->Mask & bit) == 0) continue;
        const Target t = target(request, kind);
        RegionAddr *field = nullptr;
        void *entry = pindb::pinEntry(kind, t.name, &field);
        if (entry == nullptr) {
            pinFailed(kind, t.name, 113);
            continue;
        }
        auto *block = static_cast<PinDB_DebugBlock *>(field->get());
        // A resource in use is reported but switched off all the same: lowering the state to 1
        // leads it into the next branch.
        if (block != nullptr && block->State == 2) {
            PinDB_RuntimeError(request, kInUse[kind], t.name);
            block->State = 1;
        }
        if (block != nullptr && block->State == 1) {
            block->State = 0;
            // The pid is copied while the entry is still pinned, since the block must not be read
            // after the release.
            const uint32_t pid = block->Pid;
            if (!pindb::releaseEntry(kind, entry)) {
                pinFailed(kind, t.name, 114);
                continue;
            }
            PinDB_OffMessage(bit, t.name);
            if (PinDB_StopDebugger(request, pid, bit) == 0)
                request->Started |= bit;
            else
                PinDB_RuntimeError(request, kova::msg::QMV104070E, pid);
            continue;
        }
        // Reached when the entry has no block or its block is already off.
        PinDB_RuntimeError(request, kNotStarted[kind], t.name);
        request->Started &= uint16_t(~bit);
        if (!pindb::releaseEntry(kind, entry)) pinFailed(kind, t.name, 115);
    }
    INFTR_RETURN_VOID();
}

// Type 1 is the tool's report after it tried to start the debuggers; other types switch debugging
// on (Switch 0) or off (Switch 1). Any other Switch value does nothing.
KOVA_EXPORT void PinDB_Configure(PinDB_ConfigRequest *request) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "(%u, %u)", request->Type, request->Switch);
    if (request->Type == 1) {
        // The kinds switched on whose debugger did not start: a 16-bit difference, Started being a subset.
        const uint16_t lost = uint16_t(request->Configured - request->Started);
        // With Configured 10 and Started 2, lost is 8: the kind of bit 8 goes back to state 0, and
        // the kind of bit 2 gets the pid of its debugger.
        for (uint32_t kind = 0; kind <= PINDB_KIND_PROGRAM; ++kind) {
            const uint16_t bit = PinDB_KindBit(kind);
            if ((request->Mask & bit) == 0) continue;
            const Target t = target(request, kind);
            if ((lost & bit) != 0) PinDB_SetStateInIEntry(kind, t.name, 0);
            if ((request->Started & bit) != 0) PinDB_SetPidInIEntry(kind, t.name, t.pid);
        }
    } else if (request->Switch == 1) {
        PinDB_SwitchOff(request);
    } else if (request->Switch == 0) {
        const TCA *tca = TasTA_TheTCA;
        const auto *details =
            tca != nullptr ? static_cast<const TerSH_TerminalDetails *>(tca->TermDetails.get()) : nullptr;
        const char *profile = details != nullptr ? details->Strings[6].get() : nullptr;
        pindb::copyText(request->ProfilePath, profile);
        // The profile is read only when the request brings no display of its own, and before
        // PinDB_CheckIfOff, which copies the display into each block. Bit 1 of Configured belongs
        // to no kind; it says that the display came from the profile.
        if (profile != nullptr && request->Display[0] == '\0' &&
            pindb::profileDisplay(request->ProfilePath, request->Display, sizeof request->Display))
            request->Configured |= 1;
        PinDB_CheckIfOff(request);
    }
    INFTR_RETURN_VOID();
}

// Looks a key up in the key chain and hands back its display. Result is 0 when the key is found
// and 2 when it is not, in which case Display is left as it came.
KOVA_EXPORT void PinDB_CheckKey(PinDB_CADBRequest *request) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "()");
    char key[19];
    pindb::copyText(key, std::string(pindb::fieldText(request->Key)).c_str());
    // Held until the return, because the display is copied out of an entry that another request
    // could delete from the chain meanwhile.
    SupPR_MutexHold hold(&ConCO_RCAptr->PinDB_KeyMutex);
    if (const PinDB_HashEntry *e = PinDB_FindCADBKey(key)) {
        request->Result = 0;
        pindb::copyText(request->Display, e->Display);
    } else {
        request->Result = 2;
    }
    INFTR_RETURN_VOID();
}

// Adds resources to a configuration key, after tying the key to the user unless NoUserCheck is
// set. With NoUserCheck the user is passed on as empty, so such a request is refused inside a task
// and passes only outside one.
KOVA_EXPORT void PinDB_ConfigureCADB(PinDB_CADBRequest *request) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "()");
    const std::string user(pindb::fieldText(request->UserId));
    const std::string key(pindb::fieldText(request->Key));
    // The key is a secret: the refusal names only what was asked.
    if (!userMayConfigure(request->NoUserCheck != 0 ? "" : user.c_str(), "a configuration key")) {
        request->Result = 2;
        INFTR_RETURN_VOID();
    }
    if (request->NoUserCheck == 0) {
        void *pinned = nullptr;
        if (RegUS_GetPtrRun(user.c_str(), &pinned, 1) != QMV_OK) {
            request->Result = 2;
            INFTR_RETURN_VOID();
        }
        auto *u = static_cast<RegUS_IEntry *>(pinned);
        // The first key used for a user is stored in the user's entry, and from then on only that
        // key is accepted. With K1 stored, a request with K2 ends with result 2 and leaves the key
        // chain untouched.
        const bool bound = u->DebugKey[0] == '\0' || pindb::fieldText(u->DebugKey) == key;
        if (bound && u->DebugKey[0] == '\0') pindb::copyText(u->DebugKey, key.c_str());
        // Pairs with RegUS_GetPtrRun and must run whether or not the key matched, so it stands
        // before the refusal.
        RegUS_DeltaIEntry(pinned, nullptr, 2);
        if (!bound) {
            request->Result = 2;
            INFTR_RETURN_VOID();
        }
    }
    const std::string display(pindb::fieldText(request->Display)), term(pindb::fieldText(request->TermId)),
        sys(pindb::fieldText(request->SysId)), program(pindb::fieldText(request->Program)),
        tran(pindb::fieldText(request->TranId));
    int32_t rc;
    {
        // The request's fields are converted beforehand, so the mutex covers only the update of
        // the chain.
        SupPR_MutexHold hold(&ConCO_RCAptr->PinDB_KeyMutex);
        rc = PinDB_UpdateHash(key.c_str(), display.c_str(), term.c_str(), sys.c_str(), program.c_str(),
                              tran.c_str(), &request->Mask);
    }
    request->Result = rc == -1 ? 2 : 0;
    INFTR_RETURN_VOID();
}

// Removes the named resources from a key, and the key itself once nothing is left in it or when
// the request names no resource at all. The return value is 1 if a resource was removed; the key's
// own removal shows only in KeyDeleted.
KOVA_EXPORT uint32_t PinDB_UnconfigureCADB(PinDB_CADBRequest *request) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "()");
    const std::string key(pindb::fieldText(request->Key));
    // The index is the kind, so transaction comes before program here, unlike in the arguments of
    // PinDB_UpdateHash.
    const std::string names[4] = {
        std::string(pindb::fieldText(request->TermId)), std::string(pindb::fieldText(request->SysId)),
        std::string(pindb::fieldText(request->TranId)), std::string(pindb::fieldText(request->Program))};
    SupPR_MutexHold hold(&ConCO_RCAptr->PinDB_KeyMutex);
    PinDB_HashEntry *e = PinDB_FindCADBKey(key.c_str());
    // An unknown key is no error: the result is 0, and the four kind bits are cleared to show that
    // nothing was removed.
    if (e == nullptr) {
        hold.unlock();
        request->Mask &= uint16_t(~(2 | 4 | 8 | 16));
        request->Result = 0;
        INFTR_RETURN_RC(0);
    }
    bool removed = false, named = false;
    for (uint32_t kind = 0; kind <= PINDB_KIND_PROGRAM; ++kind) {
        // A kind without a name keeps its Mask bit as the request brought it.
        if (names[kind].empty()) continue;
        named = true;
        if (PinDB_DeleteResource(e, names[kind].c_str(), kind) == 1) {
            request->Mask |= PinDB_KindBit(kind);
            removed = true;
        } else {
            request->Mask &= uint16_t(~PinDB_KindBit(kind));
        }
    }
    request->KeyDeleted = 0;
    // Worked out before the key is deleted, as e must not be used afterwards. If a key holds
    // terminal T1 and program P1, a request naming T1 keeps the key, and a second one naming P1
    // empties and deletes it.
    const bool empty = !e->Terminals && !e->Systems && !e->Transactions && !e->Programs;
    if ((empty || !named) && PinDB_DeleteCADBKey(key.c_str()) == 1) request->KeyDeleted = 1;
    hold.unlock();
    request->Result = 0;
    INFTR_RETURN_RC(removed ? 1 : 0);
}

// Tests only whether the user's entry can be obtained. Nothing in it is read, and it is given back
// at once.
KOVA_EXPORT void PinDB_ValidateUserId(PinDB_CADBRequest *request) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "()");
    const std::string user(pindb::fieldText(request->UserId));
    void *pinned = nullptr;
    if (RegUS_GetPtrRun(user.c_str(), &pinned, 1) != QMV_OK) {
        request->Result = 2;
        INFTR_RETURN_VOID();
    }
    RegUS_DeltaIEntry(pinned, nullptr, 2);
    request->Result = 0;
    INFTR_RETURN_VOID();
}

// Removes one resource from every key in the chain, whichever user a key belongs to. Keys are not
// deleted here, even if they end up empty.
KOVA_EXPORT uint32_t PinDB_UnconfigureResource(const char *name, uint32_t kind) {
    INFTR_ENTRY(KOVA_COMP_PINDB, "(%s, %u)", name, kind);
    bool removed = false;
    {
        // The inner block ends the hold before the console message is written.
        SupPR_MutexHold hold(&ConCO_RCAptr->PinDB_KeyMutex);
        for (PinDB_HashEntry *e = pindb::keyChain().get(); e != nullptr; e = e->Next.get())
            if (PinDB_DeleteResource(e, name, kind) == 1) removed = true;
    }
    // Only terminals and systems are announced on the console, for example as "TERMID: T001". For
    // transactions and programs the return value alone tells the outcome.
    if (removed && kind <= PINDB_KIND_SYSTEM) {
        const std::string text = std::string(kind == PINDB_KIND_TERMINAL ? "TERMID: " : "SYSID: ") + name;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV104011I, 116, text.c_str());
    }
    INFTR_RETURN_RC(removed ? 1 : 0);
}
