// Program levels: push and pop of level blocks from the pool "QMV15QPC" with their run frames, the end of a
// level with the transaction's abend message, and the periodic check of every task's chain. Only the task's
// own thread changes its chain; it keeps the change count odd meanwhile, so that a reader in another
// process takes a state of the chain that no change crossed, and a LINK takes no region mutex for it.
#include "base/procwords.h"
#include "reg/dc/regdc.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/co/tasco.h"
#include "tas/pr/src/taspr_int.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_event.h"
#include "ter/bm/terbm.h"
#include "msg/msgids.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <vector>

namespace {

const char kEye[8] = {'Q', 'M', 'V', '1', '5', 'P', 'C', 'I'};

TasPR_ProcessWords *wordsOf(const TCA *tca) {
    return reinterpret_cast<TasPR_ProcessWords *>(const_cast<uint8_t *>(tca->Perm.TasPR_TCAPerm));
}

std::atomic_ref<uint32_t> changesOf(const TCA *tca) {
    return std::atomic_ref<uint32_t>(wordsOf(tca)->LevelChanges);
}

// A word of another task's chain as it stands (the reader checks afterwards that it did not move).
uint32_t wordOf(const void *field) {
    return __atomic_load_n(static_cast<const uint32_t *>(field), __ATOMIC_RELAXED);
}

// One reading of a task's chain: begin() takes the change count once it is even; still() says whether it is
// the same, so that every word read since belongs to one state of the chain. A pointer read from the chain
// is followed only once still() said so: a level that was popped meanwhile may have gone to other use.
class ChainReading {
  public:
    explicit ChainReading(const TCA *tca) : count_(changesOf(tca)) {}
    // False when the chain does not settle within a second (its task died or stopped inside a change, or
    // changes it faster than it can be read): it is left for the next reading.
    bool begin() {
        for (uint32_t tries = 0;; ++tries) {
            seen_ = count_.load(std::memory_order_acquire);
            if ((seen_ & 1) == 0) return true;
            if (tries < 64) continue;
            if (timedOut()) return false;
            sched_yield();
        }
    }
    bool still() const {
        std::atomic_thread_fence(std::memory_order_acquire);
        return count_.load(std::memory_order_relaxed) == seen_;
    }
    bool timedOut() {
        const auto now = std::chrono::steady_clock::now();
        if (deadline_ == std::chrono::steady_clock::time_point{}) deadline_ = now + std::chrono::seconds(1);
        return now > deadline_;
    }

