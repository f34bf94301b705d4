// The recovery log's region-wide area (its section of the region control area), its section of every task
// control area, and the records it keeps in region storage and in its logs: log-name entries, chain-table
// entries, the preserved-record slot, marker and restart records. Layouts only; every pointer is a 32-bit
// region word, so the images are those the dump writes.
#pragma once

#include "dam/jo/damjo.h"
#include "dam/jo/damjo_log.h"
#include "sup/pr/suppr_cond.h"

#include <cstdint>

inline constexpr uint32_t DAMJO_MAX_MODULES = 4;
inline constexpr uint32_t DAMJO_LOG_NAME_MAX_SIZE = 200;
inline constexpr uint32_t DAMJO_LOG_MAX_CHAINID_LENGTH = 64;
inline constexpr uint32_t DAMJO_CHAIN_OPEN = 0, DAMJO_CHAIN_END = 1, DAMJO_CHAIN_PRESERVE = 2;

struct DamJO_Statistic {
    uint32_t ItemId; // 0x40000 + n
    uint32_t LabelId;
    uint32_t KeepFlag;
    uint32_t Value;
};
KOVA_LAYOUT_SIZE(DamJO_Statistic, 16);

struct DamJO_ModuleInfo {
    uint32_t ModuleId;
    uint32_t CheckpointFlag; // set once restart gave the module its data
};
KOVA_LAYOUT_SIZE(DamJO_ModuleInfo, 8);

// A request to the log daemon, and an entry of the list of server logs in use ("QMV24NAM").
struct DamJO_LogName {
    char Tag[8];
    uint32_t AppSrvId;
    char LogName[200];
    RegionPtr<DamJO_LogDescriptor> LogHandle; // the old log while the recovery process has it open
    uint32_t Deletable; // request: 1 delete, 0 add; entry: its CLOSED_JRNL is being written
    RegionPtr<DamJO_LogName> Next;
};
KOVA_LAYOUT_SIZE(DamJO_LogName, 224);
KOVA_LAYOUT_AT(DamJO_LogName, LogHandle, 212);

struct DamJO_RCA {
    SupPR_Mutex LogMutex; // the request chain, the daemon's flags and its list changes
    SUPPR_MUTEX_SIGNATURE(LogMutex, "QMV2401M");
    SupPR_Cond DaemonCondition; // the daemon waits here for work
    SupPR_Cond ReplyCondition;  // requesters and the master-log hand-over wait here
    uint32_t LogNameListCount;
    RegionPtr<DamJO_LogName> LogNameList;
    RegionPtr<DamJO_LogName> RequestChain;
    uint32_t DaemonWaiting;
    uint32_t StopRequested;
    uint32_t CheckpointRequested;
    uint32_t LogDaemonEnabled;
    SupPR_Mutex RsnMutex; // RSNs, checkpoint RSNs, statistics, the list snapshot
    SUPPR_MUTEX_SIGNATURE(RsnMutex, "QMV2402M");
    SupPR_Mutex JournalMutex;
    SUPPR_MUTEX_SIGNATURE(JournalMutex, "QMV2403M");
    DamJO_Statistic Statistics[12];
    uint32_t CkptCounter;
    uint32_t CurrentRsn;
    uint32_t CkptStartRsn;
    uint32_t CkptEndRsn;
    uint32_t LastCkptRsn;
    char RunId[22];
    uint16_t ModulesCount;
    DamJO_LogManagerArea LogManager;
    DamJO_ModuleInfo ModuleInfo[DAMJO_MAX_MODULES];
};
KOVA_LAYOUT_SIZE(DamJO_RCA, 944);
KOVA_LAYOUT_AT(DamJO_RCA, DaemonCondition, 60);
KOVA_LAYOUT_AT(DamJO_RCA, ReplyCondition, 128);
KOVA_LAYOUT_AT(DamJO_RCA, LogNameListCount, 196);
KOVA_LAYOUT_AT(DamJO_RCA, LogDaemonEnabled, 220);
KOVA_LAYOUT_AT(DamJO_RCA, RsnMutex, 224);
KOVA_LAYOUT_AT(DamJO_RCA, JournalMutex, 284);
KOVA_LAYOUT_AT(DamJO_RCA, Statistics, 344);
KOVA_LAYOUT_AT(DamJO_RCA, CkptCounter, 536);
KOVA_LAYOUT_AT(DamJO_RCA, RunId, 556);
KOVA_LAYOUT_AT(DamJO_RCA, ModulesCount, 578);
KOVA_LAYOUT_AT(DamJO_RCA, LogManager, 580);
KOVA_LAYOUT_AT(DamJO_RCA, ModuleInfo, 912);

