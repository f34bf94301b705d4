// The front-end programming interface's six tables in the table engine (comlu_tmn.h): their ids, the record
// of each, the status values the records hold, and the creation of the tables at the interface's start.
// Names are 8 characters, transaction ids and queue names 4, blank-padded, not terminated.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

enum : uint32_t {
    FEPI_TABLE_PROPERTYSET = 0,
    FEPI_TABLE_POOL = 1,
    FEPI_TABLE_NODE = 2,
    FEPI_TABLE_TARGET = 3,
    FEPI_TABLE_CONNECTION = 4,
    FEPI_TABLE_STARTINFO = 5,
};

// Status values, as the commands exchange them with programs.
enum : int32_t {
    FEPI_ACQUIRED = 69,
    FEPI_RELEASED = 70,
    FEPI_ACQUIRING = 71,
    FEPI_INSERVICE = 73,
    FEPI_OUTSERVICE = 74,
    FEPI_GOINGOUT = 172,
    FEPI_RELEASING = 549,
    FEPI_INSTALLED = 550,
    FEPI_DISCARDING = 551,
    FEPI_NOCONV = 556,
};

// RequiredState: what is pending on a node, target, pool or connection.
enum : uint32_t {
    FEPI_REQUIRED_ACQUIRE = 0,
    FEPI_REQUIRED_RELEASE = 1,
    FEPI_REQUIRED_DISCARD = 2,
    FEPI_REQUIRED_NONE = 3,
};

struct FEPIPropertySet {
    char PropertySetName[8];
    char EndSession[4];
    char BeginSession[4];
    char UnsolData[4];
    char Stsn[4];
    int32_t Contention;
    int32_t Device;
    char ExceptionQ[4];
    int32_t FJournalNum;
    char FJournalName[8];
    int32_t Format;
    int32_t InitialData;
    int32_t MaxFLength;
    int32_t MsgJrnl;
    int32_t UnsolDataCk;
};
KOVA_LAYOUT_SIZE(FEPIPropertySet, 68);
KOVA_LAYOUT_AT(FEPIPropertySet, Contention, 24);
KOVA_LAYOUT_AT(FEPIPropertySet, FJournalName, 40);
KOVA_LAYOUT_AT(FEPIPropertySet, UnsolDataCk, 64);

struct FEPIPoolMember {
    char Name[8];
    uint32_t DeleteFlag; // 1: leaves the pool once no connection of the pool uses it
    RegionPtr<FEPIPoolMember> Next;
};
KOVA_LAYOUT_SIZE(FEPIPoolMember, 16);

// A task waiting for a conversation of a pool, in the pool's chain (the wait-queue segment's blocks).
struct FEPIWaitingTask {
    int32_t TaskId; // -1 in a pool's sentinel
    SupPR_Cond Cond;
    SupPR_Mutex Mutex;
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV1096M");
    uint32_t Posted;
    int32_t State; // 213 while waiting, then the reason posted
    char Convid[8];
    char TargetName[8]; // binary zeros: any target of the pool
    uint32_t SeqNumIn, SeqNumOut, SessnStatus;
    RegionPtr<FEPIWaitingTask> Next;
};
KOVA_LAYOUT_SIZE(FEPIWaitingTask, 172);
KOVA_LAYOUT_AT(FEPIWaitingTask, Mutex, 72);
KOVA_LAYOUT_AT(FEPIWaitingTask, Next, 168);

struct FEPIPool {
    char PoolName[8];
    int32_t ServStatus;
    uint32_t RequiredState;
    FEPIPropertySet PropertySet; // the copy taken at install
    uint8_t UserData[64];
    RegionPtr<FEPIPoolMember> NodeList;
    RegionPtr<FEPIPoolMember> TargetList;
    RegionAddr WaitQueue; // the sentinel waiting-task block
};
KOVA_LAYOUT_SIZE(FEPIPool, 160);
KOVA_LAYOUT_AT(FEPIPool, PropertySet, 16);
KOVA_LAYOUT_AT(FEPIPool, UserData, 84);
KOVA_LAYOUT_AT(FEPIPool, NodeList, 148);
KOVA_LAYOUT_AT(FEPIPool, WaitQueue, 156);

