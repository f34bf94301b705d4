// The end of a server's log until the log's own issue: the server closes its own log; the application
// manager frees the descriptors a dead server left and registers its log (own 0) as an old log, so that the
// recovery server started under its id takes it over and replays it.
#include "dam/jo/damjo.h"
#include "dam/jo/src/damjo_logfile.h"

#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"

KOVA_EXPORT void DamJO_ProcessExit(TCA *tca, int32_t own) {
    KOVA_NOT_BUILT("DamJO_ProcessExit: the log daemon's log ids");
    if (tca == nullptr) return;
    if (tca == TasTA_TheTCA)
        damjo::closeOwnLog();
    else
        damjo::cleanUpLogsOf(uint32_t(tca->ProcessId));
    if (own == 0) damjo::registerOldLog(uint32_t(tca->AppSrvId));
}
