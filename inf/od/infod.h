// Online help: the help of a key (a screen's or a program's) shown on the task's terminal.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct PincaOptions;

enum : uint32_t {
    INFOD_EFAIL = 0x0A200000u,        // no help could be given
    INFOD_WSCREEN_USED = 0x0A200001u, // the help took the terminal's screen: what it showed is gone
};
// A help key is shorter than this, its NUL included.
constexpr uint32_t INFOD_HELP_CMD_KEY_SIZE = 64;

// Shows the help of key ("CEDF", "CEDFB", or a program's): QMV_OK, INFOD_WSCREEN_USED or INFOD_EFAIL. A null
// or over-long key, or a help terminal without its run-time entry, abends the task (A57A).
KOVA_EXPORT uint32_t InfOD_GiveHelp(const char *key);
// The HELP command: EIBRESP 0 (EIBRESP2 1 when the help took the screen) and QMV_OK, or TERMERR and
// QMV_CONDITION when no help could be given.
KOVA_EXPORT uint32_t InfOD_ECGiveHelp(PincaOptions *options);
// Opens the HTML help page of transaction id key in the region's browser and waits until the browser ends:
// QMV_OK, or INFOD_EFAIL when key has no page, no browser is set or it cannot be started or waited for.
KOVA_EXPORT uint32_t InfOD_DisplayHtml(const char *key);
