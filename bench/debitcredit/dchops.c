/* dchops: the debit-credit statements of the region's transaction in the relational backend's forms (each
 * record read FOR UPDATE and written back whole by its row identity, the history record inserted, the BEGIN
 * in one pipeline with the first statement, 8 round trips), sent straight through libpq but reached through
 * the hand-overs a region's call makes: N client threads each call over a Unix stream socket a thread of a
 * "listener" process, which hands the call to a "server" process of its own through a futex word in shared
 * memory, waits on another word for the end and sends the reply. Nothing else of a region runs, so beside the
 * region and the bare statements it shows what the hand-overs alone cost. With "direct" each client thread
 * sends the statements itself, on a connection of its own. Runs on the relational files that
 * bench/debitcredit/dcload.sql made with SUFFIX, on the cluster of DC_CONNINFO (or of the PG* environment).
 * Prints dcclient's line: "transactions=T failed=F tps=R latency_ms=L p50_ms=M p99_ms=P max_ms=X", through the
 * hand-overs followed by "servers_cpu_ms=S listener_cpu_ms=C": the processor time a call of the server
 * processes and of the listener (their connections' set-up included), the floor of a region's servers' own.
 * usage: dchops SUFFIX SCALE CLIENTS SECONDS [direct] */
#include "dcreport.h"

#include <libpq-fe.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MAX_CLIENTS = 64 };
#define SUFFIX_CHARACTERS "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"

/* One client's hand-over words, each on a line of its own. */
struct pair {
    _Alignas(64) _Atomic uint32_t work; /* 1: a call for the server, 2: the end of the run */
    _Alignas(64) _Atomic uint32_t done; /* 1: the server's answer is there */
    int32_t answer;                     /* 0, or the transaction failed */
};

struct shared {
    struct pair pairs[MAX_CLIENTS];
    _Atomic uint32_t ready; /* servers connected and prepared */
};

static struct shared *sh;
static int scale;
static uint32_t ownPid;

static void futexWait(_Atomic uint32_t *word, uint32_t value) {
    syscall(SYS_futex, word, FUTEX_WAIT, value, NULL, NULL, 0);
}

