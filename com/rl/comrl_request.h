// The request block the listener's managers hand to the scheduler as a work item's input data, read again
// by task control on the server: the scheduler's input block (request type 0 a comrl request, 1 a TPN; the
// text the caller's user id).
#pragma once

#include "kon/ts/conts_input.h"

enum : uint32_t {
    COMRL_REQUEST_HEADER = sizeof(ConTS_InputBlock_t),
    COMRL_REQUEST_USERID = CONTS_INPUT_TEXT,
};
using ComRL_RequestBlock_t = ConTS_InputBlock_t;