  private:
    std::atomic_ref<uint32_t> count_;
    uint32_t seen_ = 0;
    std::chrono::steady_clock::time_point deadline_{};
};

// The calling task's change of its own CurrentLevel and LevelCount, with the count odd while it lasts. A
// count left odd (a process that died inside a change, whose area this process took over) turns odd again
// at the next, higher value.
class ChainChange {
  public:
    explicit ChainChange(TCA *tca) : count_(changesOf(tca)) {
        count_.store((count_.load(std::memory_order_relaxed) + 1) | 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    ~ChainChange() { count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    ChainChange(const ChainChange &) = delete;
    ChainChange &operator=(const ChainChange &) = delete;

  private:
    std::atomic_ref<uint32_t> count_;
};

// What a walk of a chain found: LevelCount, the blocks reachable within it and the eye-catchers that are
// wrong.
struct ChainState {
    uint32_t expected = 0;
    uint32_t count = 0;
    std::vector<std::array<char, 9>> wrong;
};

// The chain of tca in one of its states; false when none could be read (ChainReading::begin).
bool walkChain(const TCA *tca, ChainState &state) {
    ChainReading reading(tca);
    for (;;) {
        if (!reading.begin()) return false;
        state = ChainState{};
        const TCA_TasPR &t = tca->Task.TasPR;
        state.expected = __atomic_load_n(&t.LevelCount, __ATOMIC_RELAXED);
        auto *level = reinterpret_cast<const TasPR_ProgramLevel *>(uintptr_t(wordOf(&t.CurrentLevel)));
        bool settled = reading.still();
        while (settled && level != nullptr && state.count <= state.expected) {
            std::array<char, 9> eye = {};
            std::memcpy(eye.data(), level->EyeCatcher, 8);
            const auto *previous =
                reinterpret_cast<const TasPR_ProgramLevel *>(uintptr_t(wordOf(&level->Previous)));
            settled = reading.still();
            if (!settled) break;
            ++state.count;
            if (std::memcmp(eye.data(), kEye, 8) != 0) state.wrong.push_back(eye);
            level = previous;
        }
        if (settled) return true;
        if (reading.timedOut()) return false;
    }
}

// The block and run frame of the level that this thread's task popped last, kept for the task's next LINK
// rather than given back and taken again. Off the chain, its eye-catcher cleared. The frame is task storage
// of this task (on its chain, counted in its occupancy, its end tag checked when it is kept); it is reused
// only by the same task of the same area, so a task that ended without giving it back (its garbage
// collection freed the frame) leaves only the block to reuse. The block is a cell of the level pool, kept
// from task to task while the thread runs the tasks of its process's own area, and shown in that area's
// words (TasPR_ProcessWords::KeptLevel) for the process's end or the clean-up after it died.
struct Spare {
    TasPR_ProgramLevel *Level = nullptr;
    void *Frame = nullptr;
    const TCA *Tca = nullptr;
    int32_t Task = 0;
    bool Shown = false; // the block is in Tca's words
};
__thread Spare spare __attribute__((tls_model("initial-exec")));

// A child forked while its parent's thread keeps a level is no owner of it: the parent goes on using it
// (and its area's word stays the parent's).
void forgetInChild() {
    spare = Spare{};
}

void freeCell(void *cell) {
    StoRE_QCFreeCellCached(TasPR_Section()->LevelPool.get(), nullptr, nullptr, cell);
}

void keepSpare(TasPR_ProgramLevel *level, void *frame, const TCA *tca) {
    static std::atomic<bool> forkHandled{false};
    if (!forkHandled.load(std::memory_order_acquire)) {
        static std::once_flag once;
        std::call_once(once, [] { pthread_atfork(nullptr, nullptr, forgetInChild); });
        forkHandled.store(true, std::memory_order_release);
    }
    // Shown only in the process's own area: a placeholder's words are copied into the area made after it.
    const bool shown = tca == TasTA_TheTCA;
    spare = Spare{level, frame, tca, tca->TaskNumber, shown};
    if (!shown) return;
    // A block the words still show is one that a thread of the process kept and never took (a task thread
    // that ended): it goes back now.
    const uint32_t before = std::atomic_ref<uint32_t>(wordsOf(tca)->KeptLevel)
                                .exchange(RegionWord(level), std::memory_order_acq_rel);
    if (before != 0 && before != RegionWord(level)) freeCell(reinterpret_cast<void *>(uintptr_t(before)));
}

// The kept block, or null; one that the area's words show is taken off them, and is the caller's only while
// they still showed it (the area's end gives back what they show, from any thread).
TasPR_ProgramLevel *takeSpareLevel() {
    TasPR_ProgramLevel *level = spare.Level;
    spare.Level = nullptr;
    if (level == nullptr || !spare.Shown) return level;
    spare.Shown = false;
    if (spare.Tca != TasTA_TheTCA) return nullptr;
    std::atomic_ref<uint32_t> kept(wordsOf(spare.Tca)->KeptLevel);
    uint32_t expected = RegionWord(level);
    return kept.compare_exchange_strong(expected, 0, std::memory_order_acq_rel) ? level : nullptr;
}

bool frameIsMine(const TCA *tca) {
    return spare.Frame != nullptr && spare.Tca == tca && spare.Task == tca->TaskNumber;
}

// The kept level's frame given back while it is still this task's.
void releaseSpareFrame(const TCA *tca) {
    if (spare.Frame != nullptr && frameIsMine(tca)) (void)StoTA_Deallocate(spare.Frame);
    spare.Frame = nullptr;
}

void setRunFrameWord(uint8_t *eib, const void *frame) {
    if (eib == nullptr) return;
    const uint32_t word = RegionWordChecked(frame);
    std::memcpy(eib + KOVA_EIB_RUNFRAME, &word, 4);
}

} // namespace

namespace taspr {

void tranId(char out[5]) {
    std::memcpy(out, TasTA_MyTCAInLine()->Task.TranId, 4);
    out[4] = '\0';
}

void storeAbend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0));
}

void releaseSpareLevel() {
    releaseSpareFrame(TasTA_MyTCAInLine());
}

void clearTaskWords(TCA *tca) {
    SupPR_MutexLockFP(&tca->TCAMutex);
    {
        ChainChange change(tca);
        std::memset(static_cast<void *>(&tca->Task.TasPR), 0, sizeof tca->Task.TasPR);
    }
    SupPR_MutexUnlockFP(&tca->TCAMutex);
}

} // namespace taspr

