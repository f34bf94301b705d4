// Process security: the access rights that system objects and files of the region carry (the run-as group
// may use region objects, others may not), run-as user and group checks, and files opened with those rights.
// On Linux an access list is a file mode and a group: region objects get 0660 and the run-as group, and once
// the package is built the process's umask is 007, so whatever else it creates stays out of others' reach.
#pragma once

#include "base/kovabase.h"

#include <cstdint>
#include <cstdio>

// Results.
enum : uint32_t {
    SUPOS_SEC_NO_STORAGE = 0x1D20000Au, // storage for a lookup could not be had
    SUPOS_SEC_FAILED = 0x1D20000Eu,     // a lookup or system call failed, or the package is not usable
};

// Which rights a record carries.
enum : uint32_t {
    SUPOS_SECURITY_DEFAULT = 0, // none: the creator's defaults (Mode is 0666 less the umask, Group -1)
    SUPOS_SECURITY_OPEN = 1,    // unrestricted: Mode 0666 less the process's umask, Group -1
    SUPOS_SECURITY_REGION = 2,  // the region's: Mode 0660, Group the run-as group's id (or -1, see below)
    SUPOS_SECURITY_PROCESS = 3, // a process object: nothing to apply (signals are checked by user id)
};

// What a creator of a system object or file applies. A creator of a new object whose Descriptor is not
// SUPOS_SECURITY_DEFAULT (or PROCESS) sets its mode to Mode with fchmod (the umask does not apply to it) and,
// when Group is not -1, its group with fchown(fd, -1, Group). Inherit says whether the caller wants its
// descriptors inherited by children (not O_CLOEXEC).
struct SupOS_SecurityAttributes {
    uint32_t Length;     // sizeof(SupOS_SecurityAttributes) when filled
    uint32_t Descriptor; // SUPOS_SECURITY_*
    int32_t Inherit;
    uint32_t Mode; // permission bits for new objects and files
    int32_t Group; // group to give them, -1 to leave the creator's
};

// Copies the rights of an object kind into out and sets its Inherit; builds the package first when needed.
// Kinds 1, 5, 7, 9, 11, 13: region; 2, 3: process; every other kind: open. Region records carry the run-as
// group when it exists and this process may give objects to it (a member, or root); otherwise Group is -1
// and the objects keep the process's own group (said once on the service log). Returns 0; or, when the
// package cannot be built, the build's code (SUPOS_SEC_FAILED on later calls) with out set to default
// security. A null out gives SUPOS_SEC_FAILED.
KOVA_EXPORT uint32_t SupOS_GetSecurityAttributes(uint32_t kind, int32_t inherit,
                                                 SupOS_SecurityAttributes *out);
// Builds the package once per process (later calls return the first one's result) and then applies
// SupOS_SetProcessSecurity(0). Returns 0, SUPOS_SEC_NO_STORAGE or SUPOS_SEC_FAILED.
KOVA_EXPORT uint32_t SupOS_BuildSecurityAttributes(void);
// Puts the process's default for new objects under the region's rights (umask 007), or back to the umask the
// process had before when clear is nonzero. Returns 0, or SUPOS_SEC_FAILED when the package is not built.
KOVA_EXPORT uint32_t SupOS_SetProcessSecurity(int32_t clear);

