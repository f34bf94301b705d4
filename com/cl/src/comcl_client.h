// The client terminal support's shared pieces: its messages, the client of the task, the install program
// of transaction CHAT and the log lines that name the client.
#pragma once

#include "com/cl/comcl.h"

#include "reg/te/regte.h"
#include "ter/bm/terbm.h"

#include <cstdint>

namespace comcl {

constexpr uint32_t CLIENT_COMPONENT = 42;

enum : uint32_t {
    MSG_NO_BUFFER = 0x0A850191u,         // QMV042100E
    MSG_CONVERSATION = 0x0A851195u,      // QMV042101E
    MSG_NOT_CLIENT = 0x0A852199u,        // QMV042102E
    MSG_MALFORMED = 0x0A85319Du,         // QMV042103E
    MSG_CONVERTER = 0x0A8541A1u,         // QMV042104E
    MSG_AUTO_START = 0x0A8551A6u,        // QMV042105W
    MSG_AUTO_FAILED = 0x0A8561A9u,       // QMV042106E
    MSG_HARD_START = 0x0A8571AEu,        // QMV042107W
    MSG_HARD_FAILED = 0x0A8581B1u,       // QMV042108E
    MSG_NO_DEFINITION = 0x0A8591B5u,     // QMV042109E
    MSG_NO_NETNAME = 0x0A85A1B9u,        // QMV042110E
    MSG_NETNAME_AUTO = 0x0A85B1BDu,      // QMV042111E
    MSG_OTHER_SYSTEM = 0x0A85C1C1u,      // QMV042112E
    MSG_OUT_OF_SERVICE = 0x0A85D1C5u,    // QMV042113E
    MSG_PIN = 0x0A85E1C9u,               // QMV042114E
    MSG_IN_USE = 0x0A85F1CDu,            // QMV042115E
    MSG_HARD_DONE = 0x0A8601D2u,         // QMV042116W
    MSG_AUTO_DONE = 0x0A8621DAu,         // QMV042118W
    MSG_CHAT_MISSING = 0x0A8631DDu,      // QMV042119E
    MSG_UNINSTALL_REFUSED = 0x0A8671EDu, // QMV042123E
    MSG_UNINSTALLED = 0x0A8681F2u,       // QMV042124W
    MSG_UNINSTALL_FAILED = 0x0A8691F5u,  // QMV042125E
    MSG_VERB = 0x0A86B1FDu,              // QMV042127E
    MSG_CLIENT_GONE = 0x0A882258u,       // QMV042150I
};

// The task attached to terminal e: its TIOA's owner, 0 for none.
inline uint32_t attachedTask(const RegTE_IEntry &e) {
    const auto *tioa = static_cast<const TerBM_TIOA *>(e.TIOA.get());
    return tioa != nullptr ? __atomic_load_n(&tioa->Owner, __ATOMIC_ACQUIRE) : 0;
}

// The program of transaction CHAT into Program (9 bytes): true, or false after MSG_CHAT_MISSING when CHAT is
// not defined or its program does not run here.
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
