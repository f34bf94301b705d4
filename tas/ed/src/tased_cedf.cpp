// The CEDF transaction: one input from the task's terminal, a marker hung on or taken off the terminal or
// connection it names, one screen text back.
#include "tas/ed/tased_marker.h"
#include "tas/ed/src/tased_ids.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_rca.h"
#include "reg/re/regre.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "msg/msgids.h"

#include <cctype>
#include <cstring>

using namespace tased_ids;

namespace {

// Takes one line such as "CEDF T001,OFF" and changes the EdfMarker slot of the registry entry it
// names. TasED_CEDF reads the line, and TasED_SyntaxCheck has TasED_ParseCEDF split it into a
// target and an on/off choice; a nonzero text number ends the run with that text on the screen.
// The target's entry stays pinned from its lookup until release(), and the slot is read and
// changed only within that span. Refusals and results go out through TasED_SendMessage, while
// failing services are logged or halt the task.
enum : uint32_t {
    INPUT_MAX = 1920,
};

// Yields an empty string, not null, when the anchor or the region record is absent, so callers can
// test the first character and compare without a null check.
const char *localSysId() {
    const RegRE_IEntry *re = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionRecord.get() : nullptr;
    return re != nullptr ? re->LocalSysId : "";
}

// Compares at most four characters and stops at a terminator, so ids held with or without one can
// be compared.
bool same4(const char *a, const char *b) {
    return std::strncmp(a, b, 4) == 0;
}

// The format has to carry exactly one %s, which key fills. The noreturn promise rests on
// SUPER_HALT_TASK: callers go on to use the pointer whose lookup failed if this ever comes back.
[[noreturn]] void abendA19D(const char *format, const char *key) {
    SupER_FatalWithMessage(__func__, __LINE__, kova::msg::QMV019013E, 13, "A19D", 0, SUPER_HALT_TASK, 99,
                           SUPER_CSMT, format, key);
    __builtin_unreachable();
}

// Releases the target's pin, logging the failure: true when released.
bool release(bool terminal, void *entry, const char *key) {
    // The class must be the one under which the entry was pinned, so callers pass the same
    // terminal flag that chose the lookup.
    if (RegDC_DeltaIEntry(terminal ? REGDC_CLASS_TE : REGDC_CLASS_CO, entry, nullptr,
                          REGDC_DELTAMODE_QUICK) == QMV_OK)
        return true;
    SupER_Log(SUPER_CSMT, terminal ? kova::msg::QMV019001E : kova::msg::QMV019002E, 1, key);
    return false;
}

} // namespace

KOVA_EXPORT TasED_IEntry *TasED_MarkerOf(int32_t isTerminal, void *entry) {
    // The entry is untyped, so isTerminal alone decides which record layout is read; a flag that
    // does not match the entry would read some other field as the marker. A null entry simply has
    // no marker.
    if (entry == nullptr) return nullptr;
    return static_cast<TasED_IEntry *>(isTerminal ? static_cast<RegTE_IEntry *>(entry)->EdfMarker.get()
                                                  : static_cast<RegCO_IEntry *>(entry)->EdfMarker.get());
}

KOVA_EXPORT uint32_t TasED_ParseCEDF(const char *input, uint16_t length, const char *ownTerm, char *target,
                                     int32_t *on) {
    // Returns 0 or the number of a screen text. target needs five bytes. For example, "CEDF
    // T001,OFF" gives T001 and off, "CEDF ,OFF" gives ownTerm and off, and "CEDF" alone gives
    // ownTerm and on.
    const char *p = input, *end = input + length;
    // Whatever stands before the first C is skipped. Input without a C runs to the end and so
    // counts as the bare transaction: the own terminal, switched on.
    while (p < end && *p != 'C' && *p != 'c')
        ++p;
    p = end - p > 4 ? p + 4 : end; // the transaction id
    while (p < end && *p == ' ')
        ++p;
    // Clearing all five bytes supplies the terminator that the memcpy of an id of up to four
    // characters does not, and lets the caller copy the whole array later.
    std::memset(target, 0, 5);
    if (p < end && *p != ',') {
        const char *id = p;
        while (p < end && *p != ' ' && *p != ',')
            ++p;
        // Tested before the copy, as a fifth character would take the terminator's place.
        if (p - id > 4) return TEXT_LONG_ID;
        std::memcpy(target, id, size_t(p - id));
    } else {
        SupOS_CopyText(target, 5, ownTerm);
    }
    while (p < end && *p == ' ')
        ++p;
    *on = 1;
    // Nothing after the target means on, so this has to come before the test for the comma.
    if (p == end) return 0;
    if (*p != ',') return TEXT_NO_COMMA;
    ++p;
    while (p < end && *p == ' ')
        ++p;
    // A comma with nothing behind it gets the same text as a missing one: "CEDF T001," and "CEDF
    // T001 ON" are both refused with TEXT_NO_COMMA.
    if (p == end) return TEXT_NO_COMMA;
    char option[5] = {};
    size_t n = 0;
    for (; p < end && *p != ' '; ++p, ++n) {
        // Four characters fit in front of option's terminator; a fifth one is refused before it is
        // stored.
        if (n == 4) return TEXT_BAD_OPTION;
        option[n] = char(std::toupper(static_cast<unsigned char>(*p)));
    }
    if (std::strcmp(option, "ON") == 0) return 0;
    if (std::strcmp(option, "OFF") != 0) return TEXT_BAD_OPTION;
    *on = 0;
    return 0;
}

