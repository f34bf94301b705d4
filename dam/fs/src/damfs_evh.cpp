// The structured-file backend's event (7) between application servers: a process closing a file or
// shutting the region down hands each other server its ASFBlock of the file, whose handler frees the block
// and closes its descriptors (a descriptor is usable only by the process that opened it).
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_event.h"

#include <cstdio>

namespace damfs {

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
    // A block this server's end took already is no longer on the chain of blocks sent.
    auto *a = static_cast<ASFBlock *>(data);
    if (!damfs::takeSentBlock(a, damfs::serverId())) INFTR_RETURN_RC(0);
    damfs::forgetOwn(a);
    for (const jorv_ofd_t ofd : damfs::freeBlock(a))
        damfs::timed(jorv_CloseOfd, ofd);
    INFTR_RETURN_RC(0);
}
