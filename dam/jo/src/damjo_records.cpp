// Transaction records and replay reads: the records units of work write into their server's own log under
// the 20-byte prefix, the preserved-record slot, the module-level cursor and the reads of restart by
// handle, of the preserved record and of restart and marker records.
#include "dam/jo/src/damjo_rl.h"

#include "base/procwords.h"
#include "inf/ev/infev.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Only the starting size: DamJO_ReadCursor enlarges the buffer when a record turns out longer.
constexpr uint32_t kCursorBufferSize = 5100;

[[noreturn]] void writeFailed(const DamJO_TCA *own, uint32_t rc) {
    damjo::fail(kova::msg::QMV024066E, 0x200, "U2498", damjo::status(rc), nullptr,
                "Failed to write a record to a log file %s", own->LogName);
}

} // namespace

// Returns the data area of this process's single preserved-record slot, sized for the new record.
// The caller fills in the data and the RecordType. The pointer holds only until the next call that
// has to enlarge the slot, since reallocation may move the block.
KOVA_EXPORT uint8_t *DamJO_GrowRecordBuffer(uint32_t size, uint32_t moduleId) {
    DamJO_TCA *own = damjo::ownTca();
    DamJO_PreservedSlot *slot = own->PreservedRecord;
    if (slot != nullptr) {
        uint32_t owner = 0;
        std::memcpy(&owner, slot->RecordData, 4);
        // Record data starts with the prefix, whose first field is the module id, so these four
        // bytes name the slot's owner. One module must not overwrite another's preserved record.
        if (slot->RecordSize >= 4 && owner != moduleId)
            SUPER_HALT_REGION_U5701("(ModuleId == SlotModuleId)", KOVA_COMP_JO, 0x201,
                                    "Conflicting modules using preserved record slot in TCA!");
        // RecordSize follows the latest request and not the block's capacity. After sizes 200 and
        // 100, a request for 150 reallocates although the block once held 200.
        if (slot->RecordSize < size) {
            void *block = slot;
            if (StoRE_Reallocate(&block, size + DAMJO_SLOT_OVERHEAD) != QMV_OK) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV024062E, 0x202, "A24S");
                SUPER_FAIL("(Reallocated)", KOVA_COMP_JO, 0x202, "A24S", SUPER_HALT_TASK,
                           "Unable to reallocate preserve buffer");
            }
            slot = static_cast<DamJO_PreservedSlot *>(block);
        }
    } else {
        slot = static_cast<DamJO_PreservedSlot *>(damjo::allocate(size + DAMJO_SLOT_OVERHEAD, "QMV24REC"));
        if (slot == nullptr) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV024062E, 0x203, "A24S");
            SUPER_FAIL("(Allocated)", KOVA_COMP_JO, 0x203, "A24S", SUPER_HALT_TASK,
                       "Unable to allocate preserve buffer");
        }
    }
    // Stored again on every path, because a reallocated block may have a new address.
    own->PreservedRecord = slot;
    slot->RecordSize = size;
    return slot->RecordData;
}

