// The input data of a scheduled work item that task control reads when the task starts: its request type,
// 256 bytes of text (the RPC listener's user id), the data length and the data. The listeners that schedule
// work (TCP/IP attaches, RPC requests, open-listener requests) and task control share this one layout.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    CONTS_INPUT_ATTACH = 1,        // an attach over a conversation: the data name its provider
    CONTS_INPUT_OPEN_LISTENER = 2, // an open-listener request
    CONTS_INPUT_DATA = 3,          // data for the task's COMMAREA
    CONTS_INPUT_TEXT = 256,
};
struct ConTS_InputBlock_t {
    uint32_t RequestType; // CONTS_INPUT_*; another value is plain input data of a terminal task
    char Text[CONTS_INPUT_TEXT];
    uint32_t DataLength;
    uint8_t Data[1];
};
static_assert(offsetof(ConTS_InputBlock_t, DataLength) == 260 && offsetof(ConTS_InputBlock_t, Data) == 264);
// Bytes of a block before its data.
constexpr uint32_t CONTS_INPUT_HEADER = offsetof(ConTS_InputBlock_t, Data);
