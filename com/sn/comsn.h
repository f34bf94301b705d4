// SNA listener and verbs: the calls other parts of the region make. The module is not built yet; its
// bodies say so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The SNA listener process's main: runs the listener until the listener manager stops it.
KOVA_EXPORT void ComSN_StartListener(void);
// 1 when a listener definition of protocol SNA is installed, else 0.
KOVA_EXPORT int32_t ComSN_QueryLocalSNA(void);

// ---- the local SNA provider: without the APPC library the region has no SNA set up, and says so ----
// Region start and end of local SNA's state; 0.
KOVA_EXPORT uint32_t SupOS_SNARegionInit(void);
KOVA_EXPORT uint32_t SupOS_SNARegionCleanup(void);
// A process's start and end of local SNA: nothing to do without SNA's region section.
KOVA_EXPORT void SupOS_SNAProcessInit(void);
KOVA_EXPORT uint32_t SupOS_SNAProcessCleanup(void);
// The conversation verbs the layer dispatches to: COMDL_NOT_INITIALISED while SNA is not set up.
KOVA_EXPORT uint32_t SupOS_SNACreateConvId(uint32_t *ConvId);
KOVA_EXPORT uint32_t SupOS_SNADestroyConvId(uint32_t ConvId);
KOVA_EXPORT uint32_t ComSN_ExtractState(uint32_t ConvId, uint32_t *State);
// The region's local LU alias for messages; empty while SNA's region section is not set up.
KOVA_EXPORT const char *SupOS_SNALocalLUAlias(void);

// 1 once SNA's region section is set up; never while the region has no APPC library.
KOVA_EXPORT int32_t SupOS_SNARegionInitialised(void);

// ---- the APPC library ----
// KOVA_SNA_APPC_LIBRARY, else "wappc32.so".
KOVA_EXPORT const char *SupOS_SNAAPPCLibraryName(void);
// Where the library is looked for: a bare name in the install tree's lib directory, a name with a directory
// as it stands when absolute. 0 (path unset) for a relative directory or a path longer than size.
KOVA_EXPORT int32_t SupOS_SNAAPPCLibraryPath(char *path, uint32_t size);
// Loads the library and resolves its entries: 1 when all are there, else 0 (each missing entry logged).
// Not mandatory: 0 at once while SNA's region section is not set up. Mandatory (the SNA listener): a library
// that cannot be loaded halts the region (U5810).
KOVA_EXPORT int32_t SupOS_LoadSNAAPPCLib(int32_t mandatory);
// 1 when this process resolved the library's APPC entry.
KOVA_EXPORT int32_t SupOS_SNAAPPCLoaded(void);

// ---- INQUIRE MODENAME ----
struct PincaOptions;
struct TCA;
// Mode list elements: "cccc:" connection, partner LU name (NUL-ended) from 5, ":" at 22, mode name from 23.
constexpr uint32_t SUPOS_SNA_MODE_ELEMENT = 42;
KOVA_EXPORT uint32_t ComSN_ECInquire(PincaOptions *Options);
// The connection store's code as the command's condition: QMV_OK, QMV_CONDITION or QMV_ABEND (A751); a
// code it does not know halts the region.
KOVA_EXPORT uint32_t ComSN_MapErrors(TCA *Tca, uint32_t Code);
// The node's modes for a connection list (14-byte "cccc:partner" elements, an empty one last) into *Modes
// (region storage, the caller releases it; null when nothing was built); 0 or a failure code.
KOVA_EXPORT uint32_t SupOS_SNAModeList(const char *Connections, const char *ModeName, void **Modes);
// The session counts of one mode with a partner LU; 0 or a failure code (the counts are 0 then).
KOVA_EXPORT uint32_t SupOS_SNADisplayMode(const char *PartnerLU, const char *ModeName, uint16_t *Active,
                                          uint16_t *Available, uint16_t *Maximum, uint16_t *MaxWinners);

// ---- the APPC library's answers ----
// A verb control block's primary and secondary return codes (as the block stores them) as a provider return
// code of the conversation layer; an unexpected answer is logged to the console naming verb. Never fails.
KOVA_EXPORT uint32_t SupOS_SNAToComDL(const char *verb, uint16_t primary, uint32_t secondary);
// The name of the verb with this opcode, or empty text for an opcode that names none; constant text.
KOVA_EXPORT const char *SupOS_SNAVerbString(uint16_t opcode);
