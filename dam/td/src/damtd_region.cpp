// Transient data's region start: the region area, every installed queue made usable (its kind, indirect
// chains resolved or removed, locks, the start-up handling of extrapartition files with the CSMT backup),
// the system-queue check and the recovery log's registration; the switch that opens transient data to the
// region's own message writes, and its close at shutdown.
#include "dam/td/src/damtd_int.h"

#include "base/procwords.h"
#include "dam/jo/damjo.h"
#include "kon/co/conco_rca.h"
#include "platform/toolkit/ombrix.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/er/super_retry.h"
#include "sup/os/supos_security.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Startup runs in one pass from DamTD_Initialise: it checks that the region area is usable, sets
// up counters and mutexes, and then walks the installed definitions. The walk drops remote entries
// that cannot work, follows each indirect chain to its end, and gives the queue found there its
// locks and, if extrapartition, its serial and start-up file handling. Only then are the system
// queues checked, since that check follows the links again and relies on broken and circular
// chains being gone. The area's ModuleState orders the phases: initialisation moves it to started,
// DamTD_Enable to enabled and DamTD_Disable to stopping, and a call in the wrong state halts the
// region.
static_assert(sizeof(DamTD_RCA) == sizeof(RCA::DamTD_RCA), "the RCA holds transient data's area");
// The task control area only reserves these bytes and other code casts them to TCA_DamTD, as
// DamTD_CleanUpLocks does, so a field added on one side alone has to stop the build here.
static_assert(sizeof(TCA_DamTD) == sizeof(TCA_Task::TCA_DamTD), "the task's part holds transient data's");

namespace {

using namespace damtd;

// The kinds a system queue may have, and the halt of each kind outside them.
enum : uint16_t {
    KIND_EP_INPUT = 0x01,
    KIND_EP_OUTPUT = 0x02,
    KIND_IP_LOGICAL = 0x04,
    KIND_IP_PHYSICAL = 0x08,
    KIND_IP_NONE = 0x10,
    KIND_INDIRECT = 0x20,
    // Zero shares no bit with any mask, so a remote system queue is refused whatever AllowedKinds
    // holds.
    KIND_REMOTE = 0,
};
struct SystemQueue {
    char Name[6];
    uint16_t AllowedKinds;
    int32_t Optional;
};
// 0x003A is 0x20 + 0x10 + 0x08 + 0x02: indirect, intrapartition non-recoverable, intrapartition
// physical and extrapartition output are accepted. Extrapartition input (0x01) and intrapartition
// logical (0x04) are not.
constexpr SystemQueue kSystemQueues[] = {{"CSMT", 0x003A, 0}};

// Yields a single bit to be tested against a system queue's mask. It reads the private part's
// DestType, so the entry must have been prepared by chaseLinks first.
uint16_t kindOf(const RegTD_IEntry *e) {
    const DamTD_Private *p = DamTD_PrivateOf(e);
    switch (p->DestType) {
    case DAMTD_DESTTYPE_EXTRA:
        return e->IOMode == IOMODE_INPUT ? KIND_EP_INPUT : KIND_EP_OUTPUT;
    case DAMTD_DESTTYPE_INTRA:
        // Asked before the recovery type is compared, so a queue that isLogical accepts counts as
        // logical whatever its RecoveryType field says.
        if (isLogical(e)) return KIND_IP_LOGICAL;
        return e->RecoveryType == RECOVERY_PHYSICAL ? KIND_IP_PHYSICAL : KIND_IP_NONE;
    case DAMTD_DESTTYPE_INDIRECT:
        return KIND_INDIRECT;
    default:
        return KIND_REMOTE;
    }
}

// The halt of a system queue of each kind outside its allowed kinds; any other kind (remote) is the last.
struct BadKind {
    uint16_t Kind;
    const char *Abend;
    uint32_t Message;
};
constexpr BadKind kBadKinds[] = {
    {KIND_EP_INPUT, "U2269", 0x05835115u},   {KIND_EP_OUTPUT, "U2270", 0x05836119u},
    {KIND_IP_LOGICAL, "U2203", 0x0580300Du}, {KIND_IP_PHYSICAL, "U2238", 0x0581F099u},
    {KIND_IP_NONE, "U2243", 0x058240ADu},    {KIND_INDIRECT, "U2242", 0x058230A9u},
    {KIND_REMOTE, "U2239", 0x0582009Du},
};

[[noreturn]] void badSystemQueue(uint16_t kind, const char *name) {
    // Starts on the last row, so a kind without a row of its own is reported as remote;
    // KIND_REMOTE therefore has to stay at the end of the table.
    const BadKind *row = &kBadKinds[std::size(kBadKinds) - 1];
    for (const BadKind &k : kBadKinds)
        if (k.Kind == kind) row = &k;
    SupER_HaltWithMessage(__func__, __LINE__, row->Message, 2201, row->Abend, 0, "Bad system queue kind",
                          name);
    // Keeps the noreturn promise even if the halt call comes back.
    std::abort();
}

// Gives nullptr for every failure, not just for a name that is not defined. A non-null result
// holds a use that the caller gives back with release.
RegTD_IEntry *pin(const char *name) {
    void *e = nullptr;
    if (RegTD_GetPtrRun(name, &e, REGDC_DELTAMODE_QUICK) != QMV_OK) return nullptr;
    return static_cast<RegTD_IEntry *>(e);
}

// Gives back the use taken by pin. The msn differs at each call, so the halt message tells which
// step of the startup failed.
void release(RegTD_IEntry *e, uint32_t msn) {
    const uint32_t rc = RegTD_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, msn,
                                "Should not get return %d deltaing queue %s during startup", int(rc), e->Key);
}

