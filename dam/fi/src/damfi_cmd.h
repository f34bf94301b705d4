// The prologue every file command begins with, as one value: the validation (damfi_val.cpp) with the
// file's entry held by the command's scope, its task file record and task. A command that was shipped or
// refused is over at once; a local one ends its hold when it is done with the entry (end(), refuse(),
// fail()) or at the end of its scope, once and as the hold was taken, also on an abend.
#pragma once

#include "dam/fi/src/damfi_int.h"
#include "pin/ca/kova_api.h"

namespace damfi {

class Command {
  public:
    // Opens::Yes: the enable and open state are checked too, and a closed file is opened (READ, WRITE,
    // DELETE by RIDFLD, STARTBR); Opens::No: the file as it is (browse reads, UNLOCK, the update's REWRITE
    // and DELETE); Opens::OwnUpdate: as No, but the update the task holds on a local file is taken from its
    // task file record without the entry's hold (REWRITE).
    enum class Opens : uint8_t { No, Yes, OwnUpdate };
    Command(PincaOptions *o, Opens opens);
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;

    // Local, validated and held: the command goes on. Otherwise result() is its end (shipped or refused).
    bool local() const { return rc_ == QMV_OK && !remote_; }
    uint32_t result() const { return rc_; }

    RegFI_IEntry *entry() const { return unheld_ != nullptr ? unheld_ : hold_.entry<RegFI_IEntry>(); }
    RegFI_IEntry *operator->() const { return entry(); }
    DamFI_TaskFile *taskFile() const { return tf_; }
    TCA_Task *task() const { return t_; }
    uint32_t org() const { return entry()->FileOrganisation; }
    // The definition's UpdateOpt as the command checked it (without the entry's hold, as it was read then).
    uint32_t updateOpt() const { return unheld_ != nullptr ? REGFI_UPDATEOPT_UPDATABLE : entry()->UpdateOpt; }
    // Does the command's RIDFLD kind (RBA, RRN, key) fit the file's organisation?
    bool ridKindFits() const { return damfi::ridKindFits(o_, org()); }

    // The entry is not needed any more (the backend is called without it): the hold ends.
    void end() { hold_.end(); }
    // Ends the command with a condition: the hold ends, EIBRESP is resp; QMV_CONDITION.
    uint32_t refuse(uint32_t resp) {
        end();
        setResp(t_, resp);
        return QMV_CONDITION;
    }
    // Ends the command with rc: the hold ends.
    uint32_t fail(uint32_t rc) {
        end();
        return rc;
    }
    // DamFI_LengthValidate and DamFI_KeyLenValidate: QMV_OK, or the command's end (the hold ended).
    uint32_t checkLength();
    uint32_t checkKeyLength();

    // The update the task holds on the file by READ UPDATE: its FRTE, or null with the command over
    // (DISABLED, NOTOPEN or INVREQ in result()). Without the entry's hold, the task file record's.
    FRTE *update();
    // The task's browse of the command's REQID: its FRTE, or null with the command over (DISABLED, NOTOPEN
    // or INVREQ by the enable status, closePendingResp for a close waiting for its users; a browse of a file
    // made not browsable meanwhile is ended with INVREQ).
    FRTE *browse(uint32_t closePendingResp = KOVA_RESP_NOTOPEN);

  private:
    PincaOptions *o_;
    RegDC_Hold hold_;
    // The entry of the task's own update when the command goes on without its hold: only the open file's
    // description, the counts and that update's FRTE are used then, which the update keeps as they are.
    RegFI_IEntry *unheld_ = nullptr;
    DamFI_TaskFile *tf_ = nullptr;
    TCA_Task *t_ = nullptr;
    uint32_t rc_ = QMV_OK;
    bool remote_ = false;
};

} // namespace damfi