// Writes one record made of a prefix and the caller's pieces. Entry 0 of buffers and lengths
// belongs to this function, so both arrays need count + 1 entries with the caller's data from
// entry 1 on. There is no error return: a failed write ends in writeFailed, which does not come
// back.
KOVA_EXPORT void DamJO_WriteByTid(uint32_t moduleId, const Tid *tid, uint16_t recordType, uint32_t writeMode,
                                  uint32_t chainMode, uint16_t count, const void **buffers, uint32_t *lengths,
                                  DamJO_RecordHandle *handle) {
    if (handle == nullptr || tid == nullptr || buffers == nullptr || lengths == nullptr)
        SUPER_HALT_REGION_U5701("(Handle != NULL && Tid != NULL)", KOVA_COMP_JO, 0x204,
                                "Invalid input - NULL pointer(s)");
    DamJO_TCA *own = damjo::ownTca();
    if (damjo::rca() == nullptr || !own->LogHandle)
        SUPER_HALT_REGION_U5701("(RCA && TCA)", KOVA_COMP_JO, 0x205, "DamJO RCA/TCA data not set up");
    if (!DamJO_IsRegistered(moduleId, nullptr))
        SUPER_HALT_REGION_U5701("(Registered)", KOVA_COMP_JO, 0x206, "Module [%d] not registered with DamJO",
                                int(moduleId));
    if (TCA_Task *monitored = InfEV_MonitoredTask()) InfEV_AddCount(monitored, INFEV_COUNT_LOG_RECORDS, 1);
    // The same sequence number goes into the handle and into the prefix, and DamJO_Read later
    // compares the two to detect a handle that does not match its record.
    DamJO_GetRsn(&handle->SequenceNo);
    const std::string chainId =
        TasLU_TidToString(tid); // the text is the toolkit's, overwritten by the next call
    const DamJO_ASPrefix prefix = {moduleId, chainMode, handle->SequenceNo, tid->ProcessId, tid->TranTid};
    // This points at a local, so buffers[0] means nothing to the caller once the function returns.
    buffers[0] = &prefix;
    lengths[0] = sizeof prefix;
    // Empty pieces are left out; more than a record takes are written as one.
    std::vector<const void *> parts;
    std::vector<uint32_t> sizes;
    // Summed in 64 bits, so that large 32-bit lengths cannot wrap round and pass the size limit
    // below; the later casts to uint32_t rely on that limit.
    uint64_t total = 0;
    for (uint32_t i = 0; i <= count; ++i)
        if (buffers[i] != nullptr && lengths[i] > 0) {
            parts.push_back(buffers[i]);
            sizes.push_back(lengths[i]);
            total += lengths[i];
        }
    if (total > DAMJO_MAX_RECORD_TOTAL) writeFailed(own, DAMJO_LOG_TOO_LARGE);
    // Declared outside the branch because parts may point into it until DamJO_WriteLog has run.
    std::vector<uint8_t> whole;
    if (parts.size() > DAMJO_MAX_BUFFERS) {
        for (size_t i = 0; i < parts.size(); ++i)
            whole.insert(whole.end(), static_cast<const uint8_t *>(parts[i]),
                         static_cast<const uint8_t *>(parts[i]) + sizes[i]);
        parts.assign(1, whole.data());
        sizes.assign(1, uint32_t(whole.size()));
    }
    // The slot keeps the complete record, prefix included: 100 bytes of data after the 20-byte
    // prefix take 120 bytes in the slot. DamJO_ReadPreservedRecord strips the prefix again.
    if (chainMode == DAMJO_CHAIN_PRESERVE) {
        uint8_t *data = DamJO_GrowRecordBuffer(uint32_t(total), moduleId);
        for (size_t i = 0; i < parts.size(); ++i) {
            std::memcpy(data, parts[i], sizes[i]);
            data += sizes[i];
        }
        own->PreservedRecord->RecordType = recordType;
        // A preserved record belongs to no transaction, so a non-zero TranTid halts the region
        // before anything reaches the log.
        if (tid->TranTid != 0)
            SUPER_HALT_REGION_U5701("(TranTid == TASLU_NULL_TRAN_TID)", KOVA_COMP_JO, 0x207,
                                    "Preserved record has bad chain id");
    }
    DamJO_ManageArchiveTail();
    DamJO_LSN at = {0, 0};
    // Any mode other than DAMJO_WRITE_FORCE is buffered, so a return from here does not by itself
    // mean that the record is on disk.
    const uint32_t rc =
        DamJO_WriteLog(own->LogHandle, uint32_t(parts.size()), parts.data(), sizes.data(), recordType, 0,
                       writeMode == DAMJO_WRITE_FORCE ? DAMJO_LOG_FORCE : DAMJO_LOG_BUFFER, &at);
    if (rc != 0) writeFailed(own, rc);
    handle->Lsn[0] = at.Extent;
    handle->Lsn[1] = at.Offset;
    own->LastLsn = at;
    // The last argument is 0 only for DAMJO_CHAIN_OPEN; the end and preserve modes both pass 1.
    DamJO_UpdateChainTable(chainId.c_str(), handle->Lsn, chainMode != DAMJO_CHAIN_OPEN ? 1 : 0);
}

