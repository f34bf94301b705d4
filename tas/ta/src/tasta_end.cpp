// Ends of a task or of the process asked for by error reporting.
#include "sup/pr/suppr_exc.h"
#include "tas/ta/tasta.h"

#include <cstdlib>

KOVA_EXPORT void TasTA_CauseThreadError(void) {
    exc_raise(&suppr_e_process_error);
}

KOVA_EXPORT void TasTA_CauseProcessShutdown(void) {
    // Until the event responder exists there is nobody to hand the shutdown to: end here.
    KOVA_NOT_BUILT("TasTA_CauseProcessShutdown");
    std::exit(0);
}
