// The structured-file backend (libjorvfile): its blocks in region memory (MasterBlock per open file and
// index, ASFBlock per server process and file, DamFS_Handle per task use), the backend's region section and
// task words, its return codes and EIBRCODE reasons, and the operations other backend sources and the tests
// call by name. Links are 32-bit region pointers; descriptors are the client's 32-bit ids.
#pragma once

#include "base/regionptr.h"
#include "platform/jorv/jorv.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/lu/taslu_switch.h"

#include <cstddef>
#include <cstdint>

struct TCA;
struct TCA_Task;

// Return codes (component 25) and the condition file control makes of each.
enum : uint32_t {
    DAMFS_WDUPKEY = 0x0C800001u, // DUPKEY
    // What a read at a position found: the record asked for, or the one after it; with _DUPLICATE another
    // record has the key of the record read. Only the reads' callers see these.
    DAMFS_FOUND = 0x0C800003u,
    DAMFS_FOUND_DUPLICATE = 0x0C800004u,
    DAMFS_FOUND_AFTER = 0x0C800006u,
    DAMFS_FOUND_AFTER_DUPLICATE = 0x0C800007u,
    DAMFS_WENDFILE = 0x0C800005u,       // ENDFILE
    DAMFS_ENOTFND = 0x0CA00002u,        // NOTFND
    DAMFS_ESERVERREFUSED = 0x0CA00003u, // ILLOGIC (the open takes it as IOERR)
    DAMFS_EIOERR = 0x0CA00004u,         // IOERR
    DAMFS_EILLOGIC = 0x0CA00005u,       // ILLOGIC
    DAMFS_EINVREQ = 0x0CA00006u,        // INVREQ
    DAMFS_EBADREQUEST = 0x0CA00007u,    // INVREQ
    DAMFS_ENOSEGMENT = 0x0CA00008u,     // ILLOGIC
    DAMFS_ENOSPACE = 0x0CA00009u,       // NOSPACE
    DAMFS_EDUPREC = 0x0CA0000Au,        // DUPREC
    DAMFS_ELENGERR = 0x0CA0000Cu,       // LENGERR
    DAMFS_EOFDINVALID = 0x0CA0000Du,    // ILLOGIC; file control repeats a READ once
    DAMFS_ENOCURRENT = 0x0CA0000Eu,     // ILLOGIC
    DAMFS_ENOSERVER = 0x0CA0000Fu,      // IOERR; file control repeats a READ once
    DAMFS_EEMPTYFAILED = 0x0CA00010u,   // the open takes it as IOERR
    DAMFS_WDEADLOCK = 0x0CC00001u,      // the task abends AKCS
    DAMFS_WLENGERR = 0x0CC00003u,       // LENGERR: the record is longer than the buffer
    DAMFS_WINUSE = 0x0CC00004u,         // the file is still in use
};

// EIBRCODE reasons (bytes 1-4 := 01 23 90 reason).
enum : uint8_t {
    DAMFS_REASON_RRN_NOT_POSITIVE = 0x01,
    DAMFS_REASON_RRN_ABOVE_MAX = 0x02,
    DAMFS_REASON_FILE_CHANGED = 0x03,
    DAMFS_REASON_NO_SEGMENT = 0x04,
    DAMFS_REASON_VARIABLE_NOT_LAST = 0x05,
    DAMFS_REASON_VARIABLE_IN_RRDS = 0x06,
    DAMFS_REASON_RECORD_TOO_LONG = 0x07,
    DAMFS_REASON_KEY_IS_VARIABLE = 0x08,
    DAMFS_REASON_SHORT_RECORD = 0x09,
    DAMFS_REASON_KEY_CHANGED = 0x0A,
    DAMFS_REASON_KEY_TOO_LONG = 0x0B, // the index's key is longer than the server's longest key
    DAMFS_REASON_NO_RECORD_AT_RBA = 0x0C,
};

constexpr uint32_t DAMFS_COMPONENT = 25;
constexpr size_t DAMFS_MAX_SERVER_NAME_SIZE = 32;
constexpr size_t DAMFS_MAX_FILE_NAME_SIZE = 32;

// One key segment: where it lies in the record and what the server says of its field.
struct DamFS_SegInfo {
    uint16_t Offset;
    uint16_t Position; // Offset + 1
    uint16_t Length;
    uint16_t Reserved_6;
    uint32_t Type;
    uint32_t Order;
    RegionPtr<const char> FieldAttr; // into the MasterBlock's RecordSpec copy
};
KOVA_LAYOUT_SIZE(DamFS_SegInfo, 20);

