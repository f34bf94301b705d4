/* The debit-credit transaction over file control, in the shape of pgbench's "tpcb-like" script: a random
 * account, teller and branch and a delta of -5000 to 5000; READ UPDATE and REWRITE of the account, the teller
 * and the branch with the delta added, a WRITE of the history record, SYNCPOINT. The scale (branches) comes
 * from KOVA_DC_SCALE (default 10). A command that fails abends the task with "DCER", which backs the unit of
 * work out and shows in the caller's answer.
 *
 * Records (the loader's form; numbers 4-byte big-endian, balances signed):
 *   ACCOUNTS  aid, bid, abalance, 84 blanks          (96 bytes, key aid)
 *   TELLERS   tid, bid, tbalance, 84 blanks          (96 bytes, key tid)
 *   BRANCHES  bid, bbalance, 88 blanks               (96 bytes, key bid)
 *   HISTORY   16-byte key (seconds, nanoseconds, server pid, task number), tid, bid, aid, delta, 22 blanks
 */
#include "kova_api.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#define DC_FILE_BITS (1u << KOVA_BIT_NOHANDLE | 1u << KOVA_BIT_READ_FILE)

static uint32_t get32(const char *p) {
    const uint8_t *b = (const uint8_t *)p;
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

static void put32(char *p, uint32_t v) {
    uint8_t *b = (uint8_t *)p;
    b[0] = (uint8_t)(v >> 24);
    b[1] = (uint8_t)(v >> 16);
    b[2] = (uint8_t)(v >> 8);
    b[3] = (uint8_t)v;
}

static void fail(void) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_ABEND, 1u << KOVA_BIT_ABEND_ABCODE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_ABEND_ABCODE], "DCER");
    kova_api_exec_c(&b);
}

static void run(PinCA_ArgBlock *b, const void *eib) {
    kova_api_exec_c(b);
    if (kova_eib_word(eib, KOVA_EIB_RESP) != 0) fail();
}

/* READ UPDATE of the 96-byte record of key (4 bytes) of file into rec, delta added to the balance at offset
 * at, REWRITE. */
static void update(const void *eib, const char *file, uint32_t key, char rec[96], unsigned at, int32_t delta) {
    char rid[4];
    PinCA_ArgBlock b = kova_block(KOVA_FN_READ, DC_FILE_BITS | 1u << KOVA_BIT_READ_INTO | 1u << KOVA_BIT_READ_RIDFLD |
                                                    1u << KOVA_BIT_READ_UPDATE);
    put32(rid, key);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READ_FILE], file);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_INTO], rec);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_RIDFLD], rid);
    run(&b, eib);
    put32(rec + at, get32(rec + at) + (uint32_t)delta);
    b = kova_block(KOVA_FN_REWRITE, DC_FILE_BITS | 1u << KOVA_BIT_REWRITE_FROM | 1u << KOVA_BIT_REWRITE_LENGTH);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_REWRITE_FILE], file);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_REWRITE_FROM], rec);
    kova_slot_set16(b.ArgValues[KOVA_BIT_REWRITE_LENGTH], 96);
    run(&b, eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    /* A resident program keeps these across runs, as pgbench's client keeps its state. */
    static unsigned seed;
    static uint32_t scale, pid;
    struct timespec now;
    uint32_t aid, tid, bid;
    int32_t delta;
    char rec[96], history[54];
    PinCA_ArgBlock b;
    (void)tran, (void)ca, (void)len, (void)label;
    clock_gettime(CLOCK_REALTIME, &now);
    if (seed == 0) {
        const char *scaleText = getenv("KOVA_DC_SCALE");
        scale = scaleText != NULL && atoi(scaleText) > 0 ? (uint32_t)atoi(scaleText) : 10;
        pid = (uint32_t)getpid();
        seed = ((unsigned)now.tv_nsec ^ pid << 16) | 1u;
    }
    aid = 1 + (uint32_t)rand_r(&seed) % (100000 * scale);
    tid = 1 + (uint32_t)rand_r(&seed) % (10 * scale);
    bid = 1 + (uint32_t)rand_r(&seed) % scale;
    delta = (int32_t)((uint32_t)rand_r(&seed) % 10001) - 5000;

    update(eib, "ACCOUNTS", aid, rec, 8, delta);
    update(eib, "TELLERS", tid, rec, 8, delta);
    update(eib, "BRANCHES", bid, rec, 4, delta);

    put32(history, (uint32_t)now.tv_sec);
    put32(history + 4, (uint32_t)now.tv_nsec);
    put32(history + 8, pid);
    memcpy(history + 12, (const char *)eib + 12, 4); /* EIBTASKN */
    put32(history + 16, tid);
    put32(history + 20, bid);
    put32(history + 24, aid);
    put32(history + 28, (uint32_t)delta);
    memset(history + 32, ' ', 22);
    b = kova_block(KOVA_FN_WRITE, DC_FILE_BITS | 1u << KOVA_BIT_WRITE_FROM | 1u << KOVA_BIT_WRITE_LENGTH |
                                      1u << KOVA_BIT_WRITE_RIDFLD);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITE_FILE], "HISTORY");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITE_FROM], history);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITE_LENGTH], 54);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITE_RIDFLD], history);
    run(&b, eib);

    b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE);
    run(&b, eib);
    b = kova_block(KOVA_FN_RETURN, 0);
    kova_api_exec_c(&b);
}
