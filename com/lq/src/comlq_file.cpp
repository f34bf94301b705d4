// The two local-queue files: opened once per region run by the first task that needs them, accepted only
// as key-sequenced files of the record layout, read record by record past damaged ones; region start and
// shutdown of local queuing and its dump records.
#include "com/lq/src/comlq_int.h"

#include "inf/du/infdu.h"
#include "kon/co/conco.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace comlq {

// The table is loaded on first use, so callers need no set-up step of their own. ComLQ_Shutdown
// tests FSSwitchTable directly instead, and so does not load it merely to close files.
const TasLU_SwitchTable *sw() {
    if (FSSwitchTable == nullptr) TasLU_LoadFSSwitch();
    return FSSwitchTable;
}

// The region record can still be null early in region start. ComLQ_Initialise tests for that and
// halts the region, which is why the other callers use the result unchecked.
const RegRE_IEntry *definition() {
    return ConCO_RCAptr->Perm.RegionRecord.get();
}

// Null means either that the file has no master handle or that the duplication failed; callers
// skip the file in both cases. A non-null result is the caller's to give back through freeHandle.
DamFS_Handle *duplicate(const RegionAddr &master) {
    if (master.get() == nullptr) return nullptr;
    DamFS_Handle *h = nullptr;
    if (sw()->DupHandle(master.get(), nullptr, &h) != 0) return nullptr;
    return h;
}

void freeHandle(DamFS_Handle *h) {
    if (h != nullptr) sw()->FreeHandle(h);
}

// Blanks sort below letters and digits, so a scan from here meets every system id made of those.
// The first byte must not be 0, because the CATS and CARP loops take a zero there as the end of
// the scan.
ComLQ_Key_t firstKey() {
    ComLQ_Key_t k;
    std::memset(k.SysId, ' ', sizeof k.SysId);
    k.Seq = 0;
    return k;
}

void freeBlock(void *block, uint32_t msn) {
    if (const uint32_t rc = StoTA_Deallocate(block))
        SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, msn, "Bad return from StoTA_Deallocate, RC=%x",
                         unsigned(rc));
}

} // namespace comlq

namespace {

using namespace comlq;

// The key conditions mirror ComLQ_Key_t: one field of 8 bytes at offset 0 of the record.
// ComLQ_ReadRecord relies on this when it takes the key of a damaged record from the first 8 bytes
// of its buffer.
bool usable(const DamFS_FileInfo &i) {
    return i.BaseOrg == DAMFS_ACCESSORG_KSDS && i.AccessOrg == DAMFS_ACCESSORG_KSDS &&
           i.RecordFormat == DAMFS_RECORD_FORMAT_VARIABLE && i.MaxRecordLength >= 0x8007 && i.KeyLen == 8 &&
           i.KeySpan == 8 && i.KeyFieldCount == 1 && i.KeyOffset == 0 && i.Word36 == 0 &&
           i.UniqueIndex != 0 && i.Word48 != 0;
}

// On failure *handle stays null, so the next ComLQ_CheckHandle tries again. The caller holds the
// section's mutex.
void open(RegionAddr *handle, const char *file, const char *index, int32_t consistency, int32_t isolation,
          int32_t empty, uint32_t prePages, uint32_t protection) {
    const RegRE_IEntry *def = definition();
    void *master = nullptr;
    DamFS_FileInfo info{};
    const uint32_t rc =
        sw()->GetHandleByName(def->DefaultFileServer, file, index, consistency, isolation, empty,
                              int32_t(prePages), int32_t(protection), 1, 0, nullptr, &master, &info);
    // A zero result without a master handle counts as a failure too.
    if (rc != 0 || master == nullptr) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV061013E, 30, def->DefaultFileServer, file, index);
        return;
    }
    // The master block lives in region memory, so its address fits the section's 32-bit word.
    *handle = master;
    // The handle has to be stored first, because validation closes the file through it and clears
    // it when the file is refused.
    ComLQ_ValidateFileInfo(file, handle, &info);
}

