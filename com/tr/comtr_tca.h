// Transaction routing's block of a task (in the back-end block's reserve, ComSU_BET.Routing): layout only.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"

#include <cstdint>

struct ComTR_TaskArea {
    uint32_t RoutingConv;      // the routing conversation's handle, 0 for none
    RegionAddr SurrogateUse;   // the routed task's pin of its surrogate terminal
    char RoutedTranId[8];      // the transaction the relay routes (4 characters and NUL)
    uint32_t CommAreaReceived; // 1 once a COMMAREA arrived in a routed message during the task
    RegionAddr RelayUse;       // the relay's use of the partner's connection definition
    int16_t OutputMark;        // -1: the terminal data of the next output message carry two leading bytes
    uint16_t Ended;            // 1 once the routed task's end released its surrogate and conversation
    uint32_t InitialInput;     // 1 when the partner says the task was started with its input
};
KOVA_LAYOUT_SIZE(ComTR_TaskArea, 32);