// Writes a record outside any transaction, as a chain that ends at once. Entry 0 is left free for
// the prefix. A null buffer or a size of zero gives a record holding the prefix alone.
KOVA_EXPORT uint32_t DamJO_Write(uint32_t moduleId, uint16_t recordType, uint32_t writeMode,
                                 const void *buffer, uint32_t size, DamJO_RecordHandle *handle) {
    const Tid none = {0, 0};
    const void *buffers[2] = {nullptr, buffer};
    uint32_t lengths[2] = {0, size};
    DamJO_WriteByTid(moduleId, &none, recordType, writeMode, DAMJO_CHAIN_END, 1, buffers, lengths, handle);
    return QMV_OK;
}

// Clears the whole descriptor first, so it must not be used on a cursor that is still open: its
// log cursor and buffer would be lost. The read buffer is allocated by the first DamJO_ReadCursor.
KOVA_EXPORT void DamJO_OpenCursor(DamJO_LogHandle log, const char *logName, DamJO_LSN start, DamJO_LSN end,
                                  DamJO_CursorDescriptor *cursor) {
    *cursor = DamJO_CursorDescriptor{};
    std::snprintf(cursor->LogName, sizeof cursor->LogName, "%s", logName != nullptr ? logName : "");
    const uint32_t rc = DamJO_LogOpenCursor(log, start, end, &cursor->LogCursor);
    if (rc != 0)
        damjo::fail(kova::msg::QMV024013E, 0x208, "U2413", cursor->LogName, damjo::status(rc),
                    "Unable to open a cursor on log file %s", cursor->LogName);
    cursor->Lsn = start;
}

KOVA_EXPORT uint32_t DamJO_ReadCursor(DamJO_CursorDescriptor *cursor) {
    if (cursor->Buffer == nullptr || cursor->BufferSize == 0) {
        cursor->Buffer = damjo::allocate(kCursorBufferSize, nullptr);
        if (cursor->Buffer == nullptr)
            damjo::fail(kova::msg::QMV024054E, 0x209, "U2454", "", nullptr,
                        "Unable to allocate memory for a cursor read buffer");
        cursor->BufferSize = kCursorBufferSize;
    }
    // A second pass happens only after the buffer was too small. For a record of 8000 bytes, the
    // first read into 5100 bytes reports length 8000, the buffer grows to that size and the same
    // record is read again.
    for (;;) {
        uint32_t length = 0, type = 0;
        DamJO_LSN at = {0, 0};
        const uint32_t rc =
            DamJO_LogReadCursor(cursor->LogCursor, cursor->Buffer, cursor->BufferSize, &length, &type, &at);
        if (rc == DAMJO_LOG_TOO_LARGE) {
            if (StoRE_Reallocate(&cursor->Buffer, length) != QMV_OK)
                damjo::fail(kova::msg::QMV024054E, 0x20A, "U2454", "", nullptr,
                            "Unable to allocate memory for a cursor read buffer");
            cursor->BufferSize = length;
            continue;
        }
        // Callers see running off the end as DAMJO_LOG_END_OF_CURSOR. On this and every other
        // non-zero return the descriptor keeps the previous record's length, type and position.
        if (rc == DAMJO_LOG_INVALID_LSN) return DAMJO_LOG_END_OF_CURSOR;
        if (rc != 0) return rc;
        cursor->RecordLength = length;
        cursor->RecordType = type;
        cursor->Lsn = at;
        return 0;
    }
}

