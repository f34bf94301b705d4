// SNA listener and verbs: the calls other parts of the region make.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The SNA listener process's main: runs the listener until the listener manager stops it.
KOVA_EXPORT void ComSN_StartListener(void);
// 1 when a listener definition of protocol SNA is installed, else 0.
KOVA_EXPORT int32_t ComSN_QueryLocalSNA(void);

// ---- the local SNA provider ----
// Region start (the main region process, when the region defines an SNA listener): the section, its pool of
// conversation blocks and the region's LU alias (KOVA_SNA_LUALIAS_<LocalLUName>, else LocalLUName, cut to 8),
// logged. 0, or the pool's code with SNA left off. Cleanup ends the pool; 0.
KOVA_EXPORT uint32_t SupOS_SNARegionInit(void);
KOVA_EXPORT uint32_t SupOS_SNARegionCleanup(void);
// A process's start of local SNA (nothing while the region has none): its converters and the APPC library
// (mandatory in the SNA listener). 0, or the converters' code. Cleanup ends what the process still holds.
KOVA_EXPORT uint32_t SupOS_SNAProcessInit(void);
KOVA_EXPORT uint32_t SupOS_SNAProcessCleanup(void);
// Conversation blocks, named by their region address: COMDL_NOT_INITIALISED (the id left as it was) while
// SNA is not set up or the APPC library is missing, COMDL_PROVIDER_FAILED when no block can be had.
KOVA_EXPORT uint32_t SupOS_SNACreateConvId(uint32_t *ConvId);
KOVA_EXPORT uint32_t SupOS_SNADestroyConvId(uint32_t ConvId);
// The region's local LU alias for messages; empty while SNA's region section is not set up.
KOVA_EXPORT const char *SupOS_SNALocalLUAlias(void);

// Deallocation types of the DEALLOCATE verb (1 to 17; any other is an abend of type 3).
enum : uint32_t { COMSN_DEALLOC_ABEND = 1, COMSN_DEALLOC_LOCAL = 7 };
// The APPC verbs on a conversation block: 0 or a provider return code. Each first checks that SNA is set up
// and the library loaded (COMDL_NOT_INITIALISED), then (but ExtractState) that the block is the calling
// thread's and active (COMDL_INVALID_CONVID).
KOVA_EXPORT uint32_t SupOS_SNAExtractState(uint32_t ConvId, uint32_t *State);
KOVA_EXPORT uint32_t SupOS_SNAFlush(uint32_t ConvId);
KOVA_EXPORT uint32_t SupOS_SNAConfirm(uint32_t ConvId, uint32_t *RtsReceived);
KOVA_EXPORT uint32_t SupOS_SNAConfirmed(uint32_t ConvId);
KOVA_EXPORT uint32_t SupOS_SNARequestToSend(uint32_t ConvId);
// Option 1 confirm (not on a sync-level-none conversation), 2 flush, 3 short; else COMDL_INVALID_PARAMETER.
KOVA_EXPORT uint32_t SupOS_SNAPrepareToReceive(uint32_t ConvId, uint32_t Option);
KOVA_EXPORT uint32_t SupOS_SNADeallocate(uint32_t ConvId, uint32_t Type);
KOVA_EXPORT uint32_t SupOS_SNASendData(uint32_t ConvId, uint32_t DataLength, const void *Data,
                                       uint32_t Options, uint32_t *RtsReceived);
KOVA_EXPORT uint32_t SupOS_SNAReceive(uint32_t ConvId, uint32_t MaxLength, uint32_t Kind, void *Buffer,
                                      uint32_t *DataLength, uint32_t *RtsReceived, uint32_t *DataStatus,
                                      uint32_t *Control);
KOVA_EXPORT uint32_t SupOS_SNASendError(uint32_t ConvId, uint32_t LogLength, const void *LogData,
                                        uint32_t Options, uint32_t *RtsReceived);
// The control indication of a receive's what-received value (5 none, 6 send, 7 confirm, 8 confirm-send,
// 9 confirm-deallocate, 13 deallocated after a last record) and the receive's code as it stands then.
KOVA_EXPORT uint32_t SupOS_SNASetWhatCtlRec(uint32_t WhatReceived, uint32_t *Control, uint32_t RC);

