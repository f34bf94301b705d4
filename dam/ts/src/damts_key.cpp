// The key rule of temporary-storage queue definitions: a queue name may hold any character, so the
// validator accepts every key the store's length rule let through.
#include "dam/ts/damts.h"

KOVA_EXPORT int32_t DamTS_ValidateKey(int32_t, char *) {
    return 0;
}