static void futexWake(_Atomic uint32_t *word) {
    syscall(SYS_futex, word, FUTEX_WAKE, 1, NULL, NULL, 0);
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void be32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

static uint32_t get32(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static uint64_t rnd(uint64_t *s) {
    *s ^= *s << 13;
    *s ^= *s >> 7;
    *s ^= *s << 17;
    return *s;
}

/* The statements' names and texts, the files' suffix put in for %s. */
static const char *const texts[][2] = {
    {"b", "BEGIN"},
    {"c", "COMMIT"},
    {"r", "ROLLBACK"},
    {"sa", "SELECT t.*,ctid FROM kova.acc%s t WHERE k = $1 FOR UPDATE"},
    {"ua", "UPDATE kova.acc%s SET d = $1 WHERE ctid = $2"},
    {"st", "SELECT t.*,ctid FROM kova.tel%s t WHERE k = $1 FOR UPDATE"},
    {"ut", "UPDATE kova.tel%s SET d = $1 WHERE ctid = $2"},
    {"sb", "SELECT t.*,ctid FROM kova.bra%s t WHERE k = $1 FOR UPDATE"},
    {"ub", "UPDATE kova.bra%s SET d = $1 WHERE ctid = $2"},
    {"ih", "INSERT INTO kova.his%s VALUES ($1, $2)"},
};
static const char *suffix;

/* The results of one statement up to the null that ends them (or a pipeline's sync): the last. */
static PGresult *resultOf(PGconn *pg) {
    PGresult *last = NULL, *r;
    while ((r = PQgetResult(pg)) != NULL) {
        if (last != NULL) PQclear(last);
        last = r;
        if (PQresultStatus(r) == PGRES_PIPELINE_SYNC || PQstatus(pg) == CONNECTION_BAD) break;
    }
    return last;
}

static int ok(PGresult *r) {
    return r != NULL && (PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK);
}

/* READ UPDATE of the record keyed KEY in file F (statement "s"F), its balance at OFFSET of D moved by DELTA,
 * and its REWRITE ("u"F); the first statement of the transaction goes after the BEGIN in one pipeline. */
static int readUpdate(PGconn *pg, char f, uint32_t key, int offset, int32_t delta, int first) {
    char sel[3] = {'s', f, 0}, upd[3] = {'u', f, 0};
    unsigned char k[4];
    be32(k, key);
    const char *values[2] = {(const char *)k, NULL};
    int lengths[2] = {4, 0}, formats[2] = {1, 0};
    PGresult *r;
    if (first) {
        int sent = PQenterPipelineMode(pg) && PQsendQueryPrepared(pg, "b", 0, NULL, NULL, NULL, 0) &&
                   PQsendQueryPrepared(pg, sel, 1, values, lengths, formats, 1) && PQpipelineSync(pg);
        PGresult *begin = sent ? resultOf(pg) : NULL;
        r = sent ? resultOf(pg) : NULL;
        PGresult *sync = sent ? resultOf(pg) : NULL;
        sent = sent && ok(begin) && sync != NULL && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
        PQclear(begin);
        PQclear(sync);
        if (!PQexitPipelineMode(pg) || !sent) {
            PQclear(r);
            return 0;
        }
    } else {
        r = PQsendQueryPrepared(pg, sel, 1, values, lengths, formats, 1) ? resultOf(pg) : NULL;
    }
    if (!ok(r) || PQntuples(r) != 1 || PQgetlength(r, 0, 1) < offset + 4) {
        PQclear(r);
        return 0;
    }
    unsigned char d[128];
    const int n = PQgetlength(r, 0, 1);
    if (n > (int)sizeof d) {
        PQclear(r);
        return 0;
    }
    memcpy(d, PQgetvalue(r, 0, 1), (size_t)n);
    be32(d + offset, get32(d + offset) + (uint32_t)delta);
    /* The row identity in binary: block (4 bytes) and item (2). */
    char ctid[32];
    const unsigned char *t = (const unsigned char *)PQgetvalue(r, 0, 2);
    if (PQgetlength(r, 0, 2) != 6) {
        PQclear(r);
        return 0;
    }
    snprintf(ctid, sizeof ctid, "(%u,%u)", get32(t), (unsigned)(t[4] << 8 | t[5]));
    PQclear(r);
    values[0] = (const char *)d;
    values[1] = ctid;
    lengths[0] = n;
    r = PQsendQueryPrepared(pg, upd, 2, values, lengths, formats, 1) ? resultOf(pg) : NULL;
    const int good = ok(r) && strcmp(PQcmdTuples(r), "1") == 0;
    PQclear(r);
    return good;
}

/* SERIAL: the history keys' count, each sender's own range (the key holds the process id, which one process's
 * client threads share). */
static int transaction(PGconn *pg, uint64_t *seed, uint32_t *serial) {
    const uint32_t aid = (uint32_t)(rnd(seed) % (100000u * (uint32_t)scale)) + 1;
    const uint32_t bid = (uint32_t)(rnd(seed) % (uint32_t)scale) + 1;
    const uint32_t tid = (uint32_t)(rnd(seed) % (10u * (uint32_t)scale)) + 1;
    const int32_t delta = (int32_t)(rnd(seed) % 10001) - 5000;
    if (!readUpdate(pg, 'a', aid, 4, delta, 1) || !readUpdate(pg, 't', tid, 4, delta, 0) ||
        !readUpdate(pg, 'b', bid, 0, delta, 0))
        return 0;
    unsigned char k[16], d[38];
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const uint64_t us = (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
    be32(k, (uint32_t)(us >> 32));
    be32(k + 4, (uint32_t)us);
    be32(k + 8, ownPid);
    be32(k + 12, ++*serial);
    be32(d, tid);
    be32(d + 4, bid);
    be32(d + 8, aid);
    be32(d + 12, (uint32_t)delta);
    memset(d + 16, ' ', 22);
    const char *values[2] = {(const char *)k, (const char *)d};
    const int lengths[2] = {16, 38}, formats[2] = {1, 1};
    PGresult *r = PQsendQueryPrepared(pg, "ih", 2, values, lengths, formats, 1) ? resultOf(pg) : NULL;
    const int good = ok(r);
    PQclear(r);
    if (!good) return 0;
    r = PQsendQueryPrepared(pg, "c", 0, NULL, NULL, NULL, 0) ? resultOf(pg) : NULL;
    const int committed = ok(r);
    PQclear(r);
    return committed;
}

static PGconn *connected(void) {
    const char *conninfo = getenv("DC_CONNINFO");
    PGconn *pg = PQconnectdb(conninfo != NULL ? conninfo : "");
    if (PQstatus(pg) != CONNECTION_OK) {
        fprintf(stderr, "dchops: %s", PQerrorMessage(pg));
        PQfinish(pg);
        return NULL;
    }
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        char text[128];
        snprintf(text, sizeof text, texts[i][1], suffix);
        PGresult *r = PQprepare(pg, texts[i][0], text, 0, NULL);
        if (!ok(r)) {
            fprintf(stderr, "dchops: %s", PQerrorMessage(pg));
            PQclear(r);
            PQfinish(pg);
            return NULL;
        }
        PQclear(r);
    }
    return pg;
}

/* One transaction with its back-out when it failed: 0, or 1 when it failed. */
static int32_t runOne(PGconn *pg, uint64_t *seed, uint32_t *serial) {
    if (transaction(pg, seed, serial)) return 0;
    if (PQpipelineStatus(pg) != PQ_PIPELINE_OFF) PQexitPipelineMode(pg);
    PQclear(PQexecPrepared(pg, "r", 0, NULL, NULL, NULL, 0));
    return 1;
}

static void server(struct pair *p) {
    ownPid = (uint32_t)getpid();
    PGconn *pg = connected();
    if (pg == NULL) _exit(1);
    uint64_t seed = (uint64_t)getpid() * 0x9E3779B97F4A7C15u | 1;
    uint32_t serial = 0;
    atomic_fetch_add(&sh->ready, 1);
    for (;;) {
        uint32_t w;
        while ((w = atomic_load(&p->work)) == 0)
            futexWait(&p->work, 0);
        atomic_store(&p->work, 0);
        if (w == 2) break;
        p->answer = runOne(pg, &seed, &serial);
        atomic_store(&p->done, 1);
        futexWake(&p->done);
    }
    PQfinish(pg);
    _exit(0);
}

struct conn {
    int fd;
    struct pair *p;
};

/* A listener thread: a call read, handed to the server, its end waited for and the reply sent. */
static void *listen1(void *arg) {
    struct conn *c = arg;
    unsigned char call[16], reply[8];
    for (;;) {
        ssize_t got = recv(c->fd, call, sizeof call, MSG_WAITALL);
        if (got != (ssize_t)sizeof call) break;
        atomic_store(&c->p->work, 1);
        futexWake(&c->p->work);
        while (atomic_load(&c->p->done) == 0)
            futexWait(&c->p->done, 0);
        atomic_store(&c->p->done, 0);
        be32(reply, (uint32_t)c->p->answer);
        memset(reply + 4, 0, 4);
        if (send(c->fd, reply, sizeof reply, MSG_NOSIGNAL) != (ssize_t)sizeof reply) break;
    }
    atomic_store(&c->p->work, 2);
    futexWake(&c->p->work);
    return NULL;
}

struct client {
    int fd;
    PGconn *pg; /* direct: the client runs the statements itself */
    uint64_t seed;
    uint32_t serial;
    double until, busy, *took;
    long done, failed, room;
};

static void *loop(void *arg) {
    struct client *c = arg;
    unsigned char call[16] = {0}, reply[8];
    while (now() < c->until) {
        const double start = now();
        if (c->pg != NULL) {
            if (runOne(c->pg, &c->seed, &c->serial) != 0) ++c->failed;
        } else if (send(c->fd, call, sizeof call, MSG_NOSIGNAL) != (ssize_t)sizeof call ||
                   recv(c->fd, reply, sizeof reply, MSG_WAITALL) != (ssize_t)sizeof reply) {
            c->failed = -1;
            break;
        } else if (get32(reply) != 0) {
            ++c->failed;
        }
        const double spent = now() - start;
        c->busy += spent;
        if (c->done < c->room) c->took[c->done] = spent;
        ++c->done;
    }
    if (c->pg == NULL) shutdown(c->fd, SHUT_WR);
    return NULL;
}

/* Runs the N clients for SECONDS, each on its socket SV[i] or its own connection, and prints the line; KIDS
 * are waited for once the clients end (their sockets shut). */
static int runClients(long n, double seconds, int sv[][2], PGconn **pgs, pid_t *kids, long nkids) {
    static struct client clients[MAX_CLIENTS];
    pthread_t threads[MAX_CLIENTS];
    const double began = now();
    for (long i = 0; i < n; ++i) {
        memset(&clients[i], 0, sizeof clients[i]);
        clients[i].fd = sv != NULL ? sv[i][0] : -1;
        clients[i].pg = pgs != NULL ? pgs[i] : NULL;
        clients[i].seed = (uint64_t)(getpid() + i) * 0x9E3779B97F4A7C15u | 1;
        clients[i].serial = (uint32_t)i << 24;
        clients[i].until = began + seconds;
        clients[i].room = 1L << 20;
        clients[i].took = malloc((size_t)clients[i].room * sizeof(double));
        if (clients[i].took == NULL || pthread_create(&threads[i], NULL, loop, &clients[i]) != 0) return 1;
    }
    long done = 0, failed = 0, kept = 0;
    double busy = 0;
    int bad = 0;
    double cpu[2] = {0, 0}; /* the servers', the listener's */
    for (long i = 0; i < n; ++i) {
        pthread_join(threads[i], NULL);
        bad |= clients[i].failed < 0;
        done += clients[i].done;
        failed += clients[i].failed > 0 ? clients[i].failed : 0;
        busy += clients[i].busy;
    }
    const double elapsed = now() - began;
    /* A call that got no answer: what is left of the rest stops now. */
    for (long i = 0; bad && i < nkids; ++i)
        kill(kids[i], SIGKILL);
    for (long i = 0; i < nkids; ++i) {
        int status;
        struct rusage use;
        if (wait4(kids[i], &status, 0, &use) != kids[i] || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            bad = 1;
        cpu[i == nkids - 1] += (double)(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                              (double)(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    }
    if (bad) {
        fputs("dchops: a server or the listener ended early\n", stderr);
        return 1;
    }
    double *all = malloc((size_t)(done > 0 ? done : 1) * sizeof(double));
    if (all == NULL) return 1;
    for (long i = 0; i < n; ++i) {
        const long k = clients[i].done < clients[i].room ? clients[i].done : clients[i].room;
        memcpy(all + kept, clients[i].took, (size_t)k * sizeof(double));
        kept += k;
    }
    const int rc = dc_report(all, kept, done, failed, elapsed, busy);
    if (nkids > 0 && done > 0)
        printf("servers_cpu_ms=%.3f listener_cpu_ms=%.3f\n", cpu[0] * 1000 / (double)done,
               cpu[1] * 1000 / (double)done);
    return rc;
}

int main(int argc, char **argv) {
    long n;
    const int direct = argc == 6 && strcmp(argv[5], "direct") == 0;
    suffix = argc >= 5 ? argv[1] : "";
    const size_t length = strlen(suffix);
    if ((argc != 5 && !direct) || length < 1 || length > 16 || strspn(suffix, SUFFIX_CHARACTERS) != length ||
        (scale = atoi(argv[2])) < 1 || (n = atol(argv[3])) < 1 || n > MAX_CLIENTS) {
        fputs("usage: dchops SUFFIX SCALE CLIENTS SECONDS [direct] (SUFFIX: up to 16 letters, digits or _)\n",
              stderr);
        return 2;
    }
    const double seconds = atof(argv[4]);
    if (direct) {
        ownPid = (uint32_t)getpid();
        PGconn *pgs[MAX_CLIENTS];
        for (long i = 0; i < n; ++i)
            if ((pgs[i] = connected()) == NULL) return 1;
        const int rc = runClients(n, seconds, NULL, pgs, NULL, 0);
        for (long i = 0; i < n; ++i)
            PQfinish(pgs[i]);
        return rc;
    }
    sh = mmap(NULL, sizeof *sh, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (sh == MAP_FAILED) return 1;
    memset(sh, 0, sizeof *sh);
    int sv[MAX_CLIENTS][2];
    const struct timeval patience = {30, 0}; /* a call unanswered that long: a server is gone */
    for (long i = 0; i < n; ++i)
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv[i]) != 0 ||
            setsockopt(sv[i][0], SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience) != 0)
            return 1;
    pid_t kids[MAX_CLIENTS + 1];
    const pid_t parent = getpid();
    for (long i = 0; i < n; ++i) {
        if ((kids[i] = fork()) < 0) return 1;
        if (kids[i] == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(1);
            server(&sh->pairs[i]);
        }
    }
    if ((kids[n] = fork()) < 0) return 1;
    if (kids[n] == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        pthread_t t[MAX_CLIENTS];
        struct conn c[MAX_CLIENTS];
        for (long i = 0; i < n; ++i) {
            close(sv[i][0]);
            c[i].fd = sv[i][1];
            c[i].p = &sh->pairs[i];
            if (pthread_create(&t[i], NULL, listen1, &c[i]) != 0) _exit(1);
        }
        for (long i = 0; i < n; ++i)
            pthread_join(t[i], NULL);
        _exit(0);
    }
    for (long i = 0; i < n; ++i)
        close(sv[i][1]);
    for (int tries = 0; atomic_load(&sh->ready) < (uint32_t)n; ++tries) {
        int status;
        for (long i = 0; i < n; ++i)
            if (waitpid(kids[i], &status, WNOHANG) == kids[i]) return 1;
        if (tries > 6000) return 1;
        usleep(10000);
    }
    return runClients(n, seconds, sv, NULL, kids, n + 1);
}
