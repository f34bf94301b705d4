// POSIX shared-memory objects behind pools and named mappings: creating one with the region's access rights
// and its memory reserved up front, opening one, mapping it; and opening a named semaphore someone may have
// planted. Internal to sup/os.
// Memory is reserved at creation (posix_fallocate) so that a full tmpfs fails there, not as SIGBUS later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <semaphore.h>

namespace supos_shm {

// Opens the existing named semaphore name (with its leading '/') when supos_own::ownObject allows it;
// SEM_FAILED with errno set otherwise (EACCES: another user's, or open to others).
sem_t *openSemaphore(const char *name, const char *kind);

// Creates or opens object `name` (without the leading '/') and makes it at least size bytes, reserved.
// created tells whether it was new; a new object gets the mode and group of security kind 11; an existing
// one is used only when supos_own::ownObject allows it. Returns the descriptor, or -1 with errno set (EACCES
// for an object of another user or open to others); an object it made is removed again on failure.
int createObject(const char *name, uint64_t size, bool *created);
// Opens an existing object (only as supos_own::ownObject allows); size receives its size. Returns the
// descriptor, or -1 with errno set.
int openObject(const char *name, uint64_t *size);
// Removes the name; a missing name counts as done. Returns 0 or -1 with errno set; a name it cannot remove
// is said on the service log with its owner.
int unlinkObject(const char *name);
// Maps length bytes of fd shared, read and write. With a nonzero address exactly there (never over another
// mapping); else where the system chooses, below 2 GiB when low is set. Returns the start or null with
// errno set (EEXIST when the range is in use).
void *mapObject(int fd, void *address, size_t length, bool low);

} // namespace supos_shm