void deleteAtStart(const char *name, uint32_t msn) {
    const uint32_t rc = RegTD_DeleteRun(name);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, msn,
                                "Unexpected error %d deleting TDQ %s at startup", int(rc), name);
}

// Readies an extrapartition queue's file. The file is opened only to create or empty it and is
// closed again before return, so no descriptor is kept in the queue. Queues opened at startup in
// another mode, or for input, are left as they are.
void openAtStart(const char *name, RegTD_IEntry *e) {
    DamTD_Private *p = DamTD_PrivateOf(e);
    if (p->DestType != DAMTD_DESTTYPE_EXTRA) return;
    if (e->WhenOpened != WHENOPENED_AT_STARTUP) {
        // Closed and disabled are separate states: DamTD_Lock answers DAMTD_ENOTOPEN for the first
        // and DAMTD_EDISABLED for the second, and tests disabled first. Clearing that flag lets
        // the caller see a queue that is merely not open yet.
        p->TDFlags = uint16_t((p->TDFlags | DAMTD_FLAG_CLOSED) & ~DAMTD_FLAG_DISABLED);
        return;
    }
    if (e->OpenMode != OPENMODE_TRUNCATE || e->IOMode != IOMODE_OUTPUT) return;
    std::string file;
    if (!filePath(e, &file)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022014E, 2202, EACCES, e->ExtrapartitionFile, name);
        p->TDFlags |= DAMTD_FLAG_DISABLED;
        return;
    }
    // CSMT keeps the previous run's lines when they could not be backed up.
    const int truncate = std::strncmp(name, "CSMT", 4) == 0 && !backUpCSMT(file) ? 0 : O_TRUNC;
    int fd = -1;
    const int err = SupER_RetryTransient([&] {
        // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so a
        // link is never truncated through.
        fd = SupOS_open(file.c_str(), O_WRONLY | O_CREAT | truncate | O_NOFOLLOW, 0600);
        return fd >= 0;
    });
    if (err != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022014E, 2203, err < 0 ? ETIMEDOUT : err, file.c_str(), name);
        // A negative result, logged as ETIMEDOUT, leaves the queue enabled; only a real error
        // number disables it.
        if (err > 0) p->TDFlags |= DAMTD_FLAG_DISABLED;
        return;
    }
    SupOS_SetFileAccessFd(fd);
    // EBADF counts as done because an interrupted close may already have released the descriptor,
    // and the retry then finds it gone.
    const int closed = SupER_RetryTransient([&] { return close(fd) == 0 || errno == EBADF; });
    if (closed != 0)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022076E, 2204, closed < 0 ? ETIMEDOUT : closed, name);
}

