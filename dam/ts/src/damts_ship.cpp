// A TS command for a queue of another system: counted, the task's authority checked when the command named
// the system itself, the queue named by the definition's remote name, and handed to function shipping,
// which sets the program's conditions from the partner's reply.
#include "dam/ts/src/damts_int.h"

#include "com/fs/comfs.h"
#include "inf/tr/inftr.h"
#include "pin/ca/pinca.h"
#include "reg/se/regse.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"

#include <cstring>

namespace damts {

uint32_t Ship(PincaOptions *Options, const char *Sysid, const RegTS_IEntry *Entry) {
    INFTR_ENTRY(COMPONENT, "(Sysid %.4s)", Sysid);
    count(DAMTS_STAT_SHIPPED);
    uint8_t *queue = Options->Values.TDQUEUE.Raw;
    char resource[11] = {};
    std::memcpy(resource, queue, strnlen(reinterpret_cast<const char *>(queue), 8));
    if (Entry == nullptr) {
        int32_t allowed = 1;
        RegSE_IsAccessAllowed(resource, REGSE_CLASS_TSQUEUE, Sysid, &allowed);
        if (!allowed) {
            count(DAMTS_STAT_NOTAUTH);
            INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_NOTAUTH));
        }
    } else if (Entry->RemoteName[0] != '\0') {
        // A shorter remote name keeps the rest of the local one.
        std::memcpy(queue, Entry->RemoteName, strnlen(Entry->RemoteName, 8));
    }
    char sysid[5] = {};
    std::memcpy(sysid, Sysid, strnlen(Sysid, 4));
    const uint32_t rc = ComFS_APPCReq(sysid, Options);
    if (rc == QMV_OK || rc == QMV_CONDITION || rc == QMV_ABEND) INFTR_RETURN_RC(rc);
    if (rc == COMFS_EBADARGS)
        SUPER_HALT_REGION_U5701("rc != COMFS_EBADARGS", COMPONENT, 2420,
                                "Remote Request: Bad Arguments from TSQ request");
    SUPER_ABEND_TASK("rc is QMV_OK, QMV_CONDITION or QMV_ABEND", COMPONENT, 2421,
                     "Remote Request: Unable to perform TSQ request");
    INFTR_RETURN_RC(QMV_ABEND);
}

} // namespace damts
