/* A test APPC library: the five entries the SNA layer resolves, none of which a test calls yet. Every verb
 * is refused as the library's own failure. */
#include <stdint.h>

void APPC(void *verb) {
    (void)verb;
}

intptr_t WinAsyncAPPCEx(void *event, void *verb) {
    (void)event;
    (void)verb;
    return 0;
}

int WinAPPCStartup(uint16_t version, void *data) {
    (void)version;
    (void)data;
    return 0;
}

int WinAPPCCleanup(void) {
    return 1;
}

int WinAPPCCancelAsyncRequest(intptr_t handle) {
    (void)handle;
    return 0;
}
