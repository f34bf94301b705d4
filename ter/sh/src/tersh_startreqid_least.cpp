// The start of an automatic request while the terminal shell is not built: one without a terminal is
// scheduled directly; one for a terminal waits for the terminal shell and fails.
#include "ter/sh/tersh.h"

#include "kon/ts/conts.h"

#include <cstring>

KOVA_EXPORT uint32_t TerSH_StartReqid(const char *userId, const char *termId, const char *tranId,
                                      const char *reqId, const char *destSys, const char *, const char *) {
    if (termId != nullptr && termId[0] != '\0') {
        KOVA_NOT_BUILT("TerSH_StartReqid: automatic starts on a terminal");
        return TERSH_ENOT_BUILT;
    }
    char id[8];
    std::memset(id, 0, sizeof id);
    if (reqId != nullptr) std::memcpy(id, reqId, strnlen(reqId, sizeof id));
    return ConTS_ScheduleTran(destSys != nullptr ? destSys : "", userId, tranId, nullptr, id, nullptr,
                              nullptr, nullptr, 0, 0);
}
