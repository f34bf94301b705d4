// What the terminal shell's install, control and life-cycle sources share: a terminal's place (here or in
// another region), its recovery queue's name, the copy of a recovery image into a live entry, the install
// counters, and the pin modes the shell uses.
#pragma once

#include "ter/sh/src/tersh_link.h"

#include <cstdint>

struct RegTE_IEntry;

namespace tersh {

// Pins are taken without a private copy and released quickly: changes are made in place.
constexpr int32_t PIN_IN_PLACE = 1;

// A terminal of another region: a RemoteSysId that is not the region's LocalSysId (4 characters).
bool isRemote(const RegTE_IEntry &e);
// "DF+A" and the terminal id, blank-padded to 8 characters.
const char *recoveryQueue(const char *termId, char (&name)[9]);
// The identity part, the definition attributes and the signed-on user of a recovery image into a live entry;
// the store's bookkeeping, the user area's length and the run-time areas (stale words of another run) stay
// the live entry's.
void copyRecoveredAttributes(RegTE_IEntry &live, const RegTE_IEntry &image);
// A model's definition attributes into an entry made from another model.
void copyModelAttributes(RegTE_IEntry &e, const RegTE_IEntry &model);
// A recovery image's run-time words cleared before it becomes an entry: they name areas of another run.
void clearStaleWords(RegTE_IEntry &image);
// Adds 1 to install counter which (TERSH_COUNTER_*) under the section's mutex.
void countInstall(uint32_t which);
// Whether the client install of connection sysId still answers (1) or not (0).
int32_t clientLinkAnswers(const char *sysId);

} // namespace tersh
