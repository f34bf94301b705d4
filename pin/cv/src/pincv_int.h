// What the template loader and the definitions' hooks share: the component's messages and their log.
#pragma once

#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

namespace pincv {

constexpr uint32_t COMPONENT = 2;

// Logs a message of the loader or the hooks to the console.
template <typename... Inserts> void log(SupER_MessageNumber id, uint32_t msn, Inserts... inserts) {
    SupER_Log(SUPER_CONSOLE, id, msn, inserts...);
}

} // namespace pincv

// The template mutex, set up under Name when this is its first use.
SupPR_Mutex *PinCV_TemplateMutex(const char *Name);
