// Intersystem communication support: the services the definition store calls, as class callbacks. Their
// owner's module is not built yet; its bodies say so and fail with COMSU_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The owner's failure while it is not built.
#define COMSU_ENOT_BUILT 0x14A001FFu
// The ASCII and EBCDIC converters cannot be opened.
#define COMSU_ENO_CONVERTER 0x0F200008u

// Opens this process's converters between ASCII and EBCDIC once (later calls find them open): QMV_OK, or
// COMSU_ENO_CONVERTER with a console message.
KOVA_EXPORT uint32_t ComSU_ConvertA2EInit(void);

// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t ComSU_AddSystem(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; result not used.
KOVA_EXPORT uint32_t ComSU_DeleteSystem(const char *Key, void *IEntry);
// The transaction definition Key (its new or departing entry) offered to, or withdrawn from, the configured
// peer-to-peer gateways and the SNA attach manager. 0 in every case: the outcome is not the caller's.
// DeleteSNATPN is the ProcessDelete of class TD.
KOVA_EXPORT uint32_t ComSU_AddSNATPN(const char *Key, void *IEntry);
KOVA_EXPORT uint32_t ComSU_DeleteSNATPN(const char *Key, void *IEntry);
// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t ComSU_AddGateway(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; result not used.
KOVA_EXPORT uint32_t ComSU_DeleteGateway(const char *Key, void *IEntry);

// Self-check of intersystem transport: 0, 0x5200001 or 0x5400001.
KOVA_EXPORT uint32_t ComSU_Introspect(uint32_t level);
// Syncpoint of units of work with intersystem participants (a unit of work without any never calls these).
KOVA_EXPORT void ComSU_PreSyncpoint(uint32_t WantNewTid, uint32_t Rollback);
KOVA_EXPORT uint32_t ComSU_Syncpoint(uint32_t WantNewTid);
KOVA_EXPORT uint32_t ComSU_Backout(uint32_t WantNewTid);
KOVA_EXPORT uint32_t ComSU_PostSyncpoint(uint32_t WantNewTid, uint32_t Rollback, uint32_t Outcome);
// Application-server start of intersystem support.
KOVA_EXPORT void ComSU_Init(void);
// The local LU name toward the connection definition Connection (9 characters with terminator) in name.
KOVA_EXPORT void ComSU_GetLocalLUName(const void *Connection, char *name);
// The fully qualified LU name "network.lu" into name (at least 18 bytes); the network part is left out
// when network is empty.
KOVA_EXPORT void ComSU_MakeFQLUName(const char *network, const char *lu, char *name);

// The intersystem directory. ComSU_XDQry looks an entry up under the directory's mutex; with *ListenerPid 0
// it searches by SysId and returns the entry's listener pid, connection id and word. 0 when found,
// COMSU_WXD_NOTFOUND when not. ComSU_XDDel removes the entry of that listener pid and connection id.
#define COMSU_WXD_NOTFOUND 0xF20001Cu
KOVA_EXPORT uint32_t ComSU_XDQry(int32_t *ListenerPid, const char *SysId, uint32_t *ConnectionId,
                                 uint32_t *Word);
KOVA_EXPORT void ComSU_XDDel(int32_t ListenerPid, uint32_t ConnectionId);
// Gives an intersystem transport buffer (a work item's input data) back to region storage.
KOVA_EXPORT void ComSU_XPRlsBuf(void *Buffer);
// Region start-up, shutdown and clean-up (called by region control).
// Region start of intersystem support.
KOVA_EXPORT void ComSU_InitRegion(void);
// Starts the gateways (CGWY) once the region runs.
KOVA_EXPORT void ComSU_InitCGWY(void);
