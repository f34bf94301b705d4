// The routing transaction CRTE: the calls task control makes before this module builds them.
#include "com/cr/comcr.h"

KOVA_EXPORT void ComCR_CleanUp(TCA_Task *) {
    KOVA_NOT_BUILT("ComCR_CleanUp");
}
