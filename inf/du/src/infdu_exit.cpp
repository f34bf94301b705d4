// The dump user exit "UE052017" (exit 17, slot 1 of program control's exit table): told of every dump
// before it is taken, it may suppress it. Program control calls it with the task's standard block.
#include "inf/du/src/infdu_int.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "reg/tr/regtr.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/pr/kova_ue.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

enum : uint32_t {
    EXIT_SLOT = 1,
    EXIT_SUPPRESS = 1,
};

// Copies what the exit may look at into b. The source code needs four readable bytes, since no
// terminator is looked for or copied. Region, program and transaction fields are set only when
// their sources exist; otherwise they keep what the block held on entry.
void fill(KovaUE_Dump *b, uint32_t kind, const char *code) {
    TCA *tca = TasTA_MyTCA();
    const TCA_Task &t = tca->Task;
    b->Version = 1;
    std::memcpy(b->UserId, t.UserId, sizeof b->UserId);
    SupER_AbToStr(b->AbendCode, tca->Perm.AbendInfo.LatestAbend);
    b->AbendCode[4] = '\0';
    std::memcpy(b->DumpCode, code, 4);
    b->Kind = kind;
    if (ConCO_RCAptr != nullptr) {
        b->CWA = ConCO_RCAptr->Perm.CWA.word();
        if (const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord) b->CWASize = def->CWASize;
    }
    // Program name, TWA and transaction settings all hang on a current program level: a task that
    // has none yet gets none of the three.
    if (t.TasPR.LevelCount > 0 && t.TasPR.CurrentLevel) {
        const auto *level = reinterpret_cast<const char *>(t.TasPR.CurrentLevel.get());
        std::memcpy(b->Program, level + TASPR_LEVEL_PROGNAME, 8);
        b->TWA = t.TWA.word();
        if (const auto *tran = static_cast<const RegTR_IEntry *>(t.TranDef.get())) {
            // A negative size in the definition becomes 0, since the cast alone would turn -1 into
            // 65535.
            b->TWASize = uint16_t(tran->TWASize > 0 ? tran->TWASize : 0);
            b->TransDumpOff = tran->TransDump == 0 ? 1 : 0;
        }
    }
}

} // namespace

// True lets the dump go on. An exit that is not ready, a failed allocation and a missing exit area
// all answer true, so only EXIT_SUPPRESS from the exit can stop a dump.
bool infdu::callUserExit(uint32_t kind, const char *code) {
    if (TasPR_GLUEExitReady(EXIT_SLOT) != 1) return true;
    void *storage = nullptr;
    if (StoTA_TaskPrivateAllocate("QMV52UEB", sizeof(KovaUE_Dump), 1, 0, &storage, 0, COMPONENT) != 0 ||
        storage == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV052028W, 5240);
        return true;
    }
    auto *block = static_cast<KovaUE_Dump *>(storage);
    fill(block, kind, code);
    const uint32_t answer = TasPR_GLUECall(EXIT_SLOT, block);
    // The answer is already in a local, so the block can go before the answer is judged, and each
    // path after the call has freed it.
    StoTA_Deallocate(storage);
    if (answer == EXIT_SUPPRESS) return false;
    if (answer == KOVAUE_NO_EXIT_AREA) SupER_Log(SUPER_CONSOLE, kova::msg::QMV052028W, 5241);
    return true;
}
