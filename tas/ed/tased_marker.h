// The diagnostic marker that CEDF hangs on a terminal or connection runtime entry, and the CEDF
// transaction that makes and removes it.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// One per marked terminal or connection, in region storage (component 19). A dump record carries it byte for
// byte, so the layout is fixed.
struct TasED_IEntry {
    uint8_t Flags; // TASED_FLAG_*: Active, then the flags the last session left
    uint8_t Reserved_1[3];
    uint32_t UseCount;    // sessions that use the marker now
    uint8_t Settings[36]; // the stop conditions kept between sessions (the session's bytes 2-37)
    char ResourceName[5];
    char DisplayTermId[5];
    char UserId[9];
    uint8_t Reserved_63;
};
KOVA_LAYOUT_SIZE(TasED_IEntry, 64);
KOVA_LAYOUT_AT(TasED_IEntry, UseCount, 4);
KOVA_LAYOUT_AT(TasED_IEntry, Settings, 8);
KOVA_LAYOUT_AT(TasED_IEntry, ResourceName, 44);
KOVA_LAYOUT_AT(TasED_IEntry, DisplayTermId, 49);
KOVA_LAYOUT_AT(TasED_IEntry, UserId, 54);

// Session and marker flag bits.
enum : uint8_t {
    TASED_FLAG_ACTIVE = 0x01,
    TASED_FLAG_SUPPRESSED = 0x02,
    TASED_FLAG_HEX = 0x04,
    TASED_FLAG_USER_ABEND = 0x08,
    TASED_FLAG_END_SESSION = 0x10,
    TASED_FLAG_ABEND_OCCURRED = 0x20,
    TASED_FLAG_TERMINAL_LOST = 0x40,
};
// Where StopFlags sits in Settings, and what CEDF ON sets it to: stop on an error response, an abend and at
// normal and abnormal task end.
enum : uint32_t { TASED_SETTINGS_STOPFLAGS = 8, TASED_DEFAULT_STOPFLAGS = 0x78 };

// The message id of screen text n (set 147).
constexpr uint32_t TasED_ScreenText(uint32_t n) {
    return 0x24C00000u | (n << 12);
}

// The CEDF built-in transaction: reads one input from the task's terminal, marks or unmarks the terminal or
// connection it names and replies with one screen text. Always 0.
KOVA_EXPORT int32_t TasED_CEDF(int32_t argc, char **argv);
// The CEDF input grammar: the id (own when none is typed) into target (5 bytes) and *on. 0 when valid, else
// the number of the screen text that answers it.
KOVA_EXPORT uint32_t TasED_ParseCEDF(const char *input, uint16_t length, const char *ownTerm, char *target,
                                     int32_t *on);
// TasED_ParseCEDF for the task's own terminal: 0 valid, 1 invalid (the reply has been sent).
KOVA_EXPORT uint32_t TasED_SyntaxCheck(const char *input, uint16_t length, char *target, int32_t *on);
// Sends screen text messageId to the task's own terminal, with insert (null: none) in its string directive.
KOVA_EXPORT void TasED_SendMessage(uint32_t messageId, const char *insert);

// Pins the terminal (isTerminal) or connection entry key: the entry and its marker (null: unmarked). A pin
// that fails abends the task (A19D). Release with TasED_DeltaIEntry.
KOVA_EXPORT void TasED_GetIEntry(int32_t isTerminal, const char *key, void **termEntry, void **connEntry,
                                 TasED_IEntry **iEntry);
// Releases entry's pin with mode: 1, or 0 when the release failed (logged).
KOVA_EXPORT int32_t TasED_DeltaIEntry(int32_t isTerminal, const char *key, void *entry, int32_t mode);
// Under key's pin: counts a session in (increment) or out; copyBack returns the settings and flags of
// session (a TasED_TCA, whose first 38 bytes are the flags and settings) into the marker and, when the
// session ends, frees or deactivates it; release frees the marker once unused, else deactivates it. *iEntry:
// the marker afterwards. 1 when the marker was there and the pin was released, else 0.
KOVA_EXPORT int32_t TasED_AccessIEntry(int32_t isTerminal, int32_t increment, int32_t release,
                                       const void *copyBack, const char *key, TasED_IEntry **iEntry);
// Frees the marker of a terminal or connection entry that is being discarded (no session can use it then:
// a session holds a use of its entry).
KOVA_EXPORT void TasED_DiscardMarker(int32_t isTerminal, void *entry);
// The marker of a terminal or connection runtime entry, and the terminal's diagnosis flag.
KOVA_EXPORT TasED_IEntry *TasED_MarkerOf(int32_t isTerminal, void *entry);
