/* The RPC conversation benchmark's client, on libcommon alone: installed at REGION's RPC listener over the
 * local transport as APPLID (key KOVA_ECI_KEY), it times ROUNDS exchanges of 200 bytes each way with the
 * transaction ECHO at a terminal of its own, then ROUNDS synchronous runs of transaction RUNTRAN with 200
 * bytes of data through the same listener, and prints "conversation.ns=N" and "run.ns=N" (per round). */
#include "kova_eci.h"
#include "libcommon.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { BYTES = 200 };

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

struct run {
    ComRL_handle_t binding;
    const char *tran;
    ComRL_Result_t result;
};

static void runOnce(void *p) {
    struct run *r = p;
    static struct {
        uint32_t length;
        char data[BYTES];
    } data = {BYTES, {0}}, details = {0, {0}};
    static ComRL_Buffer32K_t out;
    static ComRL_Buffer1K_t out2;
    char none[] = "", next[5], option = 0, abend[5];
    uint32_t task = 0;
    uint8_t notWaited = 0;
    r->result = ComRL_v1_1_c_epv.ComRL_RunTransaction(r->binding, (char *)r->tran, none, none, 0,
                                                      (ComRL_Buffer_t *)&data, (ComRL_Buffer_t *)&details, &task,
                                                      &notWaited, next, &option, abend, &out, &out2);
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fputs("usage: rpcconv_client REGION APPLID ROUNDS RUNTRAN\n", stderr);
        return 2;
    }
    const long rounds = atol(argv[3]);
    KovaEci *c = NULL;
    KovaEciConv *v = NULL;
    char term[5];
    static char input[BYTES + 1], output[4096];
    int n = 0, turn = 0, ended = 0;
    memset(input, 'x', BYTES - 10);
    if (kova_rpc_open(argv[1], 0, argv[2], getenv("KOVA_ECI_KEY"), &c) != 0 ||
        kova_eci_terminal(c, NULL, "3278-2", term) != 0 || kova_eci_start(c, term, "ECHO", "go", 2, &v) != 0 ||
        kova_eci_receive(v, output, sizeof output, &n, &turn, &ended) != 0 || !turn)
        return 1;
    const double began = now();
    for (long i = 0; i < rounds; ++i)
        if (kova_eci_send(v, input, BYTES - 10) != 0 ||
            kova_eci_receive(v, output, sizeof output, &n, &turn, &ended) != 0 || !turn || n < BYTES - 10)
            return 1;
    const double conversation = (now() - began) / (double)rounds;
    if (kova_eci_send(v, "END", 3) != 0 || kova_eci_receive(v, output, sizeof output, &n, &turn, &ended) != 0 ||
        !ended)
        return 1;
    kova_eci_end(v);
    kova_eci_close(c);
    struct run r = {NULL, argv[4], -1};
    if (ComRL_BindListener(argv[1], "ncacn_kova_ipc", &r.binding) != 0) return 1;
    const double ran = now();
    for (long i = 0; i < rounds; ++i)
        if (ComRL_Guard(runOnce, &r) != 0 || r.result != 0) return 1;
    const double run = (now() - ran) / (double)rounds;
    ComRL_FreeBinding(&r.binding);
    printf("conversation.ns=%.0f\nrun.ns=%.0f\n", conversation, run);
    return 0;
}
