// The error component's part of a dump: the pending symptom record, the failure frame and error path of the
// calling thread's stash, every stash buffer of the process's chain, and the abend information. Records
// go out in groups; a group is written only when everything before it was.
#include "sup/er/src/super_int.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "inf/tr/inftr.h"
#include "sup/os/supos_traceback.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace super {
uint32_t (*dumpWrite)(uint16_t record, const void *data, uint32_t length) = InfDU_Write;
} // namespace super

namespace {

enum : uint16_t {
    kRecordSymptom = 3369,
    kRecordAbendInfo = 3371,
    kRecordAbendTexts = 3372,
    kRecordStashHeader = 3373,
    kRecordFrame = 3374,
    kRecordFailureFrame = 3376,
};

const char *nameOf(const SupOS_StashFrame *frame) {
    return frame != nullptr && frame->Name != nullptr ? frame->Name : "<Unknown>";
}

uint32_t writeFrameName(const SupOS_StashFrame *frame) {
    char record[64] = {};
    std::strncpy(record, nameOf(frame), 30);
    return super::dumpWrite(kRecordFrame, record, sizeof record);
}

uint32_t writeFailureAndPath(const SupOS_CallStackStash *stash) {
    const SupOS_StashFrame *failure = nullptr;
    if (stash != nullptr && stash->Count > 0) failure = stash->Frames[stash->Count - 1];
    char record[64] = {};
    std::strncpy(record, nameOf(failure), 30);
    std::strncpy(record + 31, failure != nullptr && failure->Level != nullptr ? failure->Level : "<Unknown>",
                 32);
    uint32_t rc = super::dumpWrite(kRecordFailureFrame, record, sizeof record);
    if (stash == nullptr) return rc;
    for (int i = int(stash->Count) - 2; rc == 0 && i >= 1; --i)
        rc = writeFrameName(stash->Frames[i]);
    return rc;
}

uint32_t writeChain() {
    uint32_t rc = 0;
    for (const SupOS_CallStackStash *b = super::stashChainHead(); rc == 0 && b != nullptr; b = b->Link) {
        // The header as its 12 bytes: the link's low 32 bits, the reserved word, capacity and count.
        uint8_t header[12] = {};
        const uint32_t link = uint32_t(reinterpret_cast<uintptr_t>(b->Link));
        std::memcpy(header, &link, 4);
        std::memcpy(header + 8, &b->Capacity, 2);
        std::memcpy(header + 10, &b->Count, 2);
        rc = super::dumpWrite(kRecordStashHeader, header, sizeof header);
        for (int i = 0; rc == 0 && i < b->Count; ++i)
            rc = writeFrameName(b->Frames[i]);
    }
    return rc;
}

uint32_t writeAbend(const TCA *tca) {
    uint32_t rc = super::dumpWrite(kRecordAbendInfo, &tca->Perm.AbendInfo, sizeof tca->Perm.AbendInfo);
    if (rc != 0) return rc;
    char texts[12] = {};
    SupER_AbToStr(texts, tca->Perm.AbendInfo.LatestAbend);
    SupER_AbToStr(texts + 6, tca->Perm.AbendInfo.FirstAbend);
    return super::dumpWrite(kRecordAbendTexts, texts, sizeof texts);
}

uint32_t dump(TCA *tca) {
    const SupOS_CallStackStash *stash = SupOS_StashDumpCreate();
    uint32_t rc = 0;
    const SupER_Data &data = tca->Perm.SupER_Data;
    if (data.SymptomPending != 0) rc = super::dumpWrite(kRecordSymptom, &data.Symptom, sizeof data.Symptom);
    if (rc == 0) rc = writeFailureAndPath(stash);
    if (rc == 0) rc = writeChain();
    if (rc == 0) rc = writeAbend(tca);
    return rc;
}

uint32_t dumpMine(int32_t) {
    return dump(TasTA_MyTCA());
}

} // namespace

KOVA_EXPORT uint32_t SupER_GuardedDumpAs(uint32_t (*walk)(int32_t part), int32_t part, uint32_t code) {
    TCA *tca = TasTA_MyTCA();
    volatile uint32_t rc = 0;
    // clang-format off
    TRY
        tca->Task.DumpInProgress = 1;
        rc = walk(part);
        tca->Task.DumpInProgress = 0;
    CATCH(pthread_cancel_e)
        if (tca->Task.PurgeRequested != 0) RERAISE;
        tca->Task.DumpInProgress = 0;
        rc = code;
    CATCH_ALL
        tca->Task.DumpInProgress = 0;
        rc = code;
    ENDTRY
    // clang-format on
    return rc;
}

KOVA_EXPORT uint32_t SupER_GuardedDump(uint32_t (*walk)(int32_t part), int32_t part) {
    return SupER_GuardedDumpAs(walk, part, SUPER_DUMP_EXCEPTION);
}

KOVA_EXPORT uint32_t SupER_Dump(int32_t level) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%d)", level);
    if (level != 0 && level != 1) INFTR_RETURN_RC(SUPER_DUMP_BAD_LEVEL);
    // Held outside the guarded block: a program check inside it leaves by a jump that runs no destructors.
    super::StashChainHold still(false);
    INFTR_RETURN_RC(SupER_GuardedDump(dumpMine, level));
}