KOVA_EXPORT void TasED_SendMessage(uint32_t messageId, const char *insert) {
    // The catalogue declares the text's one string insert, so the insert is formatted there and never
    // taken as a format itself.
    char buffer[2 + 160] = {'5', 'B'};
    // The catalogue text goes behind the two leading bytes, so the size offered is 160, not the
    // whole 162.
    uint32_t size = sizeof buffer - 2;
    const uint32_t rc = insert != nullptr
                            ? SupER_GetMessage(buffer + 2, &size, SUPER_FORMAT_NO_NAME, messageId, insert)
                            : SupER_GetMessage(buffer + 2, &size, SUPER_FORMAT_NO_NAME, messageId);
    // Without the text there is nothing to tell the user, so this halts the task, whereas a failed
    // send below is only logged.
    if (rc != QMV_OK)
        SupER_FatalWithMessage(__func__, __LINE__, kova::msg::QMV019005E, 5, "A195", 0, SUPER_HALT_TASK, 99,
                               SUPER_CSMT, "CEDF: SupER_GetMessage of message %#x failed", messageId);
    // Guarantees an end for strlen even if the text fills the buffer. The length sent counts the
    // two leading bytes as well.
    buffer[sizeof buffer - 1] = '\0';
    if (TerBM_Send(nullptr, buffer, uint16_t(std::strlen(buffer)), 1) != QMV_OK)
        SupER_Log(SUPER_CSMT, kova::msg::QMV019017E, 1, TasTA_MyTCA()->Task.FacilityId);
}

KOVA_EXPORT uint32_t TasED_SyntaxCheck(const char *input, uint16_t length, char *target, int32_t *on) {
    // Returns 1 once the user has been told of the error, so the caller just ends; on 0, target
    // and on are both set.
    const uint32_t text = TasED_ParseCEDF(input, length, TasTA_MyTCA()->Task.FacilityId, target, on);
    if (text == 0) return 0;
    TasED_SendMessage(TasED_ScreenText(text), nullptr);
    return 1;
}

