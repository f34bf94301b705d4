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

enum : uint32_t {
    PINCV_MSG_NO_STORAGE = 0x00839165u,     // QMV002089E
    PINCV_MSG_NO_DEFINITION = 0x0083A169u,  // QMV002090E: name, class
    PINCV_MSG_PATH_LONG = 0x0083B16Du,      // QMV002091E: name
    PINCV_MSG_OPEN = 0x0083C171u,           // QMV002092E: path, error text
    PINCV_MSG_READ = 0x0083D175u,           // QMV002093E: path, error text
    PINCV_MSG_FORMAT = 0x0083E179u,         // QMV002094E
    PINCV_MSG_TYPE = 0x0083F17Du,           // QMV002095E
    PINCV_MSG_NAME = 0x00840181u,           // QMV002096E: path, header name, requested name
    PINCV_MSG_SIGNATURE = 0x00841185u,      // QMV002097E: path, signature
    PINCV_MSG_DELETE_DAMAGED = 0x0081A0B5u, // QMV002045E: key, signature
    PINCV_MSG_DELETE_FREE = 0x0081B0B9u,    // QMV002046E: key, class
    PINCV_MSG_INSERT_DAMAGED = 0x0081C0BDu, // QMV002047E: key, signature
};
