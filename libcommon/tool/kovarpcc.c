/* kovarpcc: schedules or runs a transaction of a region, queries it, kills its tasks or starts a TPN, through
 * the region's RPC listener, and prints what the listener answered. The caller's identity is what the
 * runtime proves for this process; a user named on the command line must be the caller itself unless the
 * caller runs as the region's own user. */
#include "libcommon.h"
#include "ter/sh/tersh_wire.h"
#include "libcommon/tool/kovarpcc_screen.h"
#include "msg/msgids.h"

/* kovarpcc_eci.c, kovarpcc_converse.c: region and protseq are the RPC listener's, which converse calls
 * when no TCP/IP listener's port is given. */
int kovarpcc_eci(int argc, char **argv, const char *region, const char *protseq);
int kovarpcc_converse(int argc, char **argv, const char *region, const char *protseq);

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const char usage[] =
    "usage: kovarpcc [-r REGION] [-t] COMMAND ...\n"
    "  schedule TRAN [USER [TERMINAL [sync|async [DATA]]]]  schedule TRAN (sync: wait until it has ended)\n"
    "  run TRAN [USER [TERMINAL [DATA]]]                     run TRAN and wait for its end\n"
    "  getprincipal                                          print the region's principal name\n"
    "  query N                                               0 region state, 1 locale\n"
    "  kill TASKNO                                           purge task TASKNO (0: every task)\n"
    "  tpn TPN [DATA]                                        start the transaction program TPN\n"
    "  eci [-H HOST] [-p PORT] [-a APPLID] [-k KEYFILE] [-u USER] PROGRAM [DATA]\n"
    "      run PROGRAM with DATA as its COMMAREA (256 zero bytes without DATA) as the external-call client\n"
    "      APPLID of the listener at HOST (127.0.0.1) and PORT, and print the COMMAREA that comes back, or\n"
    "      abend=CODE. The key is KOVA_ECI_KEY's, else KEYFILE's (KOVA_ECI_KEYFILE, ~/.kova/eci.key: 64 hex\n"
    "      digits, a file of this user only); HOST, PORT and APPLID default to KOVA_ECI_HOST, KOVA_ECI_PORT\n"
    "      and KOVA_ECI_APPLID. Without PORT and KOVA_ECI_PORT: through the region's external-call server\n"
    "      at a terminal the client installs over the RPC listener (-r, -t; device type KOVA_ECI_DEVICE,\n"
    "      3278-2 when unset), under USER with the password KOVA_ECI_PASSWORD, else\n"
    "      under the terminal's user; a return code of the server other than 0 and -7 is printed as\n"
    "      returncode=N. Exit codes: 0 done, 1 no install or call, 2 usage, 3 a condition, 4 abend.\n"
    "  converse [-H HOST] [-p PORT] [-a APPLID] [-k KEYFILE] TRAN [INPUT]\n"
    "      as the same client (without PORT and KOVA_ECI_PORT: of the region's RPC listener, -r and -t\n"
    "      as for the other commands), install a terminal of device type KOVA_ECI_DEVICE (3278-2 when\n"
    "      unset), start TRAN there with INPUT, print the text of each output of TRAN as a line and send\n"
    "      the next line of standard input whenever TRAN waits for one. Exit codes: 0 TRAN ended, 1 no\n"
    "      install, or the input ended first (TRAN is ended abnormally), 2 usage, 4 TRAN abended.\n"
    "USER (empty: the caller) is the user the task runs under; TERMINAL (empty: none) a terminal the\n"
    "region defines (the template's display DSP1), which the task runs with as its terminal. run prints\n"
    "the task number, the next transaction (nexttran=) and the output (output=, a byte that is not\n"
    "printable as \\xNN): for a task that abended, its abend code (abend=) and end message; with a\n"
    "TERMINAL, the terminal's last output and its text (screen=, the pieces between its orders apart).\n"
    "-r names the region (default: KOVAREGION); -t calls over TCP instead of the local transport (a caller\n"
    "of another user than the region's proves itself there with ~/.kova/rpc.key, registered with the region).\n"
    "Prints result=N with its meaning, and the task number and output data the command returns. Results:\n"
    "  0 done; 1 the user is not defined; 2 no storage; 3 the transaction is not defined; 4 not accepted\n"
    "  now (the transaction is disabled, or the region takes no work); 5 scheduled, not waited for; 6 failed\n"
    "  (the region's console says why); 7 no storage for the request. query: -1 the request is not known.\n"
    "  tpn: 2 the TPN cannot be mapped, 3 refused.\n"
    "The listener answers within 30 s, else the call ends without an answer (the transaction may have run).\n"
    "Exit codes: 0 the listener answered result 0 and the transaction ended normally, 1 no listener was\n"
    "found or the call failed, 2 usage error, 3 the listener refused the request (a result other than 0),\n"
    "4 the transaction abended (abend= names the code).\n";

/* Diagnostics go to the console destination (standard error outside a region) in the console's format. */
enum { CONSOLE = 1 };

