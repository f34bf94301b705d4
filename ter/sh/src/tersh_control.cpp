// Control requests to client terminals: automatic-start and reply states, the request to end its shell, the
// ping and the check that marks a silent client, and the start and stop of started requests on a terminal.
// Each takes a binding (the process's cache or its own), calls the operation of the terminal's protocol
// version and gives the binding back; a client not reached is TERSH_ECOMMS.
#include "ter/sh/tersh_control.h"

#include "ter/sh/src/tersh_shell.h"

#include "dam/ts/damts.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "kon/ts/conts.h"
#include "platform/dce/dce.h"
#include "platform/toolkit/ombrix.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc_hold.h"
#include "reg/re/regre.h"
#include "reg/te/regte.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "ter/sh/src/tersh_msgs.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>
#include <new>

using namespace tersh;

namespace {

constexpr uint32_t COMPONENT = 11;
// Marks a member of a control request as not given. Zero cannot serve for this, since 0 is a real
// ATI state, reply state and kill argument.
constexpr int16_t NONE = -1;

bool hasText(const char *s) {
    return s != nullptr && s[0] != '\0';
}

// The version-2 form carries one request: the ATI state, else the reply state, else the kill.
bool pickOne(const TerSH_ControlRequest &r, int16_t *kind, int16_t *value) {
    // For a kill the value sent is KillArgument, while Kill itself only says that one is wanted:
    // Kill 1 with KillArgument 2 gives the kill kind and value 2.
    if (r.ATIState != NONE) {
        *kind = TERSHRPC_CONTROL_ATI;
        *value = r.ATIState;
    } else if (r.ReplyState != NONE) {
        *kind = TERSHRPC_CONTROL_REPLY;
        *value = r.ReplyState;
    } else if (r.Kill != NONE) {
        *kind = TERSHRPC_CONTROL_KILL;
        *value = r.KillArgument;
    } else {
        // With nothing to pick, send makes no version-2 call and reports QMV_OK.
        return false;
    }
    return true;
}

// Sends request over b to the client of e: its code, or TERSH_ECOMMS.
uint32_t send(const RegTE_IEntry &e, Binding &b, const TerSH_ControlRequest &request) {
    // An empty binding is reported here, so callers hand over whatever they got and release it
    // afterwards.
    if (!b) return TERSH_ECOMMS;
    const uint32_t protocol = detailsOf(e)->Protocol;
    uint32_t status = 0, rc = QMV_OK;
    if (versionOne(protocol)) {
        rc = TerSHRpc_Control(b.Handle, request, &status);
    } else {
        int16_t kind = 0, value = 0;
        if (pickOne(request, &kind, &value)) rc = TerSHRpc_Control2(b.Handle, protocol, kind, value, &status);
    }
    // A communication status outranks the client's own code, which means nothing if the call did
    // not get through.
    return status != 0 ? TERSH_ECOMMS : rc;
}

// Lays up to four characters of the terminal id over the blanks after the prefix: "T1" gives
// "DF+AT1" and two blanks. The result is always eight characters and a NUL, and lives in the
// caller's array.
const char *queueName(const char *termId, char (&name)[9]) {
    std::memcpy(name, "DF+A    ", 8);
    std::memcpy(name + 4, termId, strnlen(termId, 4));
    name[8] = '\0';
    return name;
}

} // namespace

// An entry whose system id is this region's own is local. If the region record cannot be reached,
// a non-empty id is taken as remote, so nothing is sent to a client that may belong elsewhere.
bool tersh::isRemote(const RegTE_IEntry &e) {
    if (e.RemoteSysId[0] == '\0') return false;
    const RegRE_IEntry *region = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionRecord.get() : nullptr;
    return region == nullptr || std::strncmp(e.RemoteSysId, region->LocalSysId, 4) != 0;
}

const char *tersh::recoveryQueue(const char *termId, char (&name)[9]) {
    return queueName(termId, name);
}

