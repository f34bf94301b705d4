// The client stubs of ts operations 1-37: built with the interface, reached by no client (the listener
// answers every ts call with a fault). Out parameters are handed over only after a good reply.
#pragma once

#include "com/rl/comrl_tsrpc.h"

// Declares one client function for each ts operation from 1 to 37, with the number in its name.
// The operation table takes the type of each function from here to choose its invoker, so a
// changed prototype changes the table too, while the matching parameter array has to be adapted by
// hand. Each function returns the operation's 32-bit result; lists and longs come back through the
// trailing pointer, which has to be valid.
uint32_t ts_op01_cstub(rpc_binding_handle_t, ts_RecordA_t);
uint32_t ts_op02_cstub(rpc_binding_handle_t, ts_RecordA_t);
uint32_t ts_op03_cstub(rpc_binding_handle_t, char *);
uint32_t ts_op04_cstub(rpc_binding_handle_t, ts_RecordA_t, ts_ListA_t **);
uint32_t ts_op05_cstub(rpc_binding_handle_t, ts_RecordB_t);
uint32_t ts_op06_cstub(rpc_binding_handle_t, ts_RecordB_t);
uint32_t ts_op07_cstub(rpc_binding_handle_t, char *);
uint32_t ts_op08_cstub(rpc_binding_handle_t, char *, ts_ListB_t **);
uint32_t ts_op09_cstub(rpc_binding_handle_t, char *);
// The long is stored whatever the result says, so check the result first.
uint32_t ts_op10_cstub(rpc_binding_handle_t, char *, ts_Pair_t, ts_Triple_t, int32_t *);
uint32_t ts_op11_cstub(rpc_binding_handle_t, ts_RecordC_t);
uint32_t ts_op12_cstub(rpc_binding_handle_t, ts_RecordC_t);
uint32_t ts_op13_cstub(rpc_binding_handle_t, char *);
uint32_t ts_op14_cstub(rpc_binding_handle_t, char *, ts_ListC_t **);
uint32_t ts_op15_cstub(rpc_binding_handle_t, char *);
uint32_t ts_op16_cstub(rpc_binding_handle_t, char *, ts_Pair_t, ts_Triple_t, int32_t, int32_t *);
uint32_t ts_op17_cstub(rpc_binding_handle_t, ts_RecordD_t);
uint32_t ts_op18_cstub(rpc_binding_handle_t, ts_RecordD_t);
uint32_t ts_op19_cstub(rpc_binding_handle_t, char *);
uint32_t ts_op20_cstub(rpc_binding_handle_t, char *, ts_ListD_t **);
uint32_t ts_op21_cstub(rpc_binding_handle_t, char *);
uint32_t ts_op22_cstub(rpc_binding_handle_t, char *, ts_Pair_t, ts_Triple_t, int32_t *);
uint32_t ts_op23_cstub(rpc_binding_handle_t, ts_RecordE_t);
uint32_t ts_op24_cstub(rpc_binding_handle_t, ts_RecordE_t);
uint32_t ts_op25_cstub(rpc_binding_handle_t, char *);
uint32_t ts_op26_cstub(rpc_binding_handle_t, char *, ts_ListE_t **);
uint32_t ts_op27_cstub(rpc_binding_handle_t, ts_RecordF_t);
uint32_t ts_op28_cstub(rpc_binding_handle_t, ts_RecordF_t);
uint32_t ts_op29_cstub(rpc_binding_handle_t, char *);
uint32_t ts_op30_cstub(rpc_binding_handle_t, char *, ts_ListF_t **);
uint32_t ts_op31_cstub(rpc_binding_handle_t, char *, char *);
uint32_t ts_op32_cstub(rpc_binding_handle_t, char *, uint32_t, char *, char *);
uint32_t ts_op33_cstub(rpc_binding_handle_t, char *, char *);
// values may be null when count is 0.
uint32_t ts_op34_cstub(rpc_binding_handle_t, uint32_t count, uint32_t *values, ts_ListG_t **);
// The pairs are sent and then overwritten in place; the array needs room for count elements.
uint32_t ts_op35_cstub(rpc_binding_handle_t, ts_Triple_t, uint32_t count, ts_ULongPair_t *pairs);
uint32_t ts_op36_cstub(rpc_binding_handle_t, ts_Pair_t);
// In and out: all 64 bytes have to be readable and writable.
uint32_t ts_op37_cstub(rpc_binding_handle_t, char text[64]);