// Has to run before chaseLinks, which takes CountMutex when it hands out serials.
void initStats(DamTD_RCA *a) {
    // Both identifiers follow from the index: entry 2 gets 0x000C0002 and 0x2CC5E000. The two
    // counters start at zero.
    for (uint32_t i = 0; i < DAMTD_STAT_COUNT; ++i)
        a->GlobalStats[i] = {0x000C0000u + i, 0x2CC5C000u + 0x1000u * i, 0, 0};
    SupPR_MutexInit(&a->StatsMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, DamTD_RCA::StatsMutexSignature);
    SupPR_MutexInit(&a->FileOpenMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, DamTD_RCA::FileOpenMutexSignature);
    SupPR_MutexInit(&a->CountMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, DamTD_RCA::CountMutexSignature);
}

// Remote definitions that name this region, or none, cannot work.
void removeLocalRemotes() {
    if (RegTD_StartBrowseRun() == REGTD_WBROWSE_ACTIVE)
        SUPER_HALT_REGION_U5701("RegTD_StartBrowseRun() != REGTD_WBROWSE_ACTIVE", COMPONENT, 2205,
                                "TDQ browse should not be active when TD initialisation starts");
    char key[REGDC_KEY_MAX + 1] = {};
    RegTD_IEntry copy;
    // Names are gathered first and deleted after the browse has ended, so the table does not
    // change under the browse.
    std::vector<std::string> doomed;
    while (RegTD_NextBrowseRun(key, &copy) == QMV_OK) {
        // Tests the definition's own DestType, because the private parts are not prepared until
        // the walk in chaseLinks.
        if (copy.DestType != REGTD_DESTTYPE_REMOTE) continue;
        if (copy.RemoteSysId[0] == '\0' || !RegRE_IsRemoteSysId(copy.RemoteSysId)) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV022118E, 2206, key, copy.RemoteSysId);
            doomed.emplace_back(key);
        }
    }
    RegTD_EndBrowseRun();
    for (const std::string &k : doomed)
        deleteAtStart(k.c_str(), 2207);
}

