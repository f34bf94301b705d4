// The toolkit's trace set-up: the process's name and the environment's settings for the toolkit's own
// trace, and the administration callback that admits the region's run-as user. The toolkit's trace itself is
// outside this system: only these calls and their order are ours.
#include "inf/tr/inftr_toolkit.h"
#include "inf/tr/inftr_control.h"
#include "inf/tr/src/inftr_int.h"
#include "inf/tr/src/inftr_toolkit_int.h"

#include "sup/er/super.h"
#include "sup/os/supos_names.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace inftr {

ToolkitCalls Toolkit = {admin_trace_SetServerName, trace_AddTraceSpecification, admin_InitTraceDestination,
                        admin_RegisterAuthorizationCallback};

} // namespace inftr

namespace {

bool set(const char *name) {
    return std::getenv(name) != nullptr;
}

} // namespace

void InfTR_InitOmbrixTrace(const char *processName) {
    inftr::Toolkit.SetServerName(processName != nullptr ? processName : "");
    if (set("INFTR_DO_NO_OMBRIX")) return;
    const InfTR_MasterTraceArea *m = InfTR_TracePtr;
    if (m != nullptr) INFTR_EVENT(KOVA_COMP_TR, m->TraceFlagExternal == 1 ? 13 : 14, 0, nullptr);
    InfTR_SetTraceMasks();
}

void InfTR_SetTraceMasks(void) {
    if (!set("KOVA_TK_TRACE") && !set("OMBRIX_TRACE_MASK") && set("OMBRIX_TRACE_SPEC"))
        inftr::Toolkit.AddTraceSpecification("all=default");
    if (set("KOVA_TK_TRACE_REDIRECT")) inftr::Toolkit.InitTraceDestination();
}

KOVA_EXPORT int32_t InfTR_RestoreOmbrixTrace(void) {
    InfTR_SetTraceMasks();
    return 0;
}

void InfTR_InitAdmin(void) {
    inftr::Toolkit.RegisterAuthorizationCallback(InfTR_AuthorizeAdmin);
}

int InfTR_AuthorizeAdmin(uint32_t requesterUid, uint32_t) {
    char user[SUPOS_RUNAS_NAME_SIZE] = {};
    SupOS_GetUserName(0, user);
    if (user[0] == 0) return 0;
    long room = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(room > 0 ? size_t(room) : 16384);
    passwd entry, *found = nullptr;
    if (getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return 0;
    return uint32_t(found->pw_uid) == requesterUid ? 1 : 0;
}