// The backend's reading of file control's 56-byte description (tas/lu/taslu_switch.h).
struct DamFS_JorvFileInfo {
    int32_t Org;
    int32_t AccessOrg;
    uint32_t FileAttributes;
    int32_t RecordFormat;
    uint16_t RecordLength;
    uint16_t KeyLen;
    uint16_t KeySpan;
    uint16_t SegmentCount;
    DamFS_SegInfo FirstSegment;
    int32_t UniqueIndex;
    int32_t IndexUnique;
    uint32_t MaxRRN;
};
KOVA_LAYOUT_SIZE(DamFS_JorvFileInfo, sizeof(DamFS_FileInfo));
KOVA_LAYOUT_AT(DamFS_JorvFileInfo, RecordLength, offsetof(DamFS_FileInfo, MaxRecordLength));
KOVA_LAYOUT_AT(DamFS_JorvFileInfo, KeySpan, offsetof(DamFS_FileInfo, KeySpan));
KOVA_LAYOUT_AT(DamFS_JorvFileInfo, SegmentCount, offsetof(DamFS_FileInfo, KeyFieldCount));
KOVA_LAYOUT_AT(DamFS_JorvFileInfo, FirstSegment, offsetof(DamFS_FileInfo, KeyOffset));
KOVA_LAYOUT_AT(DamFS_JorvFileInfo, UniqueIndex, offsetof(DamFS_FileInfo, UniqueIndex));
KOVA_LAYOUT_AT(DamFS_JorvFileInfo, MaxRRN, offsetof(DamFS_FileInfo, MaxRRN));

// The copies of the server's descriptions, in region storage: entries, then their strings.
struct DamFS_FieldSpec {
    RegionPtr<const char> Name;
    uint32_t Type;
    uint32_t Length; // declared length
    RegionPtr<const char> Attribute;
};
KOVA_LAYOUT_SIZE(DamFS_FieldSpec, 16);
struct DamFS_KeyFieldSpec {
    RegionPtr<const char> Name;
    uint32_t Order;
};
KOVA_LAYOUT_SIZE(DamFS_KeyFieldSpec, 8);

struct ASFBlock;

// One per successful open of a file through an index, for the whole region; the four names follow.
struct MasterBlock {
    char Tag[8]; // "QMV25MAS"
    RegionPtr<const char> ServerFileName;
    RegionPtr<const char> FileServer;
    RegionPtr<const char> BaseName;
    RegionPtr<const char> IndexName;
    int32_t Consistency;
    int32_t Isolation;
    int32_t Protection;
    int32_t OpForce;
    RegionPtr<MasterBlock> NextMasterPtr;
    RegionPtr<MasterBlock> PrevMasterPtr;
    DamFS_JorvFileInfo FileInfo;
    uint16_t FieldCount; // RecordSpec.fieldCount
    uint16_t Reserved_106;
    RegionPtr<DamFS_FieldSpec> FieldSpecs; // RecordSpec.fieldSpecArrayP
    RegionPtr<DamFS_KeyFieldSpec> IndexFieldSpec;
    RegionPtr<const char> VariableFieldName;
    uint32_t FixedLength;
    int32_t PrimaryIndex;
    int32_t ServerLossArmed;
    int32_t StringKey;
    int32_t ErrorIsolation;
    RegionPtr<ASFBlock> ASFChain;
    SupPR_Mutex MasterMutex; // ASFChain, the blocks on it and the choice of handles
    SUPPR_MUTEX_SIGNATURE(MasterMutex, "QMV2502M");
    uint32_t BlockLength;
    uint32_t RecordSpecSize;
    uint32_t IndexSpecSize;
    int32_t Access; // the access word of the open, used again when a descriptor is opened anew
    uint32_t Reserved_220;
};
KOVA_LAYOUT_SIZE(MasterBlock, 224);
KOVA_LAYOUT_AT(MasterBlock, Consistency, 24);
KOVA_LAYOUT_AT(MasterBlock, NextMasterPtr, 40);
KOVA_LAYOUT_AT(MasterBlock, FileInfo, 48);
KOVA_LAYOUT_AT(MasterBlock, FieldCount, 104);
KOVA_LAYOUT_AT(MasterBlock, FieldSpecs, 108);
KOVA_LAYOUT_AT(MasterBlock, FixedLength, 120);
KOVA_LAYOUT_AT(MasterBlock, ErrorIsolation, 136);
KOVA_LAYOUT_AT(MasterBlock, ASFChain, 140);
KOVA_LAYOUT_AT(MasterBlock, MasterMutex, 144);
KOVA_LAYOUT_AT(MasterBlock, BlockLength, 204);

