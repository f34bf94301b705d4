// The client terminal support's shared pieces: its messages, the client of the task, the install program
// of transaction CHAT and the log lines that name the client.
#pragma once

#include "com/cl/comcl.h"

#include "reg/te/regte.h"
#include "ter/bm/terbm.h"
#include "msg/msgids.h"

#include <cstdint>

namespace comcl {

constexpr uint32_t CLIENT_COMPONENT = 42;

// The task attached to terminal e: its TIOA's owner, 0 for none.
inline uint32_t attachedTask(const RegTE_IEntry &e) {
    const auto *tioa = static_cast<const TerBM_TIOA *>(e.TIOA.get());
    return tioa != nullptr ? __atomic_load_n(&tioa->Owner, __ATOMIC_ACQUIRE) : 0;
}

// The program of transaction CHAT into Program (9 bytes): true, or false after kova::msg::QMV042119E when
// CHAT is not defined or its program does not run here.
bool chatProgram(char *Program);
// Runs the install program's uninstall for TermId; neither its result nor its answer is looked at.
void uninstallExit(const char *TermId);

// Says on the console that the client luName of connection sysId went without an uninstall and that its
// connection goes, with the number of its terminals given back.
void tellClientGone(const char *sysId, const char *luName, uint32_t terminals);

// Marks the pinned connection entry e as being removed: false when a removal of it is at work already (its
// exit has been told), so that a client's uninstall and its lost connection's remove it once.
bool claimRemoval(RegCO_IEntry *e);

// ComCL_CheckApplId for an install: only a client connection the TCP/IP layer no longer holds is checked
// (and cleaned up), so that the install waits for no ping.
void cleanGoneApplId(const char *applId);

// Whether a connection still in use is tried without end (and a silent client never cleaned up).
bool keepConnections();
// Why a task is force-purged, as the purge's console line gives it.
enum : uint32_t { PURGE_FOR_TERMINAL = 1, PURGE_FOR_CONNECTION = 2 };
// Posts a forced purge (for Reason) to task TaskNumber unless one has begun there. The caller holds no
// TCAMutex and no entry pin.
void forcePurge(uint32_t TaskNumber, uint32_t Reason);

} // namespace comcl