// Deletes the record at the start of buffer, whose signature is wrong.
void dropDamaged(DamFS_Handle *Handle, uint32_t ForUpdate, const void *Buffer) {
    SupER_Log(SUPER_CSMT, kova::msg::QMV061009E, 31, COMLQ_REQ_SIGNATURE);
    // A read for update has left the record write-locked and current, so it can be deleted in
    // place. Otherwise it is addressed by the key at the start of the buffer.
    if (ForUpdate == 1)
        (void)sw()->Delete(Handle);
    else
        (void)sw()->DeleteByKey(Handle, 8, Buffer);
}

} // namespace

KOVA_EXPORT void ComLQ_ValidateFileInfo(const char *FileName, RegionAddr *Handle,
                                        const DamFS_FileInfo *Info) {
    if (usable(*Info)) return;
    (void)sw()->CloseMasterHandle(Handle->get());
    SupER_Log(SUPER_CSMT, kova::msg::QMV061018E, 32, FileName);
    *Handle = nullptr;
}

// The result is QMV_OK even if an open failed, so callers must test the handles themselves. The
// mutex stays held across both opens, which keeps two tasks from opening the same file twice.
KOVA_EXPORT uint32_t ComLQ_CheckHandle(void) {
    const RegRE_IEntry *def = definition();
    const int32_t empty = def->StartType == REGRE_START_COLD ? 1 : 0;
    ComLQ_RCA_t *lq = ComLQ_Section();
    SupPR_MutexHold hold(&lq->Mutex);
    if (lq->LocalQHandle.get() == nullptr)
        open(&lq->LocalQHandle, def->LocalQFile, def->LocalQIndex, 1, 3, empty, def->LocalQPrePages,
             def->FileServerProtection[0] != 0 ? def->FileServerProtection[0] : 1);
    if (lq->LocalQProtectHandle.get() == nullptr)
        open(&lq->LocalQProtectHandle, def->LocalQProtectFile, def->LocalQProtectIndex, 0, 0, empty,
             def->LocalQProtectPrePages,
             def->FileServerProtection[0] != 0 ? def->FileServerProtection[0] : 1);
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComLQ_ReadRecord(const void *Key, DamFS_Handle *Handle, uint32_t ForUpdate, void *Buffer,
                                      uint32_t *Length) {
    // *Length is updated only when a record is returned; each pass of the loop offers the full
    // capacity again.
    const uint32_t capacity = *Length;
    // 16 bytes cover the key (8) and the signature (8), so even a truncated record can be checked
    // and deleted by key.
    if (capacity < 16) SUPER_ABEND_TASK("(BufferLength >= 16)", COMPONENT, 33, "Passed buffer is too small");
    // The key is copied before the read because Key and Buffer may be the same area, as they are
    // in peek and purgeFile.
    uint8_t key[8];
    std::memcpy(key, Key, 8);
    for (;;) {
        uint32_t length = 0;
        const uint32_t rc =
            sw()->ReadGeneric(Handle, 8, key, 1, ForUpdate == 1 ? DAMFS_WRITELOCK : DAMFS_BRACKETREADLOCK,
                              capacity, Buffer, &length);
        uint32_t result;
        switch (rc) {
        case QMV_OK:
            result = QMV_OK;
            break;
        // A truncated record still goes through the signature check. Callers with a 68-byte area
        // get this result for any record that carries request data, and treat it as a record
        // found.
        case DAMFS_WLENGERR:
            result = COMLQ_RECORD_TRUNCATED;
            break;
        case DAMFS_WDEADLOCK:
            return COMLQ_RECORD_LOCKED;
        case DAMFS_ENOSERVER:
            return COMLQ_FILE_UNAVAILABLE;
        // After the message, an I/O error looks like the end of the file to the caller, which ends
        // its scan.
        case DAMFS_EIOERR:
            SupER_Log(SUPER_CSMT, kova::msg::QMV061011E, 34);
            return COMLQ_NO_RECORD;
        case DAMFS_WENDFILE:
            return COMLQ_NO_RECORD;
        default:
            SUPER_ABEND_TASK("(known result)", COMPONENT, 35, "Unexpected return from DamFS %#x",
                             unsigned(rc));
            return COMLQ_NO_RECORD;
        }
        const auto *r = static_cast<const ComLQ_Request_t *>(Buffer);
        if (std::memcmp(r->Signature, COMLQ_REQ_SIGNATURE, 8) == 0) {
            *Length = length;
            return result;
        }
        dropDamaged(Handle, ForUpdate, Buffer);
        // Past the damaged record, whether or not its delete worked, so that a record that cannot be deleted
        // is not read for ever.
        ComLQ_Key_t after;
        std::memcpy(&after, Buffer, 8);
        ++after.Seq;
        if (after.Seq == 0) ++after.SysId[3];
        std::memcpy(key, &after, 8);
    }
}

KOVA_EXPORT void ComLQ_Initialise(void) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV061026I, 40);
    if (ConCO_RCAptr->Perm.SizeofRCA != sizeof(RCA))
        SUPER_HALT_REGION_U5701("(sizes match)", COMPONENT, 41, "Mismatched RCA sizes");
    // There may be no task control area at this point, so its size is compared only when one
    // exists.
    if (TasTA_TheTCA != nullptr && TasTA_TheTCA->SizeOfTCA != sizeof(TCA))
        SUPER_ABEND_TASK("(sizes match)", COMPONENT, 42, "Mismatched TCA sizes");
    const RegRE_IEntry *def = definition();
    if (def == nullptr) SUPER_HALT_REGION_U5701("(RegRE set)", COMPONENT, 43, "RegRE not set in RCA");
    ComLQ_RCA_t *lq = ComLQ_Section();
    // Once a region run: a later CAIN must not clear a mutex and sequence that tasks may be using.
    if (std::memcmp(lq->Signature, "QMV61RCA", 8) == 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV061027I, 44);
        return;
    }
    // Zeroing leaves both master handles null, which is what makes the first ComLQ_CheckHandle
    // open the files. The mutex must be initialised before ComLQ_Schedule below, which takes it.
    std::memset(static_cast<void *>(lq), 0, sizeof *lq);
    std::memcpy(lq->Signature, "QMV61RCA", 8);
    SupPR_MutexInit(&lq->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ComLQ_RCA_t::MutexSignature);
    bool restored = false;
    if (def->StartType == REGRE_START_AUTO) {
        uint16_t length = 4;
        // Only a full 4-byte value is accepted; after a failed or short read the sequence restarts
        // at 0.
        restored = ConCO_RestRead(int32_t(COMPONENT), &lq->NextSeq, &length) == 0 && length == 4;
        if (!restored) lq->NextSeq = 0;
    }
    // Without a restored value, the 0 now in NextSeq is written to the restart file.
    if (!restored) (void)ConCO_RestWrite(int32_t(COMPONENT), &lq->NextSeq, 4);
    // Force 1 is needed because this is not a scheduled run, and it skips looking into the files,
    // which are not open yet. It also leaves a restored NextSeq untouched. The CATS run opens the
    // files itself.
    ComLQ_Schedule(nullptr, nullptr, 1);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV061027I, 44);
}

