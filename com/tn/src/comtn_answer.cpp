// The listener's schedule results as a session meets them.
#include "com/rl/comrl_rpc.h"
#include "com/tn/comtn.h"

ComTN_Answer ComTN_ScheduleAnswer(int result, const std::string &tranId, const std::string &region) {
    ComTN_Answer a;
    switch (result) {
    case COMRL_OK:
    case COMRL_NOT_WAITED:
        a.scheduled = true;
        break;
    case COMRL_NO_TRANSACTION:
        a.message = "Transaction " + tranId + " is not defined in region " + region + ".";
        break;
    case COMRL_NOT_ACCEPTED:
        a.message = "Transaction " + tranId + " cannot run now: it is disabled, or the region takes no work.";
        break;
    case COMRL_NO_USER:
        a.endReason = "the terminal's user is not defined in the region";
        break;
    case COMRL_FAILED:
        // The terminal unknown to the region is the one cause a session meets; the others (damaged details,
        // an unexpected scheduler code) leave the terminal no more usable.
        a.endReason = "the region no longer knows the terminal, or refused its details";
        break;
    default:
        a.message = "Transaction " + tranId + " was not started (the region answered " +
                    std::to_string(result) + ").";
        break;
    }
    return a;
}
