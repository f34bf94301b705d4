// A pointer hold of a run-time entry owned by a scope, for every caller of the store and its class fronts.
// It ends once, as it was taken: a hold a class front granted (its trace shows the grant) ends through that
// front; a hold taken again from a hint (RegDC_HoldAgain) is the store's own and ends through the store, so
// the class's trace never shows the end of a hold it did not show taken; a kept hold (RegDC_HoldKept) ends
// as a kept hold. The kind travels with the hold, so no path can lose it; an abend's unwinding ends the
// hold as the scope's end does.
#pragma once

#include "reg/dc/regdc.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_kept.h"

#include <cstdint>
#include <utility>

class RegDC_Hold {
  public:
    RegDC_Hold() = default;
    // Adopts a hold of entry that front granted (again false) or that the store took again (again true).
    RegDC_Hold(const RegDC_Front &front, void *entry, bool again)
        : front_(&front), entry_(entry), kind_(again ? Kind::Again : Kind::Front) {}
    RegDC_Hold(RegDC_Hold &&o) noexcept
        : front_(o.front_), entry_(std::exchange(o.entry_, nullptr)), kind_(o.kind_) {}
    RegDC_Hold &operator=(RegDC_Hold &&o) noexcept {
        if (this != &o) {
            end();
            front_ = o.front_;
            entry_ = std::exchange(o.entry_, nullptr);
            kind_ = o.kind_;
        }
        return *this;
    }
    RegDC_Hold(const RegDC_Hold &) = delete;
    RegDC_Hold &operator=(const RegDC_Hold &) = delete;
    ~RegDC_Hold() { end(); }

    // Key's entry held through front in Mode: the hold, or none with the front's code in *rc.
    static RegDC_Hold byKey(const RegDC_Front &front, const char *key, int32_t mode, uint32_t *rc) {
        void *p = nullptr;
        *rc = RegDC_FrontGetPtrRun(front, key, &p, mode);
        if (*rc == QMV_OK && p != nullptr) return RegDC_Hold(front, p, false);
        return RegDC_Hold();
    }

    // Adopts a kept hold of entry (RegDC_HoldKept of front's class answered QMV_OK).
    static RegDC_Hold kept(const RegDC_Front &front, void *entry) {
        RegDC_Hold held(front, entry, false);
        held.kind_ = Kind::Kept;
        return held;
    }

    template <class T = void> T *entry() const { return static_cast<T *>(entry_); }
    bool again() const { return kind_ == Kind::Again; }
    bool kept() const { return kind_ == Kind::Kept; }
    explicit operator bool() const { return entry_ != nullptr; }

    // Ends the hold (nothing when none is left): QMV_OK, or the code of the end.
    uint32_t end() {
        if (entry_ == nullptr) return QMV_OK;
        void *const e = std::exchange(entry_, nullptr);
        if (kind_ == Kind::Kept) {
            RegDC_DeltaKept(front_->Class, e);
            return QMV_OK;
        }
        return kind_ == Kind::Again ? RegDC_DeltaIEntry(front_->Class, e, nullptr, REGDC_DELTAMODE_QUICK)
                                    : RegDC_FrontDeltaIEntry(*front_, e, nullptr, REGDC_DELTAMODE_QUICK);
    }
    // Ends the hold keeping a use of the entry, as the hold was taken: QMV_OK with *use, else the code with
    // the hold ended all the same (the store ends it whatever it answers). A kept hold has no pin for a use
    // to take over: it ends with REGDC_EINVALID_VALUE.
    uint32_t toUse(RegDC_UseControl_t **use) {
        *use = nullptr;
        if (entry_ == nullptr) return REGDC_WENTRY_NOTFOUND;
        if (kind_ == Kind::Kept) {
            end();
            return REGDC_EINVALID_VALUE;
        }
        void *const e = std::exchange(entry_, nullptr);
        return kind_ == Kind::Again
                   ? RegDC_DeltaUseIEntry(front_->Class, e, nullptr, REGDC_DELTAMODE_QUICK, use)
                   : RegDC_FrontDeltaUseIEntry(*front_, e, nullptr, REGDC_DELTAMODE_QUICK, use);
    }
    // Hands the hold to a caller that ends it itself: the entry, with nothing held here any more.
    void *release() { return std::exchange(entry_, nullptr); }

  private:
    enum class Kind : uint8_t { Front, Again, Kept };
    const RegDC_Front *front_ = nullptr;
    void *entry_ = nullptr;
    Kind kind_ = Kind::Front;
};