// A remote terminal is a success with nothing sent. Works from the entry passed in, without
// looking it up again, so it also serves callers that hold only a copy or are in the middle of
// changing the entry.
KOVA_EXPORT uint32_t TerSH_IControl(const void *IEntry, const TerSH_ControlRequest *request) {
    const auto &e = *static_cast<const RegTE_IEntry *>(IEntry);
    if (isRemote(e)) return QMV_OK;
    Binding b = cachedBinding(e.TerminalDetails, 0, &e);
    const uint32_t rc = send(e, b, *request);
    release(b);
    return rc;
}

// Works on a copy of the entry, so no hold is kept while the client is called. Without the cache
// the binding is made from the string binding and gets a timeout of 2 before the request goes out.
KOVA_EXPORT uint32_t TerSH_Control(const char *termId, const TerSH_ControlRequest *request,
                                   int32_t useCache) {
    RegTE_IEntry copy;
    // A terminal deleted since its caller saw it is no fault of the caller's: nothing is left to tell.
    if (termId == nullptr || RegTE_GetRun(termId, &copy) != QMV_OK) return TERSH_ENO_TERMINAL_ENTRY;
    if (useCache != 0) return TerSH_IControl(&copy, request);
    if (isRemote(copy)) return QMV_OK;
    Binding b = freshBinding(detailsOf(copy)->StringBinding);
    setTimeout(b, 2);
    const uint32_t rc = send(copy, b, *request);
    release(b);
    return rc;
}

// Mode 1 switches automatic starts on and mode 2 off. Any other mode leaves all members at NONE: a
// version-2 client is then not called at all, while a version-1 client gets the empty request.
KOVA_EXPORT uint32_t TerSH_ATIControl(const char *termId, int32_t mode) {
    TerSH_ControlRequest r{NONE, NONE, NONE, NONE};
    if (mode == 1) r.ATIState = 1;
    if (mode == 2) r.ATIState = 0;
    return TerSH_Control(termId, &r, 1);
}

KOVA_EXPORT uint32_t TerSH_ReplyControl(const char *termId, int32_t on) {
    TerSH_ControlRequest r{NONE, NONE, int16_t(on != 0 ? 1 : 0), NONE};
    return TerSH_Control(termId, &r, 1);
}

// TerSH_ProcessDelta calls this with the entry it is changing, so the value sent is the new one.
KOVA_EXPORT uint32_t TerSH_ATIDelta(const void *IEntry) {
    const auto &e = *static_cast<const RegTE_IEntry *>(IEntry);
    TerSH_ControlRequest r{int16_t(e.CanStartATIs == REGTE_CANSTARTATIS_YES ? 1 : 0), NONE, NONE, NONE};
    return TerSH_IControl(IEntry, &r);
}

// Uses the copy of the entry inside the block, never the live entry, which may be deleted by now.
// The binding held here spans TerSH_IControl, which takes and releases one of its own.
KOVA_EXPORT uint32_t TerSH_KillShellCallBack(TerSH_KillBlock *block) {
    Binding held = cachedBinding(block->Entry, 0, reinterpret_cast<const RegTE_IEntry *>(block->Entry));
    setTimeout(held, 2);
    TerSH_ControlRequest r{NONE, 1, NONE, block->KillArgument};
    const uint32_t rc = TerSH_IControl(block->Entry, &r);
    release(held);
    return rc;
}

namespace {
// Raised by TerSH_StartKillThread and lowered by killThreadBody, both atomically since they run on
// different threads.
uint32_t killThreads = 0; // kill threads of this process that have not ended yet
}

KOVA_EXPORT uint32_t TerSH_KillThreadsRunning(void) {
    return __atomic_load_n(&killThreads, __ATOMIC_ACQUIRE);
}

