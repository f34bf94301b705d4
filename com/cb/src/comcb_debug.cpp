// Two services for the programs that serve object requests: the debugger address the running task's user
// set up for it, and the report of an error raised in an object request function.
#include "com/cb/comcb.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "pin/ca/kova_api.h"
#include "pin/db/pindb.h"
#include "sup/er/super.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t COMPONENT = 115;
constexpr int32_t USER_SETTINGS = 5; // the user-settings kind of kova_api_debug_config

// Who the task is, as the user-settings request names the user (its first field).
struct TaskIdentity {
    char UserId[9];
    char TranId[5];
    char Program[9];
    char TermId[5];
};
static_assert(sizeof(TaskIdentity) == 28, "the task identity block is 28 bytes");

// An empty setting matches every task.
bool matches(const char *setting, size_t width, const char *task) {
    return setting[0] == '\0' || strncmp(setting, task, width) == 0;
}

void identify(const TCA *tca, TaskIdentity *who) {
    std::memset(who, 0, sizeof *who);
    const TCA_Task &task = tca->Task;
    std::snprintf(who->UserId, sizeof who->UserId, "%.8s", task.UserId);
    std::snprintf(who->TranId, sizeof who->TranId, "%.4s", task.TranId);
    std::snprintf(who->TermId, sizeof who->TermId, "%.4s", task.FacilityId);
    if (const TasPR_ProgramLevel *level = task.TasPR.CurrentLevel.get())
        std::snprintf(who->Program, sizeof who->Program, "%.8s", level->CurrentProg.ProgName);
}

} // namespace

KOVA_EXPORT int32_t ComCB_TaskDebug(char *Host, char *Port) {
    INFTR_ENTRY(COMPONENT, "()");
    Host[0] = Port[0] = '\0';
    const TCA *tca = TasTA_TheTCA;
    // Outside a task there is no user whose settings could apply.
    if (tca == nullptr) INFTR_RETURN_RC(1);
    TaskIdentity who;
    identify(tca, &who);
    if (who.UserId[0] == '\0') INFTR_RETURN_RC(1);
    PinDB_UserRequest request{};
    request.Op = PINDB_USER_GET;
    request.UserId = who.UserId;
    kova_api_debug_config(USER_SETTINGS, &request);
    const PinDB_UserSettings &s = request.Settings;
    if (request.Status != 0 || s.Disabled == 1) INFTR_RETURN_RC(1);
    if (!matches(s.TranId, sizeof s.TranId, who.TranId) ||
        !matches(s.Program, sizeof s.Program, who.Program) || !matches(s.TermId, sizeof s.TermId, who.TermId))
        INFTR_RETURN_RC(1);
    const size_t length = strnlen(s.Display, sizeof s.Display);
    if (length < 2 || length >= 254) INFTR_RETURN_RC(1);
    std::memcpy(Host, s.Display, length);
    Host[length] = '\0';
    if (char *colon = std::strchr(Host, ':')) {
        *colon = '\0';
        std::strcpy(Port, colon + 1);
    }
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT void ComCB_Exception(uint32_t MessageId, uint32_t Msn, const char *Function, const char *Text) {
    INFTR_ENTRY(COMPONENT, "(%s)", Function != nullptr ? Function : "");
    char diag[524];
    std::snprintf(diag, sizeof diag, "Error raised in function '%s': %s", Function != nullptr ? Function : "",
                  Text != nullptr ? Text : "");
    SupER_FormatDiag("%s", diag);
    SupER_StoreSymptom("ComCB_Exception", KOVA_SERVICE_LEVEL, __LINE__, MessageId, Msn, SUPER_SOURCE_ASSERT,
                       0, 0, SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    SupER_Log(SUPER_CONSOLE, MessageId, Msn);
    INFTR_EXIT_VOID();
}
