// Reentrant host and service lookups and the process-wide lock that serialises them.
#pragma once

#include "base/kovabase.h"

#include <cstdint>
#include <netdb.h>

// The process-wide lock of the lookups below, a toolkit mutex made on first use. GlobalLock returns 1.
KOVA_EXPORT int32_t SupOS_GlobalLock(void);
KOVA_EXPORT void SupOS_GlobalUnlock(void);
// Fill the caller's entry; its pointers refer to storage of the calling thread that stays valid until the
// thread's next host lookup (service lookup for getservbyname_r), never to storage shared between threads.
// Return 0, or -1. A failed host lookup sets h_errno to the resolver's reason (HOST_NOT_FOUND, TRY_AGAIN,
// NO_RECOVERY, NO_DATA) and stores it in *error when error is given; gethostbyaddr_r takes only AF_INET
// (type 2) addresses of length 4 and gives -1 with errno EINVAL for others.
KOVA_EXPORT int32_t SupOS_gethostbyaddr_r(const void *address, int32_t length, int32_t type,
                                          struct hostent *host, int32_t *error);
KOVA_EXPORT int32_t SupOS_gethostbyname_r(const char *name, struct hostent *host, int32_t *error);
// The service's port is stored in host byte order; an all-digit name (at most 65535) is that port without a
// lookup. A failed lookup returns -1 without an error number.
KOVA_EXPORT int32_t SupOS_getservbyname_r(const char *name, const char *protocol, struct servent *service);
