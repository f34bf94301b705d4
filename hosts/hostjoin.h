// What every child host of the region does first: block the operator's signals, arm the traceback, and join
// the region with the argument vector its parent built {program, region, key, identity, RCA address,
// task-shared base, trace options}.
#pragma once

#include "inf/tr/inftr_master.h"
#include "kon/co/conco.h"
#include "sup/os/supos_signal.h"
#include "sup/os/supos_traceback.h"

#include <cstdio>
#include <cstdlib>

// 0 when the process joined the region as processType; 1 (after a line on standard error) when not.
inline int kovaJoinRegion(int argc, char **argv, int32_t processType) {
    SupOS_BlockOperatorSignals(); // before any thread exists: the signal responder reads them
    SupOS_LoadSymbolEngine();
    SupOS_SetUnhandledExceptionFilter(SupOS_UnhandledExceptionFilter);
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s REGION KEY IDENTITY RCA TASKSHAREDBASE TRACE\n", argv[0]);
        return 1;
    }
    static uint32_t taskShared = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 16));
    void *rca = reinterpret_cast<void *>(static_cast<uintptr_t>(std::strtoul(argv[4], nullptr, 16)));
    const int32_t identity = std::atoi(argv[3]);
    if (ConCO_InitialiseProcess(argv[2], argv[0], processType, argv[1], identity, nullptr, rca,
                                &taskShared) != 0)
        return 1;
    InfTR_InitProcess(argv[0], argv[1], identity, 0, processType);
    return 0;
}