KOVA_EXPORT int32_t TasED_CEDF(int32_t, char **) {
    TCA *tca = TasTA_MyTCA();
    const char *own = tca->Task.FacilityId;
    uint16_t length = 0;
    void *data = nullptr;
    // A successful converse without data is handled like a failed one, because the parser reads
    // through the pointer.
    if (TerBM_Converse(nullptr, nullptr, &length, &data, INPUT_MAX, 0, 1) != QMV_OK || data == nullptr) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV019003E, 1, own);
        return 0;
    }
    char target[5];
    int32_t on = 1;
    if (TasED_SyntaxCheck(static_cast<const char *>(data), length, target, &on) != 0) return 0;

    // A terminal owned by another region may name only itself.
    void *self = nullptr;
    // The own entry is pinned only long enough to work out remote and is given back before any
    // decision, so the returns below have no pin of it to release.
    if (RegDC_GetPtrRun(REGDC_CLASS_TE, own, &self, 1) != QMV_OK)
        abendA19D("CEDF: GetPtrRun of principal facility '%s' failed", own);
    const auto *te = static_cast<const RegTE_IEntry *>(self);
    // An empty RemoteSysId means a local terminal, and so does one equal to this region's id. If
    // the local id is unknown, any id that is filled in counts as remote.
    const bool remote = te->RemoteSysId[0] != '\0' && !same4(te->RemoteSysId, localSysId());
    if (RegDC_DeltaIEntry(REGDC_CLASS_TE, self, nullptr, REGDC_DELTAMODE_QUICK) != QMV_OK)
        abendA19D("CEDF: DeltaIEntry of principal facility '%s' failed", own);
    if (remote && !same4(target, own)) {
        TasED_SendMessage(TasED_ScreenText(TEXT_REMOTE), own);
        return 0;
    }
    // Only switching on is refused for the region's own id; an OFF for it goes on to the lookup.
    // The test for an empty id keeps an unknown local id out of the comparison.
    if (on && localSysId()[0] != '\0' && same4(target, localSysId())) {
        TasED_SendMessage(TasED_ScreenText(TEXT_OWN_SYSTEM), nullptr);
        return 0;
    }

    void *entry = nullptr;
    bool terminal = true;
    // Terminals are tried first, so a name that is both a terminal and a connection means the
    // terminal. From here on, terminal selects the record type, the class to release and the
    // closing text.
    if (RegDC_GetPtrRun(REGDC_CLASS_TE, target, &entry, 1) != QMV_OK) {
        terminal = false;
        if (RegDC_GetPtrRun(REGDC_CLASS_CO, target, &entry, 1) != QMV_OK) {
            TasED_SendMessage(TasED_ScreenText(TEXT_UNKNOWN), target);
            return 0;
        }
    }
    // This refers into the pinned entry itself, so it must not be used after release().
    RegionAddr &slot = terminal ? static_cast<RegTE_IEntry *>(entry)->EdfMarker
                                : static_cast<RegCO_IEntry *>(entry)->EdfMarker;
    auto *marker = static_cast<TasED_IEntry *>(slot.get());
    // A marker in use is neither reset nor freed, whether the input said ON or OFF. The pin is
    // given back before the message goes out.
    if (marker != nullptr && marker->UseCount != 0) {
        release(terminal, entry, target);
        TasED_SendMessage(TasED_ScreenText(TEXT_IN_USE), target);
        return 0;
    }
    if (on) {
        if (marker == nullptr) {
            void *block = nullptr;
            if (StoRE_RegionAllocate(sizeof(TasED_IEntry), nullptr, COMP_ED, &block) != QMV_OK) {
                // The pin is released first because the next call halts the task and nothing after
                // it would do so.
                release(terminal, entry, target);
                SupER_FatalWithMessage(__func__, __LINE__, kova::msg::QMV019004E, 4, "A194", 0,
                                       SUPER_HALT_TASK, 99, SUPER_CSMT, "%s",
                                       "CEDF: Allocation of memory for TasED_IEntry failed");
            }
            marker = static_cast<TasED_IEntry *>(block);
            slot = marker;
        }
        // From here a new marker and an existing idle one are treated alike: a second ON
        // overwrites the display terminal, the user and the stop flags. The five bytes include the
        // terminator set by the parser.
        std::memcpy(marker->ResourceName, target, 5);
        SupOS_CopyText(marker->DisplayTermId, sizeof marker->DisplayTermId, own);
        SupOS_CopyText(marker->UserId, sizeof marker->UserId, tca->Task.UserId);
        marker->Flags = TASED_FLAG_ACTIVE;
        marker->Settings[TASED_SETTINGS_STOPFLAGS] = TASED_DEFAULT_STOPFLAGS;
        marker->UseCount = 0;
    } else if (marker != nullptr) {
        // The terminal's diagnosis flag stays as it is: a session may still be ending on it.
        slot = nullptr;
        // The slot is emptied before the block is freed, so the entry does not point at released
        // storage. OFF without a marker changes nothing and still reports off.
        StoRE_RegionDeallocate(marker, 0);
    }
    // A failed release is already logged. The marker change stays in place, but the user gets no
    // confirmation.
    if (!release(terminal, entry, target)) return 0;
    const uint32_t text =
        terminal ? (on ? TEXT_TERM_ON : TEXT_TERM_OFF) : (on ? TEXT_CONN_ON : TEXT_CONN_OFF);
    TasED_SendMessage(TasED_ScreenText(text), target);
    return 0;
}

KOVA_FUNCTOKEN_FIXED(cedf, TASTA_BUILTIN_TOKEN(13), TasED_CEDF);
