// The transaction class's insert and delete hooks. Insert: every transaction definition inserted into the
// run-time store (at start-up, by CURD or by a program) is announced to the SNA listener and the peer-to-peer
// gateways and shown to security, which warns about external checks it cannot make and records the check
// modes of the debugging transactions. Nothing here refuses the insert.
#include "reg/tr/regtr.h"
#include "pin/db/pindb.h"

#include "com/su/comsu.h"
#include "inf/tr/inftr.h"
#include "pin/cv/pincv.h"
#include "reg/se/regse.h"

#include <cstring>

KOVA_EXPORT uint32_t RegTR_ProcessInsert(const char *Key, void *IEntry) {
    INFTR_ENTRY(77, "Key |%s| IEntry |%p|", Key != nullptr ? Key : "", IEntry);
    const char *name = Key != nullptr ? Key : "";
    ComSU_AddSNATPN(name, IEntry); // its outcome is the communications layer's own
    RegSE_ExternESMWarn(name, IEntry, 0);
    if (std::strcmp(name, "CEDF") == 0)
        RegSE_InitCEDFKeys(IEntry);
    else if (std::strcmp(name, "CDCN") == 0)
        RegSE_InitCDCNKeys(IEntry);
    INFTR_RETURN_RC(0);
}

// The delete hook: the definition's conversion template goes with it, then the SNA listener and the
// gateways are told.
KOVA_EXPORT uint32_t RegTR_ProcessDelete(const char *Key, void *IEntry) {
    INFTR_ENTRY(77, "Key |%s| IEntry |%p|", Key != nullptr ? Key : "", IEntry);
    const char *name = Key != nullptr ? Key : "";
    if (IEntry != nullptr)
        PinDB_DeleteEntry(PINDB_KIND_TRANSACTION, name, &static_cast<RegTR_IEntry *>(IEntry)->DebugAttach);
    if (IEntry != nullptr && static_cast<RegTR_IEntry *>(IEntry)->ConvTemplate)
        (void)PinCV_ProcessDelete(name, IEntry, PINCV_TD);
    INFTR_RETURN_RC(ComSU_DeleteSNATPN(name, IEntry));
}
