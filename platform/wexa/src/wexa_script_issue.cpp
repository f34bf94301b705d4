// The control verbs of a conversation: over a session with a partner's executive, else recorded and
// answered 0 unless the script says otherwise.
#include "platform/wexa/src/wexa_script.h"
#include "platform/wexa/src/wexa_session.h"
#include "platform/wexa/src/wexa_sync.h"
#include "platform/wexa/wexa_issue.h"

// Each verb looks its conversation up in the session table and turns to the script only for an id
// not found there. One whose socket is lost stays in the table until destroyed, so its verbs still
// get a session status, not a scripted answer.
WEXA_EXPORT uint32_t wexa_RequestToSend(uint32_t conversation) {
    if (wexasession::has(conversation)) return wexasession::requestToSend(conversation);
    return wexaScript_Answer("wexa_RequestToSend", "wexa_RequestToSend " + std::to_string(conversation),
                             WEXA_OK);
}

WEXA_EXPORT uint32_t wexa_Confirmed(uint32_t conversation) {
    // Answering the partner's last confirm also closes the socket and resets the conversation.
    if (wexasession::has(conversation)) return wexasession::confirmed(conversation);
    return wexaScript_Answer("wexa_Confirmed", "wexa_Confirmed " + std::to_string(conversation), WEXA_OK);
}

WEXA_EXPORT uint32_t wexa_SendError(uint32_t conversation, uint32_t logLength, const void *, uint32_t options,
                                    uint32_t *requestToSend) {
    // The log data and options are not passed on: the partner gets just PROGRAM_ERROR, and this
    // side then holds the turn.
    if (wexasession::has(conversation)) return wexasession::sendError(conversation, requestToSend);
    return wexaScript_Answer("wexa_SendError",
                             "wexa_SendError " + std::to_string(conversation) + " " +
                                 std::to_string(logLength) + " " + std::to_string(options),
                             WEXA_OK, requestToSend);
}

WEXA_EXPORT uint32_t wexa_PrepareForSyncpoint(uint32_t conversation) {
    // wexasession::prepare needs a unit of work's name, which this verb is not given, hence
    // wexasync.
    if (wexasession::has(conversation)) return wexasync::prepareNow(conversation);
    return wexaScript_Answer("wexa_PrepareForSyncpoint",
                             "wexa_PrepareForSyncpoint " + std::to_string(conversation), WEXA_OK);
}