struct FEPINode {
    char NodeName[8];
    int32_t ServStatus;
    int32_t AcqStatus;
    uint32_t RequiredState;
    uint32_t AcqNum;
    uint32_t LastAcqCode;
    uint32_t RetryCount;
    uint32_t RetryScheduled;
    uint8_t UserData[64];
};
KOVA_LAYOUT_SIZE(FEPINode, 100);
KOVA_LAYOUT_AT(FEPINode, UserData, 36);

struct FEPITarget {
    char TargetName[8];
    char ApplName[8];
    int32_t ServStatus;
    uint32_t RequiredState;
    uint8_t UserData[64];
};
KOVA_LAYOUT_SIZE(FEPITarget, 88);

struct FEPIConnection {
    char NodeName[8];
    char TargetName[8];
    char PoolName[8];
    char Convid[8];
    char ApplName[8];
    int32_t TaskId; // -1: none
    int32_t ServStatus;
    int32_t AcqStatus;
    uint32_t RequiredState;
    int32_t ConvStatus;
    uint32_t AcqNum;
    uint32_t LastAcqCode;
    uint32_t RetryCount;
    uint32_t RetryScheduled;
    uint32_t ConvNum;
    uint8_t UserData[64];
    RegionAddr SessionBuffer;
    char ApiData[8];
};
KOVA_LAYOUT_SIZE(FEPIConnection, 156);
KOVA_LAYOUT_AT(FEPIConnection, TaskId, 40);
KOVA_LAYOUT_AT(FEPIConnection, ConvNum, 76);
KOVA_LAYOUT_AT(FEPIConnection, UserData, 80);
KOVA_LAYOUT_AT(FEPIConnection, SessionBuffer, 144);
KOVA_LAYOUT_AT(FEPIConnection, ApiData, 148);

// The start data handed to a transaction the interface starts: the start-info record from its format word.
struct FEPIStartData {
    int32_t Format;
    int32_t EventType;
    int32_t EventValue;
    int32_t Reserved_12[3];
    char PoolName[8];
    char TargetName[8];
    char NodeName[8];
    char Convid[8];
    int32_t Device;
    int32_t DeviceFormat;
    int32_t Reserved_64[2];
    int32_t DataLen;
    uint8_t Data[128];
};
KOVA_LAYOUT_SIZE(FEPIStartData, 204);
KOVA_LAYOUT_AT(FEPIStartData, PoolName, 24);
KOVA_LAYOUT_AT(FEPIStartData, Convid, 48);
KOVA_LAYOUT_AT(FEPIStartData, DataLen, 72);
KOVA_LAYOUT_AT(FEPIStartData, Data, 76);

struct FEPIStartInfo {
    char RequestId[8];
    char TransId[4];
    char TermId[4];
    FEPIStartData StartData;
};
KOVA_LAYOUT_SIZE(FEPIStartInfo, 220);
KOVA_LAYOUT_AT(FEPIStartInfo, StartData.Convid, 64);

// The acquire status a record reports: its AcqStatus only when nothing is pending.
inline int32_t ComLU_EffectiveAcqStatus(int32_t acqStatus, uint32_t requiredState) {
    if (requiredState == FEPI_REQUIRED_NONE) return acqStatus;
    return requiredState == FEPI_REQUIRED_ACQUIRE ? FEPI_ACQUIRING : FEPI_RELEASING;
}
inline int32_t ComLU_InstallStatus(uint32_t requiredState) {
    return requiredState == FEPI_REQUIRED_DISCARD ? FEPI_DISCARDING : FEPI_INSTALLED;
}

// Creates the six tables in the order of their ids: 0, or the code of the first that fails.
KOVA_EXPORT uint32_t ComLU_CreateFEPITables(void);
KOVA_EXPORT uint32_t ComLU_CreatePropertySetTable(void);
KOVA_EXPORT uint32_t ComLU_CreatePoolTable(void);
KOVA_EXPORT uint32_t ComLU_CreateNodeTable(void);
KOVA_EXPORT uint32_t ComLU_CreateTargetTable(void);
KOVA_EXPORT uint32_t ComLU_CreateConnectionTable(void);
KOVA_EXPORT uint32_t ComLU_CreateStartInfoTable(void);
