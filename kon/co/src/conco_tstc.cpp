// INQUIRE TCLASS and SET TCLASS: the limits of the ten transaction classes in the run-time region
// definition. The scheduler reads them afresh at every decision, so a change applies to the next request;
// queued items are not looked at again.
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "kon/ts/conts.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "pin/ca/pinca_out.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"
#include "msg/msgids.h"

#include <cstring>
#include <initializer_list>

namespace {

// Reports a transaction class's running count and limits, and changes those limits. Both entry
// points first walk the whole argument list by option number and act only afterwards, so TCLASS
// may stand anywhere in it. The running count comes from the scheduler's area, the limits from the
// region record. A change is tried on a private copy and must pass the record check there before
// it reaches the live record; the statistics are told last.
enum : uint32_t {
    TC_OP_ACCEPTED_INQUIRE = 140,
    TC_OP_MAXIMUM = 196,
    TC_OP_ACCEPTED_SET = 359,
    TC_OP_TCLASS = 392,
    TC_OP_CURRENT = 624,
    TC_OP_PURGETHRESH = 835,
    // Base of the numbers passed with asserts and failures here: the inquiry uses 150 and 151, the
    // set 152 to 155.
    TC_MSN = 150,
};

// Both callers test this before they index with tclass - 1, which keeps that index within 0 to 9.
bool validClass(uint32_t tclass) {
    return tclass >= 1 && tclass <= 10;
}

} // namespace

KOVA_EXPORT uint32_t ConCO_InquireTClass(PincaOptions *opts) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    SUPER_ASSERT(opts->Function == KOVA_FN_INQUIRE_TCLASS, KOVA_COMP_CO, TC_MSN, "A57A", SUPER_HALT_TASK,
                 "Function called for wrong EC command");
    // A request without TCLASS asks about class 0, which does not exist.
    uint32_t tclass = 0;
    bool condition = true;
    // An area stays null when its option is absent from the list.
    void *current = nullptr, *maximum = nullptr, *threshold = nullptr;
    for (int16_t i = 0; i < opts->ListCount; ++i) {
        const PinCA_ArgEntry &e = opts->ArgList[i];
        switch (e.Number) {
        case TC_OP_TCLASS:
            // Cut to 16 bits without a sign, so -1 becomes 65535 and is refused as a class.
            tclass = uint16_t(e.Value);
            condition = !validClass(tclass);
            break;
        case TC_OP_CURRENT:
            current = e.Area;
            break;
        case TC_OP_MAXIMUM:
            maximum = e.Area;
            break;
        case TC_OP_PURGETHRESH:
            threshold = e.Area;
            break;
        // Passed over without effect; without this case the number would reach the default branch
        // and abend the task.
        case TC_OP_ACCEPTED_INQUIRE:
            break;
        default:
            SUPER_ABEND_TASK("e.Number is an INQUIRE TCLASS option", KOVA_COMP_CO, TC_MSN + 1,
                             "InquireTClass: Invalid Aggregate OpCode (%d)", int(e.Number));
        }
    }
    if (condition) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_TCIDERR));
    const auto *ts = reinterpret_cast<const TSRCA *>(ConCO_RCAptr->TSRCA);
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    // ClassCount is indexed by the class number itself, the limit arrays by the number less one:
    // class 3 reads ClassCount[3] but ClassMaxTasks[2].
    pinca_out::full(current, ts->ClassCount[tclass].Running);
    pinca_out::full(maximum, def->ClassMaxTasks[tclass - 1]);
    pinca_out::full(threshold, def->ClassMaxTaskLim[tclass - 1]);
    INFTR_RETURN_RC(QMV_OK);
}

// The class is checked first, then the maximum, then the threshold, and the first failure decides
// the condition raised. These checks come before the region record is obtained, so their returns
// have nothing to release.
KOVA_EXPORT uint32_t ConCO_SetTClass(PincaOptions *opts) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    SUPER_ASSERT(opts->Function == KOVA_FN_SET_TCLASS, KOVA_COMP_CO, TC_MSN + 2, "A57A", SUPER_HALT_TASK,
                 "Function called for wrong EC command");
    uint32_t tclass = 0;
    // A caller may pass -1 itself, so the flags, not the value, tell whether an option was given;
    // a given -1 fails the range check.
    int64_t maximum = -1, threshold = -1;
    bool maxGiven = false, limGiven = false;
    for (int16_t i = 0; i < opts->ListCount; ++i) {
        const PinCA_ArgEntry &e = opts->ArgList[i];
        switch (e.Number) {
        case TC_OP_TCLASS:
            tclass = uint16_t(e.Value);
            break;
        case TC_OP_MAXIMUM:
            maximum = int32_t(e.Value);
            maxGiven = true;
            break;
        case TC_OP_PURGETHRESH:
            threshold = int32_t(e.Value);
            limGiven = true;
            break;
        case TC_OP_ACCEPTED_SET:
            break;
        default:
            SUPER_ABEND_TASK("e.Number is a SET TCLASS option", KOVA_COMP_CO, TC_MSN + 3,
                             "SetTClass: Invalid Aggregate OpCode (%d)", int(e.Number));
        }
    }
    if (!validClass(tclass)) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_TCIDERR, 1));
    // 0 and 999 both pass, and the range fits the 16-bit fields written below.
    if (maxGiven && (maximum < 0 || maximum > 999))
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_INVREQ, 2));
    if (limGiven && (threshold < 0 || threshold > 999))
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_INVREQ));
    RegRE_IEntry *pinned = nullptr;
    if (RegRE_GetPtrRun(reinterpret_cast<void **>(&pinned), 1) != QMV_OK || pinned == nullptr)
        SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV010033E, TC_MSN + 4, "U1007", 0,
                              "Failed to obtain pointer to region record", nullptr);
    RegRE_IEntry copy;
    std::memcpy(static_cast<void *>(&copy), pinned, sizeof copy);
    if (maxGiven) copy.ClassMaxTasks[tclass - 1] = uint16_t(maximum);
    if (limGiven) copy.ClassMaxTaskLim[tclass - 1] = uint16_t(threshold);
    // The verdict is kept, not acted on by a return, because the record pointer must be released
    // first.
    const bool valid = ConCO_ValidateRegionRecord(&copy) != 0;
    if (valid) {
        // The scheduler reads the record the region control area names; where that is not the store's entry
        // itself, it takes the change too.
        RegRE_IEntry *scheduling = ConCO_RCAptr->Perm.RegionRecord.get();
        for (RegRE_IEntry *to : {pinned, scheduling}) {
            if (to == nullptr) continue;
            // An option not given writes back the value copied above: a maximum of 20 alone for
            // class 3 changes ClassMaxTasks[2] and leaves ClassMaxTaskLim[2] at its copied value.
            to->ClassMaxTasks[tclass - 1] = copy.ClassMaxTasks[tclass - 1];
            to->ClassMaxTaskLim[tclass - 1] = copy.ClassMaxTaskLim[tclass - 1];
        }
    }
    if (RegRE_DeltaRun(nullptr, 2) != QMV_OK)
        SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV010034E, TC_MSN + 5, "U1008", 0,
                              "Failed to release pointer to region record", nullptr);
    if (!valid) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_ERROR));
    // Takes the copy because the pointer to the record is already released. The third argument
    // tells a maximum (0) from a threshold (1).
    if (maxGiven) ConTS_UpdateStats(tclass, uint32_t(maximum), 0, &copy);
    if (limGiven) ConTS_UpdateStats(tclass, uint32_t(threshold), 1, &copy);
    INFTR_RETURN_RC(QMV_OK);
}
