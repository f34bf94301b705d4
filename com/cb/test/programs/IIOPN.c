/* An IIOP request's program that returns at once, reading nothing of the request. */
#include "kova_api.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    (void)tran, (void)ca, (void)eib, (void)len, (void)label;
}
