/* The program of transaction AGED: makes the RPC client whose token KOVATEST_AGED_TOKEN gives (32 hex digits)
 * look idle for half an hour, as if its last call had come 1,800 s ago, so that the next run of CFTS pings
 * it; notes "aged" 1 when the client was found, else 0. */
#include "kovanotes.h"

#include <stdint.h>

extern void *ComRL_FindCCB(const uint8_t *token);
extern void *ComRL_ClientMutex(void);
extern uint32_t ComRL_Now(void);
extern void SupPR_MutexLockFP(void *mutex);
extern void SupPR_MutexUnlockFP(void *mutex);

enum { LAST_USED_AT = 384, IDLE_SECONDS = 1800 };

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const char *text = getenv("KOVATEST_AGED_TOKEN");
    uint8_t token[16];
    unsigned v;
    int i, found = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (text == 0 || strlen(text) != 32) {
        utx_note("aged", 0);
        return;
    }
    for (i = 0; i < 16; ++i) {
        if (sscanf(text + 2 * i, "%2x", &v) != 1) {
            utx_note("aged", 0);
            return;
        }
        token[i] = (uint8_t)v;
    }
    SupPR_MutexLockFP(ComRL_ClientMutex());
    {
        uint8_t *ccb = ComRL_FindCCB(token);
        if (ccb != 0) {
            uint32_t due = ComRL_Now() - IDLE_SECONDS;
            memcpy(ccb + LAST_USED_AT, &due, sizeof due);
            found = 1;
        }
    }
    SupPR_MutexUnlockFP(ComRL_ClientMutex());
    utx_note("aged", found);
}
