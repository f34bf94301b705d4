// A conversation's state word and the state of the logical record being received, as every provider keeps
// them in its conversation block.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// States of a conversation's state word.
enum : uint32_t {
    COMSU_SM_RESET = 1,
    COMSU_SM_SEND = 2,
    COMSU_SM_RECEIVE = 4,
    COMSU_SM_PENDING_RECEIVE = 8,
    COMSU_SM_PENDING_DEALLOCATE = 16,
    COMSU_SM_CONFIRM = 32,
    COMSU_SM_CONFIRM_SEND = 64,
    COMSU_SM_CONFIRM_DEALLOCATE = 128,
    COMSU_SM_DEALLOCATED = 2048,
};

struct ComSU_SM_t {
    uint32_t State;
};
KOVA_LAYOUT_SIZE(ComSU_SM_t, 4);

// "QMV30LLM": the header size of the next record (4 at a message's start, 2 for a continuation), the data
// bytes of the current record still to come, the header bytes collected so far and how many, its kind.
struct ComSU_LL_t {
    char Tag[8];
    uint16_t HeaderSize;
    uint16_t Remaining;
    uint8_t Header[4];
    uint16_t Collected;
    uint16_t Reserved_18;
    uint32_t Kind;
};
KOVA_LAYOUT_SIZE(ComSU_LL_t, 24);
KOVA_LAYOUT_AT(ComSU_LL_t, Kind, 20);

// State Reset; 0.
KOVA_EXPORT uint32_t ComSU_SMCreate(ComSU_SM_t *Machine);
KOVA_EXPORT uint32_t ComSU_SMGetState(const ComSU_SM_t *Machine);
// The tag and a reset state; 0.
KOVA_EXPORT uint32_t ComSU_LLCreate(ComSU_LL_t *State);
// Header size 4, nothing remaining or collected, kind 0; 0.
KOVA_EXPORT uint32_t ComSU_LLReset(ComSU_LL_t *State);
KOVA_EXPORT uint32_t ComSU_LLDestroy(ComSU_LL_t *State);
