// What the executive's sources share: the call log and the script.
#pragma once

#include <cstdint>
#include <string>

// Records line and answers the script's next line of name ("name status [rts]"), or fallback without one;
// *requestToSend (when not null) gets the line's second number, else 0.
uint32_t wexaScript_Answer(const char *name, const std::string &line, uint32_t fallback,
                           uint32_t *requestToSend = nullptr);
