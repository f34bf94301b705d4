// The structured-file backend's event (7) in an application server: another process closing a file or
// shutting the region down hands over a descriptor of this server to close.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"

#include <cstring>

uint32_t DamFS_EventHandler(void *data, int32_t value) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%p, %d)", data, value);
    constexpr int32_t kAppServ = 1;
    if (value != kAppServ)
        SUPER_ABEND_TASK("ProcessType == SUPPR_PROCESSTYPE_APPSERV", DAMFS_COMPONENT, 80,
                         "Can only close an OFD in an application server.Current process type is %d", value);
    jorv_ofd_t ofd = 0;
    std::memcpy(&ofd, data, sizeof ofd);
    damfs::timed(jorv_CloseOfd, ofd);
    StoRE_RegionDeallocate(data, 0);
    INFTR_RETURN_RC(0);
}