// Resolves each definition in two passes over its chain: the first links the entries and finds a
// cycle or a missing target, the second marks the members resolved or deletes them. Local remotes
// go first, so an indirect queue that names one of them is then found broken and removed as well.
void chaseLinks() {
    DamTD_RCA *a = area();
    removeLocalRemotes();
    // The keys are copied out because the loop below deletes entries, including ones whose turn
    // has not come yet.
    std::vector<std::string> keys;
    RegTD_StartBrowseRun();
    char key[REGDC_KEY_MAX + 1] = {};
    RegTD_IEntry copy;
    while (RegTD_NextBrowseRun(key, &copy) == QMV_OK)
        keys.emplace_back(key);
    RegTD_EndBrowseRun();
    for (const std::string &k : keys) {
        RegTD_IEntry *first = pin(k.c_str());
        if (first == nullptr) continue; // removed with an earlier chain
        release(first, 2208);
        preparePrivate(first, true);
        bool cycle = false, broken = false;
        RegTD_IEntry *cur = first;
        while (!cycle && !broken && DamTD_PrivateOf(cur)->DestType == DAMTD_DESTTYPE_INDIRECT &&
               (DamTD_PrivateOf(cur)->TDFlags & DAMTD_FLAG_RESOLVED) == 0) {
            DamTD_Private *cp = DamTD_PrivateOf(cur);
            // Set before the next entry is looked at, so a queue that names itself is caught too.
            // With A to B to A, A and B are marked, B's target turns out to be marked, and B's
            // Target is cleared; the second walk then deletes A and B and stops.
            cp->TDFlags |= DAMTD_FLAG_VISITED;
            RegTD_IEntry *next = pin(cur->IndirectQueueId);
            if (next == nullptr) {
                broken = true;
                cp->Indirect.Target = nullptr;
                break;
            }
            release(next, 2209);
            // A target can be reached before its own turn in keys. An empty tag is taken to mean
            // that its private part is not prepared, and the flags and DestType read next depend
            // on that part.
            if (DamTD_PrivateOf(next)->Tag[0] == '\0') preparePrivate(next, true);
            if ((DamTD_PrivateOf(next)->TDFlags & DAMTD_FLAG_VISITED) != 0) {
                cycle = true;
                cp->Indirect.Target = nullptr;
                break;
            }
            ++DamTD_PrivateOf(next)->IndirectRefCount;
            cp->Indirect.Target = next;
            cur = next;
        }
        // The walk again: a chain that cannot work loses each member from the browsed entry on.
        std::string name = k;
        RegTD_IEntry *walk = first;
        while (walk != nullptr && DamTD_PrivateOf(walk)->DestType == DAMTD_DESTTYPE_INDIRECT &&
               (DamTD_PrivateOf(walk)->TDFlags & DAMTD_FLAG_RESOLVED) == 0) {
            DamTD_Private *wp = DamTD_PrivateOf(walk);
            auto *target = static_cast<RegTD_IEntry *>(wp->Indirect.Target.get());
            // Target and name are both copied before the entry may be deleted, since the walk
            // needs them to go on.
            const std::string named(walk->IndirectQueueId);
            if (cycle) {
                deleteAtStart(name.c_str(), 2210);
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV022009W, 2211, name.c_str());
            } else if (broken) {
                deleteAtStart(name.c_str(), 2212);
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV022010W, 2213, named.c_str(), name.c_str());
            } else {
                // Clearing the visited mark matters for later chains: once A to B to C is
                // resolved, D to B must find B unmarked, or it would be taken for a cycle and D
                // deleted. The resolved flag also ends D's walk at B.
                wp->TDFlags = uint16_t((wp->TDFlags & ~DAMTD_FLAG_VISITED) | DAMTD_FLAG_RESOLVED);
            }
            walk = target;
            name = named;
        }
        if (cycle || broken) continue;
        DamTD_Private *fp = DamTD_PrivateOf(cur);
        // Several chains may end at the same queue; the flag keeps a later one from initialising
        // its locks again.
        if ((fp->TDFlags & DAMTD_FLAG_RESOLVED) == 0) {
            if (fp->DestType == DAMTD_DESTTYPE_INTRA) {
                initLock(&fp->Intra.ReadLock, DamTD_Private::IntraReadLockAtStartSignature);
                initLock(&fp->Intra.WriteLock, DamTD_Private::IntraWriteLockAtStartSignature);
            } else if (fp->DestType == DAMTD_DESTTYPE_EXTRA) {
                initLock(&fp->Extra.ReadLock, DamTD_Private::ExtraReadLockAtStartSignature);
            }
            fp->TDFlags |= DAMTD_FLAG_RESOLVED;
        }
        if (fp->DestType == DAMTD_DESTTYPE_EXTRA) {
            {
                const SupPR_MutexHold hold(&a->CountMutex);
                fp->Extra.EPSerial = a->EPQueueSerial++;
            }
            // The name passed is the browsed key, while cur may be a queue further down its chain,
            // so the messages and the CSMT test go by the browsed name.
            openAtStart(k.c_str(), cur);
        }
    }
    SupPR_MutexInit(&a->IndirectMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, DamTD_RCA::IndirectMutexSignature);
}

// Checks every hop from a system queue to its final destination against the mask. If CSMT is
// indirect to a logical queue, 0x20 passes, then 0x04 gives 0 against 0x003A and the region halts
// with U2203. The loop ends because chaseLinks has removed circular chains.
void markSystemQueues() {
    for (const SystemQueue &row : kSystemQueues) {
        RegTD_IEntry *e = pin(row.Name);
        if (e == nullptr) {
            if (row.Optional != 0) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV022045W, 2214, row.Name);
                continue;
            }
            SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV022031E, 2215, "U2231", 0,
                                  "System queue missing", row.Name);
            return;
        }
        // Only the queue with the system name gets this flag; the targets of its chain do not.
        DamTD_PrivateOf(e)->TDFlags |= DAMTD_FLAG_SYSTEM;
        std::string name = row.Name;
        for (;;) {
            const uint16_t kind = kindOf(e);
            if ((kind & row.AllowedKinds) == 0) badSystemQueue(kind, name.c_str());
            if (kind != KIND_INDIRECT) break;
            // Copied before the release, after which the entry is no longer held; just one entry
            // of the chain is pinned at a time.
            name = e->IndirectQueueId;
            release(e, 2216);
            e = pin(name.c_str());
            if (e == nullptr)
                SUPER_HALT_REGION_U5701(
                    "e != nullptr", COMPONENT, 2217,
                    "Should not get return %d obtaining indirect destination %s during startup",
                    int(REGTD_WENTRY_NOTFOUND), name.c_str());
        }
        release(e, 2218);
    }
}

} // namespace

