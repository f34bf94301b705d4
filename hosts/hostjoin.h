// What every child host of the region does first: block the operator's signals, arm the traceback, and join
// the region with the argument vector its parent built {program, region, key, identity, RCA address,
// task-shared base, trace options}.
#pragma once

#include "hosts/hostsay.h"

#include "base/procwords.h"
#include "inf/tr/inftr_master.h"
#include "kon/co/conco.h"
#include "sup/os/supos_signal.h"
#include "sup/os/supos_traceback.h"
#include "tas/ta/tasta.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// What a child host is, for its --help.
inline const char *kovaHostRole(int32_t processType) {
    switch (processType) {
    case SUPPR_PROCESSTYPE_APPSERV:
        return "The application server of a region: it runs the region's transactions, one work item after\n"
               "another.";
    case SUPPR_PROCESSTYPE_APPMAN:
        return "The application manager of a region: it starts the region's application servers (MinServer\n"
               "at the start, one more at each request) and ends after the last of them.";
    case SUPPR_PROCESSTYPE_HRTBEAT:
        return "The interval-control process of a region: it starts the transactions whose time has come.";
    case SUPPR_PROCESSTYPE_LOGDMN:
        return "The log daemon of a region: it writes the region's recovery log and runs the recovery of an\n"
               "emergency restart.";
    case SUPPR_PROCESSTYPE_LM:
        return "The listener manager of a region: it starts and watches the processes of the region's\n"
               "listener definitions.";
    case SUPPR_PROCESSTYPE_RPCL:
        return "The RPC listener of a region: it takes the requests of RPC clients (kovarpcc, the terminal\n"
               "gateway) to the region's servers.";
    case SUPPR_PROCESSTYPE_SNALISTN:
        return "The SNA listener of a region: it carries the region's SNA conversations.";
    case SUPPR_PROCESSTYPE_LU0LISTN:
        return "The LU0 listener of a region: it holds the LU0 sessions of the front-end programming\n"
               "interface.";
    default:
        return "A process of a region.";
    }
}

// The usage of every child host; --help adds its role and its exit codes.
constexpr char KOVA_JOIN_USAGE[] = "usage: %s REGION KEY IDENTITY RCA TASKSHAREDBASE TRACE\n";

// 0 when the process joined the region as processType; else its exit code after a line on standard error:
// 2 for a command line that is no region's, 1 when the join failed. --help prints the usage and exits 0.
inline int kovaJoinRegion(int argc, char **argv, int32_t processType) {
    const char *slash = std::strrchr(argv[0], '/');
    const char *name = slash != nullptr ? slash + 1 : argv[0];
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(KOVA_JOIN_USAGE, name);
        std::printf(
            "%s\nIt is started by the region (kova), not by hand; its messages go to the region's "
            "console.\nExit codes: 0 it ended with the region; 1 it was not started as a process of a "
            "region; 2 usage\nerror; 4 it could not attach the region's memory.\n",
            kovaHostRole(processType));
        std::exit(0);
    }
    SupOS_BlockOperatorSignals(); // before any thread exists: the signal responder reads them
    SupOS_LoadSymbolEngine();
    SupOS_SetUnhandledExceptionFilter(SupOS_UnhandledExceptionFilter);
    if (argc < 7 || argv[1][0] == '-') {
        if (argc > 1 && argv[1][0] == '-') kovaSayUnknown(argv[0], argv[1]);
        std::fprintf(stderr, KOVA_JOIN_USAGE, name);
        return 2;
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

// A listener host: --help prints help; else it joins the region as processType, serves until its
// listener manager stops it (serve returns), and leaves the region.
inline int kovaListenerMain(int argc, char **argv, const char *help, int32_t processType,
                            void (*serve)(void)) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(help, stdout);
        return 0;
    }
    if (const int rc = kovaJoinRegion(argc, argv, processType)) return rc;
    serve();
    TasTA_CauseProcessShutdown();
    return 0;
}
