// Host and service lookups under the process-wide global lock. The resolver's reentrant forms write the
// names and address lists into a buffer of the calling thread, so an entry one thread got stays intact while
// another thread looks something else up; the buffer lives until the thread's next lookup of the same kind.
#include "sup/os/supos_netdb.h"

#include "inf/tr/inftr.h"
#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

drav_Mutex globalLock;

// A thread's lookup buffer: grows when the resolver says the entry does not fit, freed when the thread ends.
class LookupBuffer {
  public:
    ~LookupBuffer() { std::free(data_); }
    char *data() const { return data_; }
    size_t size() const { return size_; }
    // Doubles the buffer (starting at 1 KiB); false when it may not grow further or no storage is left.
    bool grow() {
        const size_t wanted = size_ == 0 ? 1024 : size_ * 2;
        if (wanted > kLimit) return false;
        char *bigger = static_cast<char *>(std::realloc(data_, wanted));
        if (bigger == nullptr) return false;
        data_ = bigger;
        size_ = wanted;
        return true;
    }

  private:
    static constexpr size_t kLimit = 1u << 20;
    char *data_ = nullptr;
    size_t size_ = 0;
};

thread_local LookupBuffer hostBuffer;
thread_local LookupBuffer serviceBuffer;

// Runs one reentrant host lookup, growing the thread's buffer while the entry does not fit. Returns 0, or
// -1 with h_errno (and *error when given) set to the resolver's reason.
template <typename Lookup> int32_t lookUpHost(struct hostent *host, int32_t *error, Lookup lookup) {
    int reason = NETDB_INTERNAL;
    bool found = false;
    SupOS_GlobalLock();
    if (hostBuffer.size() != 0 || hostBuffer.grow()) {
        int rc;
        struct hostent *entry = nullptr;
        do {
            rc = lookup(host, hostBuffer.data(), hostBuffer.size(), &entry, &reason);
        } while (rc == ERANGE && hostBuffer.grow());
        found = rc == 0 && entry != nullptr;
    }
    SupOS_GlobalUnlock();
    // An entry that cannot be held, or a resolver that gives no reason, is no recovery.
    if (found)
        reason = NETDB_SUCCESS;
    else if (reason == NETDB_INTERNAL || reason == NETDB_SUCCESS)
        reason = NO_RECOVERY;
    h_errno = reason;
    if (error != nullptr) *error = reason;
    return found ? 0 : -1;
}

} // namespace

KOVA_EXPORT int32_t SupOS_GlobalLock(void) {
    drav_MutexInitOnce(&globalLock);
    drav_MutexLock(&globalLock);
    return 1;
}

KOVA_EXPORT void SupOS_GlobalUnlock(void) {
    drav_MutexUnlock(&globalLock);
}

KOVA_EXPORT int32_t SupOS_gethostbyaddr_r(const void *address, int32_t length, int32_t type,
                                          struct hostent *host, int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %d, %d)", address, length, type);
    int32_t result = -1;
    if (type != AF_INET || length != 4 || address == nullptr || host == nullptr) {
        errno = EINVAL;
    } else {
        result =
            lookUpHost(host, error, [&](struct hostent *h, char *b, size_t n, struct hostent **r, int *e) {
                return gethostbyaddr_r(address, 4, AF_INET, h, b, n, r, e);
            });
    }
    INFTR_EXIT_VALUE(result, 0);
    return result;
}

KOVA_EXPORT int32_t SupOS_gethostbyname_r(const char *name, struct hostent *host, int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s)", name ? name : "(null)");
    int32_t result = -1;
    if (name == nullptr || host == nullptr) {
        errno = EINVAL;
    } else {
        result =
            lookUpHost(host, error, [&](struct hostent *h, char *b, size_t n, struct hostent **r, int *e) {
                return gethostbyname_r(name, h, b, n, r, e);
            });
    }
    INFTR_EXIT_VALUE(result, 0);
    return result;
}

KOVA_EXPORT int32_t SupOS_getservbyname_r(const char *name, const char *protocol, struct servent *service) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s, %s)", name ? name : "(null)", protocol ? protocol : "(null)");
    int32_t result = -1;
    // An all-digit name is the port itself: two regions of one machine, or parallel tests, each name their
    // own.
    if (name != nullptr && service != nullptr && name[0] != '\0' && std::strlen(name) <= 5 &&
        std::strspn(name, "0123456789") == std::strlen(name) && std::atol(name) <= 65535) {
        static char *noAliases[] = {nullptr};
        *service = {};
        service->s_name = const_cast<char *>(name);
        service->s_aliases = noAliases;
        service->s_port = int(std::atol(name));
        service->s_proto = const_cast<char *>(protocol != nullptr ? protocol : "tcp");
        result = 0;
        INFTR_EXIT_VALUE(result, 0);
        return result;
    }
    if (name != nullptr && service != nullptr) {
        SupOS_GlobalLock();
        if (serviceBuffer.size() != 0 || serviceBuffer.grow()) {
            for (;;) {
                struct servent *found = nullptr;
                const int rc = getservbyname_r(name, protocol, service, serviceBuffer.data(),
                                               serviceBuffer.size(), &found);
                if (rc == ERANGE && serviceBuffer.grow()) continue;
                if (rc == 0 && found != nullptr) {
                    service->s_port = ntohs(static_cast<uint16_t>(service->s_port));
                    result = 0;
                }
                break;
            }
        }
        SupOS_GlobalUnlock();
    }
    INFTR_EXIT_VALUE(result, 0);
    return result;
}
