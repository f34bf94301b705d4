// Function shipping: the requester side of commands against another system, the conversion of shipped
// data and the code pages regions announce to each other. The messages themselves: comfs_xform.h.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct PincaOptions;

// The function-shipping code for an abend of the remote program; callers treat it as an abend.
#define COMFS_REMOTE_ABEND 0x0DA00009u

// Ships the LINK Options (function code 56) to system SysId, as user UserId when not null, and waits for
// the reply. Returns QMV_OK, QMV_CONDITION (EIBRESP and EIBRESP2 set), QMV_ABEND (abend code stored) or
// COMFS_REMOTE_ABEND.
KOVA_EXPORT uint32_t ComFS_APPCDPLReq(const char *SysId, PincaOptions *Options, const char *UserId);

// The requester proper, behind both entries: QMV_OK, QMV_CONDITION, QMV_ABEND or COMFS_EBADARGS.
KOVA_EXPORT uint32_t ComFS_APPCIReq(const char *SysId, PincaOptions *Options, const char *UserId);
// A START NOCHECK for SysId buffered in its mirror session (Retry 1: reshipped from the local queue).
KOVA_EXPORT uint32_t ComFS_BufferNOCHECKs(const char *SysId, uint32_t Retry, PincaOptions *Options);

// The mirror program: runs the request its task was started for. Today that is an external call, a task on
// its principal terminal started as a terminal transaction (CPMI, or a transaction whose id does not begin
// with "C"): QMV_OK or QMV_ABEND (abend code stored); any other task abends ANBT.
KOVA_EXPORT uint32_t ComFS_APPCServ(void);

// Ships the file or queue command Options to system SysId and waits for the reply: QMV_OK, QMV_CONDITION
// (EIBRESP and EIBRESP2 of the remote region), QMV_ABEND, or COMFS_REMOTE_ABEND. A queue command's reply
// sets the program's fields (a SET reply through DamTS_SetSave or DamTD_SetSave); for a queue command the
// same value is COMFS_EBADARGS, the request's arguments refused.
#define COMFS_EBADARGS 0x0DA00009u
KOVA_EXPORT uint32_t ComFS_APPCReq(const char *SysId, PincaOptions *Options);

// Function shipping's part of a dump (Scope 1: the task's part, else nothing): its task area and its mirror
// sessions, records 2648-2651. 0, or 0x1A200008 when neither the chain nor a scan could be read.
KOVA_EXPORT uint32_t ComFS_Dump(int32_t Scope);

// The data-conversion templates of a definition in dumps and in the region's self-check (Class: 1 file,
// 2 program, 6 transaction). FSCVDump writes the definition's templates: 0 or the dump writer's code.
// FSCVIntrospect checks them: 0, or 0x5200001 after logging what it found.
KOVA_EXPORT uint32_t ComFS_FSCVDump(const char *Key, void *IEntry, int32_t Class);
KOVA_EXPORT uint32_t ComFS_FSCVIntrospect(const char *Key, void *IEntry, int32_t Level, int32_t Class);

// The code pages regions announce to each other (the first matching row of the table wins). CodePage holds
// 80 bytes, ShortCode 8. ShortCodeToCodePage and CodePageToShortCode: 1 and the other name, else 0 and "".
KOVA_EXPORT int32_t ComFS_ShortCodeToCodePage(const char *ShortCode, char *CodePage);
KOVA_EXPORT int32_t ComFS_CodePageToShortCode(const char *CodePage, char *ShortCode);
// 1 when the code set CodePage is EBCDIC, else 0 (also for an unknown one).
KOVA_EXPORT int32_t ComFS_IsCodePageEBCDIC(const char *CodePage);

// The code page and platform a task announces for the data it is about to ship to a new mirror (a mirror's
// converted or its partner's, else the region's own with INTEL) into CodePage (80 bytes) and *Platform; for
// an EBCDIC code page *PIPWanted 0 and a TransId of "CPMI" becomes "CVMI", else *PIPWanted 1. ResourceName
// and RequestClass only name the request. QMV_OK.
KOVA_EXPORT uint32_t ComFS_SetDataConversionInfo(const char *ResourceName, int32_t RequestClass,
                                                 int32_t *PIPWanted, char *TransId, char *CodePage,
                                                 int32_t *Platform);

// Converts a shipped command's data (and a file's key) in place by the conversion template of the local
// definition ResourceName of class ResourceType: Direction 1 a request into the mirror, 0 a reply out of it.
// QMV_OK, QMV_ABEND or a function-shipping result.
KOVA_EXPORT uint32_t ComFS_SConv(uint32_t Direction, int32_t ResourceType, const char *ResourceName,
                                 void *Data, uint16_t DataLength, void *Key, uint16_t KeyLength);
