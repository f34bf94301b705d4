// The conversation verbs of distributed transactions that the terminal commands hand over to when the
// principal facility is a conversation or CONVID is given. Not built yet: each abends the task with ANBT.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct PincaOptions;
// Registers the back-end principal conversation Handle of a DTP back end.
KOVA_EXPORT uint32_t ComDP_BackEndStart(uint32_t Handle);
KOVA_EXPORT uint32_t ComDP_Send(PincaOptions *options, const void *from, int32_t length);
KOVA_EXPORT uint32_t ComDP_Wait(PincaOptions *options);
// received is set to 0 first.
KOVA_EXPORT uint32_t ComDP_Receive(PincaOptions *options, int32_t maximum, void *into, int32_t *received);
KOVA_EXPORT uint32_t ComDP_Converse(PincaOptions *options, const void *from, int32_t length, void *into,
                                    int32_t maximum, int32_t *received);

// The task's DTP conversations at the end of a unit of work: a mid-task commit, the reset before a mid-task
// backout, the report after the executive rolled a commit back, and the final end (Flag 0 before the commit:
// conversations that can send deallocated normally; 1 after it or at a backout: every one still active
// deallocated abnormally and all freed).
KOVA_EXPORT void ComDP_Syncpoint(void);
KOVA_EXPORT void ComDP_Rollback(void);
KOVA_EXPORT void ComDP_AfterRollback(void);
KOVA_EXPORT void ComDP_Finish(int32_t Flag);

// EXTRACT TCPIP: the client's and the region's addresses, host names and the client's port for a task that
// a client connection started over TCP/IP. QMV_OK, QMV_CONDITION (INVREQ or LENGERR with EIBRESP2), or
// QMV_ABEND for an address or name option without its length.
KOVA_EXPORT uint32_t ComDP_ExtractTcpip(PincaOptions *Options);
