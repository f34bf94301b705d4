// The listener's manager routines, registered by the listener and named as default managers by the
// interface records.
#pragma once

#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_rpc.h"

ComRL_Result_t ComRL_ScheduleTransaction(rpc_binding_handle_t, char *tranId, char *userId, char *deviceId,
                                         int32_t sync, int32_t reserved, ComRL_Buffer_t *inData,
                                         ComRL_Buffer_t *details, uint32_t *taskNo);
ComRL_Result_t ComRL_KillTasks(rpc_binding_handle_t, uint32_t taskNo);
ComRL_Result_t ComRL_GetPrincipalId(rpc_binding_handle_t, char name[64]);
ComRL_Result_t ComRL_RunTransaction(rpc_binding_handle_t, char *tranId, char *userId, char *deviceId,
                                    int32_t waitTimeout, ComRL_Buffer_t *inData, ComRL_Buffer_t *details,
                                    uint32_t *taskNo, uint8_t *notWaited, char nextTranId[5],
                                    char *returnOption, char abendCode[5], ComRL_Buffer32K_t *outData,
                                    ComRL_Buffer1K_t *outData2);
void comrl_kovacp_Query(rpc_binding_handle_t, comrl_kovacp_Request_t request, comrl_kovacp_Reply_t *reply,
                        uint32_t *status);
uint32_t wexaSched_InvokeTpn(rpc_binding_handle_t, char *tpn, uint32_t length, uint8_t *data);
// The TPN start behind it: trusted the caller runs as the region's user (or is the region's executive, whose
// partner proved itself); 0 started, 2 the name maps to no transaction, 3 refused. keptFor: the application
// server the work is kept for a short while (ConTS_ScheduleWorkFor), 0 for any.
uint32_t ComRL_InvokeTpn(const char *tpn, uint32_t length, const uint8_t *data, bool trusted,
                         uint32_t keptFor = 0);
uint32_t ComRL_KOVARpcConverse(rpc_binding_handle_t, kovaRpcC_Buffer_t *request, kovaRpcC_Buffer_t *reply);

// The scheduler's code as a comrl result.
ComRL_Result_t ComRL_TranslateResult(uint32_t code);
