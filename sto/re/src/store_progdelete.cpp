// The storage manager's part of deleting a program definition (class callbacks of PD): a table or map set
// that a task has loaded may not go; once it may, the unused copies are purged quietly.
#include "sto/re/store.h"

#include "pin/cv/pincv.h"
#include "sto/re/src/store_loadint.h"
#include "tas/pr/taspr.h"

enum : uint32_t { STORE_DELETE_REFUSED = 0x1120000Eu };

KOVA_EXPORT uint32_t StoRE_DeleteProgChk(const char *, void *IEntry) {
    const RegPR_IEntry *pd = static_cast<const RegPR_IEntry *>(IEntry);
    if (pd->ProgType == STORE_PROGTYPE_PROGRAM || pd->LoadCount == 0) return QMV_OK;
    return STORE_DELETE_REFUSED;
}

KOVA_EXPORT uint32_t StoRE_DeleteProgDo(const char *Key, void *IEntry) {
    RegPR_IEntry *pd = static_cast<RegPR_IEntry *>(IEntry);
    if (pd->ProgType == STORE_PROGTYPE_PROGRAM)
        TasPR_RDODeleteProgram(Key, IEntry);
    else
        StoRE_PurgeProgs(0);
    if (pd->ConvTemplate) PinCV_ProcessDelete(Key, IEntry, 5);
    return QMV_OK;
}
