/* LINKed with a COMMAREA "<key> <length>": EXTRACT TCPIP CLIENTADDR with CADDRLENGTH length, CLIENTADDRNU
 * and PORTNUMNU, the results noted under key. */
#include "clprog.h"

#include <stdlib.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char key[16] = {0};
    int length = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (ca == NULL || sscanf((const char *)ca, "%15s %d", key, &length) != 2) return;
    cl_extract(key, eib, (int16_t)length);
}