// The thread owns its block: it frees it whatever ends the call.
KOVA_EXPORT int32_t TerSH_KillShellThread(TerSH_KillBlock *block) {
    // Remembered because only an attach that succeeded may be undone at the end.
    const bool attached = ConCO_Attach() == 0;
    // Volatile because the exception macros may leave the block by a long jump, after which an
    // ordinary local changed inside it has no dependable value.
    volatile int32_t result = -1;
    TRY result = int32_t(TerSH_KillShellCallBack(block));
    // A cancel is passed on to the thread's body, while any other exception becomes the result -1.
    CATCH(pthread_cancel_e)
    RERAISE;
    CATCH_ALL
    result = -1;
    FINALLY
    std::free(block);
    if (attached) ConCO_Detach();
    ENDTRY
    return result;
}

namespace {
// The count is lowered in FINALLY, so a cancelled thread is not counted as running for ever.
void killThreadBody(void *block) {
    TRY TerSH_KillShellThread(static_cast<TerSH_KillBlock *>(block));
    FINALLY
    __atomic_sub_fetch(&killThreads, 1u, __ATOMIC_ACQ_REL);
    ENDTRY
}
} // namespace

// Returns QMV_OK once the kill has been handed over; whether the client was reached is not
// reported. Only a failed allocation gives an error.
KOVA_EXPORT uint32_t TerSH_StartKillThread(const void *IEntry, int16_t killArgument) {
    auto *block = static_cast<TerSH_KillBlock *>(std::malloc(sizeof(TerSH_KillBlock)));
    if (block == nullptr) return TERSH_ENO_STORAGE;
    // A full copy, since the caller may delete its entry as soon as this returns, as
    // TerSH_ProcessDelete does.
    std::memcpy(block->Entry, IEntry, sizeof block->Entry);
    block->KillArgument = killArgument;
    drav_Thread thread = 0;
    // Counted before the thread exists. If this came after the create, a quick thread could lower
    // the count first and wrap it from 0 to the largest value.
    __atomic_add_fetch(&killThreads, 1u, __ATOMIC_ACQ_REL);
    // If no thread can be had, the same body runs on the caller's thread. It frees the block and
    // lowers the count in the same way, but the caller then waits for the client.
    if (drav_ThreadCreate(killThreadBody, block, 0, 0, &thread) != DRAV_OK) killThreadBody(block);
    return QMV_OK;
}

KOVA_EXPORT void TerSH_KillShell(const void *IEntry) {
    const auto &e = *static_cast<const RegTE_IEntry *>(IEntry);
    // The kill argument is 2 for a terminal set out of service and 0 otherwise.
    TerSH_StartKillThread(IEntry, int16_t(e.OutService == REGTE_OUTSERVICE_YES ? 2 : 0));
}

// Returns 1 for an answer and 0 for silence. Entries that have no client to ask from here, such as
// models and remote terminals that are not client terminals, count as answering, so
// TerSH_CheckTerminal does not mark them.
KOVA_EXPORT int32_t TerSH_PingTerminal(const void *IEntry, int32_t recovery) {
    const auto &e = *static_cast<const RegTE_IEntry *>(IEntry);
    if (e.ModelId[0] != '\0') return 1;
    if (isRemote(e)) {
        if (e.IsClientTerminal == 0) return 1;
        RegCO_IEntry connection;
        // The connection is read only to learn whether it is defined. Without it the terminal is
        // given the benefit of the doubt; with it the answer is the link's.
        return RegCO_GetRun(e.RemoteSysId, &connection) != QMV_OK ? 1 : clientLinkAnswers(e.RemoteSysId);
    }
    const TerSH_TerminalDetails *d = detailsOf(e);
    if (d->StringBinding[0] == '\0') return 0;
    // Recovery pings the client named in a saved image, so it binds afresh from that string
    // instead of using the cache.
    Binding b = recovery != 0 ? freshBinding(d->StringBinding) : cachedBinding(e.TerminalDetails, 0, &e);
    if (!b) {
        release(b);
        return 0;
    }
    setTimeout(b, 3);
    uint32_t status = 0;
    if (versionOne(d->Protocol))
        TerSHRpc_Ping(b.Handle, recovery, &status);
    else
        TerSHRpc_Ping2(b.Handle, d->Protocol, recovery != 0 ? 1 : 0, &status);
    // Set again before the binding goes back, so that a later user of a cached one does not
    // inherit the short ping timeout.
    setTimeout(b, 5);
    release(b);
    return status == 0 ? 1 : 0;
}

