// How APPC verb blocks reach the library: directly in this process, or shipped over the XP transport to a
// worker of the SNA listener that holds the conversation; and the listener's pool of those workers.
#pragma once

#include "base/kovabase.h"
#include "com/sn/comsn_attach.h"
#include "com/sn/comsn_setup.h"
#include "com/su/comsu_xp.h"

#include <cstdint>

// Binds a back-end conversation from a copy of its attach block; *VerbBlock is the block's RECEIVE_ALLOCATE.
// A conversation the listener holds in another process is bound through it (a session named by the
// binding's region address); one held here, or one still to be received (attach manager: the
// RECEIVE_ALLOCATE is issued here and now), is bound directly. 0 or a provider return code.
KOVA_EXPORT uint32_t SupOS_SNAAPPCInitASBackEnd(SupOS_SNALib_t *Binding, ComSN_AttachData_t *Attach,
                                                uint8_t **VerbBlock);
// Issues a verb block of Length bytes through Binding: 0; COMDL_PROVIDER_FAILED when the transport failed
// (the block as it was); or the library's answer mapped (SupOS_SNAToComDL).
KOVA_EXPORT uint32_t SupOS_SNAAPPCCall(SupOS_SNALib_t *Binding, void *Block, uint32_t Length);
// The same for a verb whose data (DataLength bytes at the pointer in the block's field at DataField) must
// reach the library: through the listener it travels in region storage and is copied back after.
KOVA_EXPORT uint32_t SupOS_SNAAPPCCallWithBuffer(SupOS_SNALib_t *Binding, void *Block, uint32_t Length,
                                                 uint32_t DataField, uint32_t DataLength);
// A DEALLOCATE block issued with its type, then with types 3 and 5 while the library refuses the type
// (each refusal logged); the last answer mapped.
KOVA_EXPORT uint32_t SupOS_SNAAPPCDeallocateCall(SupOS_SNALib_t *Binding, void *Block, uint32_t Length);
// A logical record's header and data: issued one after the other in this process; through the listener
// one SEND_DATA of both (its answer put into the data block). 0 or a provider return code.
KOVA_EXPORT uint32_t SupOS_SNAAPPCDoubleSend(SupOS_SNALib_t *Binding, void *Header,
                                             uint32_t HeaderBlockLength, const void *HeaderBytes,
                                             uint32_t HeaderLength, void *Data, uint32_t DataBlockLength,
                                             const void *DataBytes, uint32_t DataLength);
// A record's header (at most HeaderLength bytes) and its data: the data block issued only when the header
// came incomplete; through the listener one RECEIVE split at the header's length. *Which: the block that
// answered last (1 header, 2 data).
KOVA_EXPORT uint32_t SupOS_SNAAPPCDoubleReceive(SupOS_SNALib_t *Binding, void *Header,
                                                uint32_t HeaderBlockLength, void *HeaderBuffer,
                                                uint32_t HeaderLength, void *Data, uint32_t DataBlockLength,
                                                void *DataBuffer, uint32_t DataLength, uint32_t *Which);
// The library's APPC entry on Block, with cancellation enabled; an exception inside it (a program check
// among them) is logged and leaves primary 0x11F0 and secondary 0xFFFFFFFF in the block.
KOVA_EXPORT void SupOS_SNAAPPCCallDLL(void *Block);
// Ends the binding: its session to the listener closed; direct from then on.
KOVA_EXPORT uint32_t SupOS_SNAAPPCTerminate(SupOS_SNALib_t *Binding);
// The worker's side of one shipped verb block: checked, issued, traced; 0.
KOVA_EXPORT uint32_t SupOS_SNAAPPCFunction(void *Buffer, uint32_t Length);

// The application server's side of the transport: COMDL_PROVIDER_FAILED for any XP failure.
KOVA_EXPORT uint32_t ComSN_WorkThreadConnect(ComSU_XPHandle_t *Handle, int32_t ConnectionId,
                                             uint32_t ListenerPid);
// Ships the block and waits for the worker's answer, copied over it (left as it was on a failure).
KOVA_EXPORT uint32_t ComSN_WorkThreadSend(ComSU_XPHandle_t *Handle, void *Block, uint32_t Length);
KOVA_EXPORT uint32_t ComSN_WorkThreadDisconnect(ComSU_XPHandle_t *Handle);

// The worker pool (in the SNA listener): Create sizes it from KOVA_SNA_THREAD_POOL_SIZE (unset 10, kept
// within 6 and 200) and starts five workers; the last start's code. Destroy closes it; 0.
#define COMSN_POOL_INACTIVE_RC 0x1FA0000Au
KOVA_EXPORT uint32_t ComSN_WTPoolSizeSetting(void);
KOVA_EXPORT uint32_t ComSN_WTPoolCreate(ComSN_WTPool_t *Pool);
KOVA_EXPORT uint32_t ComSN_WTPoolDestroy(ComSN_WTPool_t *Pool);
// The counts: 0, or COMSN_POOL_INACTIVE_RC with nothing changed while the pool is inactive. Busy takes one
// worker off the idle count and starts another when none is left idle.
KOVA_EXPORT uint32_t ComSN_WTPoolAddThread(ComSN_WTPool_t *Pool);
KOVA_EXPORT uint32_t ComSN_WTPoolThreadIdle(ComSN_WTPool_t *Pool);
KOVA_EXPORT uint32_t ComSN_WTPoolThreadBusy(ComSN_WTPool_t *Pool);
KOVA_EXPORT uint32_t ComSN_WTPoolRemoveThread(ComSN_WTPool_t *Pool);
// 1 while a worker that made Passes loop passes should stay, 0 when it should leave.
KOVA_EXPORT int32_t ComSN_WTPoolThreadRequired(ComSN_WTPool_t *Pool, uint32_t Passes);
// A worker's body (argument: its pool).
KOVA_EXPORT void ComSN_WorkThread(void *Pool);
// A line of the asynchronous allocation's diagnostics (KOVA_ALLOCATE_DIAG), with the last system error
// when lastError is not 0.
KOVA_EXPORT void SupOS_SNAAllocateDiag(const char *Text, int32_t LastError);
