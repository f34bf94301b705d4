/* Region A's statistics program: once the test says "check", notes the STARTs without a reply the region
 * counted shipped ("shipped"). */
#include "kovalist.h"
#include "kovanotes.h"

#include "../../../fs/test/programs/fsprograms.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (utx_await("check", 300)) utx_note("shipped", fs_region_stat(0x3001Bu));
}
