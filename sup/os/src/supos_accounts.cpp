// Accounts: users and groups from the system's account database (getpwnam_r, getgrnam_r) and the process's
// own groups. An account identifier is a uid or a gid; the "administrators" are root. Nothing in
// this layer creates accounts or changes memberships: that is the administrator's work with the system tools.
#include "sup/os/supos_security.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_accounts.h"
#include "sup/os/supos_names.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace supos_acct {

namespace {

constexpr size_t kBufferLimit = 1u << 20;

// Runs a reentrant account lookup, growing its buffer while the entry does not fit.
template <typename Entry, typename Call> Lookup lookUp(Entry *entry, std::vector<char> &buffer, Call call) {
    buffer.resize(1024);
    for (;;) {
        Entry *found = nullptr;
        const int rc = call(entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < kBufferLimit) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc == 0 && found != nullptr) return Lookup::Found;
        if (rc == ENOMEM || rc == ERANGE) return Lookup::NoStorage;
        return Lookup::Missing; // not found, or the database could not be read
    }
}

} // namespace

Lookup userByName(const char *name, uid_t *uid, gid_t *gid, std::string *home) {
    if (name == nullptr || name[0] == 0) return Lookup::Missing;
    struct passwd entry;
    std::vector<char> buffer;
    const Lookup result =
        lookUp(&entry, buffer, [name](struct passwd *e, char *b, size_t n, struct passwd **r) {
            return getpwnam_r(name, e, b, n, r);
        });
    if (result == Lookup::Found) {
        if (uid != nullptr) *uid = entry.pw_uid;
        if (gid != nullptr) *gid = entry.pw_gid;
        if (home != nullptr) *home = entry.pw_dir != nullptr ? entry.pw_dir : "";
    }
    return result;
}

Lookup groupByName(const char *name, gid_t *gid, const char *user, bool *listed) {
    if (name == nullptr || name[0] == 0) return Lookup::Missing;
    struct group entry;
    std::vector<char> buffer;
    const Lookup result =
        lookUp(&entry, buffer, [name](struct group *e, char *b, size_t n, struct group **r) {
            return getgrnam_r(name, e, b, n, r);
        });
    if (result == Lookup::Found) {
        if (gid != nullptr) *gid = entry.gr_gid;
        if (listed != nullptr) {
            *listed = false;
            for (char **member = entry.gr_mem; user != nullptr && member && *member; ++member)
                if (std::strcmp(*member, user) == 0) *listed = true;
        }
    }
    return result;
}

bool processHasGroup(gid_t gid) {
    if (getegid() == gid) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == gid) return true;
    return false;
}

} // namespace supos_acct

using supos_acct::Lookup;

namespace {

uint32_t codeOf(Lookup lookup) {
    return lookup == Lookup::Found       ? 0u
           : lookup == Lookup::NoStorage ? SUPOS_SEC_NO_STORAGE
                                         : SUPOS_SEC_FAILED;
}

} // namespace

KOVA_EXPORT uint32_t SupOS_GetLocalSids(uint32_t *system, uint32_t *administrators, uint32_t *world) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    if (system != nullptr) *system = 0;
    if (administrators != nullptr) *administrators = 0;
    if (world != nullptr) *world = SUPOS_ID_WORLD;
    INFTR_RETURN_RC(0u);
}

KOVA_EXPORT uint32_t SupOS_GetUserSid(const char *name, uint32_t *uid) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s)", name ? name : "(null)");
    uid_t id = 0;
    const uint32_t rc = codeOf(supos_acct::userByName(name, &id, nullptr, nullptr));
    if (rc == 0 && uid != nullptr) *uid = id;
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT uint32_t SupOS_GetGroupSid(const char *name, uint32_t *gid) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s)", name ? name : "(null)");
    gid_t id = 0;
    const uint32_t rc = codeOf(supos_acct::groupByName(name, &id));
    if (rc == 0 && gid != nullptr) *gid = id;
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT int32_t SupOS_AmIMember(int32_t flag) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d)", flag);
    char group[SUPOS_RUNAS_NAME_SIZE];
    SupOS_GetGroupName(0, group);
    gid_t gid = 0;
    int32_t result = 0;
    if (supos_acct::groupByName(group, &gid) == Lookup::Found && supos_acct::processHasGroup(gid))
        result = (flag != 0 || geteuid() == 0) ? 1 : 0;
    INFTR_EXIT_VALUE(result, 0);
    return result;
}

KOVA_EXPORT uint32_t SupOS_AddUserToGroup(const char *user, const char *group) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s, %s)", user ? user : "(null)", group ? group : "(null)");
    uid_t uid = 0;
    gid_t primary = 0, gid = 0;
    bool listed = false;
    uint32_t rc = codeOf(supos_acct::userByName(user, &uid, &primary, nullptr));
    if (rc == 0) rc = codeOf(supos_acct::groupByName(group, &gid, user, &listed));
    if (rc == 0 && primary != gid && !listed) {
        SupER_ServiceLog("User %s is not a member of group %s: add it with the system's account tools\n",
                         user, group);
        rc = SUPOS_SEC_FAILED;
    }
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT int32_t SupOS_GetHomeDirectory(const char *user, char **home) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s)", user ? user : "(null)");
    int32_t result = 1;
    std::string directory;
    if (home != nullptr) {
        *home = nullptr;
        if (supos_acct::userByName(user, nullptr, nullptr, &directory) == Lookup::Found) {
            *home = strdup(directory.c_str());
            if (*home != nullptr) result = 0;
        }
    }
    INFTR_EXIT_VALUE(result, 0);
    return result;
}
