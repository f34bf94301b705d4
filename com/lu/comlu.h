// Front-end programming interface: the calls region control and the listener process make. What is not
// built yet says so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Region start-up, shutdown and clean-up (called by region control).
// Ends the calling process's FEPI conversations.
KOVA_EXPORT void ComLU_ApiExit(void);

struct TCA;
// Whether the front-end programming interface is installed in the region (its listener has set the region
// section's installed flag): 1 or 0.
KOVA_EXPORT int32_t ComLU_FEPIIsInstalled(void);
// The listener process's life: brings the interface up, waits until the region stops its listeners, takes
// it down. A failed start-up halts the region.
KOVA_EXPORT void ComLU_StartListener(void);
// Start-up and shutdown in the listener process (the LU0 runtime's codes are returned unchanged).
KOVA_EXPORT uint32_t ComLU_FEPIInitialize(TCA *tca);
KOVA_EXPORT uint32_t ComLU_FEPIShutdownImmediate(TCA *tca);
KOVA_EXPORT uint32_t ComLU_FEPITerminate(TCA *tca);
// Every other process, once before it uses the interface: 0 at once when no LU0 listener starts with the
// region, else after the listener process has brought the interface up (a wait of about 93 s at most,
// then a region halt) and this process has joined the table manager.
KOVA_EXPORT uint32_t ComLU_FEPILocalTaskInitialize(TCA *tca);
// The LU0 runtime's callbacks, on its threads in the listener process.
KOVA_EXPORT void ComLU_FEPISpiConnAcquired(void *tca, const char *node, const char *appl, uint32_t reason);
KOVA_EXPORT void ComLU_FEPISpiConnReleased(void *tca, const char *node, const char *appl, uint32_t reason,
                                           uint32_t ignored);
KOVA_EXPORT void ComLU_FEPISpiNodeAcquired(void *tca, const char *node, uint32_t reason);
KOVA_EXPORT void ComLU_FEPISpiNodeReleased(void *tca, const char *node, uint32_t reason, uint32_t reserved);
// The runtime's events on a session, on its threads in the listener process: 0 when the transaction for it
// was started, 240 when the event does not fit the conversation or connection, else the failing step's code.
KOVA_EXPORT uint32_t ComLU_FEPIApiDataArrived(TCA *tca, const char *convid, uint32_t reason);
KOVA_EXPORT uint32_t ComLU_FEPIApiUnsolicitedData(TCA *tca, const char *node, const char *appl);
KOVA_EXPORT uint32_t ComLU_FEPIApiScheduleSTSNHandler(TCA *tca, const char *convid, const char *node,
                                                      const char *appl);
// At the region's normal shutdown: wakes the tasks waiting for a conversation (they end their wait with 12).
KOVA_EXPORT uint32_t ComLU_FEPIShutdown(TCA *tca);
// At the start of every transaction: its INQUIRE browses start afresh.
KOVA_EXPORT void ComLU_TaskInit(TCA *tca);
// The interface's part of a dump (0: written, else nothing) and its steps: 0 with a chunk at *address of
// *length bytes for step *step (0-5 the tables' segments, 6 the LU0 runtime, 7 its nodes, 8 its
// connections), 1 when every step is done.
KOVA_EXPORT uint32_t ComLU_Dump(int32_t flag);
KOVA_EXPORT uint32_t ComLU_FEPIDump(TCA *tca, int32_t *step, void **data, uint32_t *length, void **address);
// At the end of every task: the conversations it still owns are released.
KOVA_EXPORT void ComLU_TaskExit(TCA *tca);

// The command handlers (PincaOptions: pin/ca/pinca.h): QMV_OK, or QMV_CONDITION with the condition in the
// task's EIB.
struct PincaOptions;
KOVA_EXPORT uint32_t ComLU_FEPISpiSpNoop(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPIApiApNoop(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiInquireConnection(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiInquireNode(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiInquirePool(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiInquirePropertySet(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiInquireTarget(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiAddPool(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiDeletePool(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiDiscardNodeList(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiDiscardPool(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiDiscardPropertySet(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiDiscardTargetList(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiInstallNodeList(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiInstallPool(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiInstallPropertySet(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiInstallTargetList(PincaOptions *options);
// CONVERSE FORMATTED, EXTRACT FIELD, RECEIVE FORMATTED, REQUEST PASSTICKET, SEND FORMATTED: INVREQ 254.
KOVA_EXPORT uint32_t ComLU_FEPIUnsupported(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiSetConnection(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiSetNode(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiSetPool(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPISpiSetTarget(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPIApiAllocatePassConvid(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPIApiAllocatePool(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPIApiConverseData(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPIApiExtractConv(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPIApiExtractSTSN(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPIApiFree(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPIApiIssue(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPIApiReceiveData(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPIApiSendData(PincaOptions *options);
KOVA_EXPORT uint32_t ComLU_FEPIApiStart(PincaOptions *options);

// Cancels the FEPI wait of task taskNumber on behalf of the task of tca: non-zero when it cancelled one.
KOVA_EXPORT int32_t ComLU_FEPIApiCancel(TCA *tca, uint32_t taskNumber);
