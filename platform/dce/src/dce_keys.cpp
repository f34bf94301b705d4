// Thread-specific slots over pthread keys, and the condition initialiser the region calls through this
// package. DCE calls report failure as -1 with the cause in errno, not as a returned error number.

#include "dce_internal.h"
#include "platform/toolkit/ombrix.h"

#include <cstring>

// The toolkit's condition is valid when zero-filled (platform/toolkit/src/drav_cond.cpp).
constexpr size_t kConditionBytes = 32;
static_assert(sizeof(drav_Cond) == kConditionBytes);

DCE_EXPORT int _pthread_key_create(pthread_key_t *key, void (*destructor)(void *)) {
    int rc = pthread_key_create(key, destructor);
    if (rc == 0) return 0;
    errno = rc;
    return -1;
}

DCE_EXPORT void *_pthread_getspecific(pthread_key_t key) {
    return pthread_getspecific(key);
}

DCE_EXPORT int _pthread_setspecific(pthread_key_t key, const void *value) {
    int rc = pthread_setspecific(key, value);
    if (rc == 0) return 0;
    errno = rc;
    return -1;
}

DCE_EXPORT int _pthread_cond_init(struct drav_cond *cond, const void *attributes) {
    (void)attributes;
    if (cond == nullptr) {
        errno = EINVAL;
        return -1;
    }
    memset(cond, 0, kConditionBytes);
    return 0;
}