// The back end: the conversation that attached the task, from its conversation start data (0, 'L', the
// attach block), bound and active in Receive, its attributes and PIP items kept for the process. An attach
// that cannot be served is refused (deallocated with the sense of its reason) and that reason returned;
// 0xA0000100 when it cannot be bound.
struct ComSU_PIPItem;
struct ComDL_Attributes_t;
struct ComDL_PipItem_t;
// The front end's allocation of the conversation block ConvId to PartnerName (an LU alias of at most 8
// characters, or a fully qualified name of at most 17) under Attributes' TP, mode, sync level (1 none,
// 2 confirm) and security; ConvType 2 mapped, else basic; NoWait: a session now or COMDL_NO_SESSION. The
// second and seventh arguments are not used.
KOVA_EXPORT uint32_t SupOS_SNAAllocate(uint32_t ConvId, const char *PartnerName, uint32_t, uint32_t ConvType,
                                       ComDL_Attributes_t *Attributes, uint32_t NoWait, uint32_t,
                                       uint32_t PipCount, const ComDL_PipItem_t *PipArray);
KOVA_EXPORT uint32_t SupOS_SNAExtractConvId(const void *Data, uint32_t DataLength, uint32_t *ConvId,
                                            uint32_t *Count, ComSU_PIPItem **Items);
KOVA_EXPORT uint32_t SupOS_SNAExtractPIP(uint32_t ConvId, uint32_t *Count, ComSU_PIPItem **Items);
// The attributes of the conversation that attached the task, whatever conversation is named.
KOVA_EXPORT uint32_t SupOS_SNAGetAttributes(uint32_t ConvId, ComDL_Attributes_t **Attributes);
// Gives back what the PIP items' array or buffer hold; the attributes' address is left alone.
KOVA_EXPORT uint32_t SupOS_SNAFree(void *Address);

// The verbs the region's intersystem code calls for a local-SNA conversation: the APPC verb's result
// unchanged, run with the calling thread's transaction certification put aside (unless the process has an
// XA resource manager) and restored after.
KOVA_EXPORT uint32_t ComSN_ExtractState(uint32_t ConvId, uint32_t *State);
KOVA_EXPORT uint32_t ComSN_Flush(uint32_t ConvId);
KOVA_EXPORT uint32_t ComSN_Deallocate(uint32_t ConvId, uint32_t Type);
KOVA_EXPORT uint32_t ComSN_PrepareToReceive(uint32_t ConvId, uint32_t Option);
KOVA_EXPORT uint32_t ComSN_Confirm(uint32_t ConvId, uint32_t *RtsReceived);
KOVA_EXPORT uint32_t ComSN_Confirmed(uint32_t ConvId);
KOVA_EXPORT uint32_t ComSN_RequestToSend(uint32_t ConvId);
KOVA_EXPORT uint32_t ComSN_SendData(uint32_t ConvId, uint32_t DataLength, const void *Data, uint32_t Options,
                                    uint32_t *RtsReceived);
KOVA_EXPORT uint32_t ComSN_Receive(uint32_t ConvId, uint32_t MaxLength, uint32_t Kind, void *Buffer,
                                   uint32_t *DataLength, uint32_t *RtsReceived, uint32_t *DataStatus,
                                   uint32_t *Control);
KOVA_EXPORT uint32_t ComSN_SendError(uint32_t ConvId, uint32_t LogLength, const void *LogData,
                                     uint32_t Options, uint32_t *RtsReceived);
// Send, prepare to receive with flush, receive: stops at the first that fails and returns its code; the
// request-to-send word is always written (1 when the send or the receive saw one).
KOVA_EXPORT uint32_t ComSN_Converse(uint32_t ConvId, uint32_t SendLength, const void *SendData,
                                    uint32_t SendOptions, uint32_t ReceiveKind, uint32_t ReceiveMaxLength,
                                    void *ReceiveBuffer, uint32_t *DataLength, uint32_t *RtsReceived,
                                    uint32_t *DataStatus, uint32_t *Control);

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
