/* The test host of the terminal shell's region tests, run as transaction TCSU: makes the display DSP1 the
 * installed client terminal of the test client (its details copy names the client's string binding and
 * protocol, install state 2) and schedules transactions on it as a terminal start. What to do comes in the
 * file host of the directory TERMCLIENT_DIR: the binding, the protocol word, the instance stamp, then one
 * transaction id a line. */
#include "tcprog.h"

#include <stdio.h>
#include <stdlib.h>

/* The region's own calls (exported by the region library). */
extern uint32_t RegTE_GetPtrRun(const char *key, void **entry, int32_t mode);
extern uint32_t RegTE_DeltaIEntry(void *entry, void *status, int32_t mode);
extern uint32_t TerSH_CreateDetails(const void *source, void **out);
extern uint32_t ConTS_ScheduleWork(const char *tran, const char *user, const char *device, uint32_t sync,
                                   uint32_t wait, void *in, void *details, uint32_t fold, uint32_t *task,
                                   void **item, const char *tclass);

enum { DETAILS_AT = 756, ACQSTATE_AT = 1176, BINDING_AT = 64, STAMP_AT = 328, PROTOCOL_AT = 336 };

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char path[512], binding[256] = {0}, line[64];
    uint32_t protocol = 2, stamp = 1;
    FILE *f;
    uint8_t *entry = NULL;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    snprintf(path, sizeof path, "%s/host", getenv("TERMCLIENT_DIR"));
    f = fopen(path, "r");
    if (f == NULL || fgets(binding, sizeof binding, f) == NULL || fscanf(f, "%u %u\n", &protocol, &stamp) != 2) {
        utx_note("host", -1);
        if (f != NULL) fclose(f);
        tc_return(NULL);
        return;
    }
    binding[strcspn(binding, "\n")] = 0;
    if (RegTE_GetPtrRun("DSP1", (void **)&entry, 1) != 0) {
        utx_note("host", -2);
        fclose(f);
        tc_return(NULL);
        return;
    }
    memset(entry + DETAILS_AT + BINDING_AT, 0, 255);
    memcpy(entry + DETAILS_AT + BINDING_AT, binding, strlen(binding));
    memcpy(entry + DETAILS_AT + 5, "DSP1", 5);
    memcpy(entry + DETAILS_AT + STAMP_AT, &stamp, 4);
    memcpy(entry + DETAILS_AT + PROTOCOL_AT, &protocol, 4);
    {
        const uint32_t installed = 2;
        memcpy(entry + ACQSTATE_AT, &installed, 4);
    }
    RegTE_DeltaIEntry(entry, NULL, 2);
    while (fgets(line, sizeof line, f) != NULL) {
        uint8_t fixed[408];
        void *details = NULL;
        uint32_t rc;
        line[strcspn(line, "\n")] = 0;
        if (line[0] == 0) continue;
        memset(fixed, 0, sizeof fixed);
        memcpy(fixed + 4, entry + DETAILS_AT, 340);
        memset(fixed + 4, 0, 5);
        memcpy(fixed + 4, line, strlen(line) < 4 ? strlen(line) : 4);
        rc = TerSH_CreateDetails(fixed, &details);
        if (rc == 0) rc = ConTS_ScheduleWork(line, "KOVADEF", "DSP1", 0, 0, NULL, details, 0, NULL, NULL, NULL);
        utx_note(line, (long)rc);
    }
    fclose(f);
    utx_note("host", 0);
    tc_return(NULL);
}
