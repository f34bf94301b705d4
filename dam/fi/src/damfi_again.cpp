// The file entries a task's thread held last, remembered by file name, so that the commands and the release
// of a unit of work's files hold each entry again without the store's look-up of its name. What is remembered
// is only a hint: the store finds the entry again on a pin of its bucket, as a look-up would, or answers that
// it is gone (deleted, made anew elsewhere, the store started again), and the name is then looked up.
#include "dam/fi/src/damfi_int.h"

#include "platform/toolkit/ombrix.h"
#include "reg/dc/regdc_again.h"
#include "reg/fi/regfi.h"

#include <cstring>

namespace {

struct RememberedFile {
    char Name[9];         // the file name as the task file record keeps it (zero-filled)
    RegDC_AgainHint Hint; // its Entry null: the slot is free
};
// A unit of work of the debit-credit kind names four files; a few more leave room for a second program.
// Only the task's thread reads or writes the table (the hold again records itself in the task's own use
// cell), so it needs neither a lock nor thread-local storage.
constexpr size_t kRememberedFiles = 8;
RememberedFile rememberedFiles[kRememberedFiles];
size_t nextRememberedFile;

// The holds taken again that a command still has, by entry: a command holds a few entries at most.
struct NotedAgain {
    const RegFI_IEntry *Entry; // null: the slot is free
    uint32_t Count;
};
NotedAgain notedAgain[kRememberedFiles];

bool onTaskThread() {
    return TasTA_TheTCA != nullptr && drav_ThreadSelf() == TasTA_TheTCA->TaskThread;
}

RememberedFile *rememberedAs(const char *fileName) {
    for (RememberedFile &r : rememberedFiles)
        if (r.Hint.Entry != nullptr && std::memcmp(r.Name, fileName, 8) == 0) return &r;
    return nullptr;
}

void remember(const char *fileName, const RegFI_IEntry *e) {
    RememberedFile *r = rememberedAs(fileName);
    if (r == nullptr) {
        r = &rememberedFiles[nextRememberedFile];
        nextRememberedFile = (nextRememberedFile + 1) % kRememberedFiles;
    }
    damfi::copyName(r->Name, fileName);
    RegDC_KeepForAgain(&r->Hint, &e->Header);
}

} // namespace

namespace damfi {

RegDC_Hold holdFile(const char *fileName, uint32_t *rc) {
    *rc = QMV_OK;
    const bool taskThread = onTaskThread();
    if (RememberedFile *r = taskThread ? rememberedAs(fileName) : nullptr; r != nullptr) {
        if (RegDC_HoldAgain(REGDC_CLASS_FI, &r->Hint) == QMV_OK)
            return RegDC_Hold(RegFI_Front, const_cast<void *>(r->Hint.Entry), true);
    }
    RegDC_Hold held = RegDC_Hold::byKey(RegFI_Front, fileName, REGDC_DELTAMODE_CANCEL, rc);
    if (!held) {
        if (*rc == QMV_OK) *rc = REGFI_WENTRY_NOTFOUND;
        return held;
    }
    if (taskThread) remember(fileName, held.entry<RegFI_IEntry>());
    return held;
}

RegFI_IEntry *handOn(RegDC_Hold &held, const char *fileName) {
    if (held.kept()) { // it ends only in its scope: the entry is held the usual way for the caller
        held.end();
        uint32_t rc = QMV_OK;
        held = holdFile(fileName, &rc);
        if (!held) return nullptr;
    }
    if (!held.again()) return static_cast<RegFI_IEntry *>(held.release());
    NotedAgain *slot = nullptr;
    for (NotedAgain &n : notedAgain) {
        if (n.Entry == held.entry<RegFI_IEntry>()) {
            slot = &n;
            break;
        }
        if (n.Entry == nullptr && slot == nullptr) slot = &n;
    }
    if (slot != nullptr) {
        if (slot->Entry == nullptr) *slot = {held.entry<RegFI_IEntry>(), 0};
        ++slot->Count;
        return static_cast<RegFI_IEntry *>(held.release());
    }
    // No room for the note: the hold is ended as taken and the entry held through the class instead.
    held.end();
    uint32_t rc = QMV_OK;
    held = RegDC_Hold::byKey(RegFI_Front, fileName, REGDC_DELTAMODE_CANCEL, &rc);
    return static_cast<RegFI_IEntry *>(held.release());
}

RegDC_Hold takeBack(RegFI_IEntry *e) {
    return RegDC_Hold(RegFI_Front, e, takeNotedAgain(e));
}

bool takeNotedAgain(const RegFI_IEntry *e) {
    if (!onTaskThread()) return false;
    for (NotedAgain &n : notedAgain) {
        if (n.Entry != e || n.Count == 0) continue;
        if (--n.Count == 0) n.Entry = nullptr;
        return true;
    }
    return false;
}

void forgetNotes() {
    if (!onTaskThread()) return;
    for (NotedAgain &n : notedAgain)
        n = {nullptr, 0};
}

bool endNotedAgain(RegFI_IEntry *e) {
    if (!takeNotedAgain(e)) return false;
    RegDC_DeltaIEntry(REGDC_CLASS_FI, e, nullptr, REGDC_DELTAMODE_QUICK);
    return true;
}

} // namespace damfi
