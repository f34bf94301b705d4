// Intersystem communication support: region start, the region's intersystem statistics, the name checks, and
// the class callbacks the definition store calls. Most of the module is not built yet; those bodies say so.
#pragma once

#include "base/kovabase.h"
#include "com/su/comsu_rca.h"

#include <cstdint>

// The owner's failure while it is not built.
#define COMSU_ENOT_BUILT 0x14A001FFu
// The ASCII and EBCDIC converters cannot be opened.
#define COMSU_ENO_CONVERTER 0x0F200008u
// A name or a definition that does not pass its checks.
#define COMSU_EINVALID_NAME 0x0F200012u
// The statistics writer refused the intersystem record (the statistics component's code).
#define COMSU_ESTATS_WRITE 0x19A00001u
// The category of the intersystem statistics (the title of their record).
#define COMSU_STATS_CATEGORY 0x2CC10000u

// QMV_OK when name is a valid SNA name (empty, or up to 8 characters: an upper-case letter, then upper-case
// letters and digits; any name of up to 8 while KOVA_SNA_LUNAME_NOCHECK is set), else COMSU_EINVALID_NAME.
KOVA_EXPORT uint32_t ComSU_ValidateSNAName(const char *name);
// The summary producer of the connection statistics: the region's 33 intersystem counters in one record,
// cleared at an interval (Reset not 0) unless they are levels. Format must be the summary and Category
// COMSU_STATS_CATEGORY, else the task abends (A57A). QMV_OK or COMSU_ESTATS_WRITE.
KOVA_EXPORT uint32_t ComSU_ProduceStats(uint32_t Category, int32_t Format, const char *Key, uint32_t Reset);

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
// Region start of intersystem support, in the main region process before its children: the communications
// section of the region control area, the local LU name and the local system's connection definition.
// Halts the region when the definition store fails it.
KOVA_EXPORT void ComSU_InitRegion(void);
// Starts the gateways (CGWY) once the region runs.
KOVA_EXPORT void ComSU_InitCGWY(void);
