/* ENQ across servers, by transaction: TIEA holds QUEUEKEY, starts TIEB and then the three waiters TIW1-TIW3
 * each once the one before asks, and releases at its SYNCPOINT when the test says so; TIEB finds it busy with
 * NOSUSPEND and then waits past its deadlock time-out; each waiter notes when it got the lock. */
#include "kovanotes.h"

static char key[8] = {'Q', 'U', 'E', 'U', 'E', 'K', 'E', 'Y'};

static uint32_t enq(int nosuspend, void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_ENQ, 1u << KOVA_BIT_ENQ_RESOURCE | 1u << KOVA_BIT_ENQ_LENGTH |
                                                   (nosuspend ? 1u << KOVA_BIT_ENQ_NOSUSPEND : 0) |
                                                   1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_ENQ_RESOURCE], key);
    kova_slot_set16(b.ArgValues[KOVA_BIT_ENQ_LENGTH], 8);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static void start(const char *tran) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tran);
    kova_api_exec_c(&b);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char note[40];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (strncmp(tran, "TIEA", 4) == 0) {
        const char *waiters[3] = {"TIW1", "TIW2", "TIW3"};
        int i;
        utx_note("a.enq.resp", (long)enq(0, eib));
        utx_note("a.again.resp", (long)enq(0, eib)); /* nested */
        start("TIEB");
        if (!utx_await("b.gone", 60)) return;
        for (i = 0; i < 3; ++i) {
            start(waiters[i]);
            snprintf(note, sizeof note, "w.%s.asking", waiters[i]);
            if (!utx_await(note, 60)) return;
            usleep(500000); /* it queues right after it notes */
        }
        utx_note("a.waiting", 1);
        if (!utx_await("a.release", 60)) return;
        {
            PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE);
            kova_api_exec_c(&b);
        }
        utx_note("a.synced", 1);
        utx_await("a.end", 60);
    } else if (strncmp(tran, "TIEB", 4) == 0) {
        utx_note("b.busy.resp", (long)enq(1, eib));
        utx_note("b.asking", 1);
        utx_note("b.returned", (long)enq(0, eib)); /* AKCS after the deadlock time-out */
    } else {
        snprintf(note, sizeof note, "w.%.4s.pid", tran);
        utx_note(note, (long)getpid());
        snprintf(note, sizeof note, "w.%.4s.asking", tran);
        utx_note(note, 1);
        snprintf(note, sizeof note, "got.%.4s", tran);
        utx_note(note, (long)enq(0, eib));
        usleep(100000);
    }
}
