// Loading the user exits into a process comes with the user exits themselves: until then no exit is
// installed, so a process has no exit program to load.
#include "tas/pr/taspr.h"

KOVA_EXPORT void TasPR_GLUECopy(void) {
    KOVA_NOT_BUILT("TasPR_GLUECopy");
}