// ---- accounts: an account identifier is a user id or a group id ----
#define SUPOS_ID_WORLD 0xFFFFFFFFu // "everyone": the other-class bits of a mode, no id of its own
// The ids of the well-known accounts: the system (user root, 0), the administrators (group root, 0) and the
// world (SUPOS_ID_WORLD). Each output may be null. Returns 0.
KOVA_EXPORT uint32_t SupOS_GetLocalSids(uint32_t *system, uint32_t *administrators, uint32_t *world);
// The user id of a user account, or the group id of a group. Return 0, SUPOS_SEC_FAILED (no such account, or
// the lookup failed) or SUPOS_SEC_NO_STORAGE.
KOVA_EXPORT uint32_t SupOS_GetUserSid(const char *name, uint32_t *uid);
KOVA_EXPORT uint32_t SupOS_GetGroupSid(const char *name, uint32_t *gid);
// 1 when the process's effective or supplementary groups hold the run-as group and, unless flag is nonzero,
// it also runs as root; 0 otherwise or on any error.
KOVA_EXPORT int32_t SupOS_AmIMember(int32_t flag);
// Succeeds (0) when user is already a member of group (its primary group, or listed in the group). This
// layer changes no accounts: for anyone else it says so on the service log and returns SUPOS_SEC_FAILED.
KOVA_EXPORT uint32_t SupOS_AddUserToGroup(const char *user, const char *group);
// Before the package is built: makes sure user (the run-as user when NULL) is a member of group and records
// the pair as the run-as user and group; returns 0 or SupOS_AddUserToGroup's code (names unchanged). Once the
// package is built (or failed) it changes nothing and returns SUPOS_SEC_FAILED.
KOVA_EXPORT uint32_t SupOS_SetDefaultIds(const char *user, const char *group);
// The user's home directory in heap storage the caller frees; 0, or 1 when the account cannot be read or
// storage runs out (*home is then NULL).
KOVA_EXPORT int32_t SupOS_GetHomeDirectory(const char *user, char **home);

// ---- files ----
// open(2) with Linux O_* flags (and a permission after them with O_CREAT); every descriptor is O_CLOEXEC. A
// file this call creates gets the region's rights: mode 0660 (0440 when the permission lacks the owner's
// write bit, 0200) whatever the umask, and the run-as group when the package has one. An existing file keeps
// its mode and group. No file is opened through a link; one is read only when it is the user's own or root's
// (or a character device), written only when it is the user's own. Returns the descriptor, or -1 with errno
// (EEXIST for an exclusive create of an existing file, EACCES for another user's file, ELOOP for a link).
KOVA_EXPORT int SupOS_open(const char *path, int flags, ...);
// fopen(3) over SupOS_open: mode letters r, w, a, + and x, with b and t accepted and meaning nothing; a file
// it creates gets the region's rights. NULL with errno on failure (EINVAL for a mode it does not know).
KOVA_EXPORT FILE *SupOS_fopen(const char *path, const char *mode);
// Gives an existing file or directory the region's rights: read and write for owner and group (read only when
// the owner may not write), search or execute for both when the owner has it, nothing for others, and the
// run-as group. Only a file or directory of the process's own user is changed, through a descriptor: a link
// is not followed, a file of another user keeps its rights (said on the service log). Failures are ignored.
KOVA_EXPORT void SupOS_SetFileAccess(const char *path);
// SupOS_SetFileAccess on the file open at fd (an O_PATH descriptor will do), with the same checks.
void SupOS_SetFileAccessFd(int fd);
// chmod of path, never through a link and only of the process's own file or directory: 0, or -1 with errno
// (ELOOP: a link, EACCES: another user's).
int32_t SupOS_ChangeOwnMode(const char *path, uint32_t mode);
// 0 when path is a directory, not a link, of the process's effective user that no other user may write
// (group write only for the process's own group or the region's); -1 with errno otherwise (EACCES: another
// user's or open to others, with *owner set to its owner when owner is not null).
int32_t SupOS_CheckOwnDirectory(const char *path, uint32_t *owner);
// 0 when the process (by its effective ids) may access path in mode, -1 otherwise (also for a missing path).
// Modes: 0 exists, 2 write, 4 read, 6 read and write; 1 execute; any other mode is tested without its
// execute bit (3 is write, 7 read and write).
KOVA_EXPORT int32_t SupOS_CheckEffectiveRights(const char *path, int32_t mode);
// Turns every backslash into a slash in place; 0, or 1 for NULL.
KOVA_EXPORT int32_t SupOS_NormalisePath(char *text);
// "<region temporary directory>/<name>" in a buffer of the calling thread that its next call overwrites; NULL
// when the name table has no temporary directory yet, for a null name or when the path would not fit.
KOVA_EXPORT char *SupOS_TmpPath(const char *name);
// Upper-cases the ASCII letters of text in place; 0, or 1 for NULL.
KOVA_EXPORT int32_t SupOS_StrToUpper(char *text);
