// The security package: built once per process on first use, it fixes the rights each object kind gets
// (region objects 0660 with the run-as group, open objects 0666 less the umask, process objects nothing) and
// puts the process's own default under the region's rights (umask 007). One recursive lock guards the
// package: a lookup during the build that comes back here (a service-log line that opens a file) finds the
// package being built and gets default security instead of waiting on itself.
#include "sup/os/supos_security.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_accounts.h"
#include "sup/os/src/supos_procfs.h"
#include "sup/os/supos_names.h"

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class State { NotBuilt, Building, Built, Failed };

std::recursive_mutex &packageLock() {
    static auto *lock = new std::recursive_mutex; // never destroyed: objects may be made during exit
    return *lock;
}

State state = State::NotBuilt;
uint32_t buildResult = 0;
int32_t regionGroup = -1; // the run-as group's id when this process may give objects to it
bool umaskSaved = false;
mode_t originalUmask = 022;

constexpr mode_t kRegionMode = 0660;
constexpr mode_t kRegionUmask = 007;

// The umask in force, read without changing it (the status file); the set-and-restore fallback is racy but
// only runs on kernels without the Umask line.
mode_t currentUmask() {
    uint64_t value = 0;
    if (supos_proc::readField("/proc/self/status", "Umask", 8, &value))
        return static_cast<mode_t>(value) & 0777;
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool isRegionKind(uint32_t kind) {
    return kind == 1 || kind == 5 || kind == 7 || kind == 9 || kind == 11 || kind == 13;
}

void fill(SupOS_SecurityAttributes *out, uint32_t descriptor, int32_t inherit) {
    out->Length = sizeof *out;
    out->Descriptor = descriptor;
    out->Inherit = inherit;
    out->Group = -1;
    switch (descriptor) {
    case SUPOS_SECURITY_REGION:
        out->Mode = kRegionMode;
        out->Group = regionGroup;
        break;
    case SUPOS_SECURITY_PROCESS:
        out->Mode = 0;
        break;
    default:
        out->Mode = 0666 & ~currentUmask();
        break;
    }
}

uint32_t buildFailed(uint32_t rc) {
    state = State::Failed;
    buildResult = rc;
    return rc;
}

// Builds the package. The caller holds packageLock and found it not built. Its lines go out through the
// service log's safe form: the build runs inside the first use of region mutexes, and the console mutex
// is one of those.
uint32_t buildPackage() {
    state = State::Building;
    char user[SUPOS_RUNAS_NAME_SIZE];
    char group[SUPOS_RUNAS_NAME_SIZE];
    SupOS_GetUserName(0, user);
    SupOS_GetGroupName(0, group);
    // The run-as user appears in no mode: a missing one is worth saying but restricts nothing. A built-in
    // name that this machine lacks is no operator's mistake: only a configured one is reported missing.
    const supos_acct::Lookup userLookup = supos_acct::userByName(user, nullptr, nullptr, nullptr);
    if (userLookup == supos_acct::Lookup::NoStorage) return buildFailed(SUPOS_SEC_NO_STORAGE);
    if (userLookup == supos_acct::Lookup::Missing && SupOS_RunAsNameGiven(0) == 1)
        SupER_ServiceLogSafe("Run-as user %s does not exist\n", user);
    gid_t gid = 0;
    const supos_acct::Lookup groupLookup = supos_acct::groupByName(group, &gid);
    if (groupLookup == supos_acct::Lookup::NoStorage) return buildFailed(SUPOS_SEC_NO_STORAGE);
    if (groupLookup == supos_acct::Lookup::Missing) {
        if (SupOS_RunAsNameGiven(1) == 1)
            SupER_ServiceLogSafe(
                "Run-as group %s does not exist: region objects keep the group of the process that "
                "makes them\n",
                group);
    } else if (!supos_acct::processHasGroup(gid) && geteuid() != 0) {
        SupER_ServiceLogSafe(
            "This process is not a member of the run-as group %s: region objects keep the group "
            "of the process that makes them\n",
            group);
    } else {
        regionGroup = static_cast<int32_t>(gid);
    }
    state = State::Built;
    SupOS_SetProcessSecurity(0);
    return 0;
}

} // namespace

KOVA_EXPORT uint32_t SupOS_BuildSecurityAttributes(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    std::lock_guard<std::recursive_mutex> guard(packageLock());
    uint32_t rc;
    switch (state) {
    case State::NotBuilt:
        rc = buildPackage();
        break;
    case State::Built:
        rc = 0;
        break;
    case State::Failed:
        rc = buildResult;
        break;
    default:
        rc = SUPOS_SEC_FAILED;
        break;
    }
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT uint32_t SupOS_GetSecurityAttributes(uint32_t kind, int32_t inherit,
                                                 SupOS_SecurityAttributes *out) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%u, %d)", kind, inherit);
    if (out == nullptr) INFTR_RETURN_RC(SUPOS_SEC_FAILED);
    std::lock_guard<std::recursive_mutex> guard(packageLock());
    uint32_t rc = SUPOS_SEC_FAILED;
    if (state == State::NotBuilt)
        rc = buildPackage();
    else if (state == State::Built)
        rc = 0;
    if (state != State::Built) {
        fill(out, SUPOS_SECURITY_DEFAULT, inherit);
        INFTR_RETURN_RC(rc);
    }
    const uint32_t descriptor = isRegionKind(kind)         ? SUPOS_SECURITY_REGION
                                : (kind == 2 || kind == 3) ? SUPOS_SECURITY_PROCESS
                                                           : SUPOS_SECURITY_OPEN;
    fill(out, descriptor, inherit);
    INFTR_RETURN_RC(0u);
}

KOVA_EXPORT uint32_t SupOS_SetProcessSecurity(int32_t clear) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d)", clear);
    std::lock_guard<std::recursive_mutex> guard(packageLock());
    if (state != State::Built) INFTR_RETURN_RC(SUPOS_SEC_FAILED);
    if (clear == 0) {
        const mode_t before = umask(kRegionUmask);
        if (!umaskSaved) {
            originalUmask = before;
            umaskSaved = true;
        }
    } else if (umaskSaved) {
        umask(originalUmask);
    }
    INFTR_RETURN_RC(0u);
}

KOVA_EXPORT uint32_t SupOS_SetDefaultIds(const char *user, const char *group) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s, %s)", user ? user : "(null)", group ? group : "(null)");
    std::lock_guard<std::recursive_mutex> guard(packageLock());
    if (state != State::NotBuilt || group == nullptr) INFTR_RETURN_RC(SUPOS_SEC_FAILED);
    char runAsUser[SUPOS_RUNAS_NAME_SIZE];
    if (user == nullptr) {
        SupOS_GetUserName(0, runAsUser);
        user = runAsUser;
    }
    const uint32_t rc = SupOS_AddUserToGroup(user, group);
    if (rc == 0) SupOS_SetKovaNames(user, group);
    INFTR_RETURN_RC(rc);
}
