// Local queuing of START requests: START NOCHECK requests that could not be shipped, kept in their shipped
// form in two key-sequenced files of the region's default file server (the protected one written inside the
// task's unit of work), reshipped by the built-in transaction CATS and purged by CARP when they grow old.
#pragma once

#include "base/kovabase.h"
#include "com/fs/comfs_ati.h"

#include <cstdint>

struct DamFS_Handle;
struct DamFS_FileInfo;
struct ComLQ_RCA_t;

// Results (component 61).
enum : uint32_t {
    COMLQ_NO_RECORD = 0x1EA00001u,        // nothing at or after the key; for QATI: not every request queued
    COMLQ_RECORD_LOCKED = 0x1EA00004u,    // held by another unit of work
    COMLQ_FILE_UNAVAILABLE = 0x1EA00005u, // the backend reports the file unavailable
    COMLQ_RECORD_TRUNCATED = 0x1EA00006u, // longer than the buffer, which holds its beginning
};
// Statistic codes of ComLQ_UpdateStatistics.
enum : int32_t {
    COMLQ_STAT_QUEUED = 29,
    COMLQ_STAT_RESHIPPED = 30,
    COMLQ_STAT_PURGED = 31,
    COMLQ_STAT_READ = 32,
};
// The two files as CATS and CARP number them.
enum : int32_t { COMLQ_DFS_PROTECTED = 1, COMLQ_DFS_NON_PROTECTED = 2 };

// A record's key: the system id padded with NULs, then the sequence number (little-endian); keys compare
// as bytes.
struct ComLQ_Key_t {
    char SysId[4];
    uint32_t Seq;
};
KOVA_LAYOUT_SIZE(ComLQ_Key_t, 8);

// A record of the local queue (a file format, little-endian); the shipped request follows at offset 68.
struct ComLQ_Request_t {
    ComLQ_Key_t Key;
    char Signature[8];     // "QMV61REQ", no terminator
    uint32_t TimeStamp[2]; // the toolkit time of queuing: seconds since 1970, microseconds
    uint32_t Unused_24;
    ComFS_ATIBlock Block;
    uint32_t Unused_64;
};
KOVA_LAYOUT_SIZE(ComLQ_Request_t, 68);
KOVA_LAYOUT_AT(ComLQ_Request_t, TimeStamp, 16);
KOVA_LAYOUT_AT(ComLQ_Request_t, Block, 28);
constexpr uint32_t COMLQ_HEADER_LEN = 68;
constexpr const char *COMLQ_REQ_SIGNATURE = "QMV61REQ";

// The section in the region control area.
KOVA_EXPORT ComLQ_RCA_t *ComLQ_Section(void);

// Writes each eligible request of the chain to its file (Queued set per element): QMV_OK (all queued),
// COMLQ_NO_RECORD (not all) or QMV_ABEND (AKCS stored). A protected request that is not kept vetoes the
// task's unit of work.
KOVA_EXPORT uint32_t ComLQ_QATI(const char *SysId, ComFS_ATIElem_t *Requests);
// The same, for requests of a unit of work that committed already: written and committed in a unit of work
// of their own, which the task's next one does not take over (so its abend cannot back them out), and with
// no veto. The result as ComLQ_QATI's; COMLQ_NO_RECORD when that unit of work backed out.
KOVA_EXPORT uint32_t ComLQ_QATIApart(const char *SysId, ComFS_ATIElem_t *Requests);
// Reads the first record at or after Key (8 bytes) into Buffer (*Length bytes, at least 16; out: the length
// read), write-locked with ForUpdate 1; records of another signature are deleted on the way. QMV_OK or a
// COMLQ_* result.
KOVA_EXPORT uint32_t ComLQ_ReadRecord(const void *Key, DamFS_Handle *Handle, uint32_t ForUpdate, void *Buffer,
                                      uint32_t *Length);
// Opens each file that has no master handle yet: QMV_OK.
KOVA_EXPORT uint32_t ComLQ_CheckHandle(void);
// Closes a file whose description does not qualify and clears *Handle.
KOVA_EXPORT void ComLQ_ValidateFileInfo(const char *FileName, RegionAddr *Handle, const DamFS_FileInfo *Info);
KOVA_EXPORT void ComLQ_UpdateStatistics(const char *SysId, int32_t StatId, int32_t Count);
// Makes the task's current unit of work back out at its prepare (once per unit of work); A61A on failure.
KOVA_EXPORT void ComLQ_RegisterVeto(void);
KOVA_EXPORT uint32_t ComLQ_Prepare(void *Tid, uint32_t Arg, uint32_t *Length, void **Data);
// Region start (CAIN) and shutdown (CROW).
KOVA_EXPORT void ComLQ_Initialise(void);
KOVA_EXPORT void ComLQ_Shutdown(void);
// Dump routine (scope 1: the task's part, nothing) and a session's buffered chain in a dump.
KOVA_EXPORT uint32_t ComLQ_Dump(int32_t Scope);
KOVA_EXPORT uint32_t ComLQ_DumpReqChain(const char *SysId, const ComFS_ATIElem_t *Chain);

// CATS and CARP: their schedule (Force 1: CATS whatever the files hold), the built-in transactions and
// their task-end functions.
KOVA_EXPORT void ComLQ_Schedule(DamFS_Handle *NonProtHandle, DamFS_Handle *ProtHandle, uint32_t Force);
KOVA_EXPORT int32_t ComLQ_CATS(int32_t ArgC, char **ArgV);
KOVA_EXPORT int32_t ComLQ_CARP(int32_t ArgC, char **ArgV);
KOVA_EXPORT void ComLQ_CATSExit(uint32_t NormalEnd);
KOVA_EXPORT void ComLQ_CARPExit(uint32_t NormalEnd);