// Can be called on a cursor that was never read or is already closed, since each resource is
// tested and then cleared. A failure to close or free halts the region instead of being returned.
KOVA_EXPORT void DamJO_CloseCursor(DamJO_CursorDescriptor *cursor) {
    if (cursor->LogCursor != nullptr && DamJO_LogCloseCursor(cursor->LogCursor) != 0)
        SUPER_HALT_REGION_U5701("(CursorClosed)", KOVA_COMP_JO, 0x20B, "Failed to close read-cursor !");
    cursor->LogCursor = nullptr;
    if (cursor->Buffer != nullptr && StoRE_RegionDeallocate(cursor->Buffer, 0) != QMV_OK)
        SUPER_HALT_REGION_U5701("(BufferFreed)", KOVA_COMP_JO, 0x20C, "Failed to free StoRE memory");
    cursor->Buffer = nullptr;
    cursor->BufferSize = 0;
}

// Reads the record a handle points to and leaves its data, without the prefix, at the start of
// buffer. The buffer must still have room for the whole stored record, including the prefix and
// any marker in front. An application server may read only its own log; the application manager
// may read the log of any listed server.
KOVA_EXPORT uint32_t DamJO_Read(uint32_t appSrvId, const DamJO_RecordHandle *handle, void *buffer,
                                uint32_t bufferSize, uint32_t *size, Tid *tid, uint32_t *recordType,
                                uint32_t *moduleId) {
    if (handle == nullptr || buffer == nullptr || size == nullptr)
        SUPER_HALT_REGION_U5701("(Handle != NULL && Buffer != NULL)", KOVA_COMP_JO, 0x20D,
                                "Invalid input - NULL pointer(s)");
    TCA *me = TasTA_MyTCA();
    DamJO_LogHandle log = nullptr;
    const char *name = "";
    if (me->ProcessType == SUPPR_PROCESSTYPE_APPSERV) {
        if (appSrvId != uint32_t(me->AppSrvId))
            SUPER_HALT_REGION_U5701("(AppSrvId == MyAppSrvId)", KOVA_COMP_JO, 0x20E,
                                    "Attempting to replay a transaction in the wrong Application Server!");
        log = damjo::ownTca()->LogHandle;
        name = damjo::ownTca()->LogName;
    } else if (me->ProcessType == SUPPR_PROCESSTYPE_APPMAN) {
        RegionPtr<DamJO_LogName> *link = nullptr;
        if (!DamJO_IsIdListed(appSrvId, &link) || !(*link)->LogHandle) {
            const std::string id = std::to_string(appSrvId);
            damjo::fail(kova::msg::QMV024030E, 0x20F, "U2430", id.c_str(), nullptr,
                        "Unable to find right log for the application server");
        }
        log = (*link)->LogHandle;
        name = (*link)->LogName;
    } else {
        SUPER_HALT_REGION_U5701("(ProcessType == APPSERV)", KOVA_COMP_JO, 0x210,
                                "Attempting to replay a transaction in the wrong type of process!");
    }
    const DamJO_LSN at = {handle->Lsn[0], handle->Lsn[1]};
    uint32_t length = 0, type = 0;
    const uint32_t rc = DamJO_LogReadRecord(log, at, buffer, bufferSize, &length, &type);
    // *size is not set here, so the caller learns that the buffer is too small but not how much is
    // needed.
    if (rc == DAMJO_LOG_TOO_LARGE) return DAMJO_EBUFFER_SMALL;
    if (rc != 0)
        damjo::fail(kova::msg::QMV024009E, 0x211, "U2409", damjo::status(rc), name,
                    "Unexpected ret code whilst reading log file %s", name);
    auto *bytes = static_cast<uint8_t *>(buffer);
    DamJO_ASPrefix prefix = {};
    // Bytes shorter than a prefix cannot be a record written by DamJO_WriteByTid, so the handle is
    // taken to be wrong.
    if (length < sizeof prefix)
        SUPER_HALT_REGION_U5701("(RecordLength >= sizeof(DamJO_ASPrefix))", KOVA_COMP_JO, 0x212,
                                "DamJO_Read called with bad handle");
    std::memcpy(&prefix, bytes, sizeof prefix);
    if (prefix.ModuleId == 0 && type == DAMJO_REC_MARKER && length > sizeof(DamJO_Marker) + 16) {
        // A marker carrying the preserved record: its image follows the marker.
        DamJO_PreservedSlot image;
        // These 16 bytes are the slot's header: 8 bytes, then RecordSize and RecordType at 4 bytes
        // each, with the record data behind them. restoreSlot relies on the same layout.
        std::memcpy(&image, bytes + sizeof(DamJO_Marker), 16);
        type = image.RecordType;
        // The subtraction cannot go below zero because the branch requires a length above the
        // marker plus 16. The lower limit guarantees a full prefix for the copy below.
        if (image.RecordSize > length - sizeof(DamJO_Marker) - 16 || image.RecordSize < sizeof prefix)
            SUPER_HALT_REGION_U5701("(ImageFits)", KOVA_COMP_JO, 0x213, "DamJO_Read called with bad handle");
        // The image moves down within the same buffer and the ranges can overlap, which memcpy
        // does not allow.
        std::memmove(bytes, bytes + sizeof(DamJO_Marker) + 16, image.RecordSize);
        length = image.RecordSize;
        // Kept aside because the image brings its own prefix with an RSN of its own, while the
        // handle was made for the marker and is checked against the marker's RSN.
        uint32_t rsn = prefix.RSN;
        std::memcpy(&prefix, bytes, sizeof prefix);
        prefix.RSN = rsn; // the image carries the marker's RSN
    }
    // A position alone proves little, since another record may be found there; the sequence number
    // ties the handle to this very record.
    if (prefix.RSN != handle->SequenceNo)
        SUPER_HALT_REGION_U5701("(SequenceNo == RSN)", KOVA_COMP_JO, 0x214,
                                "DamJO_Read called with bad handle");
    if (tid != nullptr) *tid = Tid{prefix.ProcessId, prefix.TranTid};
    if (recordType != nullptr) *recordType = type;
    if (moduleId != nullptr) *moduleId = prefix.ModuleId;
    // Drops the prefix in place: a record of 120 bytes leaves 100 bytes of data at the start of
    // the buffer. Both paths above have made sure that length covers the prefix.
    std::memmove(bytes, bytes + sizeof prefix, length - sizeof prefix);
    *size = length - uint32_t(sizeof prefix);
    return QMV_OK;
}

