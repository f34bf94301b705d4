// The terminal shell's shared pieces: the recovery image into a live entry, its stale words, the install
// counters and the client install's check.
#include "ter/sh/src/tersh_shell.h"

#include "com/cl/comcl.h"
#include "ter/sh/src/tersh_cache.h"
#include "reg/te/regte.h"

#include <cstddef>
#include <cstring>

// Moves terminal attributes between entries, clears what a recovered image must not bring along,
// and keeps the install counters. The recovery copy takes one block of the structure and then puts
// five live values back, while the model copy names its fields one by one. Only the counters are
// shared state here, and they are changed under the section's mutex.
void tersh::copyRecoveredAttributes(RegTE_IEntry &live, const RegTE_IEntry &image) {
    // Read before the block copy, which may overwrite these fields; they are restored after it.
    const uint16_t tctuaLength = live.TCTUALen, savedLength = live.SavedAreaLen;
    const uint32_t defined = live.Defined, permanent = live.Permanent;
    const uint16_t amended = live.AmendCounter;
    // The span runs from GroupName up to, but not including, UserArea. It therefore depends on the
    // order of declaration: a field moved into or out of it changes what is recovered.
    constexpr size_t from = offsetof(RegTE_IEntry, GroupName), to = offsetof(RegTE_IEntry, UserArea);
    std::memcpy(reinterpret_cast<char *>(&live) + from, reinterpret_cast<const char *>(&image) + from,
                to - from);
    live.TCTUALen = tctuaLength;
    live.SavedAreaLen = savedLength;
    live.Defined = defined;
    live.Permanent = permanent;
    live.AmendCounter = amended;
}

// TCTUALen stays: the entry's user area was made with it.
void tersh::copyModelAttributes(RegTE_IEntry &e, const RegTE_IEntry &m) {
    std::memcpy(e.GroupName, m.GroupName, sizeof e.GroupName);
    e.ActivateOnStartup = m.ActivateOnStartup;
    std::memcpy(e.TSLKeyList, m.TSLKeyList, sizeof e.TSLKeyList);
    e.NumLines = m.NumLines;
    e.NumColumns = m.NumColumns;
    e.CanStartATIs = m.CanStartATIs;
    e.CanStartTTIs = m.CanStartTTIs;
    e.UCTranFlag = m.UCTranFlag;
    e.Katakana = m.Katakana;
    e.IsPrinter = m.IsPrinter;
    e.IsShippable = m.IsShippable;
    e.TermType = m.TermType;
    e.TermSubType = m.TermSubType;
    e.Priority = m.Priority;
    e.Validation = m.Validation;
    e.Highlight = m.Highlight;
    e.Foreground = m.Foreground;
    e.ExtDS = m.ExtDS;
    e.ProgramSymbols = m.ProgramSymbols;
    e.Outline = m.Outline;
    e.SOSI = m.SOSI;
    e.ERRLastLine = m.ERRLastLine;
    e.ERRIntensify = m.ERRIntensify;
    e.ERRColor = m.ERRColor;
    e.ERRHilight = m.ERRHilight;
    std::memcpy(e.DevType, m.DevType, sizeof e.DevType);
    // Taken from the model here, whereas a recovery copy keeps the live entry's value.
    e.Defined = m.Defined;
    e.RecoverTerminal = m.RecoverTerminal;
}

void tersh::clearStaleWords(RegTE_IEntry &image) {
    image.UserArea = nullptr;
    image.SavedArea = nullptr;
    // The length goes with the pointer, so that it does not describe an area that is gone.
    image.SavedAreaLen = 0;
    image.LocaleData = nullptr;
    image.TIOA = nullptr;
    image.MapCache = nullptr;
    image.ScreenImage = nullptr;
    image.NextCommArea = nullptr;
    image.NextCommAreaLen = 0;
    image.CRTESession = nullptr;
}

// which indexes the counters directly and must be a valid counter number. TerSH_ProduceStats reads
// and resets them under the same mutex, so an addition cannot fall between its read and its reset.
void tersh::countInstall(uint32_t which) {
    SupPR_MutexHold hold(&section().Mutex);
    ++section().Counters[which].Value;
}

int32_t tersh::clientLinkAnswers(const char *sysId) {
    return ComCL_CheckClient(sysId) != 0 ? 1 : 0;
}
