/* ENQ across servers, by transaction: TIEA holds QUEUEKEY, starts TIEB and then the three waiters TIW1-TIW3
 * each once the one before asks, and releases at its SYNCPOINT when the test says so; TIEB finds it busy with
 * NOSUSPEND and then waits past its deadlock time-out; each waiter notes when it got the lock. TIEK does the
 * same with KILLKEY and the waiters TIK1 and TIK2. TIDX and TIDY each hold one lock and ask for the other's. */
#include "kovanotes.h"

static uint32_t enq(const char *key, int nosuspend, void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_ENQ, 1u << KOVA_BIT_ENQ_RESOURCE | 1u << KOVA_BIT_ENQ_LENGTH |
                                                   (nosuspend ? 1u << KOVA_BIT_ENQ_NOSUSPEND : 0) |
                                                   1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_ENQ_RESOURCE], (void *)key);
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
    const char *key = strncmp(tran, "TIEK", 4) == 0 || strncmp(tran, "TIK", 3) == 0 ? "KILLKEY " : "QUEUEKEY";
    if (strncmp(tran, "TIEA", 4) == 0 || strncmp(tran, "TIEK", 4) == 0) {
        const int killing = tran[3] == 'K';
        const char *waiters[3] = {"TIW1", "TIW2", "TIW3"}, *killed[2] = {"TIK1", "TIK2"};
        const char **list = killing ? killed : waiters;
        int i;
        utx_note(killing ? "k.enq.resp" : "a.enq.resp", (long)enq(key, 0, eib));
        if (!killing) {
            utx_note("a.again.resp", (long)enq(key, 0, eib)); /* nested: one DEQ leaves it held */
            {
                PinCA_ArgBlock b = kova_block(KOVA_FN_DEQ, 1u << KOVA_BIT_DEQ_RESOURCE | 1u << KOVA_BIT_DEQ_LENGTH |
                                                               1u << KOVA_BIT_NOHANDLE);
                kova_slot_set_ptr(b.ArgValues[KOVA_BIT_DEQ_RESOURCE], (void *)key);
                kova_slot_set16(b.ArgValues[KOVA_BIT_DEQ_LENGTH], 8);
                kova_api_exec_c(&b);
                utx_note("a.deq.resp", (long)utx_resp(eib));
            }
            start("TIEB");
            if (!utx_await("b.gone", 60)) return;
        }
        for (i = 0; i < (killing ? 2 : 3); ++i) {
            start(list[i]);
            snprintf(note, sizeof note, "w.%s.asking", list[i]);
            if (!utx_await(note, 60)) return;
            usleep(500000); /* it queues right after it notes */
        }
        utx_note(killing ? "k.waiting" : "a.waiting", 1);
        if (!utx_await(killing ? "k.release" : "a.release", 60)) return;
        {
            PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE);
            kova_api_exec_c(&b);
        }
        utx_note(killing ? "k.synced" : "a.synced", 1);
        utx_await(killing ? "k.end" : "a.end", 60);
    } else if (strncmp(tran, "TIEB", 4) == 0) {
        utx_note("b.busy.resp", (long)enq(key, 1, eib));
        utx_note("b.asking", 1);
        utx_note("b.returned", (long)enq(key, 0, eib)); /* AKCS after the deadlock time-out */
    } else if (strncmp(tran, "TIDX", 4) == 0) {
        enq("RESOURC1", 0, eib);
        if (!utx_await("y.has", 60)) return;
        utx_note("x.asking", 1);
        utx_note("x.got", (long)enq("RESOURC2", 0, eib));
    } else if (strncmp(tran, "TIDY", 4) == 0) {
        enq("RESOURC2", 0, eib);
        utx_note("y.has", 1);
        if (!utx_await("x.asking", 60)) return;
        utx_note("y.got", (long)enq("RESOURC1", 0, eib));
    } else {
        snprintf(note, sizeof note, "w.%.4s.pid", tran);
        utx_note(note, (long)getpid());
        snprintf(note, sizeof note, "w.%.4s.asking", tran);
        utx_note(note, 1);
        snprintf(note, sizeof note, "got.%.4s", tran);
        utx_note(note, (long)enq(key, 0, eib));
        usleep(100000);
    }
    snprintf(note, sizeof note, "done.%.4s", tran);
    utx_note(note, 1);
}
