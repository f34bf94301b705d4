// Region control's own helpers shared by its start-up, children, server and shutdown files.
#pragma once

#include "kon/co/conco.h"
#include "platform/toolkit/ombrix.h"

#include <cstddef>
#include <cstdint>

// Bytes of a path buffer of region control, its terminating zero included.
constexpr size_t CONCO_PATH_SIZE = 4096;

// Module id and values of region control's record in the restart file.
enum : uint8_t { CONCO_REST_COLD_BEGUN = 1, CONCO_REST_AUTO_BEGUN = 2, CONCO_REST_COMPLETED = 3 };
enum : int32_t { CONCO_REST_MODULE = 10 };

// Fixed identities of the main process and its children.
enum : uint32_t {
    CONCO_KOVA_ID = 1,
    CONCO_KOVALD_ID = 2,
    CONCO_KOVAHB_ID = 4,
    CONCO_KOVAAM_ID = 5,
    CONCO_KOVARL_ID = 6,
    CONCO_KOVALM_ID = 10001,
    CONCO_FIRST_NON_RESERVED_ID = 101,
};

// The exit code of a region process that halts the region without region memory (it could not attach it):
// it cannot mark the halt, so the main process names that cause when such a child ends.
constexpr int CONCO_EXIT_NO_MEMORY = 4;
// Marks that this process's first attach of region memory failed: the halt that follows ends it with
// CONCO_EXIT_NO_MEMORY (a process that never was a region's, a test's, keeps the usual code).
void ConCO_AttachFailed(void);

// In a region process other than the main one, once region memory names the main process: ends this process
// when the main process dies (ConCO_MainProcessEnded), from a thread of its own.
void ConCO_WatchMainProcess(void);
// The next child of this process's toolkit that ends, waited for in slices of a second (and, while it has
// none, looked for again every 100 ms): DRAV_OK with its handle and exit code, or the toolkit's failure.
// eachSlice, when given, runs after each slice that saw no child end.
drav_status_t ConCO_WaitForChild(uint32_t *handle, int32_t *exitCode, void (*eachSlice)() = nullptr);
// Whether the region halts: this process has entered the region abend, or a process has asked the main
// one to end the region.
bool ConCO_HaltUnderWay(void);
// What a halt under way brings about (a child that ends, a start-up transaction that fails) is no second
// reason to halt: the caller waits here for the halt to end the process (a minute at most, then returns).
void ConCO_LeaveToHalt(void);
// Whether this process holds the region's claim, the lock on "region_lock" (the main process does). Only
// the holder removes the region's files and shared objects: a process of a region whose main process died
// may end after the next start has made its own under the same names.
bool ConCO_HoldsRegionClaim(void);
// Gives the claim up: removes "region_lock" while it is still the file this process locked.
void ConCO_ReleaseRegionClaim(void);
// Kills every live process of this user that region control started for this region (but this one), until
// none is left or two seconds have passed: for a main process that ends the region or takes over the
// claim of one whose main process died.
void ConCO_KillRegionLeftovers(void);
// The starter's standard error (conco_starter.cpp), main process only. Keep: a copy of it, taken before
// the console takes its place; Console: this run's first console file; RegionRuns: the region runs, the copy
// is let go; ReportFailedStart: the console's error lines of this run (or its last line) to the copy, which
// is then let go. Each does nothing once the copy is gone.
void ConCO_KeepStarterOutput(void);
void ConCO_StarterConsole(const char *consoleName);
void ConCO_StarterRegionRuns(void);
void ConCO_ReportFailedStart(void);
// The process-local guard of the region abend, made before any thread that uses it.
void ConCO_AbendGuardInit(void);
// Makes the endpoint-map directory the region's RPC parties share (D/kova_tmp/epmap, 0700) and names it in
// KOVA_EPMAP_DIR unless that is set already; one that KOVA_EPMAP_DIR names is made when missing. False, with
// a console message, when the directory KOVA_EPMAP_DIR names cannot be made or is not the region user's
// own: the region does not start. Before the process starts any thread.
bool ConCO_MakeEndpointMapDirectory(void);
// Ends process pid with exit code 666 as the platform allows: this process exits with 666 mod 256; another
// one, which must still run a program of this region, is killed. A pid that is not positive only posts
// service message 9.
void ConCO_EndProcessById(int32_t pid);
// Names on the console the tasks that run now ("TRAN (task N)"): what a shutdown waits for. Nothing when
// none.
void ConCO_SayRunningTasks(void);
// Asks the main process to end the region: sets the control section's RegionHalt and sends it the
// immediate-shutdown request, which while the region starts ends the region at once. 0, or -1 when the
// request could not be sent (no main process).
int32_t ConCO_AskMainToEndRegion(void);
// Starts program (a name in the install bin directory) with the region's argument vector {program, region,
// memory key, identity, RCA address, task-shared base, trace options}: ConCO_CreateProcess's result.
uint32_t ConCO_StartRegionProgram(const char *program, uint32_t identity, uint32_t *handle, uint32_t *pid);
// ConCO_CreateProcess without the rewrite of entries 4 and 5: for a process whose vector is its own (an
// open listener's parameters). The same result.
uint32_t ConCO_CreateProcessAsGiven(const char *program, char *const *argv, uint32_t *handle, uint32_t *pid);
// The process id recorded in the main process for the application manager.
extern int32_t ConCO_AppManagerPid;
// The region abend's entry mutex and its guard against a second abend in the same process.
namespace conco_shutdown {
extern drav_Mutex abendEntryMutex;
extern drav_Mutex abendGuard;
} // namespace conco_shutdown

struct ConCO_PIBTable;
// The table of process information blocks, or null before the listener manager has made it.
ConCO_PIBTable *ConCO_ListenerTable(void);
