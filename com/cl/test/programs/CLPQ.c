/* Region B's program of the connection-purge test: notes "clpq.gone" when the connection entry that
 * KOVATEST_PURGE_SYSID names is no longer there. */
#include "kovanotes.h"

#include <stdint.h>
#include <stdlib.h>

extern uint32_t RegCO_GetPtrRun(const char *key, void **entry, int32_t mode);
extern uint32_t RegCO_DeltaIEntry(void *entry, void *status, int32_t mode);

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const char *sysId = getenv("KOVATEST_PURGE_SYSID");
    void *entry = NULL;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (sysId == NULL) return;
    if (RegCO_GetPtrRun(sysId, &entry, 1) != 0) {
        utx_note("clpq.gone", 1);
        return;
    }
    RegCO_DeltaIEntry(entry, NULL, 2);
}
