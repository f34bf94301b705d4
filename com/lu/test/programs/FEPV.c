/* A task that waits in ALLOCATE POOL(P1): FEV1 for target T1, FEV2 and FEV3 for any target. It notes its
 * task number and process id, then the allocate's answer, and goes on after it; a conversation it got it
 * frees with FORCE, so that its connection serves no other waiter. */
#include "fepiprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char convid[9];
    const uint8_t *e = (const uint8_t *)eib;
    char key[32], name[5];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    memcpy(name, e + KOVA_EIB_TRNID, 4);
    name[4] = 0;
    snprintf(key, sizeof key, "%s.task", name);
    utx_note(key, fp_task_number(eib));
    snprintf(key, sizeof key, "%s.pid", name);
    utx_note(key, (long)getpid());
    snprintf(key, sizeof key, "%s.alloc", name);
    fp_allocate(key, "P1", strcmp(name, "FEV1") == 0 ? "T1" : NULL, -1, convid, eib);
    if (convid[0] != 0) {
        snprintf(key, sizeof key, "%s.force", name);
        fp_free(key, convid, 1u << KOVA_BIT_FEPI_FREE_FORCE, eib);
    }
    snprintf(key, sizeof key, "%s.after", name);
    utx_note(key, 1);
}
