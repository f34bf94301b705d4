// The transaction class's insert check: a transaction definition needs nothing of its own set up when it is
// installed, so every one is accepted.
#include "reg/tr/regtr.h"

KOVA_EXPORT uint32_t RegTR_ProcessInsert(const char *, void *) {
    return 0;
}
