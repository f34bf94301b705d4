// The executive's part in a unit of work both regions take part in (conversations of sync level
// syncpoint), between the conversations' sessions and the toolkit's transaction engine.
#pragma once

#include "platform/toolkit/ombrix_tran.h"

#include <cstdint>
#include <string>

namespace wexasync {

// The allocating side: the conversation joins the calling thread's toolkit transaction as a remote
// participant, once per unit of work (a conversation that goes on after a backout joins the next one at
// its next verb). Nothing for another conversation, but the tests' hold at "settling" on the other side.
void enlist(uint32_t conversation);
// A program's prepare of the conversation before its syncpoint (the allocating side only): the partner
// prepares and votes now, and the syncpoint takes that vote. WEXA_ROLLED_BACK when the partner backed out.
uint32_t prepareNow(uint32_t conversation);
// The other side, after a receive: the partner asked for the prepare on this conversation, in the calling
// thread's unit of work.
void noteAsked(uint32_t conversation);
// The end of the thread's unit of work tid when the partner asked it to prepare: as a subordinate branch,
// prepared and its vote logged and sent, then the partner's decision taken and acknowledged (commit false:
// backed out and a no vote sent). False when no partner asked; else *status is the executive's answer.
bool subordinateEnd(tran_tid_t tid, bool commit, uint32_t *status);
// A coordinator told the region's executive its commit of a unit of work this region prepared in: handed to
// the process whose branch waits in doubt (within a few seconds), and *ack the acknowledgement (WEXA_ACK_*)
// once the branch committed or was ended by force; false while there is none to give.
bool takeCommit(const std::string &coordinator, const std::string &uow, uint8_t *ack);
// The conversation is gone.
void forget(uint32_t conversation);
// The process's executive starts: the toolkit tells a participant reached by its name through the outcome
// records, and a replayed subordinate in doubt asks its coordinator.
void start();
// A forced end that differs from the coordinator's decision: to the region's report
// (WexaNet_SetHeuristicReport).
// Tests: the first thread of the region that reaches point stops there while KOVA_WEXA_HOLD names it.
void holdAt(const char *point);
// Tests: the file KOVA_WEXA_HOLD names for point, or empty.
std::string holdFile(const char *point);
void reportMixed(bool coordinator, const std::string &partner, const std::string &uow, bool forced,
                 bool decided);

} // namespace wexasync
