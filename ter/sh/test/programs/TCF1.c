/* Holds its terminal for a second: notes when it began and ended (milliseconds), by its run. */
#include "tcprog.h"

#include <time.h>

static long millis(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("f_begin", millis());
    tc_send("held", 1);
    usleep(1000000);
    utx_note("f_end", millis());
    tc_return(NULL);
}
