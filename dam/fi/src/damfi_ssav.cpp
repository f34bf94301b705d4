// SET buffers: one READ node and a REQID-ordered list of browse nodes in each task file record, each with
// a buffer of task storage that only grows. A negative REQID gets its own node after every non-negative
// one (ordered as an unsigned 16-bit number), so the head node keeps serving REQID 0 alone.
#include "dam/fi/src/damfi_int.h"

#include "sto/ta/stota.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

// The browse list's order: non-negative REQIDs ascending, then negative ones as unsigned numbers.
uint32_t rank(int16_t reqId) {
    return uint16_t(reqId);
}

uint32_t noStorage() {
    SupER_Log(SUPER_CONSOLE, DAMFI_MSG_NO_STORAGE, 2131);
    return damfi::abend("A21M");
}

// The browse node of reqId, made after the last node of a smaller rank when missing; null when no storage.
DamFI_SetBuffer *browseNode(DamFI_TaskFile *tf, int16_t reqId) {
    DamFI_SetBuffer *prev = &tf->BrowseSetBuffer;
    if (reqId == 0) return prev;
    DamFI_SetBuffer *n = prev->Next;
    for (; n != nullptr && rank(n->ReqId) < rank(reqId); n = n->Next)
        prev = n;
    if (n != nullptr && n->ReqId == reqId) return n;
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate("QMV21SBF", sizeof(DamFI_SetBuffer), 1, 0, &block, 0, KOVA_COMP_FI) !=
            QMV_OK ||
        block == nullptr)
        return nullptr;
    DamFI_SetBuffer *made = static_cast<DamFI_SetBuffer *>(block);
    made->ReqId = reqId;
    made->Next = n;
    prev->Next = made;
    return made;
}

} // namespace

KOVA_EXPORT uint32_t DamFI_FindSetBuffer(PincaOptions *Opts, DamFI_TaskFile *TaskFile, uint16_t Size,
                                         void **Buffer) {
    DamFI_SetBuffer *node = nullptr;
    switch (Opts->Function) {
    case KOVA_FN_READ:
        node = &TaskFile->ReadSetBuffer;
        break;
    case KOVA_FN_READNEXT:
    case KOVA_FN_READPREV:
        node = browseNode(TaskFile, damfi::has(Opts, DAMFI_OPT_REQID) ? Opts->Values.REQID.Half : int16_t(0));
        if (node == nullptr) return noStorage();
        break;
    default:
        SUPER_ABEND_TASK(
            "Opts->Function is READ, READNEXT or READPREV", KOVA_COMP_FI, 2132,
            "DamFI_FindSetBuffer was called for function %d. A set buffer can only be addressed for "
            "read, readnext or readprev.",
            int(Opts->Function));
        return QMV_ABEND;
    }
    if (!node->Buffer) {
        void *block = nullptr;
        if (StoTA_TaskPrivateAllocate(nullptr, Size > 0 ? Size : 1u, 0, 0, &block, 0, KOVA_COMP_FI) !=
                QMV_OK ||
            block == nullptr)
            return noStorage();
        node->Buffer = block;
        node->Size = Size;
    } else if (node->Size < Size) {
        void *block = node->Buffer.get();
        if (StoTA_Reallocate(&block, Size) != QMV_OK) return noStorage();
        node->Buffer = block;
        node->Size = Size;
    }
    *Buffer = node->Buffer.get();
    return QMV_OK;
}

KOVA_EXPORT uint32_t DamFI_GetSetMem(PincaOptions *Opts, RegFI_IEntry *IEntry, DamFI_TaskFile *TaskFile,
                                     void **Buffer) {
    if (!damfi::has(Opts, DAMFI_OPT_SET)) {
        *Buffer = damfi::has(Opts, DAMFI_OPT_INTO) ? Opts->Values.INTO.Ptr : nullptr;
        return *Buffer == nullptr ? damfi::abend("ASRA") : QMV_OK;
    }
    const uint32_t rc = DamFI_FindSetBuffer(Opts, TaskFile, damfi::info(IEntry).MaxRecordLength, Buffer);
    if (rc == QMV_OK) std::memcpy(Opts->Values.SET.Ptr, Buffer, sizeof(void *));
    return rc;
}

void DamFI_FreeBrowseSetBuffer(DamFI_TaskFile *TaskFile, int16_t ReqId) {
    DamFI_SetBuffer *prev = nullptr;
    DamFI_SetBuffer *n = &TaskFile->BrowseSetBuffer;
    while (n != nullptr && n->ReqId != ReqId &&
           (n == &TaskFile->BrowseSetBuffer || rank(n->ReqId) < rank(ReqId))) {
        prev = n;
        n = n->Next;
    }
    if (n == nullptr || n->ReqId != ReqId) return;
    if (n->Buffer && StoTA_Deallocate(n->Buffer.get()) != QMV_OK)
        SupER_Log(SUPER_CSMT, DAMFI_MSG_FREE_FAILED, 2133);
    n->Buffer = nullptr;
    n->Size = 0;
    if (prev == nullptr) return; // the head node stays
    prev->Next = n->Next;
    if (StoTA_Deallocate(n) != QMV_OK) SupER_Log(SUPER_CSMT, DAMFI_MSG_FREE_FAILED, 2134);
}

KOVA_EXPORT uint32_t DamFI_SetSave(PincaOptions *Opts, const char *SysId, const void *Data, int16_t Length,
                                   void **PointerVariable) {
    if (Opts == nullptr) {
        SUPER_ABEND_TASK("(Opts != NULL)", KOVA_COMP_FI, 2135, "Opts is NULL");
        return QMV_ABEND;
    }
    if (Opts->Values.FILE.Str[0] == '\0' && SysId[0] == '\0') {
        SUPER_ABEND_TASK("(*Opts->File != '\\0' || *SysId != '\\0')", KOVA_COMP_FI, 2136,
                         "File, or SysId not set");
        return QMV_ABEND;
    }
    if (Length < 0) { // neither allocate nor copy
        SUPER_ABEND_TASK("Length >= 0", KOVA_COMP_FI, 2137, "Bad SET reply length %d", int(Length));
        return QMV_ABEND;
    }
    // The request went under the remote definition's remote name, or under the program's own name when the
    // command named the system.
    const char *fileName = Opts->Values.FILE.Str;
    DamFI_TaskFile *tf = damfi::section(damfi::task()).TCAList;
    for (; tf != nullptr; tf = tf->Next)
        if (std::strncmp(tf->SysId, SysId, 4) == 0 &&
            std::strncmp(tf->RemoteName[0] != '\0' ? tf->RemoteName : tf->FileName, fileName, 8) == 0)
            break;
    if (tf == nullptr) {
        SUPER_ABEND_TASK("Found", KOVA_COMP_FI, 2138, "Entry for file not found in the TCA");
        return QMV_ABEND;
    }
    void *buffer = nullptr;
    const uint32_t rc = DamFI_FindSetBuffer(Opts, tf, uint16_t(Length), &buffer);
    if (rc != QMV_OK) return rc;
    std::memcpy(buffer, Data, size_t(Length));
    std::memcpy(PointerVariable, &buffer, sizeof buffer);
    return QMV_OK;
}
