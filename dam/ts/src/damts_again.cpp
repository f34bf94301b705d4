// The queue a thread held last, remembered so that its next request holds the entry again without the
// store's lookup of the name: a write and a read of one queue by one task looked it up twice. What is
// remembered is only a hint: the store finds the entry again on a pin of its bucket, as a lookup would, or
// answers that it is gone (deleted, made anew elsewhere, the store started again), and the request then
// looks the name up.
#include "dam/ts/src/damts_int.h"

#include "reg/dc/regdc_again.h"

#include <cstring>

namespace {

struct Remembered {
    char Name[8];                // as the caller gave it
    char Key[REGTS_KEY_MAX + 1]; // temporary storage's key of it
    RegDC_AgainHint Hint;
};
thread_local Remembered last{};

} // namespace

namespace damts {

uint32_t holdAgain(const char *Name, char (&key)[REGTS_KEY_MAX + 1], RegDC_Hold *held) {
    if (last.Hint.Entry == nullptr || std::memcmp(Name, last.Name, sizeof last.Name) != 0)
        return REGDC_WENTRY_NOTFOUND;
    if (const uint32_t rc = RegDC_HoldAgain(REGDC_CLASS_TS, &last.Hint); rc != QMV_OK) return rc;
    std::memcpy(key, last.Key, sizeof key);
    *held = RegDC_Hold(RegTS_Front, const_cast<void *>(last.Hint.Entry), true);
    return QMV_OK;
}

uint32_t pinAgain(const char *Name, char (&key)[REGTS_KEY_MAX + 1], RegTS_IEntry **e,
                  RegDC_UseControl_t **note) {
    if (last.Hint.Entry == nullptr || std::memcmp(Name, last.Name, sizeof last.Name) != 0)
        return REGDC_WENTRY_NOTFOUND;
    void *entry = nullptr;
    if (const uint32_t rc = RegDC_PinAgain(REGDC_CLASS_TS, &last.Hint, &entry, note); rc != QMV_OK) return rc;
    std::memcpy(key, last.Key, sizeof key);
    *e = static_cast<RegTS_IEntry *>(entry);
    return QMV_OK;
}

void forgetHeld() {
    last.Hint.Entry = nullptr;
}

void rememberHeld(const char *Name, const char (&key)[REGTS_KEY_MAX + 1], const RegTS_IEntry *e) {
    std::memcpy(last.Name, Name, sizeof last.Name);
    std::memcpy(last.Key, key, sizeof last.Key);
    RegDC_KeepForAgain(&last.Hint, &e->Header);
}

} // namespace damts
