// The structured-file backend's event (7) between application servers: a process closing a file or
// shutting the region down hands each other server's descriptor to that server, whose handler closes it
// (a descriptor is usable only by the process that opened it).
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_event.h"

#include <cstdio>
#include <cstring>

namespace damfs {

uint32_t postClose(int32_t serverId, jorv_ofd_t ofd) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(8, nullptr, DAMFS_COMPONENT, &block) != QMV_OK) return kNoEventBuffer;
    std::memset(block, 0, 8);
    std::memcpy(block, &ofd, sizeof ofd);
    const uint32_t rc = SupPR_PostEvent(serverId, SUPPR_PROCESSTYPE_APPSERV, kCloseEvent, RegionWord(block));
    if (rc != 0) StoRE_RegionDeallocate(block, 0);
    return rc;
}

void traceFile(uint32_t event, const MasterBlock *m) {
    char data[65] = {};
    std::snprintf(data, 32, "%s", m->FileServer.get());
    std::snprintf(data + 32, 33, "%s", m->BaseName.get());
    INFTR_EVENT(DAMFS_COMPONENT, event, sizeof data, data);
}

} // namespace damfs

uint32_t DamFS_EventHandler(void *data, int32_t value) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%p, %d)", data, value);
    if (value != SUPPR_PROCESSTYPE_APPSERV)
        SUPER_ABEND_TASK("ProcessType == SUPPR_PROCESSTYPE_APPSERV", DAMFS_COMPONENT, 80,
                         "Can only close an OFD in an application server.Current process type is %d", value);
    jorv_ofd_t ofd = 0;
    std::memcpy(&ofd, data, sizeof ofd);
    damfs::timed(jorv_CloseOfd, ofd);
    StoRE_RegionDeallocate(data, 0);
    INFTR_RETURN_RC(0);
}