TCA_TasPR *TasPR_Task(void) {
    return taspr::task();
}

KOVA_EXPORT uint32_t TasPR_IncLevel(const TasPR_ProgInfo *ProgInfo) {
    TasPR_RCA *s = taspr::section();
    TCA *tca = TasTA_MyTCAInLine();
    void *frame = frameIsMine(tca) ? spare.Frame : nullptr;
    void *cell = takeSpareLevel();
    spare.Frame = nullptr;
    if (cell == nullptr &&
        (s == nullptr || s->LevelPool.get() == nullptr ||
         StoRE_QCGetCellCached(s->LevelPool.get(), nullptr, nullptr, &cell) != QMV_OK || cell == nullptr)) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV015005E, 0, TASPR_NO_STORAGE, 4);
        return TASPR_NO_STORAGE;
    }
    auto *level = static_cast<TasPR_ProgramLevel *>(cell);
    // Cleared but for the description, which the copy below writes to its path's end, and the next program's
    // path: the next program's words are what a check, a clean-up or a dump reads unset, and whatever fills
    // them clears the whole description first.
    auto *bytes = reinterpret_cast<char *>(level);
    const size_t progAt = offsetof(TasPR_ProgramLevel, CurrentProg),
                 nextAt = offsetof(TasPR_ProgramLevel, NextProg),
                 nextPathAt = nextAt + offsetof(TasPR_ProgInfo, PathName),
                 tailAt = nextAt + sizeof level->NextProg;
    std::memset(bytes, 0, progAt);
    std::memset(bytes + nextAt, 0, nextPathAt - nextAt);
    level->NextProg.PathName[0] = '\0';
    std::memset(bytes + tailAt, 0, sizeof *level - tailAt);
    std::memcpy(level->EyeCatcher, kEye, 8);
    // A level's cell is free whenever the level is (the LINK that used it has ended its use): only stale
    // bytes of the pool's storage are cleared here, which a clean-up would otherwise take for a use.
    std::memset(taspr::linkUseOf(level)->Signature, 0, sizeof(RegDC_UseControl_t::Signature));
    if (frame != nullptr) {
        // The jump buffer is armed before the program runs (its library's entry arms it first).
        auto *words = reinterpret_cast<char *>(frame);
        constexpr size_t wordsAt = offsetof(TasPR_RunFrame, EdfActive);
        std::memset(words + wordsAt, 0, sizeof(TasPR_RunFrame) - wordsAt);
    } else if (StoTA_TakeKept(nullptr, sizeof(TasPR_RunFrame), &frame, KOVA_COMP_PR) != QMV_OK ||
               frame == nullptr || !RegionPtr<void>::fits(frame)) {
        if (frame != nullptr) StoTA_Deallocate(frame);
        StoRE_QCFreeCellCached(s->LevelPool.get(), nullptr, nullptr, cell);
        SupER_Log(SUPER_CSMT, kova::msg::QMV015034E, 0, TASPR_NO_STORAGE, 4);
        return TASPR_NO_STORAGE;
    }
    level->RunFrame = static_cast<TasPR_RunFrame *>(frame);
    std::memcpy(static_cast<void *>(&level->CurrentProg), ProgInfo, offsetof(TasPR_ProgInfo, PathName));
    SupOS_CopyText(level->CurrentProg.PathName, sizeof level->CurrentProg.PathName, ProgInfo->PathName);
    setRunFrameWord(taspr::eib(), frame);
    TCA_TasPR &t = tca->Task.TasPR;
    level->Previous = t.CurrentLevel.get();
    {
        ChainChange change(tca);
        t.CurrentLevel = level;
        ++t.LevelCount;
    }
    if (level->Previous.get() == nullptr) TasTA_CallOnExit(TasPR_CleanUp);
    TasCO_InitialiseDeferred();
    return QMV_OK;
}