KOVA_EXPORT void ComLQ_Shutdown(void) {
    ComLQ_RCA_t *lq = ComLQ_Section();
    if (std::memcmp(lq->Signature, "QMV61RCA", 8) != 0 || FSSwitchTable == nullptr) return;
    if (void *m = lq->LocalQProtectHandle.get()) (void)FSSwitchTable->CloseMasterHandle(m);
    if (void *m = lq->LocalQHandle.get()) (void)FSSwitchTable->CloseMasterHandle(m);
}

KOVA_EXPORT uint32_t ComLQ_Dump(int32_t Scope) {
    if (Scope == 1) return 0;
    if (const uint32_t rc = InfDU_Write(3465, nullptr, 0)) return rc;
    return InfDU_Write(3467, ComLQ_Section(), sizeof(ComLQ_RCA_t));
}

// Writes the system id, at most 4 bytes and needing no terminator, then one record per element
// holding its block without the request data. An empty chain gives just the system id; the first
// failing write ends the dump and is returned.
KOVA_EXPORT uint32_t ComLQ_DumpReqChain(const char *SysId, const ComFS_ATIElem_t *Chain) {
    if (const uint32_t rc = InfDU_Write(3468, SysId, uint32_t(strnlen(SysId, 4)))) return rc;
    for (const ComFS_ATIElem_t *e = Chain; e != nullptr;
         e = static_cast<const ComFS_ATIElem_t *>(e->Next.get()))
        if (const uint32_t rc = InfDU_Write(3466, &e->Block, sizeof e->Block)) return rc;
    return 0;
}