// Reads the log's restart record into the caller's structure. Neither a read error nor a record of
// another length is returned to the caller, who can use the contents at once.
KOVA_EXPORT void DamJO_ReadRestartRecord(DamJO_LogHandle log, const char *logName,
                                         DamJO_RestartRecord *record) {
    uint32_t length = 0;
    const uint32_t rc = DamJO_LogReadRestart(log, record, sizeof *record, &length);
    if (rc != 0)
        damjo::fail(kova::msg::QMV024007E, 0x215, "U2407", logName, nullptr,
                    "Error '%s', whilst reading restart record for log file '%s'", damjo::status(rc),
                    logName);
    if (length != sizeof *record)
        SUPER_HALT_REGION_U5701("(Length == sizeof(DamJO_RestartRecord))", KOVA_COMP_JO, 0x216,
                                "Bad length restart record in log %s", logName);
}

// *buffer must be an allocated block of bufferSizeIn bytes. It may be replaced by a larger one
// when the record is longer, so the caller has to use and release the pointer found there
// afterwards.
KOVA_EXPORT uint32_t DamJO_ReadMarkerRecord(DamJO_LogHandle log, const char *logName, DamJO_LSN lsn,
                                            uint32_t bufferSizeIn, void **buffer, uint32_t *sizeOut) {
    uint32_t size = bufferSizeIn, type = 0;
    *sizeOut = damjo::readRecordGrowing(log, logName, lsn, buffer, &size, &type);
    return QMV_OK;
}

