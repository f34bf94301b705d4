// Journal definitions (class JD): the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with REGJO_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The owner's failure while it is not built.
#define REGJO_ENOT_BUILT 0x252001FFu

// Install at region start (Mode, Args).
KOVA_EXPORT uint32_t RegJO_Install(int32_t Mode, void *Args);
// self-check of the class.
KOVA_EXPORT uint32_t RegJO_Introspect(int32_t Level);

// Message of a journal key that names no journal.
#define REGJO_MSG_INVALID_KEY 0x06011045u
// Key validator of class JD: brings Key (at least 3 bytes) to two digits in place, a one-digit key with a
// leading "0" and a leading blank (or the NUL normalisation left of one) as "0". The empty key is accepted
// in a stanza context (DBType 0) only; "00" and an empty run-time key are refused (non-zero, logged).
KOVA_EXPORT int32_t RegJO_ValidateKey(int32_t DBType, char *Key);
