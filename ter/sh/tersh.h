// Terminal shell: the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with TERSH_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

struct RegDC_WaitControl_t;

// The owner's failure while it is not built.
#define TERSH_ENOT_BUILT 0x152001FFu

// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t TerSH_ProcessInsert(const char *Key, void *IEntry);
// ValidDelete: 0 allows the delete (bucket mutex held).
KOVA_EXPORT uint32_t TerSH_ValidDelete(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; result not used.
KOVA_EXPORT uint32_t TerSH_ProcessDelete(const char *Key, void *IEntry);
// ProcessDelta: 0 accepts a committed change.
KOVA_EXPORT uint32_t TerSH_ProcessDelta(const char *Key, void *IEntry, void *Copy, RegDC_WaitControl_t *Wait,
                                        void *Status);

struct TCA_Task;

// The terminal details of a client terminal and a request: the fixed part (408 bytes) that the scheduler
// builds for a start and the application server copies into its task.
struct TerSH_TerminalDetails {
    char TermId[5];
    char NetName[9];
    char TranId[5];
    char ATIFlag;      // non-zero: an automatic start on a terminal
    uint32_t CallWord; // non-zero: a call from a client (start kind 1)
    char ReqId[8];
    char StartTermId[5]; // the request's terminal id
    char StartSysId[5];  // the system id of an automatic start
    char StartTranId[5];
    uint8_t Reserved_47;
    RegionAddr StartData;
    RegionAddr Locale;   // the client's locale name, or 0
    char ClientName[24]; // the client's own name, for the install's messages
    uint32_t InstallOptions;
    uint8_t Reserved_84[408 - 84];
};
KOVA_LAYOUT_SIZE(TerSH_TerminalDetails, 408);

// Packs details into one block of region storage for scheduling (*packed): 0, or non-zero.
KOVA_EXPORT uint32_t TerSH_CreateDetails(const TerSH_TerminalDetails *details, void **packed);
// Unpacks length bytes of packed terminal details received from a client into one block of region storage
// (*unpacked): 0, or non-zero.
KOVA_EXPORT uint32_t TerSH_UnpackDetails(const void *packed, uint32_t length, void **unpacked);
// Sends a task's last output, with its end message, to the client terminal of details.
KOVA_EXPORT void TerSH_SendLast(void *details, const void *data, uint32_t length, const char *nextTranId,
                                const char *abendCode);
// Makes task the context of the terminal shell's next send (the clean-up of a dead process's task).
KOVA_EXPORT void TerSH_SetCleanUpTask(TCA_Task *task);

// Region shutdown of the terminal shell (immediate 1 in an immediate shutdown).
KOVA_EXPORT void TerSH_Shutdown(int32_t immediate);
// A process's start: creates its RPC binding cache in the cache section of its task control area. 0.
KOVA_EXPORT uint32_t TerSH_InitCache(void *cache);
// Frees the RPC binding cache of an ended process (cache: the section in its task control area).
KOVA_EXPORT void TerSH_FreeCache(void *cache);

// Sends *length bytes at *data (nothing when 0) to the client of the terminal entry details and waits for
// its answer: 0 with *data and *length describing the received bytes (length 0: the client sent an empty
// message), or non-zero when the conversation failed.
KOVA_EXPORT uint32_t TerSH_Converse(void *details, void **data, uint16_t *length);
// Uninstalls the terminal termId: 0 or a return code.
KOVA_EXPORT uint32_t TerSH_UnInstall(const char *termId);
// Installs the client terminal of details (progName: the installing transaction's program) and replies to
// the client. 0, or non-zero when it is not installed.
KOVA_EXPORT uint32_t TerSH_AutoInstall(void *details, const char *progName, uint32_t options);
// Our own seam until the terminal clients exist: the process's converse and uninstall (tests set them).
// Returns the seam it replaces.
struct TerSH_ConverseSeam {
    uint32_t (*Converse)(void *details, void **data, uint16_t *length);
    uint32_t (*UnInstall)(const char *termId);
};
KOVA_EXPORT TerSH_ConverseSeam TerSH_SetConverseSeam(TerSH_ConverseSeam seam);
// Region start-up, shutdown and clean-up (called by region control).
// Region start of the terminal shell's binding caches.
KOVA_EXPORT void TerSH_InitCacheMutexes(void);
// Region start of the terminal shell.
KOVA_EXPORT void TerSH_Init(void);

// Starts tranId for userId as an automatic request of reqId: on terminal termId, or without one when termId
// is empty (scheduled for system destSys, empty: here). 0 when scheduled or passed on; 0x5A00011 when the
// terminal cannot take an automatic start now; another nonzero value on failure.
KOVA_EXPORT uint32_t TerSH_StartReqid(const char *userId, const char *termId, const char *tranId,
                                      const char *reqId, const char *destSys, const char *text1,
                                      const char *text2);
