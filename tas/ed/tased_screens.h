// The diagnostic screens' window services: the pending message, the refresh of the fixed windows, the
// EIB window, the reply in the message window and the abend the user asks for.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct TCA_Task;
struct TasED_TCA;

enum : uint32_t { TASED_EREFRESH = 0x09A00002u, TASED_EREAD = 0x09A00003u };

// The pending message (0: none).
KOVA_EXPORT uint32_t TasED_GetMessage(TCA_Task *task);
// Writes the pending message (or blanks) into the message field of messageWindow (the session's block).
KOVA_EXPORT uint32_t TasED_RefreshMessageField(const uint32_t *messageWindow, TasED_TCA *session);
// Hides the reply label and field and writes the message field.
KOVA_EXPORT uint32_t TasED_RefreshMessageWindow(TCA_Task *task);
// Writes the thirteen PF-key legends of legend row (1-8).
KOVA_EXPORT uint32_t TasED_RefreshPFWindow(uint8_t row, TCA_Task *task);
// Writes screen text status into the status field.
KOVA_EXPORT uint32_t TasED_RefreshStatusWindow(TCA_Task *task, int32_t status);
// Shows the current program's name in the header, or hides it at task end.
KOVA_EXPORT uint32_t TasED_RefreshHeaderWindow(TCA_Task *task);