namespace damjo {

// Rebuilds the slot from a preserved-record image (the slot's layout from its RecordSize on).
void restoreSlot(const uint8_t *image, uint32_t imageLength) {
    // An image that is too short or inconsistent is ignored without an error and the slot stays as
    // it was; the caller finds out by looking at PreservedRecord.
    if (imageLength < 8) return;
    uint32_t recordSize = 0, recordType = 0, module = 0;
    std::memcpy(&recordSize, image, 4);
    std::memcpy(&recordType, image + 4, 4);
    // With an imageLength of 128, at most 128 - 8 = 120 bytes can be record data. The minimum of
    // one prefix also covers the module id read next.
    if (recordSize < sizeof(DamJO_ASPrefix) || recordSize > imageLength - 8) return;
    std::memcpy(&module, image + 8, 4);
    // The owner is taken from the record itself, so the owner check on later writes works as if
    // the record had just been written here. RecordSize is set by this call, RecordType only
    // below.
    uint8_t *data = DamJO_GrowRecordBuffer(recordSize, module);
    std::memcpy(data, image + 8, recordSize);
    ownTca()->PreservedRecord->RecordType = recordType;
}

} // namespace damjo

// Gives access to the preserved record from the slot or, when the process has none yet, from the
// log: the restart record leads to a marker and the marker carries the image. The returned data
// pointer points into the slot, so the caller must not free it, and it ends with the slot's next
// reallocation or release.
KOVA_EXPORT uint32_t DamJO_ReadPreservedRecord(void **data, uint32_t *size, uint32_t *recordType,
                                               uint32_t *moduleId) {
    DamJO_TCA *own = damjo::ownTca();
    if (!own->PreservedRecord) {
        DamJO_RestartRecord restart = {};
        DamJO_ReadRestartRecord(own->LogHandle, own->LogName, &restart);
        // A null position in the restart record means that there is no marker to look in.
        if (DamJO_LsnIsNull(restart.Lsn)) return DAMJO_NO_PRESERVED_RECORD;
        void *marker = damjo::allocate(sizeof(DamJO_Marker), nullptr);
        if (marker == nullptr)
            damjo::fail(kova::msg::QMV024054E, 0x217, "U2454", "", nullptr,
                        "Unable to allocate memory for the DamJO_Marker structure.");
        uint32_t length = 0;
        DamJO_ReadMarkerRecord(own->LogHandle, own->LogName, restart.Lsn, sizeof(DamJO_Marker), &marker,
                               &length);
        // Skips the marker and the first 8 bytes of the slot, because restoreSlot expects its
        // image to begin at RecordSize.
        if (length > sizeof(DamJO_Marker))
            damjo::restoreSlot(static_cast<uint8_t *>(marker) + sizeof(DamJO_Marker) + 8,
                               length - uint32_t(sizeof(DamJO_Marker)) - 8);
        damjo::release(marker);
        // Still empty when the marker carried no image or restoreSlot refused it.
        if (!own->PreservedRecord) return DAMJO_NO_PRESERVED_RECORD;
    }
    const DamJO_PreservedSlot *slot = own->PreservedRecord;
    if (slot->RecordSize < sizeof(DamJO_ASPrefix)) return DAMJO_NO_PRESERVED_RECORD;
    DamJO_ASPrefix prefix = {};
    std::memcpy(&prefix, slot->RecordData, sizeof prefix);
    if (data != nullptr) *data = const_cast<uint8_t *>(slot->RecordData) + sizeof prefix;
    if (size != nullptr) *size = slot->RecordSize - uint32_t(sizeof prefix);
    if (recordType != nullptr) *recordType = slot->RecordType;
    if (moduleId != nullptr) *moduleId = prefix.ModuleId;
    return QMV_OK;
}

// The text lives in a string of the calling thread and is overwritten by that thread's next call,
// so it must be copied to be kept.
KOVA_EXPORT const char *DamJO_OwnLogPath(void) {
    static thread_local std::string path;
    path = damjo::logDirectory() + "/" + damjo::ownTca()->LogName;
    return path.c_str();
}

// A missing handle counts as null, and so does one whose three numbers are all zero. A handle with
// SequenceNo 7 and a zero position is not null.
KOVA_EXPORT int32_t DamJO_IsHandleNull(const DamJO_RecordHandle *handle) {
    return handle == nullptr || (handle->SequenceNo == 0 && handle->Lsn[0] == 0 && handle->Lsn[1] == 0) ? 1
                                                                                                        : 0;
}
