// Debugger attach through the debugger engine library, loaded at run time by path. Every engine call runs
// guarded: an exception inside the engine is given to the traceback filter and reported, never raised
// further, except the cancel of a task being purged, which ends the thread.
#include "sup/os/supos_debug.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "pin/db/pindb.h"
#include "platform/debugger/kovaidebug.h"
#include "sup/er/super.h"
#include "sup/os/supos_signal.h"
#include "sup/os/supos_traceback.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

// Holds one debugger connection for the process: a library handle, the entry points resolved from
// it and two state flags. Attach loads the library on demand, while detach and start use only what
// is already resolved and return 0 when their entry point is null. Engine calls go through
// callEngine, which fills an Outcome; the exported functions turn that into flag changes and a
// result of 1 or 0.
constexpr uint32_t kAttachProtocol = 120;

void *library = nullptr;
KovaIDebugAttachFn attachEntry = nullptr;
KovaIDebugDetachFn detachEntry = nullptr;
KovaIDebugStartFn startEntry = nullptr;
int32_t attached = 0;
int32_t started = 0;

// The environment variable wins whenever it is set, even to an empty text. The result always holds
// a slash, so dlopen opens exactly that file and does not search the library directories.
std::string libraryPath() {
    const char *dir = std::getenv("KOVA_IDEBUG_LIBPATH");
    std::string path;
    if (dir != nullptr) {
        path = dir;
    } else {
        const char *lib = SupPR_GetNames(SUPPR_NAME_INSTALL_LIB);
        path = lib != nullptr && lib[0] != '\0' ? std::string(lib)
                                                : std::string(KOVA_DEFAULT_INSTALL_DIR) + "/lib";
    }
    return path + "/" + KOVA_IDEBUG_LIBRARY;
}

enum class Call { Attach, Detach, Start };

// rc stays 0 when the engine raises before returning, and for Start, which stores no result. A
// zero rc alone therefore does not mean success: caught must be tested too.
struct Outcome {
    int32_t rc = 0;
    bool caught = false;
    char name[200] = "";
};

// One engine call in a guarded block; what it raised is named in the outcome.
void callEngine(Call call, Outcome *out) {
    KovaIDebugAttachRecord record = {PinDB_DebuggerHost, PinDB_DebuggerPort, kAttachProtocol};
    // clang-format off
    TRY
        switch (call) {
        case Call::Attach: out->rc = attachEntry(0, sizeof record, &record); break;
        case Call::Detach: out->rc = detachEntry(0); break;
        case Call::Start: startEntry(0, 0); break;
        }
    CATCH_ALL
        SupOS_ExceptionPointers ep = SUPOS_THIS_EXCEPTION;
        SupOS_ExceptionHandler(&ep);
        const TCA *tca = TasTA_TheTCA;
        // Both conditions are needed: a cancel without a purge request is reported like other
        // exceptions. On the reraise the caller does not resume, so its flags stay as they were.
        if (tca != nullptr && tca->Task.PurgeRequested != 0 && exc_matches(THIS_CATCH, &pthread_cancel_e))
            RERAISE;
        out->caught = true;
        std::snprintf(out->name, sizeof out->name, "%s", SupPR_ExceptionToString(THIS_CATCH));
    ENDTRY
    // clang-format on
}

} // namespace

KOVA_EXPORT int32_t SupOS_LoadDebug(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    // A repeated load does not reach dlopen again, so the single dlclose in SupOS_UnLoadDebug
    // balances it.
    if (library != nullptr) INFTR_RETURN_RC(1);
    const std::string path = libraryPath();
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        SupER_ServiceLog("Unable to load debugger library %s. ", path.c_str());
        INFTR_RETURN_RC(0);
    }
    void **entries[] = {reinterpret_cast<void **>(&attachEntry), reinterpret_cast<void **>(&detachEntry),
                        reinterpret_cast<void **>(&startEntry)};
    const char *names[] = {KOVA_IDEBUG_ATTACH, KOVA_IDEBUG_DETACH, KOVA_IDEBUG_START};
    for (int i = 0; i < 3; ++i) {
        *entries[i] = dlsym(library, names[i]);
        if (*entries[i] == nullptr) {
            SupER_ServiceLog("Unable to find Entry point to Debugger function %s ", names[i]);
            // Clears the entry points found before the missing one, so a failed load leaves none
            // set and a later call starts afresh.
            SupOS_UnLoadDebug();
            INFTR_RETURN_RC(0);
        }
    }
    INFTR_RETURN_RC(1);
}