// One per use of a file by a task; CurrentKey runs on to the end of the block (at least 4 bytes, and at
// least KeyLen). The first handle of a server lies inside its ASFBlock.
struct DamFS_Handle {
    char Tag[8]; // "QMV25HB"
    uint32_t State;
    RegionPtr<ASFBlock> ASFPtr;
    RegionPtr<DamFS_Handle> NextHandlePtr;
    RegionPtr<DamFS_Handle> PrevHandlePtr;
    RegionAddr SpanBuffer;
    uint16_t SpanBufferSize;
    uint16_t Reserved_30;
    jorv_ofd_t Ofd;
    uint32_t RefreshReason; // 0 valid, 1 descriptor lost, 2 server lost
    int32_t OperationTimeout;
    uint16_t CurrentKeyLen;
    // CurrentKey follows at byte 46.
};
constexpr size_t DAMFS_HANDLE_FIXED = 46;
constexpr size_t DAMFS_HANDLE_MIN = 76;
static_assert(offsetof(DamFS_Handle, State) == offsetof(DamFS_HandleHead, State), "file control reads State");
KOVA_LAYOUT_AT(DamFS_Handle, SpanBufferSize, 28);
KOVA_LAYOUT_AT(DamFS_Handle, Ofd, 32);
KOVA_LAYOUT_AT(DamFS_Handle, CurrentKeyLen, 44);
inline uint8_t *DamFS_CurrentKey(DamFS_Handle *h) {
    return reinterpret_cast<uint8_t *>(h) + DAMFS_HANDLE_FIXED;
}
enum : uint32_t { DAMFS_REFRESH_NONE = 0, DAMFS_REFRESH_OFD = 1, DAMFS_REFRESH_SERVER = 2 };
// An embedded handle's state while a close runs, and after it handed the block to its server: free, but
// not to be taken.
constexpr uint32_t DAMFS_CLOSING = 0xC105EDu;

// One per file and server process; FirstHandle is the server's own descriptor of the file.
struct ASFBlock {
    char Tag[8]; // "QMV25ASF"
    int32_t ServerId;
    RegionPtr<MasterBlock> MasterPtr;
    RegionPtr<ASFBlock> NextASFPtr;
    RegionPtr<ASFBlock> TaskNextASF;
    int32_t OnTaskChain;
    uint32_t Reserved_28;
    // FirstHandle follows at byte 32.
};
constexpr size_t DAMFS_ASF_FIXED = 32;
KOVA_LAYOUT_SIZE(ASFBlock, DAMFS_ASF_FIXED);
inline DamFS_Handle *DamFS_FirstHandle(ASFBlock *a) {
    return reinterpret_cast<DamFS_Handle *>(reinterpret_cast<char *>(a) + DAMFS_ASF_FIXED);
}
// Bytes of a handle of a file whose key is keyLen long.
inline uint32_t DamFS_HandleSize(uint32_t keyLen) {
    const uint32_t need = uint32_t(DAMFS_HANDLE_FIXED) + (keyLen > 4 ? keyLen : 4);
    return need > DAMFS_HANDLE_MIN ? need : uint32_t(DAMFS_HANDLE_MIN);
}

// The backend's section of the region control area: the region's chain of MasterBlocks, and the ASFBlocks
// a close handed to their servers that no server has taken yet (through NextASFPtr).
struct DamFS_RCASection {
    RegionPtr<MasterBlock> FirstMaster;
    SupPR_Mutex MasterChainMutex; // crucial; also SentChain
    SUPPR_MUTEX_SIGNATURE(MasterChainMutex, "QMV2501M");
    RegionPtr<ASFBlock> SentChain;
    uint8_t Reserved_68[4];
};
KOVA_LAYOUT_SIZE(DamFS_RCASection, 72);
KOVA_LAYOUT_AT(DamFS_RCASection, SentChain, 64);
KOVA_EXPORT DamFS_RCASection *DamFS_TheSection(void);

