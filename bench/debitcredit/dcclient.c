/* dcclient: N synchronous clients of a region's RPC listener, as kovarpcc's run is, each on a binding of its
 * own running transaction TRAN again and again for SECONDS (or, with a count such as "x25", that many times
 * each). Prints one line: "transactions=T failed=F tps=R latency_ms=L p50_ms=M p99_ms=P max_ms=X" (failed: a
 * call that did not answer 0 or whose task abended; latency: the mean of the calls, then its median, 99th
 * percentile and longest, which show whether a mean comes from stalls or from every call). With DC_LATENCY_LOG
 * set, each call's time in microseconds is added to that file, a line each in pgbench's log form ("client
 * transaction microseconds"), so that several runs' spread can be taken together.
 * usage: dcclient REGION TRAN CLIENTS SECONDS|xCOUNT */
#include "dcreport.h"
#include "libcommon.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct client {
    const char *region, *tran;
    double until;
    long count, done, failed;
    double busy;
    double *took; /* each call's time, up to room of them */
    long room;
    ComRL_handle_t binding;
};

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void call(void *p) {
    struct client *c = p;
    static __thread ComRL_Buffer32K_t out;
    static __thread ComRL_Buffer1K_t out2;
    ComRL_Buffer_t empty;
    char none[] = "", next[5] = "", abend[5] = "", option = 0, tran[5] = "";
    uint32_t task = 0;
    uint8_t notWaited = 0;
    memset(&empty, 0, sizeof empty);
    strncpy(tran, c->tran, 4);
    if (ComRL_v1_1_c_epv.ComRL_RunTransaction(c->binding, tran, none, none, 0, &empty, &empty, &task, &notWaited,
                                              next, &option, abend, &out, &out2) != 0 ||
        (abend[0] != 0 && abend[0] != ' '))
        ++c->failed;
}

static void *loop(void *p) {
    struct client *c = p;
    if (ComRL_BindListener(c->region, "ncacn_kova_ipc", &c->binding) != 0) {
        c->failed = -1;
        return NULL;
    }
    while (c->count > 0 ? c->done < c->count : now() < c->until) {
        const double start = now();
        if (ComRL_Guard(call, c) != 0) ++c->failed;
        const double spent = now() - start;
        c->busy += spent;
        if (c->done < c->room) c->took[c->done] = spent;
        ++c->done;
    }
    ComRL_FreeBinding(&c->binding);
    return NULL;
}

int main(int argc, char **argv) {
    struct client *clients;
    pthread_t *threads;
    long n, i, done = 0, failed = 0, kept = 0;
    double busy = 0, began, *all;
    if (argc != 5 || (n = atol(argv[3])) < 1) {
        fputs("usage: dcclient REGION TRAN CLIENTS SECONDS|xCOUNT\n", stderr);
        return 2;
    }
    clients = calloc((size_t)n, sizeof *clients);
    threads = calloc((size_t)n, sizeof *threads);
    if (clients == NULL || threads == NULL) return 1;
    began = now();
    for (i = 0; i < n; ++i) {
        clients[i].region = argv[1];
        clients[i].tran = argv[2];
        clients[i].room = 1L << 20;
        clients[i].took = malloc((size_t)clients[i].room * sizeof(double));
        if (clients[i].took == NULL) return 1;
        if (argv[4][0] == 'x')
            clients[i].count = atol(argv[4] + 1);
        else
            clients[i].until = began + atof(argv[4]);
        if (pthread_create(&threads[i], NULL, loop, &clients[i]) != 0) return 1;
    }
    for (i = 0; i < n; ++i) {
        pthread_join(threads[i], NULL);
        if (clients[i].failed < 0) {
            fprintf(stderr, "dcclient: no listener of region %s found\n", argv[1]);
            return 1;
        }
        done += clients[i].done;
        failed += clients[i].failed;
        busy += clients[i].busy;
    }
    const double elapsed = now() - began;
    all = malloc((size_t)(done > 0 ? done : 1) * sizeof(double));
    if (all == NULL) return 1;
    const char *logName = getenv("DC_LATENCY_LOG");
    FILE *log = NULL;
    if (logName != NULL && logName[0] != 0) {
        const int fd = open(logName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 || (log = fdopen(fd, "a")) == NULL) {
            perror(logName);
            return 1;
        }
    }
    for (i = 0; i < n; ++i) {
        const long k = clients[i].done < clients[i].room ? clients[i].done : clients[i].room;
        memcpy(all + kept, clients[i].took, (size_t)k * sizeof(double));
        kept += k;
        for (long j = 0; log != NULL && j < k; ++j) fprintf(log, "%ld %ld %.0f\n", i, j, clients[i].took[j] * 1e6);
    }
    if (log != NULL && fclose(log) != 0) {
        perror(logName);
        return 1;
    }
    return dc_report(all, kept, done, failed, elapsed, busy);
}
