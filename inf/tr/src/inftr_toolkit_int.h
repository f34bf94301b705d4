// The toolkit operations the trace set-up calls, as a table that tests may point elsewhere to see which
// calls reach the toolkit and in which order.
#pragma once

#include "platform/toolkit/ombrix.h"

namespace inftr {

struct ToolkitCalls {
    drav_status_t (*SetServerName)(const char *name);
    drav_status_t (*AddTraceSpecification)(const char *text);
    drav_status_t (*InitTraceDestination)(void);
    drav_status_t (*RegisterAuthorizationCallback)(int (*callback)(uint32_t, uint32_t));
};
// The toolkit's own operations unless a test replaced them.
extern ToolkitCalls Toolkit;

} // namespace inftr
