// A thread's own cancel state read without changing it, for callers that change it only when it differs
// (the crucial region mutexes, whose first lock mostly finds cancellation off already).
#pragma once

#include "platform/dce/dce.h"

DCE_EXPORT int dce_cancelstate(void); // the calling thread's state: 1 enabled, 0 disabled
