// The application server: joins the region its application manager started it for, then runs one work item
// after another (ConTS_GetASWork, the run of its transaction, ConTS_FinishAndGetASWork) until the scheduler
// tells it to end. Command line: kovaas REGION KEY SERVERID RCA TASKSHAREDBASE TRACE.
#include "hosts/hostjoin.h"

#include "com/lu/comlu.h"
#include "kon/ts/conts.h"
#include "reg/se/regse_esm.h"
#include "sup/tm/suptm.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"

#include <cstdlib>

int main(int argc, char **argv) {
    // Region code runs with cancellation off from the first task on, as after every program call: only the
    // program call's scope, which has a handler for a purge's cancel, switches it on.
    SupPR_SetCancel(SUPTM_CANCEL_DISABLE, nullptr);
    if (const int rc = kovaJoinRegion(argc, argv, SUPPR_PROCESSTYPE_APPSERV)) return rc;
    const int32_t serverId = std::atoi(argv[3]);
    TasLU_InitialiseAS();                         // a failure ends the server's start itself
    RegSE_InitESM();                              // the region's external managers, loaded for this server
    ComLU_FEPILocalTaskInitialize(TasTA_MyTCA()); // a failure halts the region itself

    WI *item = nullptr;
    uint32_t taskNumber = 0, priority = 0;
    char tranId[5], userId[9], deviceId[5];
    void *inData = nullptr, *details = nullptr;
    int32_t rc = ConTS_GetASWork(uint32_t(serverId), &item, &taskNumber, &priority, tranId, userId, deviceId,
                                 &inData, &details);
    while (rc != CONTS_RC_END) {
        if (rc != CONTS_RC_OK) {
            rc = ConTS_GetASWork(uint32_t(serverId), &item, &taskNumber, &priority, tranId, userId, deviceId,
                                 &inData, &details);
            continue;
        }
        // The scheduler names the item in the area from its take to its finish, for task end and for the
        // clean-up after a dead server.
        TasTA_Run(int32_t(taskNumber), int32_t(priority), tranId, userId, deviceId, inData, details);
        // The return of this item and the take of the next in one hold of the scheduler's lock.
        rc = ConTS_FinishAndGetASWork(uint32_t(serverId), item, &item, &taskNumber, &priority, tranId, userId,
                                      deviceId, &inData, &details);
    }
    TasTA_CauseProcessShutdown();
    return 0;
}
