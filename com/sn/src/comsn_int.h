// Inside local SNA: the APPC library's entries as this process resolved them, and the verbs' bracket.
#pragma once

#include "platform/toolkit/ombrix_tran.h"
#include "tas/lu/taslu_cmd.h"

#include <cstdint>

// What the library's start-up reports: its version (major in the low byte) and its description.
struct ComSN_APPCData {
    uint16_t Version;
    char Description[130];
};

struct ComSN_APPCEntries {
    void *Handle;
    void (*Appc)(void *verb);
    intptr_t (*AsyncEx)(void *event, void *verb);
    int (*Startup)(uint16_t version, ComSN_APPCData *data);
    int (*Cleanup)(void);
    int (*Cancel)(intptr_t request);
};
// This process's entries: null where the library is not loaded or lacks one.
ComSN_APPCEntries &ComSN_Entries();
// The library unloaded at the end of the process's local SNA; it is loaded again by the next start.
void ComSN_UnloadAPPCLib();

enum : uint32_t { COMSN_COMPONENT_SUPPORT = 58 };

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