// An unknown terminal gives 0 just like a silent one, but nothing is marked. The ping runs on a
// copy and the entry is held only to set the state. Once marked, TerSH_StartReqid turns the
// terminal down as not ready.
KOVA_EXPORT uint32_t TerSH_CheckTerminal(const char *termId) {
    RegTE_IEntry copy;
    if (termId == nullptr || RegTE_GetRun(termId, &copy) != QMV_OK) return 0;
    const uint32_t answer = uint32_t(TerSH_PingTerminal(&copy, 0));
    if (answer == 0) {
        uint32_t rc = 0;
        RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, termId, PIN_IN_PLACE, &rc);
        if (hold) hold.entry<RegTE_IEntry>()->AcqState = TERSH_STATE_NOT_ANSWERING;
    }
    return answer;
}

KOVA_EXPORT uint32_t TerSH_StartReqid(const char *userId, const char *termId, const char *tranId,
                                      const char *reqId, const char *destSys, const char *extra,
                                      const char *locale) {
    // Eight bytes padded with NULs: "AB" is followed by six of them, and a full eight-character id
    // has no terminator.
    char id[8];
    std::memset(id, 0, sizeof id);
    if (reqId != nullptr) std::memcpy(id, reqId, strnlen(reqId, sizeof id));
    // With no terminal named, the request is scheduled as a task without one.
    if (!hasText(termId)) return ConTS_ScheduleTran("", userId, tranId, tranId, id, "", "", nullptr, 0, 0);
    if (hasText(destSys))
        SUPER_ABEND_TASK("Unexpected schedule for remote terminal", COMPONENT, 1101, "%s", termId);
    RegTE_IEntry copy;
    if (RegTE_GetRun(termId, &copy) != QMV_OK) {
        // The id names a connection: the task gets a conversation on it as its principal facility.
        const uint32_t rc = ConTS_ScheduleTran("", userId, tranId, tranId, id, termId, "", nullptr, 0, 0);
        if (rc != QMV_OK) SupER_Log(SUPER_CSMT, kova::msg::QMV011038E, 1102, tranId, termId, userId);
        return rc;
    }
    // The checks below run from the cheapest to the one that may call the client. Each refusal
    // logs its own reason, and the common message at the end then names the transaction, terminal
    // and user.
    uint32_t rc = QMV_OK;
    if (copy.CanStartATIs == REGTE_CANSTARTATIS_NO) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011035E, 1103, termId);
        rc = TERSH_ENO_ATI;
    } else if (isRemote(copy)) {
        SUPER_ABEND_TASK("Unexpected schedule for remote terminal", COMPONENT, 1104, "%s", termId);
    } else if (copy.AcqState != TERSH_STATE_INSTALLED) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011036E, 1105, termId);
        rc = TERSH_ENOT_READY;
    } else if (detailsOf(copy)->StringBinding[0] == '\0' &&
               (TerSH_RetryRecover(termId) == 0 || RegTE_GetRun(termId, &copy) != QMV_OK)) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011037E, 1106, termId);
        rc = TERSH_ENOT_READY;
    } else {
        // Read only now, because TerSH_RetryRecover changes the live entry and not this copy. In
        // that case the copy was fetched again in the condition above, and an earlier protocol or
        // binding could be stale.
        const uint32_t protocol = detailsOf(copy)->Protocol;
        Binding b = cachedBinding(copy.TerminalDetails, 0, &copy);
        uint32_t status = 0;
        const char *x = extra != nullptr ? extra : "", *l = locale != nullptr ? locale : "";
        if (!b)
            status = TERSH_ECOMMS;
        else if (versionOne(protocol))
            rc = TerSHRpc_StartReqid(b.Handle, tranId, id, x, l, &status);
        else
            rc = TerSHRpc_StartReqid2(b.Handle, protocol, tranId, id, x, l, &status);
        release(b);
        if (status != 0) rc = TERSH_ECOMMS;
    }
    if (rc != QMV_OK) SupER_Log(SUPER_CSMT, kova::msg::QMV011038E, 1107, tranId, termId, userId);
    return rc;
}

