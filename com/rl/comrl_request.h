// The request block the listener's managers hand to the scheduler as a work item's input data, read again
// by task control on the server: a layout header, so that both sides share one layout.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    COMRL_REQUEST_HEADER = 268,
    COMRL_REQUEST_USERID = 256,
};
struct ComRL_RequestBlock_t {
    uint32_t Origin; // 0 a comrl request, 1 a TPN
    char UserId[COMRL_REQUEST_USERID];
    uint32_t DataLength;
    uint8_t Data[1];
};
static_assert(offsetof(ComRL_RequestBlock_t, DataLength) == 260 &&
              offsetof(ComRL_RequestBlock_t, Data) == 264);