KOVA_EXPORT void TasPR_DecLevel(void) {
    TCA *tca = TasTA_MyTCAInLine();
    TCA_TasPR &t = tca->Task.TasPR;
    TasPR_ProgramLevel *level = t.CurrentLevel.get();
    if (level == nullptr) return;
    if (level->CommAreaCopied != 0) {
        void *copy = level->CurrentProg.CommArea.get();
        if (StoTA_Deallocate(copy) != QMV_OK)
            SUPER_FAIL("StoTA_Deallocate(copy) == QMV_OK", KOVA_COMP_PR, TASPR_MSN_FREE, "A152",
                       SUPER_HALT_TASK, "Deallocate of COMMAREA copy at %#X failed", RegionWord(copy));
        level->CommAreaCopied = 0;
    }
    TasPR_RunFrame *frame = level->RunFrame.get();
    TasPR_ProgramLevel *previous = level->Previous.get();
    // A level above the task's first is kept whole for the next LINK: its frame checked as a release would.
    // The first level's frame is released for the server's next task to take. Neither while leak debugging
    // measures the storage around each command, where a kept frame would read as the program's leak.
    const bool measured = taspr::Leak.LeakEnabled != 0;
    const bool keep = previous != nullptr && spare.Level == nullptr && frame != nullptr && !measured;
    const bool forNextTask = previous == nullptr && !measured;
    if (frame != nullptr && (keep          ? StoTA_CheckPrivate(frame)
                             : forNextTask ? StoTA_KeepForNextTask(frame)
                                           : StoTA_Deallocate(frame)) != QMV_OK)
        SUPER_FAIL("!(frame != nullptr && StoTA_Deallocate(frame) != QMV_OK)", KOVA_COMP_PR, TASPR_MSN_FREE,
                   "A152", SUPER_HALT_TASK, "Deallocate of PinCA hidden vars at %#X failed",
                   RegionWord(frame));
    {
        ChainChange change(tca);
        t.CurrentLevel = previous;
        --t.LevelCount;
    }
    if (int32_t(t.LevelCount) < t.InputMsgLevel) {
        // INPUTMSG data that the ended level placed and nobody received goes with it (only the task's thread
        // writes both words).
        SupPR_MutexLockFP(&tca->TCAMutex);
        t.InputMsgLevel = -1;
        TerBM_TIOA *tioa = taspr::principalTIOA();
        if (tioa != nullptr && tioa->FirstInputPending != 0) tioa->DataLength = 0;
        SupPR_MutexUnlockFP(&tca->TCAMutex);
    }
    level->EyeCatcher[0] = '\0';
    if (keep) {
        keepSpare(level, frame, tca);
    } else if (previous != nullptr) {
        freeCell(level);
    } else {
        // The task's first level: its block stays with the server for its next task's first level (on a
        // real area only: a process's placeholder area has no end that would give it back), the frame of
        // a LINK's kept level goes.
        releaseSpareFrame(tca);
        if (spare.Level == nullptr && tca == TasTA_TheTCA) {
            keepSpare(level, nullptr, tca);
        } else {
            freeCell(level);
        }
    }
    uint8_t *eib = taspr::eib();
    if (previous != nullptr) {
        if (eib != nullptr) {
            const uint16_t calen = uint16_t(previous->CurrentProg.CommAreaLen);
            std::memcpy(eib + 24, &calen, 2);
        }
        setRunFrameWord(eib, previous->RunFrame.get());
    } else {
        setRunFrameWord(eib, nullptr);
    }
}

RegDC_UseControl_t *taspr::linkUseOf(TasPR_ProgramLevel *level) {
    static_assert(sizeof(TasPR_LevelCell::LinkUse) == sizeof(RegDC_UseControl_t));
    static_assert(offsetof(TasPR_LevelCell, Level) == 0);
    return reinterpret_cast<RegDC_UseControl_t *>(reinterpret_cast<TasPR_LevelCell *>(level)->LinkUse);
}