// A client not reached gives TERSH_ECOMMS, but the id block and the binding are given back on that
// path too.
KOVA_EXPORT uint32_t TerSH_StopReqid(const char *termId, uint16_t count, const char *const *reqIds) {
    RegTE_IEntry copy;
    if (termId == nullptr || RegTE_GetRun(termId, &copy) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011005I, 1108, termId != nullptr ? termId : "");
        return TERSH_ENO_TERMINAL_ENTRY;
    }
    Binding b = cachedBinding(copy.TerminalDetails, 0, &copy);
    uint32_t rc = 0;
    // Eight bytes for each id, so 3 ids take 24. A count of 0 still asks for 8, which avoids a
    // request for no storage.
    StoTA_Block ids(uint32_t(count != 0 ? count : 1) * 8u, COMPONENT, &rc, "QMV11RID");
    if (rc != QMV_OK) {
        release(b);
        return TERSH_ENO_STORAGE;
    }
    // The ids are packed without terminators at 0, 8, 16 and so on, the array form that both calls
    // take. Each source must have eight readable bytes.
    for (uint16_t i = 0; i < count; ++i)
        std::memcpy(static_cast<char *>(ids.get()) + 8 * i, reqIds[i], 8);
    const uint32_t protocol = detailsOf(copy)->Protocol;
    uint32_t status = 0;
    if (!b)
        status = TERSH_ECOMMS;
    else if (versionOne(protocol))
        rc = TerSHRpc_StopReqid(b.Handle, count, static_cast<const char(*)[8]>(ids.get()), &status);
    else
        rc =
            TerSHRpc_StopReqid2(b.Handle, protocol, count, static_cast<const char(*)[8]>(ids.get()), &status);
    // Both resources are given back before either result is looked at. A failed free then outranks
    // what the client answered.
    const uint32_t freed = ids.free();
    release(b);
    if (freed != QMV_OK) return TERSH_ENO_STORAGE;
    return status != 0 ? TERSH_ECOMMS : rc;
}

// Returns 1 only if the live entry was updated and the hold ended well; TerSH_StartReqid relies on
// this before it reads the entry again.
KOVA_EXPORT int32_t TerSH_RetryRecover(const char *termId) {
    char name[9];
    auto *image = static_cast<RegTE_IEntry *>(std::malloc(sizeof(RegTE_IEntry)));
    if (image == nullptr) return 0;
    uint16_t length = 0, items = 0;
    int32_t done = 0;
    // The first queue item must be exactly one entry long, as any other length cannot be read as
    // an entry. The client it names must then answer. The ping comes before the hold, so the entry
    // is not held during a remote call.
    if (DamTS_LocalRead(queueName(termId, name), 1, sizeof(RegTE_IEntry), 0, image, &length, &items) ==
            QMV_OK &&
        length == sizeof(RegTE_IEntry) && TerSH_PingTerminal(image, 1) != 0) {
        uint32_t rc = 0;
        RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, termId, PIN_IN_PLACE, &rc);
        if (hold) {
            auto *e = hold.entry<RegTE_IEntry>();
            // An autoinstalled terminal takes its attributes from the image and becomes INSTALLED.
            // A predefined one keeps its definition and state and gets back only the string
            // binding.
            if (image->AutoInstalled != 0) {
                copyRecoveredAttributes(*e, *image);
                e->AcqState = TERSH_STATE_INSTALLED;
            } else {
                std::memcpy(const_cast<char *>(detailsOf(*e)->StringBinding),
                            detailsOf(*image)->StringBinding, sizeof detailsOf(*e)->StringBinding);
            }
            done = hold.end() == QMV_OK ? 1 : 0;
        }
    }
    std::free(image);
    return done;
}