/* A word of the command line as a line shows it: at most 64 characters. */
static const char *shown(const char *word, char out[68]) {
    if (strlen(word) <= 64)
        snprintf(out, 68, "%s", word);
    else
        snprintf(out, 68, "%.64s...", word);
    return out;
}

/* The wait for the listener's answer (the runtime's default communication time-out). */
enum { ANSWER_SECONDS = 30 };

static double seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

struct call {
    ComRL_handle_t binding;
    int argc;
    char **argv;
    int result;
    int abended; /* run: the transaction ended by an abend */
};

static const char *arg(const struct call *c, int i, const char *dflt) { return i < c->argc ? c->argv[i] : dflt; }

/* The result line: the number and its meaning. */
static void printResult(const struct call *c) {
    const char *command = c->argv[0], *tran = arg(c, 1, "");
    const int r = c->result;
    if (strcmp(command, "query") == 0) {
        printf("result=%d (%s)\n", r, r == 0 ? "answered" : r == -1 ? "the request is not known" : "failed");
    } else if (strcmp(command, "tpn") == 0) {
        printf("result=%d (%s)\n", r, r == 0 ? "started" : r == 2 ? "the TPN cannot be mapped" : "refused");
    } else if (r == 3) {
        printf("result=3 (transaction %s is not defined)\n", tran);
    } else if (strcmp(command, "kill") == 0 && r == 6) {
        printf("result=6 (refused: killing tasks takes the region's user)\n");
    } else if (r == 4) {
        printf("result=4 (transaction %s is not accepted now: it is disabled, or the region takes no work)\n",
               tran);
    } else {
        static const char *const meanings[] = {"done",
                                               "the user is not defined",
                                               "no storage",
                                               "",
                                               "",
                                               "scheduled, not waited for",
                                               "failed; the region's console says why",
                                               "no storage for the request"};
        printf("result=%d (%s)\n", r, r >= 0 && r < 8 ? meanings[r] : "not a known result");
    }
}

/* A counted buffer of n bytes (malloc'ed). */
static ComRL_Buffer_t *counted(uint32_t n) {
    ComRL_Buffer_t *b = malloc(sizeof *b + n);
    if (b == NULL) exit(1);
    b->length = n;
    return b;
}

/* A counted buffer of text. */
static ComRL_Buffer_t *buffer(const char *text) {
    ComRL_Buffer_t *b = counted((uint32_t)strlen(text));
    memcpy(b->data, text, b->length);
    return b;
}

/* The terminal details of a request, as a terminal client sends them: the terminal named (empty: none), no
 * protocol word. */
static ComRL_Buffer_t *details(const char *terminal) {
    TerSH_WireFields fields = {0};
    ComRL_Buffer_t *b = counted(TERSH_WIRE_SIZE);
    fields.TermId = terminal;
    TerSH_PackDetails(&fields, (uint8_t *)b->data);
    return b;
}

static void schedule(void *p) {
    struct call *c = p;
    ComRL_Buffer_t *data = buffer(arg(c, 5, "")), *request = details(arg(c, 3, ""));
    uint32_t task = 0;
    int sync = strcmp(arg(c, 4, "sync"), "async") != 0;
    c->result = ComRL_v1_1_c_epv.ComRL_ScheduleTransaction(c->binding, (char *)arg(c, 1, ""), (char *)arg(c, 2, ""),
                                                           (char *)arg(c, 3, ""), sync, 0, data, request, &task);
    printResult(c);
    printf("taskno=%u\n", task);
    free(data);
    free(request);
}

/* Output as one line: a byte that is not printable shows as \xNN, a backslash as \\. */
static void printEscaped(const char *name, const uint8_t *data, uint32_t n) {
    printf("%s=", name);
    for (uint32_t i = 0; i < n; ++i) {
        if (data[i] == '\\')
            fputs("\\\\", stdout);
        else if (data[i] >= 0x20 && data[i] < 0x7F)
            putchar(data[i]);
        else
            printf("\\x%02X", data[i]);
    }
    putchar('\n');
}

static void run(void *p) {
    struct call *c = p;
    ComRL_Buffer_t *data = buffer(arg(c, 4, "")), *request = details(arg(c, 3, ""));
    static ComRL_Buffer32K_t out;
    static ComRL_Buffer1K_t out2;
    uint32_t task = 0;
    uint8_t notWaited = 0;
    char next[5] = "", abend[5] = "", option = 0;
    c->result = ComRL_v1_1_c_epv.ComRL_RunTransaction(c->binding, (char *)arg(c, 1, ""), (char *)arg(c, 2, ""),
                                                      (char *)arg(c, 3, ""), 0, data, request, &task, &notWaited,
                                                      next, &option, abend, &out, &out2);
    printResult(c);
    printf("taskno=%u\nnotwaited=%d\nnexttran=%s\nabend=%s\n", task, notWaited, next, abend);
    c->abended = abend[0] != '\0' && abend[0] != ' ';
    const uint32_t n = out.length <= sizeof out.data ? out.length : (uint32_t)sizeof out.data;
    printEscaped("output", (const uint8_t *)out.data, n);
    /* A terminal's output is a 3270 stream; an abend's is its end message. */
    if (*arg(c, 3, "") != '\0' && !c->abended && n > 0) kovarpcc_print_screen("screen=", (const uint8_t *)out.data, n);
    free(data);
    free(request);
}