KOVA_EXPORT int32_t SupOS_UnLoadDebug(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    // No engine detach is made here, and afterwards its entry point is gone, so a detach has to
    // come first.
    attached = 0;
    started = 0;
    if (library != nullptr) dlclose(library);
    library = nullptr;
    attachEntry = nullptr;
    detachEntry = nullptr;
    startEntry = nullptr;
    INFTR_RETURN_RC(1);
}

KOVA_EXPORT int32_t SupOS_AttachDebug(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    if ((library == nullptr || attachEntry == nullptr) && !SupOS_LoadDebug()) {
        library = nullptr;
        attached = 0;
        INFTR_RETURN_RC(0);
    }
    // The debugger gets the server's whole region memory: only one of this machine (loopback) is taken.
    if ((ntohl(PinDB_DebuggerHost) >> 24) != 127) {
        SupER_ServiceLog("Unable to attach to debugger. error: %d", EACCES);
        INFTR_RETURN_RC(0);
    }
    Outcome out;
    callEngine(Call::Attach, &out);
    if (out.caught) SupER_ServiceLog("Exception caught : %s", out.name);
    if (out.rc != 0) {
        SupER_ServiceLog("Unable to attach to debugger. error: %d", out.rc);
        INFTR_RETURN_RC(0);
    }
    // An exception inside the engine still counts as attached: a detach must follow.
    attached = 1;
    INFTR_RETURN_RC(out.caught ? 0 : 1);
}

KOVA_EXPORT int32_t SupOS_DetachDebug(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    const TCA *tca = TasTA_TheTCA;
    auto *entry =
        tca != nullptr ? static_cast<PinDB_TaskDebugRecord *>(tca->Perm.DebugConfig.get()) : nullptr;
    if (detachEntry == nullptr) {
        SupER_ServiceLog("Unable to detach from debugger - NULL Detach");
        INFTR_RETURN_RC(0);
    }
    Outcome out;
    callEngine(Call::Detach, &out);
    if (out.caught) SupER_ServiceLog("Exception caught : %s", out.name);
    // Cleared before rc is tested, so a detach the engine refuses also ends as not attached.
    attached = 0;
    started = 0;
    if (out.rc != 0) {
        SupER_ServiceLog("Unable to detach from  debugger. error: %d", out.rc);
        INFTR_RETURN_RC(0);
    }
    // Also reached after a caught exception, since rc is then still 0. The task's record and the
    // entry found by kind and name are set together to keep them in step.
    if (entry != nullptr) {
        entry->State = 1;
        PinDB_SetStateInIEntry(entry->Kind, entry->Name, 1);
    }
    INFTR_RETURN_RC(out.caught ? 0 : 1);
}

KOVA_EXPORT int32_t SupOS_StartDebug(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    if (startEntry == nullptr) {
        std::fputs("Unable to start the debugger - NULL start\n", stderr);
        started = 0;
        INFTR_RETURN_RC(0);
    }
    Outcome out;
    callEngine(Call::Start, &out);
    // Only an exception counts as a failed start, and it leaves started at its earlier value.
    if (out.caught) {
        std::fputs("Exception Caught\n", stderr);
        INFTR_RETURN_RC(0);
    }
    started = 1;
    INFTR_RETURN_RC(1);
}

KOVA_EXPORT int32_t SupOS_IsDebuggerAttached(void) {
    return attached;
}
KOVA_EXPORT int32_t SupOS_IsDebuggerStarted(void) {
    return started;
}