KOVA_EXPORT void DamTD_Initialise(void) {
    RCA *rca = ConCO_RCAptr;
    if (!ConCO_RegionMemoryAttached() || rca == nullptr)
        SUPER_HALT_REGION_U5701("!(!ConCO_RegionMemoryAttached() || rca == nullptr)", COMPONENT, 2219,
                                "RCA not available before DamTD initialised");
    // A different size means that the region memory was laid out from another definition of RCA,
    // and every field offset used below would be in doubt.
    if (rca->Perm.SizeofRCA != sizeof(RCA))
        SUPER_HALT_REGION_U5701("rca->Perm.SizeofRCA == sizeof(RCA)", COMPONENT, 2220,
                                "Mismatched RCA sizes");
    DamTD_RCA *a = area();
    if (a->ModuleState != DAMTD_MODULESTATE_STARTING)
        SUPER_HALT_REGION_U5701("a->ModuleState == DAMTD_MODULESTATE_STARTING", COMPONENT, 2221,
                                "DamTD initialisation request not during startup");
    a->CheckpointTaken = 0;
    const uint32_t fs = rca->Perm.RegionRecord->FileSystemType;
    if (fs > 2) SUPER_ABEND_TASK("fs <= 2", COMPONENT, 2222, "Invalid FileSystemType");
    // Physically and non-recoverable queues' records are written apart from the unit of work by the
    // structured file server (0) and the relational backend (2); only kind 1 makes every queue logical.
    a->AllLogical = fs == 1 ? 1 : 0;
    initStats(a);
    // Extrapartition files lie in the data directory; a region made before it had one gets it now.
    if (const char *data = SupPR_GetNames(SUPPR_NAME_REGION_DATA); data != nullptr && data[0] != '\0')
        mkdir(data, 0770);
    // Comes after the data directory is made, because queues opened at startup create their files
    // during this walk.
    chaseLinks();
    markSystemQueues();
    DamJO_Register(COMPONENT); // the recovery log's checkpoints and restart take in the queues
    std::memcpy(a->Tag, "QMV22RCA", 8);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV022002I, 2223);
    // Set last: DamTD_Recover and DamTD_Enable act on this state, so it must not show before the
    // queues are ready.
    a->ModuleState = DAMTD_MODULESTATE_STARTED;
}

// Must follow DamTD_Recover, which returns without doing anything once the state is no longer
// started.
KOVA_EXPORT void DamTD_Enable(void) {
    DamTD_RCA *a = area();
    if (a->ModuleState != DAMTD_MODULESTATE_STARTED)
        SUPER_HALT_REGION_U5701("a->ModuleState == DAMTD_MODULESTATE_STARTED", COMPONENT, 2224,
                                "TDQ write enable requested with illegal module initialisation state %d",
                                int(a->ModuleState));
    a->ModuleState = DAMTD_MODULESTATE_ENABLED;
}

// Accepts any state below stopping, so a region that was never enabled can still be shut down. A
// second call halts the region.
KOVA_EXPORT void DamTD_Disable(void) {
    DamTD_RCA *a = area();
    if (a->ModuleState >= DAMTD_MODULESTATE_STOPPING)
        SUPER_HALT_REGION_U5701("a->ModuleState < DAMTD_MODULESTATE_STOPPING", COMPONENT, 2225,
                                "TDQ write disable requested with illegal module initialisation state %d",
                                int(a->ModuleState));
    a->ModuleState = DAMTD_MODULESTATE_STOPPING;
}