static void principal(void *p) {
    struct call *c = p;
    char name[64] = "";
    c->result = ComRL_v1_1_c_epv.ComRL_GetPrincipalId(c->binding, name);
    printResult(c);
    printf("principal=%s\n", name);
}

static void query(void *p) {
    struct call *c = p;
    static comrl_kovacp_Reply_t reply;
    uint32_t status = 0;
    comrl_kovacp_v1_0_c_epv.comrl_kovacp_Query(c->binding, atoi(arg(c, 1, "0")), &reply, &status);
    /* 16-bit enumerations on the wire: -1 arrives as 0xFFFF. */
    c->result = (int16_t)reply.result;
    printResult(c);
    printf("state=%d\nlocale=%s\nmessage=%s\n", (int16_t)reply.state, reply.locale, reply.message);
}

static void killTask(void *p) {
    struct call *c = p;
    c->result = ComRL_v1_1_c_epv.ComRL_KillTasks(c->binding, (uint32_t)strtoul(arg(c, 1, "0"), NULL, 10));
    printResult(c);
}

static void tpn(void *p) {
    struct call *c = p;
    const char *data = arg(c, 2, "");
    c->result = (int)wexaSched_v1_0_c_epv.wexaSched_InvokeTpn(c->binding, (char *)arg(c, 1, ""),
                                                              (uint32_t)strlen(data), (uint8_t *)data);
    printResult(c);
}

int main(int argc, char **argv) {
    const char *region = getenv("KOVAREGION");
    const char *protseq = "ncacn_kova_ipc";
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(usage, stdout);
            return 0;
        } else if (strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
            region = argv[++i];
        } else if (strcmp(argv[i], "-t") == 0) {
            protseq = "ncacn_ip_tcp";
        } else {
            char word[68];
            SupER_Log(CONSOLE, KOVA_MSG_QMV010950E, 1, shown(argv[i], word), "kovarpcc");
            fputs(usage, stderr);
            return 2;
        }
    }
    if (i < argc && strcmp(argv[i], "eci") == 0) return kovarpcc_eci(argc - i, argv + i, region, protseq);
    if (i < argc && strcmp(argv[i], "converse") == 0) return kovarpcc_converse(argc - i, argv + i, region, protseq);
    static const struct {
        const char *name;
        int least; /* arguments after the command */
        void (*fn)(void *);
    } commands[] = {{"schedule", 1, schedule}, {"run", 1, run},       {"getprincipal", 0, principal},
                    {"query", 1, query},       {"kill", 1, killTask}, {"tpn", 1, tpn}};
    void (*fn)(void *) = NULL;
    for (size_t k = 0; i < argc && k < sizeof commands / sizeof commands[0]; ++k)
        if (strcmp(argv[i], commands[k].name) == 0 && argc - i - 1 >= commands[k].least) fn = commands[k].fn;
    if (fn == NULL || region == NULL || *region == 0) {
        int known = 0;
        for (size_t k = 0; i < argc && k < sizeof commands / sizeof commands[0]; ++k)
            known |= strcmp(argv[i], commands[k].name) == 0;
        char word[68];
        if (i < argc && !known)
            SupER_Log(CONSOLE, KOVA_MSG_QMV010981E, 2, shown(argv[i], word));
        else if (i < argc && fn == NULL)
            SupER_Log(CONSOLE, KOVA_MSG_QMV010982E, 3, argv[i]);
        else if (region == NULL || *region == 0)
            SupER_Log(CONSOLE, KOVA_MSG_QMV010983E, 4);
        fputs(usage, stderr);
        return 2;
    }
    struct call c = {NULL, argc - i, argv + i, 0, 0};
    uint32_t status = ComRL_BindListener(region, protseq, &c.binding);
    if (status != 0) {
        char name[68];
        SupER_Log(CONSOLE, KOVA_MSG_QMV010984E, 5, shown(region, name), status);
        return 1;
    }
    const double began = seconds();
    status = ComRL_Guard(fn, &c);
    ComRL_FreeBinding(&c.binding);
    if (status != 0) {
        /* A request that went out may have been carried out though no answer came back. */
        const int works = fn == schedule || fn == run || fn == tpn;
        const char *mayHaveRun = works ? "; the transaction may have run" : "";
        char name[68];
        if (seconds() - began >= ANSWER_SECONDS - 0.5)
            SupER_Log(CONSOLE, KOVA_MSG_QMV010985E, 6, shown(region, name), (int)ANSWER_SECONDS, mayHaveRun, status);
        else
            SupER_Log(CONSOLE, KOVA_MSG_QMV010986E, 7, shown(region, name), status, mayHaveRun);
        return 1;
    }
    /* A shell loop trusts $?: an abend and a refusal are told apart from a transaction that ended well. */
    return c.abended ? 4 : c.result != 0 ? 3 : 0;
}
