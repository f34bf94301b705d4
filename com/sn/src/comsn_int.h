// Inside local SNA: the APPC library's entries as this process resolved them, and the verbs' bracket.
#pragma once

#include "platform/appc/appc.h"
#include "platform/toolkit/ombrix_tran.h"
#include "tas/lu/taslu_cmd.h"

#include <cstdint>

struct ComSN_APPCEntries {
    void *Handle;
    appc_entry_t Appc;
    appc_async_entry_t AsyncEx;
    appc_startup_entry_t Startup;
    appc_cleanup_entry_t Cleanup;
    appc_cancel_entry_t Cancel;
};
// This process's entries: null where the library is not loaded or lacks one.
ComSN_APPCEntries &ComSN_Entries();
// The library unloaded at the end of the process's local SNA; it is loaded again by the next start.
void ComSN_UnloadAPPCLib();

enum : uint32_t { COMSN_COMPONENT_SUPPORT = 58 };

struct SupOS_SNAConv_t;
// The checks every APPC verb makes: SNA set up and the library loaded (else COMDL_NOT_INITIALISED, the
// missing library logged with site); Usable also the block: the calling thread's and active (else
// COMDL_INVALID_CONVID). 0 with conv set.
uint32_t ComSN_Ready(int32_t site);
uint32_t ComSN_Usable(uint32_t ConvId, int32_t site, SupOS_SNAConv_t *&conv);
// A verb block of the conversation: zeros, the opcode, byte 3 set, the TP and conversation ids.
void ComSN_PrepareBlock(const SupOS_SNAConv_t *conv, uint8_t *block, uint32_t length, uint16_t opcode);
// Body(Argument) inside the exception guard of the SNA listener's threads: false, or true with the name of
// the exception that ended it (a thread cancel goes on).
bool ComSN_Guarded(void (*Body)(void *), void *Argument, char *Name, size_t Size);
// The console's word on the library's answer that it has no node (primary APPC_NODE_ABSENT) to verb: the
// local LU alias it does not know, no node named at all, or none reached.
void ComSN_LogNodeAbsent(int32_t Site, const char *Verb, uint16_t Primary, uint32_t Secondary);
// The end of a listener thread that an exception ended (Name, raised in Routine at Line): abend U6301 stored,
// the symptom record, QMV063008E with the exception and the process's listener at Site, the region halted.
void ComSN_HaltForException(const char *Routine, int32_t Line, uint32_t Site, const char *Name);
// How a deallocation type (1-17; any other as 3) is issued: the library's type, the sense code it stands
// for (0: none), the state machine's verb after it (ComSN_VERB_CONFIRM_OR_FLUSH: confirm on a confirm
// conversation, flush on a sync-level-none one).
struct ComSN_DeallocRow_t {
    uint8_t LibraryType;
    uint32_t Sense;
    uint32_t Verb;
};
constexpr uint32_t ComSN_VERB_CONFIRM_OR_FLUSH = 100;
ComSN_DeallocRow_t ComSN_DeallocRow(uint32_t type);
// The DEALLOCATE of a block whose checks passed (also a block outside the pool).
uint32_t ComSN_DeallocateBlock(SupOS_SNAConv_t *conv, uint32_t Type);

// For its lifetime: a certified thread of a process without an XA resource manager is decertified, and is
// certified again at the end, whatever happened between.
class ComSN_CertificationAside {
  public:
    ComSN_CertificationAside()
        : decertified_(threadTid_IsCertified() != 0 && TasLU_TMXAGetXARegistered() == 0) {
        if (decertified_) threadTid_Decertify();
    }
    ~ComSN_CertificationAside() {
        if (decertified_) threadTid_Certify();
    }
    ComSN_CertificationAside(const ComSN_CertificationAside &) = delete;
    ComSN_CertificationAside &operator=(const ComSN_CertificationAside &) = delete;

  private:
    const bool decertified_;
};