// The backend's reading of the file-backend words of the process's task control area: the blocks in which
// the task holds a further handle, and the batch state.
struct DamFS_TaskWords {
    RegionPtr<ASFBlock> TaskASFChain;
    int32_t BatchActive;
    int32_t BatchCount;
};
KOVA_EXPORT DamFS_TaskWords *DamFS_TheTaskWords(void);

// ---- chains (the callers hold MasterMutex) ----
KOVA_EXPORT int32_t DamFS_FindASFBlock(MasterBlock *master, ASFBlock **out);
KOVA_EXPORT void DamFS_LinkASFBlock(MasterBlock *master, ASFBlock *block);
KOVA_EXPORT int32_t DamFS_UnlinkASFBlock(MasterBlock *master, ASFBlock **out, int32_t serverId);
KOVA_EXPORT int32_t DamFS_AnyActiveASFBlock(MasterBlock *master);
KOVA_EXPORT char *DamFS_MyStrCpy(char *destination, const char *source, char **next);

// ---- status mapping ----
KOVA_EXTERN_DATA const char SupER_ServiceLevel25[]; // the library's version text
KOVA_EXPORT uint32_t DamFS_InternalMapErrors(jorv_status_t status, TCA_Task *task, const char *function,
                                             int32_t line, const MasterBlock *master);
KOVA_EXPORT void DamFS_LogKeyMessage(uint32_t messageId, const char *text1, const char *text2,
                                     const char *text3, const void *key, uint32_t keyLength,
                                     jorv_status_t status);

// ---- layout ----
struct JorvSize {
    int32_t Bytes; // -1: the field's declared length
    int32_t Variable;
};
KOVA_EXTERN_DATA const JorvSize JorvSizes[15];
KOVA_EXPORT uint32_t DamFS_GetMasterInfo(jorv_ofd_t ofd, MasterBlock *master, const char *indexName);
KOVA_EXPORT uint32_t DamFS_AllocateRecord(const jorv_recordSpec_t *recordDesc, MasterBlock *master);
KOVA_EXPORT uint32_t DamFS_AllocateIndex(const jorv_keyField_t *fields, uint32_t count, MasterBlock *master);
KOVA_EXPORT char *MyStrCpy(char **cursor, const char *source);
KOVA_EXPORT uint32_t DamFS_GetSegInfo(const MasterBlock *master, uint32_t segment, DamFS_SegInfo *out);
KOVA_EXPORT uint32_t DamFS_InternalGetSegInfo(const jorv_recordSpec_t *recordDesc,
                                              const jorv_keyField_t *keys, uint32_t segment,
                                              DamFS_SegInfo *out);

// ---- open and description ----
KOVA_EXPORT uint32_t DamFS_GetFileInfo(const MasterBlock *master, DamFS_FileInfo *info);
KOVA_EXPORT uint32_t DamFS_CheckFileInfo(const MasterBlock *master, jorv_ofd_t ofd, uint32_t *same);

// ---- keys ----
// Copies up to maxLen bytes, stopping after a NUL; *copiedLen gets the bytes copied. Answers dest + copied.
KOVA_EXPORT char *DamFS_StrCpy(char *dest, const char *src, uint16_t maxLen, uint16_t *copiedLen);
// The fixed-width key (keyLen bytes, possibly partial) in the server's layout, where a string segment ends
// after its first NUL, and a whole compacted key back in the fixed-width layout.
KOVA_EXPORT void DamFS_CompactStringKey(const MasterBlock *master, const void *key, int16_t keyLen, void *out,
                                        uint16_t *outLen);
KOVA_EXPORT void DamFS_UncompactStringKey(const MasterBlock *master, const void *in, void *out,
                                          uint16_t *outLen);
// The key of a record just read into key's area: the client's status when the buffer holds the whole
// record, else 0 with the key put together from the segments.
KOVA_EXPORT jorv_status_t DamFS_ExtractKey(jorv_ofd_t ofd, const MasterBlock *master,
                                           const jorv_record_t *record, jorv_key_t *key);

// ---- record selection (the descriptor is positioned; selector and lock mode go to the server) ----
KOVA_EXPORT uint32_t DamFS_RecSelect(DamFS_Handle *handle, uint32_t selector, uint32_t lockMode,
                                     uint32_t keyOnly, uint32_t bufferLength, void *keyOut,
                                     void *recordBuffer, uint32_t *lengthOut);
KOVA_EXPORT uint32_t DamFS_RecSelectKSDS(DamFS_Handle *handle, uint32_t selector, uint32_t lockMode,
                                         uint32_t bufferLength, void *keyOut, void *recordBuffer,
                                         uint32_t *lengthOut);
