// A pinned look-up owned by a scope: the pin ends once, as a copy's look when the scope ends (an abend's
// unwinding included), or is handed to the store as a hold or a use, which every answer of those calls
// ends the pin for. What a pin allows and forbids is RegDC_PinRun's: read only what no hold changes, and
// neither wait nor insert or delete in the bucket while it lasts.
#pragma once

#include "reg/dc/regdc.h"

#include <cstdint>
#include <utility>

class RegDC_Pin {
  public:
    RegDC_Pin() = default;
    RegDC_Pin(RegDC_Pin &&o) noexcept : class_(o.class_), entry_(std::exchange(o.entry_, nullptr)) {}
    RegDC_Pin &operator=(RegDC_Pin &&o) noexcept {
        if (this != &o) {
            drop();
            class_ = o.class_;
            entry_ = std::exchange(o.entry_, nullptr);
        }
        return *this;
    }
    RegDC_Pin(const RegDC_Pin &) = delete;
    RegDC_Pin &operator=(const RegDC_Pin &) = delete;
    ~RegDC_Pin() { drop(); }

    // Key's entry of Class pinned: the pin, or none with RegDC_PinRun's code in *rc.
    static RegDC_Pin byKey(int32_t cls, const char *key, uint32_t *rc) {
        RegDC_Pin pin;
        void *entry = nullptr;
        *rc = RegDC_PinRun(cls, key, &entry);
        if (*rc == QMV_OK && entry != nullptr) {
            pin.class_ = cls;
            pin.entry_ = entry;
        }
        return pin;
    }

    template <class T = void> T *entry() const { return static_cast<T *>(entry_); }
    explicit operator bool() const { return entry_ != nullptr; }

    // Ends the pin now (nothing when none is left).
    void drop() {
        if (entry_ != nullptr) RegDC_UnpinIEntry(std::exchange(entry_, nullptr));
    }
    // Turns the pin into a pointer hold in mode: RegDC_HoldPinnedIEntry's answer, the pin gone either way.
    uint32_t toHold(int32_t mode) {
        if (entry_ == nullptr) return REGDC_WENTRY_NOTFOUND;
        return RegDC_HoldPinnedIEntry(class_, std::exchange(entry_, nullptr), mode);
    }
    // Turns the pin into a use the caller ends: RegDC_UsePinnedIEntry's answer, the pin gone either way.
    uint32_t toUse(RegDC_UseControl_t **use) {
        *use = nullptr;
        if (entry_ == nullptr) return REGDC_WENTRY_NOTFOUND;
        return RegDC_UsePinnedIEntry(class_, std::exchange(entry_, nullptr), use);
    }

  private:
    int32_t class_ = 0;
    void *entry_ = nullptr;
};
