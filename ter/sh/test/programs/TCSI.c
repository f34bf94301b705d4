/* The test host of a soft install, run as transaction TCSI: schedules CHAT for the test client with the
 * client's details (a device type and the client's string binding, no network name) as a client's first
 * call brings them. What to send comes in the file install of the directory TERMCLIENT_DIR: the binding,
 * then the device type. */
#include "tcprog.h"

#include <stdio.h>
#include <stdlib.h>

extern uint32_t TerSH_CreateDetails(const void *source, void **out);
extern uint32_t ConTS_ScheduleWork(const char *tran, const char *user, const char *device, uint32_t sync,
                                   uint32_t wait, void *in, void *details, uint32_t fold, uint32_t *task,
                                   void **item, const char *tclass);

/* The fixed part of the details: the identity part at 4 (transaction id, terminal id, net name, device
 * type, suffix, prefix, string binding ...), the protocol at 340 and the protocol the client sent at 344. */
enum { IDENTITY = 4, DEVTYPE_AT = IDENTITY + 19, PREFIX_AT = IDENTITY + 49, BINDING_AT = IDENTITY + 64,
       PROTOCOL_AT = IDENTITY + 336, RECEIVED_AT = PROTOCOL_AT + 4 };

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char path[512], binding[256] = {0}, device[32] = {0};
    uint8_t fixed[408];
    void *details = NULL;
    uint32_t rc, protocol = 2;
    FILE *f;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    snprintf(path, sizeof path, "%s/install", getenv("TERMCLIENT_DIR"));
    f = fopen(path, "r");
    if (f == NULL || fgets(binding, sizeof binding, f) == NULL || fgets(device, sizeof device, f) == NULL) {
        utx_note("install", -1);
        if (f != NULL) fclose(f);
        tc_return(NULL);
        return;
    }
    fclose(f);
    binding[strcspn(binding, "\n")] = 0;
    device[strcspn(device, "\n")] = 0;
    memset(fixed, 0, sizeof fixed);
    memcpy(fixed + IDENTITY, "CHAT", 4);
    memcpy(fixed + DEVTYPE_AT, device, strlen(device) < 14 ? strlen(device) : 14);
    memcpy(fixed + PREFIX_AT, "soft", 4);
    memcpy(fixed + BINDING_AT, binding, strlen(binding) < 254 ? strlen(binding) : 254);
    memcpy(fixed + PROTOCOL_AT, &protocol, 4);
    memcpy(fixed + RECEIVED_AT, &protocol, 4); /* as a client sent it: a start from a client */
    rc = TerSH_CreateDetails(fixed, &details);
    if (rc == 0) rc = ConTS_ScheduleWork("CHAT", "KOVADEF", "", 0, 0, NULL, details, 0, NULL, NULL, NULL);
    utx_note("install", (long)rc);
    tc_return(NULL);
}
