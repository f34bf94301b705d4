/* kovarpcc converse: installs the external-call client and a terminal of its own, starts a transaction at
 * that terminal and holds its conversation from the shell: the text of each output of the transaction is
 * printed as a line, and when the transaction waits for input the next line of standard input is sent. The end of the
 * input ends a conversation the transaction has not ended, which abends the transaction. */
#include "kova_eci.h"
#include "libcommon.h"
#include "libcommon/tool/kovarpcc_screen.h"
#include "msg/msgids.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int kovarpcc_converse(int argc, char **argv, const char *region, const char *protseq);
int kovarpcc_eci_connect(int argc, char **argv, const char *what, int *rpc, const char *region,
                         const char *protseq, const char **user, int *next, KovaEci **client);

enum { CONSOLE = 1, LINE_MAX_BYTES = 32000 };
/* The terminal's device type unless KOVA_ECI_DEVICE names another: a display the region template models. */
static const char DEFAULT_DEVICE[] = "3278-2";

int kovarpcc_converse(int argc, char **argv, const char *region, const char *protseq) {
    int i = 0;
    KovaEci *client = NULL;
    int overRpc = 1;
    const int opened = kovarpcc_eci_connect(argc, argv, "give TRANSACTION, a listener and the client's applid",
                                            &overRpc, region, protseq, NULL, &i, &client);
    if (opened != 0) return opened;
    const char *tran = argv[i];
    static char line[LINE_MAX_BYTES + 2];
    static unsigned char output[65536];
    char termId[5];
    const char *device = getenv("KOVA_ECI_DEVICE");
    int rc = kova_eci_terminal(client, NULL, device != NULL && *device != 0 ? device : DEFAULT_DEVICE, termId);
    KovaEciConv *conv = NULL;
    if (rc == KOVA_ECI_OK) {
        const char *first = i + 1 < argc ? argv[i + 1] : "";
        rc = strlen(first) > LINE_MAX_BYTES ? KOVA_ECI_EARG
                                            : kova_eci_start(client, termId, tran, first, (int)strlen(first), &conv);
    }
    int ended = 0;
    while (rc == KOVA_ECI_OK && !ended) {
        int n = 0, turn = 0;
        rc = kova_eci_receive(conv, output, (int)sizeof output, &n, &turn, &ended);
        if (rc != KOVA_ECI_OK) break;
        if (n > 0) {
            kovarpcc_print_screen("", output, (uint32_t)n);
            fflush(stdout);
        }
        if (!turn) continue;
        if (fgets(line, sizeof line, stdin) == NULL) break; /* the end of the input leaves the conversation */
        line[strcspn(line, "\n")] = '\0';
        rc = kova_eci_send(conv, line, (int)strlen(line));
    }
    if (conv != NULL) kova_eci_end(conv);
    kova_eci_close(client);
    if (rc == KOVA_ECI_EABEND) {
        SupER_Log(CONSOLE, KOVA_MSG_QMV010999E, 1, tran, kova_eci_text(rc), rc);
        return 4;
    }
    if (rc != KOVA_ECI_OK || !ended) {
        SupER_Log(CONSOLE, KOVA_MSG_QMV010999E, 2, tran, rc != KOVA_ECI_OK ? kova_eci_text(rc) : "the input ended",
                  rc);
        return 1;
    }
    return 0;
}
