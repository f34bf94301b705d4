// TCP/IP intersystem communication: region start, shutdown and clean-up calls region control makes before
// this module builds them.
#include "com/ip/comip.h"

KOVA_EXPORT void ComIP_CleanUp(TCA *) {
    KOVA_NOT_BUILT("ComIP_CleanUp");
}

// No listener answers pings yet: the partner counts as still there, and the receive returns without a buffer.
KOVA_EXPORT uint32_t ComIP_PingConversation(ComSU_XPICB_t *) {
    KOVA_NOT_BUILT("ComIP_PingConversation");
    return 0;
}