KOVA_EXPORT void TasPR_GiveBackKeptLevel(TCA *tca) {
    if (tca == nullptr || TasPR_Section() == nullptr) return;
    std::atomic_ref<uint32_t> kept(wordsOf(tca)->KeptLevel);
    const uint32_t word = kept.exchange(0, std::memory_order_acq_rel);
    if (spare.Tca == tca && spare.Shown) spare.Level = nullptr, spare.Shown = false;
    if (word != 0)
        StoRE_QCFreeCell(TasPR_Section()->LevelPool.get(), nullptr, nullptr,
                         reinterpret_cast<void *>(uintptr_t(word)));
}

KOVA_EXPORT void TasPR_EndLinkUses(TCA_Task *Task) {
    if (Task == nullptr) return;
    // Walked as far as the chain is whole: a task that died in a push or pop left every level that holds a
    // use on it (a LINK's use ends before its caller's level can go).
    TasPR_ProgramLevel *level = Task->TasPR.CurrentLevel.get();
    for (uint32_t n = 0; level != nullptr && n <= Task->TasPR.LevelCount; ++n) {
        if (std::memcmp(level->EyeCatcher, kEye, 8) != 0) break;
        RegDC_CleanUpCell(taspr::linkUseOf(level));
        level = level->Previous.get();
    }
}

KOVA_EXPORT void TasPR_Terminate(void) {
    TasCO_Terminate();
    TCA *tca = TasTA_MyTCAInLine();
    TasPR_ProgramLevel *level = tca->Task.TasPR.CurrentLevel.get();
    char name[10] = {};
    if (level != nullptr) std::memcpy(name, level->CurrentProg.ProgName, 9);
    TasPR_DecLevel();
    const TCA_TasPR &t = tca->Task.TasPR;
    if (t.CurrentLevel.get() != nullptr || t.AbendState == TASPR_ABENDSTATE_NONE) return;
    char tran[5], code[6];
    taspr::tranId(tran);
    SupER_AbToStr(code, tca->Perm.AbendInfo.LatestAbend);
    if (tca->Task.PrinFacility.get() == nullptr) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV015018W, 0, tran, name, code);
    } else {
        char term[5] = {};
        std::memcpy(term, tca->Task.FacilityId, 4);
        SupER_Log(SUPER_CSMT, kova::msg::QMV015006W, 0, tran, name, code, term);
    }
}

KOVA_EXPORT uint32_t TasPR_Introspect(int32_t Type) {
    if (Type != 0)
        SUPER_ABEND_TASK("Type == 0", KOVA_COMP_PR, TASPR_MSN_INTROSPECT, "Unknown Introspect type");
    uint32_t result = QMV_OK;
    TCA *cursor = nullptr;
    while (TCA *tca = TasTA_NextTCA(&cursor)) {
        SupPR_MutexLockFP(&tca->TCAMutex);
        ChainState state;
        const bool read = walkChain(tca, state);
        SupPR_MutexUnlockFP(&tca->TCAMutex);
        if (!read) continue;
        for (const auto &found : state.wrong) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV015019E, 0, "QMV15PCI", found.data(), RegionWord(tca));
            result = 0x05200001u;
        }
        if (state.count != state.expected) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV015020E, 0, state.expected, RegionWord(tca), state.count);
            SUPER_FAIL("state.count == state.expected", KOVA_COMP_PR, TASPR_MSN_INTROSPECT, "U1501",
                       SUPER_HALT_REGION, "PCI count: %u, in TCA: %#X, actual: %u", state.expected,
                       RegionWord(tca), state.count);
        }
    }
    if (result != QMV_OK) SupER_Log(SUPER_CONSOLE, kova::msg::QMV015001E, 0);
    return result;
}

KOVA_EXPORT void TasPR_CurrentProgramOf(const TCA *tca, char Name[9]) {
    Name[0] = '\0';
    if (tca == nullptr) return;
    ChainReading reading(tca);
    do {
        if (!reading.begin()) return;
        const uint32_t word = wordOf(&tca->Task.TasPR.CurrentLevel);
        if (!reading.still()) continue;
        char name[9] = {};
        if (word != 0)
            std::memcpy(
                name, reinterpret_cast<const TasPR_ProgramLevel *>(uintptr_t(word))->CurrentProg.ProgName, 8);
        if (!reading.still()) continue;
        std::memcpy(Name, name, sizeof name);
        return;
    } while (!reading.timedOut());
}
