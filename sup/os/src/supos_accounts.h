// Account database lookups shared by the security package and the account calls: users and groups by name,
// and whether this process holds a group. Internal to sup/os.
#pragma once

#include <string>
#include <sys/types.h>

namespace supos_acct {

enum class Lookup { Found, Missing, NoStorage };

// A user account by name: its uid, primary gid and (when home is given) home directory.
Lookup userByName(const char *name, uid_t *uid, gid_t *gid, std::string *home);
// A group by name: its gid and, when listed is given, whether user is named among its members.
Lookup groupByName(const char *name, gid_t *gid, const char *user = nullptr, bool *listed = nullptr);
// True when gid is the process's effective group or one of its supplementary groups.
bool processHasGroup(gid_t gid);

} // namespace supos_acct
