// The five definition classes that carry a conversion template, by resource type: their entries' words,
// their names in messages and their definition-store members.
#include "pin/cv/pincv.h"

#include "reg/dc/regdc_rca.h"
#include "reg/fi/regfi.h"
#include "reg/pr/regpr.h"
#include "reg/td/regtd.h"
#include "reg/tr/regtr.h"
#include "reg/ts/regts.h"

#include <initializer_list>

namespace {

// Relies on each entry type having members named TemplateDefined and ConvTemplate. The result
// points into the entry itself, so a write through it changes the definition. The cast is
// unchecked: E must be the entry's real type.
template <typename E> PinCV_EntryWords words(void *entry) {
    auto *e = static_cast<E *>(entry);
    return {&e->TemplateDefined, &e->ConvTemplate};
}

#define PINCV_ACCESS(P)                                                                                      \
    { P##_GetPtrRun, P##_DeltaIEntry, P##_DeltaUseIEntry, P##_EndUseRun }
// Indexed by resource type, so the order must follow the PINCV_ values: RegTD serves type 1 (TDD),
// while RegTR serves both 3 and 4 (TD and its start form).
constexpr PinCV_ClassAccess ACCESS[] = {PINCV_ACCESS(RegFI), PINCV_ACCESS(RegTD), PINCV_ACCESS(RegTS),
                                        PINCV_ACCESS(RegTR), PINCV_ACCESS(RegTR), PINCV_ACCESS(RegPR)};
#undef PINCV_ACCESS

// Guards the tables indexed by type; a type added after PINCV_PD needs this bound and those tables
// extended together.
bool known(int32_t ResType) {
    return ResType >= PINCV_FD && ResType <= PINCV_PD;
}

} // namespace

// A null IEntry is not detected here; the loader and the hooks test the entry before they call.
PinCV_EntryWords PinCV_WordsOf(void *IEntry, int32_t ResType) {
    switch (ResType) {
    case PINCV_FD:
        return words<RegFI_IEntry>(IEntry);
    case PINCV_TDD:
        return words<RegTD_IEntry>(IEntry);
    case PINCV_TSD:
        return words<RegTS_IEntry>(IEntry);
    case PINCV_TD:
    case PINCV_TD_START:
        return words<RegTR_IEntry>(IEntry);
    case PINCV_PD:
        return words<RegPR_IEntry>(IEntry);
    default:
        return {nullptr, nullptr};
    }
}

int32_t PinCV_TypeOfClass(int32_t Class) {
    switch (Class) {
    case REGDC_CLASS_FI:
        return PINCV_FD;
    case REGDC_CLASS_PR:
        return PINCV_PD;
    case REGDC_CLASS_TS:
        return PINCV_TSD;
    case REGDC_CLASS_TR:
        return PINCV_TD;
    case REGDC_CLASS_TD:
        return PINCV_TDD;
    default:
        return -1;
    }
}

// Searches PinCV_TypeOfClass for the inverse, so the mapping is written only once. No class maps
// to PINCV_TD_START, so 4 gives -1 although it shares TD's entries.
int32_t PinCV_ClassOfType(int32_t ResType) {
    for (const int32_t c : {REGDC_CLASS_FI, REGDC_CLASS_PR, REGDC_CLASS_TS, REGDC_CLASS_TR, REGDC_CLASS_TD})
        if (PinCV_TypeOfClass(c) == ResType) return c;
    return -1;
}

const char *PinCV_ShortName(int32_t ResType) {
    static constexpr const char *NAMES[] = {"FD", "TDD", "TSD", "TD", "TD", "PD"};
    return known(ResType) ? NAMES[ResType] : "";
}

const char *PinCV_LongName(int32_t ResType) {
    static constexpr const char *NAMES[] = {"File Definition (FD)",
                                            "Transient Data Definition (TDD)",
                                            "Temporary Storage Definition (TSD)",
                                            "Transaction Definition (TD)",
                                            "Transaction Definition (TD)",
                                            "Program Definition (PD)"};
    return known(ResType) ? NAMES[ResType] : "";
}

// Null doubles as the test for an unknown type: PinCV_GetTemplate and PinCV_ProcessDelete abend
// the task on it before they use the type further.
const PinCV_ClassAccess *PinCV_AccessOf(int32_t ResType) {
    return known(ResType) ? &ACCESS[ResType] : nullptr;
}
