/* The conversation benchmark's program (bench/bench_dtp.cpp), KOVATEST_ROUNDS rounds a loop. LINKed with a
 * COMMAREA: fills it whole (a reply of all its length). As the back end DTBB: answers each record it
 * receives with one of the same length, passing the turn back, until its partner sends its last. In A
 * (DTBA), once the test says "go": times LINKs to RGB of a 200-byte COMMAREA with all of it back
 * ("link.ns"), then CONVERSEs of 200 bytes each way with DTBB over WXB ("dtp.ns"; its ALLOCATE, CONNECT
 * PROCESS and end not timed) and notes "done"; a loop whose command failed notes -1. */
#include "kovanotes.h"

#define RECORD 200

static long nowNs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000000000L + t.tv_nsec;
}

static long rounds(void) {
    const char *n = getenv("KOVATEST_ROUNDS");
    return n != NULL ? atol(n) : 2000;
}

static long timeLinks(const void *eib, long n) {
    char area[RECORD];
    long i, started = nowNs();
    for (i = 0; i < n; ++i) {
        PinCA_ArgBlock b = kova_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE |
                                                        1u << KOVA_BIT_LINK_COMMAREA | 1u << KOVA_BIT_LINK_LENGTH |
                                                        1u << KOVA_BIT_LINK_SYSID);
        memset(area, 'L', sizeof area);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], "DTBK");
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LINK_COMMAREA], area);
        kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_LENGTH], RECORD);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_SYSID], "RGB");
        kova_api_exec_c(&b);
        if (utx_resp(eib) != 0 || area[0] != 'R' || area[RECORD - 1] != 'R') return -1;
    }
    return nowNs() - started;
}

/* SEND of length bytes of data with the option bits more, on convid or the principal facility. */
static uint32_t sendOn(const void *eib, const uint8_t *convid, uint32_t more, const char *data, int16_t length) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SEND, 1u << KOVA_BIT_NOHANDLE | more | 1u << KOVA_BIT_SEND_FROM |
                                                    1u << KOVA_BIT_SEND_LENGTH |
                                                    (convid != NULL ? 1u << KOVA_BIT_SEND_CONVID : 0));
    if (convid != NULL) memcpy(b.ArgValues[KOVA_BIT_SEND_CONVID], convid, 4);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_LENGTH], length);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static long timeConverses(const uint8_t *eib, long n) {
    char out[RECORD], in[RECORD];
    uint8_t conv[4];
    long i, took = -1, started;
    PinCA_ArgBlock b = kova_block(KOVA_FN_ALLOCATE, 1u << KOVA_BIT_ALLOCATE_SYSID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_ALLOCATE_SYSID], "WXB");
    kova_api_exec_c(&b);
    if (utx_resp(eib) != 0) return -1;
    memcpy(conv, eib + KOVA_EIB_RSRCE, 4);
    b = kova_block(KOVA_FN_CONNECT_PROCESS,
                   1u << KOVA_BIT_CONNECT_PROCESS_CONVID | 1u << KOVA_BIT_CONNECT_PROCESS_PROCNAME |
                       1u << KOVA_BIT_CONNECT_PROCESS_PROCLENGTH | 1u << KOVA_BIT_CONNECT_PROCESS_SYNCLEVEL |
                       1u << KOVA_BIT_NOHANDLE);
    memcpy(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_CONVID], conv, 4);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_PROCNAME], "DTBB");
    kova_slot_set16(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_PROCLENGTH], 4);
    kova_slot_set16(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_SYNCLEVEL], 0);
    kova_api_exec_c(&b);
    memset(out, 'F', sizeof out);
    if (utx_resp(eib) == 0) {
        started = nowNs();
        for (i = 0; i < n; ++i) {
            int16_t length = RECORD;
            b = kova_block(KOVA_FN_CONVERSE, 1u << KOVA_BIT_CONVERSE_CONVID | 1u << KOVA_BIT_CONVERSE_FROM |
                                                 1u << KOVA_BIT_CONVERSE_FROMLENGTH | 1u << KOVA_BIT_CONVERSE_INTO |
                                                 1u << KOVA_BIT_CONVERSE_TOLENGTH | 1u << KOVA_BIT_NOHANDLE);
            memcpy(b.ArgValues[KOVA_BIT_CONVERSE_CONVID], conv, 4);
            kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONVERSE_FROM], out);
            kova_slot_set16(b.ArgValues[KOVA_BIT_CONVERSE_FROMLENGTH], RECORD);
            kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONVERSE_INTO], in);
            kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONVERSE_TOLENGTH], &length);
            in[0] = 0;
            kova_api_exec_c(&b);
            if (utx_resp(eib) != 0 || length != RECORD || in[0] != 'B') break;
        }
        if (i == n) took = nowNs() - started;
        sendOn(eib, conv, 1u << KOVA_BIT_SEND_LAST | 1u << KOVA_BIT_SEND_WAIT, out, 1);
    }
    b = kova_block(KOVA_FN_FREE, 1u << KOVA_BIT_NOHANDLE | 1u << KOVA_BIT_FREE_CONVID);
    memcpy(b.ArgValues[KOVA_BIT_FREE_CONVID], conv, 4);
    kova_api_exec_c(&b);
    return took;
}

/* The back end: each record back with 'B' as its first byte, until the front end's last. */
static void answer(const uint8_t *eib) {
    char record[RECORD];
    for (;;) {
        int16_t length = RECORD;
        PinCA_ArgBlock b = kova_block(KOVA_FN_RECEIVE, 1u << KOVA_BIT_RECEIVE_INTO | 1u << KOVA_BIT_RECEIVE_LENGTH |
                                                           1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_INTO], record);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_LENGTH], &length);
        kova_api_exec_c(&b);
        if (utx_resp(eib) != 0 || eib[KOVA_EIB_FREE] == 0xFF || length <= 0 || length > RECORD) break;
        record[0] = 'B';
        if (sendOn(eib, NULL, 1u << KOVA_BIT_SEND_INVITE, record, length) != 0) break;
    }
    {
        PinCA_ArgBlock b = kova_block(KOVA_FN_FREE, 1u << KOVA_BIT_NOHANDLE);
        kova_api_exec_c(&b);
    }
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    long n = rounds();
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (len > 0) {
        memset(ca, 'R', len);
        return;
    }
    if (strncmp(tran, "DTBB", 4) == 0) {
        answer(eib);
        return;
    }
    if (!utx_await("go", 600)) return;
    utx_note("link.ns", timeLinks(eib, n));
    utx_note("dtp.ns", timeConverses(eib, n));
    utx_note("done", 1);
}
