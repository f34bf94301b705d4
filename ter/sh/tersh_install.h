// Autoinstall of client terminals: hard install of a predefined terminal by net name, soft install from a
// model the autoinstall program chooses, names generated for a client that brings none, and the reports of
// failed installs. The details are the identity part of a client's TerminalDetails (its terminal id and net
// name are updated in place); flags is the details' Flags word.
#pragma once

#include "ter/sh/tersh.h"

#include <cstdint>

#define TERSH_WNOT_PREDEFINED 0x05A00014u // no predefined terminal has the net name: a soft install follows
#define TERSH_WALL_IDS_TRIED 0x05A00012u  // the pre-install tried every terminal id

// QMV_OK, TERSH_WNOT_PREDEFINED or QMV_ABEND (abend stored).
KOVA_EXPORT uint32_t TerSH_HardInstall(void *details, uint32_t flags);
// QMV_OK or QMV_ABEND; modelIdOut (9 bytes) the model id used.
KOVA_EXPORT uint32_t TerSH_SoftInstall(void *details, const char *program, uint32_t flags, char *modelIdOut);
// Inserts a pre-installed entry from the first model of the details' device type: QMV_OK, an insert's code,
// TERSH_WALL_IDS_TRIED or QMV_ABEND; entryOut (1572 bytes) the entry, preModelOut (9) the model id.
KOVA_EXPORT uint32_t TerSH_PreInstall(void *details, void *entryOut, int32_t nameGiven, char *preModelOut,
                                      uint32_t flags);
// Runs the autoinstall program with the install COMMAREA: QMV_OK with the chosen model's terminal id (5
// bytes) and model id (9), netChangedOut 1 when the program changed the net name (mode bit 8); or QMV_ABEND.
KOVA_EXPORT uint32_t TerSH_InstallUserExit(const char *program, void *details, char *modelKeyOut,
                                           char *modelIdOut, int32_t *netChangedOut);
// Runs the program's uninstall form for the details' terminal id (counted as a failed autoinstall).
KOVA_EXPORT void TerSH_DeInstallExit(void *details, const char *program);
// Fills the details' terminal id and net name; idState (5 bytes, zeroed before the first call) is kept
// between retries. QMV_OK.
KOVA_EXPORT uint32_t TerSH_GetNewNetName(void *details, char *idState);
// In place: letters and digits stay (lower case raised), every other character becomes "0".
KOVA_EXPORT void TerSH_SanitizeNetName(char *name);
// 1 when a terminal definition has netName, else 0.
KOVA_EXPORT int32_t TerSH_CheckNetName(const char *netName);
// The soft install's changes to an entry from the details; insert goes into its description.
KOVA_EXPORT void TerSH_UpdateIEntry(void *entry, void *details, const char *insert);
// The failure reports (abend code stored, symptom record, message): QMV_ABEND.
KOVA_EXPORT uint32_t TerSH_HardInstallFailed(const char *netName, const char *abendCode, int32_t line);
KOVA_EXPORT uint32_t TerSH_SoftInstallFailed(const char *deviceType, const char *abendCode, int32_t line,
                                             const char *proposedName, const char *finalName,
                                             uint32_t failingCode);
KOVA_EXPORT void TerSH_IncrementFailedStats(void);
// Device-type order: the first 14 characters.
KOVA_EXPORT int32_t TerSH_DevTypeItemCmp(const void *a, const void *b);
// Sends catalogue message messageId to the client of details as its last output.
KOVA_EXPORT void TerSH_Message(void *details, uint32_t messageId, int32_t number);
// At most length bytes of catalogue text messageId with its inserts into buffer (whole characters), then a
// NUL at buffer[length]; buffer unchanged when the text cannot be had.
KOVA_EXPORT void TerSH_IGetMessage(char *buffer, uint32_t length, uint32_t messageId, ...);
