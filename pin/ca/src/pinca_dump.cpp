// The command interface's part of a transaction dump: the current command's run frame, its text, its
// argument block (with the slots of passwords and pass tickets blanked in the dump's copy) and, for COBOL
// callers, the caller's own data area.
#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "pin/ca/pinca.h"
#include "pin/ca/src/pinca_int.h"
#include "pin/ca/src/pinca_task.h"
#include "sto/ma/stoma.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

enum : uint16_t {
    REC_HEADER = 2025,
    REC_RUN_FRAME = 2026,
    REC_BLOCK = 2027,
    REC_BLOCK_HEAD = 2029,
    REC_CALLER_AREA = 2030,
    REC_TCA_WORDS = 2031,
    REC_TEXT = 2032,
};
enum : uint32_t { LANGUAGE_COBOL = 1, LANGUAGE_ACUCOB = 9, TEXT_RECORD = 256 };

const char *const kNoText = "Failed to generate an EXEC KOVA command string";

// A run frame is task storage: the task's own private pool, or (in a process without one) region storage.
bool frameReadable(const void *p, uint32_t length) {
    const TCA *tca = TasTA_MyTCA();
    PoolHandle *own = tca != nullptr ? tca->Perm.StoTA.GetmainPoolHandle.get() : nullptr;
    return (own != nullptr && StoMA_ChkAddr(p, length, own)) || StoRE_InRegionStorage(p, length) != 0;
}

// Zeroes the slots past the first 32 that the command's count does not reach: no command reads them, and
// in a block widened from a short one they hold whatever the stack held.
void clearUnread(PinCA_ArgBlockExtended &block) {
    const int from = block.ArgCount > 32 ? int(block.ArgCount) : 32;
    constexpr int types = int(sizeof block.ArgTypes / sizeof block.ArgTypes[0]);
    constexpr int values = int(sizeof block.ArgValues / sizeof block.ArgValues[0]);
    if (from < types) std::memset(block.ArgTypes + from, 0, (types - from) * sizeof block.ArgTypes[0]);
    if (from < values) std::memset(block.ArgValues + from, 0, (values - from) * sizeof block.ArgValues[0]);
}

// Blanks the slots of the block's secret options: in an option command, the slots of the rows whose option
// is secret; in a list command, the entries that name one.
void blankSecrets(PinCA_ArgBlockExtended &block) {
    if (block.FnCode <= 0 || block.FnCode >= int16_t(PINCA_FNCODE_ENUM_SIZE)) return;
    const PinCA_FnData &row = PinCA_FnTab[block.FnCode];
    if (row.Type == PINCA_FN_OPTIONS) {
        for (const auto *r = static_cast<const PinCA_OpRow *>(row.FnOpData); r != nullptr && r->Desc; ++r)
            if (PinCA_IsSecretOption(r->Desc->OpCode))
                std::memset(block.ArgValues[r->Bit[0]], ' ', sizeof(PinCA_Slot));
    } else if (row.Type == PINCA_FN_LIST) {
        for (int i = 0; i < block.ArgCount && i < int(PINCA_AGMAX); ++i)
            if (PinCA_IsSecretOption(block.ArgTypes[i]))
                std::memset(block.ArgValues[i], ' ', sizeof(PinCA_Slot));
    }
}

thread_local TasPR_RunFrame *DumpedFrame = nullptr;

uint32_t writeVariables(int32_t) {
    TasPR_RunFrame *frame = DumpedFrame;
    if (!frameReadable(frame, sizeof *frame)) return INFDU_EDAMAGED;
    uint32_t rc = InfDU_Write(REC_RUN_FRAME, frame, sizeof *frame);
    auto *block = static_cast<PinCA_ArgBlockExtended *>(frame->CurrentArgs);
    if (rc != 0 || block == nullptr) return rc;
    if (block->FnCode != 0) {
        static thread_local PinCA_ArgBlockExtended copy;
        std::memcpy(&copy, block, sizeof copy);
        // A block widened from a short one has its caller area where the caller's block holds it.
        if (const auto *widened = static_cast<const PinCA_ArgBlock *>(frame->WidenedArgs))
            std::memcpy(copy.CallerArea, widened->CallerArea, sizeof copy.CallerArea);
        clearUnread(copy);
        blankSecrets(copy);
        char text[TEXT_RECORD] = {};
        if (PinCA_BuildCommandString(&copy, text, nullptr) != 0) std::strcpy(text, kNoText);
        rc = InfDU_Write(REC_TEXT, text, sizeof text);
        if (rc == 0) rc = InfDU_Write(REC_BLOCK, &copy, sizeof copy);
    } else {
        rc = InfDU_Write(REC_BLOCK_HEAD, block, 12);
    }
    const bool cobol = block->Language == LANGUAGE_COBOL || block->Language == LANGUAGE_ACUCOB;
    if (rc == 0 && cobol && block->CallerWord1 != 0 && block->CallerWord2 != 0)
        rc = InfDU_Write(REC_CALLER_AREA, reinterpret_cast<const void *>(uintptr_t(block->CallerWord2)),
                         block->CallerWord1);
    return rc;
}

// The command interface's and program control's per-process words (language libraries, saved standard
// streams, the program cache, the user exits) as one record.
uint32_t writeTCAWords(int32_t) {
    const auto &words = TasTA_MyTCA()->Perm.TasPR_TCAPerm;
    return InfDU_Write(REC_TCA_WORDS, words, sizeof words);
}

} // namespace

KOVA_EXPORT uint32_t PinCA_DumpVariables(TasPR_RunFrame *runFrame) {
    DumpedFrame = runFrame;
    return SupER_GuardedDump(writeVariables, 0);
}

KOVA_EXPORT uint32_t PinCA_DumpTCA(void) {
    return SupER_GuardedDump(writeTCAWords, 0);
}

KOVA_EXPORT uint32_t PinCA_Dump(int32_t scope) {
    TasPR_RunFrame *frame = pinca::currentRunFrame();
    if (scope != 1 || frame == nullptr) return 0;
    uint32_t rc = InfDU_Write(REC_HEADER, nullptr, 0);
    if (rc == 0) rc = PinCA_DumpVariables(frame);
    if (rc == 0) rc = PinCA_DumpTCA();
    return rc;
}
