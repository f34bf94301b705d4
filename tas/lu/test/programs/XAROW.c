/* As transaction XROW: adds 1 to the row of key 1 of the table TASLU_XA_TABLE names, through the SQL runtime
 * the region's XA definition loaded (so in the unit of work's branch of the cluster), then SYNCPOINTs. As a
 * start-up program: STARTs XROW, which runs once the region runs (a crash during start-up makes the next
 * start a cold one, which recovers nothing). TASLU_XA_HOLD names
 * the test resource manager's call ("prepare" or "commit") that is to hold this server inside the
 * SYNCPOINT; with none, the program waits before the SYNCPOINT. Notes the SQLCODE, the rows, its server's
 * process id and "updated". */
#include "kovanotes.h"

#include <dlfcn.h>

/* The runtime's statement block and communication area, as embedded SQL compiled against it sees them. */
typedef struct {
    int32_t SqlCode;
    uint32_t RowsProcessed;
    char SqlState[6];
    uint16_t MessageLength;
    char Message[1024];
} xarow_sqlca;

typedef struct {
    uint32_t Kind, Number, Statement;
    const char *Text;
    uint32_t InCount;
    const void *In;
    uint32_t OutCount;
    void *Out;
    void *Descriptor;
    xarow_sqlca *Sqlca;
    uint32_t CursorMode, Prefetch;
} xarow_statement;

typedef struct {
    const char *Name;
} xarow_source;

typedef void xarow_sqlcxt(void **, uint32_t *, xarow_statement *, const xarow_source *);

static void hold_in(const char *op) {
    const char *dir = getenv("TASLU_TEST_RMDIR");
    char path[512];
    int fd;
    if (dir == NULL) return;
    snprintf(path, sizeof path, "%s/hold-%s.%ld", dir, op, (long)getpid());
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) close(fd);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock sync = kova_block(KOVA_FN_SYNCPOINT, 0);
    const char *table = getenv("TASLU_XA_TABLE"), *hold = getenv("TASLU_XA_HOLD");
    void *runtime = dlopen("libkovasqlrt.so", RTLD_NOW | RTLD_NOLOAD);
    xarow_sqlcxt *run = runtime != NULL ? (xarow_sqlcxt *)dlsym(runtime, "sqlcxt") : NULL;
    xarow_sqlca sqlca;
    xarow_statement update;
    xarow_source source = {"XAROW"};
    char text[128];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (strncmp(tran, "XROW", 4) != 0) {
        PinCA_ArgBlock start = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(start.ArgValues[KOVA_BIT_START_TRANSID], "XROW");
        kova_api_exec_c(&start);
        utx_note("start.resp", (long)utx_resp(eib));
        return;
    }
    if (run == NULL || table == NULL) {
        utx_note("update.code", -1);
        return;
    }
    snprintf(text, sizeof text, "UPDATE %s SET v = v + 1 WHERE k = 1", table);
    memset(&sqlca, 0, sizeof sqlca);
    memset(&update, 0, sizeof update);
    update.Kind = 2; /* a static text with no values */
    update.Text = text;
    update.Sqlca = &sqlca;
    run(NULL, NULL, &update, &source);
    utx_note("update.code", sqlca.SqlCode);
    utx_note("update.rows", (long)sqlca.RowsProcessed);
    if (hold != NULL && *hold != 0) hold_in(hold);
    utx_note("server.pid", (long)getpid());
    utx_note("updated", 1);
    if (hold == NULL || *hold == 0) utx_await("t.syncpoint", 60);
    kova_api_exec_c(&sync);
    utx_note("sync.resp", (long)utx_resp(eib));
}
