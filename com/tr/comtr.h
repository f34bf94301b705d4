// Transaction routing: the calls region control makes, and CFTS. The routing itself is not built yet; its
// bodies say so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Region start-up, shutdown and clean-up (called by region control).
// Starts the routing transaction CFTS once the region runs.
KOVA_EXPORT void ComTR_InitCFTS(void);
// CFTS, the built-in sweep of client terminals: QMV_OK, or the result that ended the run.
KOVA_EXPORT int32_t ComTR_CFTS(int32_t argc, char **argv);

struct TCA_Task;

// The relay's failure before routing is built: the task's dispatch maps it to abend A141.
enum : uint32_t { COMTR_RC_NOT_RELAYED = 0x1B200001u };
// Relays transaction name to remoteName in region sysId and gives the remote transaction's result as the
// task's. With exitUsed set it writes the task's routing area (a route selection error, a remote abend) and
// may set *repeat, so that the dispatch runs again.
KOVA_EXPORT uint32_t ComTR_RelayMain(const char *name, const char *remoteName, const char *sysId,
                                     int32_t exitUsed, int32_t *repeat, uint32_t *out1, uint32_t *out2);
// Routing clean-up of task (its task or its process ended): shipped terminal data, the surrogate terminal.
KOVA_EXPORT void ComTR_CleanUp(TCA_Task *task);
struct RegTE_IEntry;
// Routing's results (component 28).
enum : uint32_t {
    COMTR_RC_NO_LU = 0x0E200000u,      // the LU name is needed and the task holds no connection use
    COMTR_RC_EXIT = 0x0E200006u,       // the conversion exit failed for a last message
    COMTR_RC_TCTUA = 0x0E200009u,      // a TCTUA longer than the terminal's
    COMTR_RC_NO_STORAGE = 0x0E20000Cu, // no task storage for a message (logged)
    COMTR_RC_CONVERSION = 0x0E20000Du, // a code-set conversion failed (logged)
    COMTR_RC_CONVERTER = 0x0E20000Eu,  // a converter cannot be opened
    COMTR_RC_MALFORMED = 0x0E20000Fu,  // a malformed or refused message (logged)
};
// The shipped terminal definition message is always this long.
constexpr uint32_t COMTR_BPS_LENGTH = 279;
// The shipped terminal definition message of terminal TermId (Entry: a copy of its entry) for system SysId
// (null: none): 0 with *Message (task-private storage, the caller frees it) and *Length,
// COMTR_RC_NO_STORAGE or COMTR_RC_CONVERSION (logged; nothing to free). The process's ASCII-EBCDIC converters
// are open.
KOVA_EXPORT uint32_t ComTR_Xform1BPS(const char *SysId, const char *TermId, const RegTE_IEntry *Entry,
                                     uint8_t **Message, uint32_t *Length);
// What a received message of Length bytes is (it is only read).
enum : uint32_t {
    COMTR_KIND_NONE = 0,            // too short, or none of the others
    COMTR_KIND_FUNCSHIP = 1,        // a function-shipping request or reply
    COMTR_KIND_TERMDEF_REQUEST = 2, // the partner asks for the terminal's definition
    COMTR_KIND_START = 3,           // a routed start, or the first message of a relay (behind its attach)
    COMTR_KIND_TERMDEF = 4,         // the shipped terminal definition
    COMTR_KIND_TERMIO = 5,          // terminal data of a running relay
};
KOVA_EXPORT uint32_t ComTR_Xform24Classify(const uint8_t *Message, uint32_t Length);
// Reads a shipped terminal definition message of Length bytes into Entry (cleared by the caller), with the
// values every surrogate gets: 0, COMTR_RC_MALFORMED or COMTR_RC_CONVERSION (logged; Entry partly filled).
KOVA_EXPORT uint32_t ComTR_Xform2BPS(const uint8_t *Message, uint32_t Length, RegTE_IEntry *Entry);
// Asks the region to which a copy of terminal termId was shipped to delete that copy.
KOVA_EXPORT uint32_t ComTR_Remdel_Single(const char *termId);
// The relay of a routed back-end transaction over its principal conversation Handle (TermId: out, the
// terminal's id); 0 when it is set up. And its end (Abend 1 for an abnormal end).
KOVA_EXPORT uint32_t ComTR_APPCInit(uint32_t Handle, char *TermId);
KOVA_EXPORT void ComTR_APPCTerm(int32_t Abend, int32_t Flag);
// A routed terminal's exchanges, made over the task's principal conversation: length bytes of an outbound
// stream sent to the terminal's own region, and a send that waits for the terminal's reply (*replyLength:
// the reply buffer's size in, the bytes received out). QMV_OK, or QMV_ABEND with the task's abend stored.
KOVA_EXPORT uint32_t ComTR_APPCSend(const void *data, uint32_t length);
KOVA_EXPORT uint32_t ComTR_APPCConverse(const void *data, uint32_t length, void *reply,
                                        uint32_t *replyLength);
// Before a mid-task syncpoint of a routed task: its pending terminal output flushed. Before the final one:
// its last output and the end of the routed transaction sent.
KOVA_EXPORT void ComTR_PreSyncpoint(void);
KOVA_EXPORT void ComTR_APPCSendLast(void);
// The routing conversation handle of the task (0 for none), and its end after a routed back end's final
// commit: the task's reference cleared.
KOVA_EXPORT uint32_t ComTR_RoutingHandle(void);
KOVA_EXPORT void ComTR_ForgetRoutingHandle(void);
