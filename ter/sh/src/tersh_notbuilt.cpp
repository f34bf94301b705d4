// Terminal shell: bodies of the calls other modules make before this module builds them (they wait for the
// terminal-client interface).
#include "ter/sh/tersh.h"

KOVA_EXPORT void TerSH_SendLast(void *, const void *, uint32_t, const char *, const char *) {
    KOVA_NOT_BUILT("TerSH_SendLast");
}