KOVA_EXPORT uint32_t DamFS_RecSelectKSDSKeyOnly(DamFS_Handle *handle, uint32_t selector, uint32_t lockMode,
                                                void *keyOut);
KOVA_EXPORT uint32_t DamFS_RecSelectESDS(DamFS_Handle *handle, uint32_t selector, uint32_t lockMode,
                                         uint32_t bufferLength, void *rbaOut, void *recordBuffer,
                                         uint32_t *lengthOut);
KOVA_EXPORT uint32_t DamFS_RecSelectESDSKeyOnly(DamFS_Handle *handle, uint32_t selector, uint32_t lockMode,
                                                void *rbaOut);
KOVA_EXPORT uint32_t DamFS_RecSelectRRDS(DamFS_Handle *handle, uint32_t selector, uint32_t lockMode,
                                         uint32_t keyOnly, uint32_t bufferLength, void *rrnOut,
                                         void *recordBuffer, uint32_t *lengthOut);

// ---- reads at a position (the answers are the DAMFS_FOUND codes or a failure) ----
KOVA_EXPORT uint32_t DamFS_KeyRead(DamFS_Handle *handle, const jorv_key_t *key, uint32_t lockMode,
                                   uint32_t keyOnly, uint32_t bufferLength, void *recordBuffer,
                                   uint32_t *lengthOut);
KOVA_EXPORT uint32_t DamFS_KeyReadEqual(DamFS_Handle *handle, const jorv_key_t *key, uint32_t lockMode,
                                        uint32_t keyOnly, uint32_t bufferLength, void *recordBuffer,
                                        uint32_t *lengthOut);
KOVA_EXPORT uint32_t DamFS_RRNRead(DamFS_Handle *handle, uint32_t rrn, uint32_t lockMode, uint32_t keyOnly,
                                   uint32_t bufferLength, void *recordBuffer, uint32_t *lengthOut);
KOVA_EXPORT uint32_t DamFS_RBARead(DamFS_Handle *handle, uint64_t esn, uint32_t lockMode, uint32_t keyOnly,
                                   uint32_t bufferLength, void *recordBuffer, uint32_t *lengthOut);
KOVA_EXPORT uint32_t DamFS_RBAReadEqual(DamFS_Handle *handle, uint64_t esn, uint32_t lockMode,
                                        uint32_t keyOnly, uint32_t bufferLength, void *recordBuffer,
                                        uint32_t *lengthOut);
// The 8 bytes of a sequence number in storage order as upper-case hex digits, as many whole bytes as fit
// before the NUL.
KOVA_EXPORT void DamFS_RBAToHex(uint64_t esn, char *text, uint32_t length);

// ---- deletes ----
// Deletes the record of a complete key (a unique index's, or a record number): 0, DAMFS_WDUPKEY when a
// non-unique index keeps another record of the key, or the failure.
KOVA_EXPORT uint32_t DamFS_KeyDelete(DamFS_Handle *handle, const jorv_key_t *key);

// ---- handles ----
KOVA_EXPORT uint32_t DamFS_SpanBuffer(DamFS_Handle *handle, uint32_t bufferLength);
KOVA_EXPORT void DamFS_InvalidateHandle(DamFS_Handle *handle, jorv_status_t status);
KOVA_EXPORT uint32_t DamFS_RefreshHandle(DamFS_Handle *handle);

// ---- browses and batches ----
// Turns a browse (next non-zero: forward) and delivers again the record the last read delivered.
KOVA_EXPORT uint32_t DamFS_ReverseBrowse(DamFS_Handle *handle, uint32_t next, uint32_t bufferLength,
                                         uint32_t lockMode, void *buffer, uint32_t *lengthOut, void *keyOut);
// Closes whatever batch the task of tca left open (task end, and for a dead process).
KOVA_EXPORT void DamFS_FreeBatchChain(TCA *tca);

// ---- ends ----
// Closes a task's further descriptor at its end: a descriptor inside a server transaction abends the task
// (A57A); any other refusal is recorded and the caller frees the handle all the same.
KOVA_EXPORT void DamFS_CloseOFD(jorv_ofd_t ofd);

// The 50 switch operations, typed as their slots.
#define DAMFS_DECLARE(name, slot, params) KOVA_EXPORT uint32_t DamFS_##name params;
TASLU_SWITCH_OPERATIONS(DAMFS_DECLARE)
#undef DAMFS_DECLARE
