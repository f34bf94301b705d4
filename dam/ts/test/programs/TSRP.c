/* Hands temporary storage's replay of a prepared record damaged entries, each as a restart's recovery server
 * would (the entry after its reprepare number), and notes each answer ("rp.<case>"); then WRITEQs queue RPQ,
 * which every entry names, to show that none held it ("rp.write" its response, "rp.item" its number). */
#include "tsprog.h"

#include <dlfcn.h>

/* One queue of an entry: the key, the definition, then the counts and the action at the offsets the log
 * keeps them at. */
enum { QUEUE_SIZE = 68, HEAD = 8 };

static void queueOf(uint8_t *q, uint32_t action, uint32_t storage, uint16_t count) {
    memset(q, 0, QUEUE_SIZE);
    memcpy(q, "RPQ     ", 8); /* the key: 8 positions, the fill byte 0, its NUL */
    memcpy(q + 40, &storage, 4);
    memcpy(q + 48, &action, 4);
    memcpy(q + 52, &count, 2);
    memcpy(q + 54, &count, 2);
}

static void head(uint8_t *e, uint32_t version, uint32_t queues) {
    memcpy(e, &version, 4);
    memcpy(e + 4, &queues, 4);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    typedef uint32_t (*Reprepare)(const void *tid, const void *data, uint32_t length, uint32_t outcome);
    Reprepare reprepare;
    const uint32_t tid[2] = {1, 1};
    uint8_t e[HEAD + 2 * QUEUE_SIZE];
    int16_t item = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    *(void **)&reprepare = dlsym(RTLD_DEFAULT, "DamTS_Reprepare");
    if (reprepare == NULL) return;
    /* 1 to 3: the head. Shorter than it, another version, more queues than the entry holds. */
    head(e, 1, 0);
    utx_note("rp.short", (long)reprepare(tid, e, 4, 0));
    head(e, 2, 1);
    queueOf(e + HEAD, 2, 1, 1);
    utx_note("rp.version", (long)reprepare(tid, e, HEAD + QUEUE_SIZE, 0));
    head(e, 1, 2);
    utx_note("rp.count", (long)reprepare(tid, e, HEAD + QUEUE_SIZE, 0));
    /* 4 to 7: one queue. A key without its end, no action, a main-storage queue, the control item's count. */
    head(e, 1, 1);
    memset(e + HEAD, 'K', 10);
    utx_note("rp.key", (long)reprepare(tid, e, HEAD + QUEUE_SIZE, 0));
    queueOf(e + HEAD, 4, 1, 1);
    utx_note("rp.action", (long)reprepare(tid, e, HEAD + QUEUE_SIZE, 0));
    queueOf(e + HEAD, 2, 0, 1);
    utx_note("rp.storage", (long)reprepare(tid, e, HEAD + QUEUE_SIZE, 0));
    queueOf(e + HEAD, 2, 1, 0x7FFF);
    utx_note("rp.items", (long)reprepare(tid, e, HEAD + QUEUE_SIZE, 0));
    utx_note("rp.write", (long)ts_write_aux(eib, "RPQ", "free", 4, &item, 0));
    utx_note("rp.item", item);
    utx_note("rp.done", 1);
}