// Words of the recovery log in a region section of their own (the area itself has no room left): the
// hand-shakes with the log daemon wait for
// these instead of for a single wake-up, which may have been meant for another waiter.
struct DamJO_Handover {
    uint32_t BatchesTaken;  // request chains the daemon has detached
    uint32_t BatchesForced; // of those, the ones whose records are on disk
    uint32_t MasterReleased;
    uint32_t Stopped;
    // While restart's recovery servers replay the old logs, they compare with the checkpoint restart
    // restored, not with a checkpoint the new run has taken since.
    uint32_t Replaying;
    uint32_t RestoredCkptRsn;
};
KOVA_LAYOUT_SIZE(DamJO_Handover, 24);

// The entry of one open transaction's chain in a server's log ("QMV24CHA").
struct DamJO_ChainTable {
    char Tag[8];
    char ChainId[DAMJO_LOG_MAX_CHAINID_LENGTH];
    DamJO_LSN FirstLsn;
    RegionPtr<DamJO_ChainTable> Next;
};
KOVA_LAYOUT_SIZE(DamJO_ChainTable, 84);

// The preserved-record slot ("QMV24REC"), RecordSize + 19 bytes; marker records carry its image.
struct DamJO_PreservedSlot {
    char Tag[8];
    uint32_t RecordSize;
    uint32_t RecordType;
    uint8_t RecordData[4]; // RecordSize bytes, the prefix first
};
inline constexpr uint32_t DAMJO_SLOT_OVERHEAD = 19;

struct DamJO_TCA {
    RegionPtr<DamJO_LogDescriptor> LogHandle;
    uint32_t SeenCkptStartRsn;
    uint32_t SeenCkptEndRsn;
    DamJO_LSN LastLsn;
    DamJO_LSN TailCandidateLsn;
    DamJO_LSN MarkerLsn;
    DamJO_LSN ArchiveTailLsn;
    uint32_t ChainCount;
    RegionPtr<DamJO_ChainTable> ChainTable;
    uint32_t LogIdRegistered;
    char LogName[DAMJO_LOG_NAME_MAX_SIZE];
    RegionPtr<DamJO_PreservedSlot> PreservedRecord;
};
KOVA_LAYOUT_SIZE(DamJO_TCA, 260);
KOVA_LAYOUT_AT(DamJO_TCA, LastLsn, 12);
KOVA_LAYOUT_AT(DamJO_TCA, ChainTable, 48);
KOVA_LAYOUT_AT(DamJO_TCA, LogName, 56);
KOVA_LAYOUT_AT(DamJO_TCA, PreservedRecord, 256);

// The data of a marker record: the prefix's form (module 0) and where a replay of the log starts.
struct DamJO_Marker {
    DamJO_ASPrefix Prefix;
    DamJO_LSN Lsn;
};
KOVA_LAYOUT_SIZE(DamJO_Marker, 28);

// The restart record of every log: the region run that owns it, and the latest checkpoint (master log) or
// marker (server log).
struct DamJO_RestartRecord {
    char RunId[24];
    DamJO_LSN Lsn;
};
KOVA_LAYOUT_SIZE(DamJO_RestartRecord, 32);

// The log of a NEW_JRNL or CLOSED_JRNL record: the id, then the server-id pool's 92-byte header.
inline constexpr uint32_t DAMJO_JRNL_RECORD_SIZE = 96;
