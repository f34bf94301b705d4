/* kovarpcc eci: runs a program of a region with a COMMAREA as an external-call client, through the region's
 * TCP/IP listener or, without a port, through the external-call server at a terminal the client installs
 * over the RPC listener, and prints the COMMAREA that comes back; and the install of the client that it and
 * kovarpcc converse share. Neither the key nor a password ever comes from the command line. */
#include "kova_eci.h"
#include "libcommon.h"
#include "msg/msgids.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int kovarpcc_eci(int argc, char **argv, const char *region, const char *protseq);
/* The options -H, -p, -a, -k and, where user is not null, -u USER, the key, and the install of the client at the TCP/IP listener's port, or
 * with *rpc and no port given at the RPC listener of region over protseq (*rpc then 1, else 0): 0 with *client and argv[*next] the
 * first word after the options (one or two words must follow), or the exit code (what is said when the words
 * are wrong). */
int kovarpcc_eci_connect(int argc, char **argv, const char *what, int *rpc, const char *region,
                         const char *protseq, const char **user, int *next, KovaEci **client);

enum { CONSOLE = 1, COMMAREA_MAX = 32767 };

static const char *setting(const char *given, const char *name, const char *dflt) {
    const char *env = getenv(name);
    return given != NULL ? given : env != NULL && *env != 0 ? env : dflt;
}

int kovarpcc_eci_connect(int argc, char **argv, const char *what, int *rpc, const char *region,
                         const char *protseq, const char **user, int *next, KovaEci **client) {
    const char *host = NULL, *port = NULL, *applid = NULL, *keyFile = NULL;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (strcmp(argv[i], "-H") == 0)
            host = argv[i + 1];
        else if (strcmp(argv[i], "-p") == 0)
            port = argv[i + 1];
        else if (strcmp(argv[i], "-a") == 0)
            applid = argv[i + 1];
        else if (strcmp(argv[i], "-k") == 0)
            keyFile = argv[i + 1];
        else if (strcmp(argv[i], "-u") == 0 && user != NULL)
            *user = argv[i + 1];
        else
            break;
    }
    *next = i;
    *client = NULL;
    host = setting(host, "KOVA_ECI_HOST", "127.0.0.1");
    port = setting(port, "KOVA_ECI_PORT", NULL);
    applid = setting(applid, "KOVA_ECI_APPLID", NULL);
    const int overRpc = *rpc && port == NULL && region != NULL && *region != 0;
    *rpc = overRpc;
    if (i >= argc || argv[i][0] == '-' || (port == NULL && !overRpc) || applid == NULL || argc - i > 2) {
        SupER_Log(CONSOLE, KOVA_MSG_QMV010996E, 1, what, "kovarpcc --help");
        return 2;
    }
    char defaultKey[4096];
    const char *home = getenv("HOME");
    snprintf(defaultKey, sizeof defaultKey, "%s/.kova/eci.key", home != NULL ? home : "");
    char key[65];
    if (kova_eci_key(setting(keyFile, "KOVA_ECI_KEYFILE", defaultKey), key) != KOVA_ECI_OK) {
        SupER_Log(CONSOLE, KOVA_MSG_QMV010996E, 2, "no usable key", "KOVA_ECI_KEY, or a key file of this user only");
        return 2;
    }
    const int rc = overRpc ? kova_rpc_open(region, strcmp(protseq, "ncacn_ip_tcp") == 0, applid, key, client)
                           : kova_eci_open(host, atoi(port), applid, key, client);
    memset(key, 0, sizeof key);
    if (rc != KOVA_ECI_OK) {
        SupER_Log(CONSOLE, KOVA_MSG_QMV010997E, 4, argv[i], kova_eci_text(rc), rc);
        return 1;
    }
    return 0;
}

/* Over the RPC listener: the client's terminal installed through CTIN, the call run there under user (the
 * password from KOVA_ECI_PASSWORD) or the terminal's user, and the terminal given back with the client. */
static int serverCall(KovaEci *client, const char *user, const char *program, char *commarea, int length,
                      char abend[5]) {
    char termId[5];
    const char *device = getenv("KOVA_ECI_DEVICE");
    int rc = kova_eci_terminal(client, NULL, device != NULL && *device != 0 ? device : "3278-2", termId);
    if (rc != KOVA_ECI_OK) return rc;
    const char *password = user != NULL ? getenv("KOVA_ECI_PASSWORD") : NULL;
    int returnCode = 0;
    rc = kova_eci_call(client, termId, user, password, program, commarea, length, abend, &returnCode);
    if (rc == KOVA_ECI_EREFUSED && returnCode != 0) printf("returncode=%d\n", returnCode);
    return rc;
}

int kovarpcc_eci(int argc, char **argv, const char *region, const char *protseq) {
    int i = 0;
    KovaEci *client = NULL;
    const char *user = NULL;
    int overRpc = 1;
    const int opened = kovarpcc_eci_connect(argc, argv, "give PROGRAM, a listener and the client's applid",
                                            &overRpc, region, protseq, &user, &i, &client);
    if (opened != 0) return opened;
    const char *program = argv[i], *data = i + 1 < argc ? argv[i + 1] : "";
    static char commarea[COMMAREA_MAX];
    const size_t n = strlen(data);
    if (n > COMMAREA_MAX) {
        kova_eci_close(client);
        SupER_Log(CONSOLE, KOVA_MSG_QMV010996E, 3, "the data is longer than a COMMAREA", "32767 bytes at most");
        return 2;
    }
    memcpy(commarea, data, n);
    char abend[5];
    /* The COMMAREA is as long as the data, or 256 bytes for a program to answer in when there is none. */
    const int length = n > 0 ? (int)n : 256;
    int rc = overRpc ? serverCall(client, user, program, commarea, length, abend)
                     : kova_eci_link(client, program, commarea, length, abend);
    kova_eci_close(client);
    if (rc == KOVA_ECI_EABEND) {
        printf("abend=%s\n", abend);
        return 4;
    }
    if (rc != KOVA_ECI_OK) {
        SupER_Log(CONSOLE, KOVA_MSG_QMV010997E, 5, program, kova_eci_text(rc), rc == KOVA_ECI_ECONDITION ? abend[0] : rc);
        return rc == KOVA_ECI_ECONDITION ? 3 : 1;
    }
    int last = length;
    while (last > 0 && commarea[last - 1] == 0)
        --last;
    fwrite(commarea, 1, (size_t)last, stdout);
    putchar('\n');
    return 0;
}
