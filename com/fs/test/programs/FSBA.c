/* Region A's program of bad areas in file commands, one case per transaction FS<w><n>: w L runs case n on A's
 * own file LOCL, w R on B's file through A's remote definition REMF. The task notes its server's process
 * ("<tran>.pid") and, when the case comes back, its EIBRESP ("<tran>.resp"); one that abends notes no more.
 * FSGD, once the test says "go", reads key 2 of REMF into a good area ("good.resp"). */
#include "../../../../dam/fi/test/programs/fcprog.h"

#include "kovaareas.h"

#include <unistd.h>

/* Read-only storage, as a program's string literals are. */
static const char readOnlyKey[9] = "KEY00077";
static const char readOnlyArea[41] = "read-only";
static const int16_t readOnlyLength = 40;

static uint32_t run(const void *eib, const char *file, int n) {
    char key[9], rec[41], area[41];
    int16_t length = 40;
    char *edge = utx_unmapped_page();
    fc_key(key, 1);
    fc_record(rec, 77, 'b');
    switch (n) {
    case 0: /* WRITE RIDFLD(a literal): the key is only read */
        return fc_write(eib, file, readOnlyKey, rec, 40);
    case 1: /* READ INTO(read-only) */
        return fc_read(eib, file, key, (char *)readOnlyArea, &length, 0);
    case 2: /* READ LENGTH(read-only) */
        return fc_read(eib, file, key, area, (int16_t *)&readOnlyLength, 0);
    case 3: /* READNEXT RIDFLD(a literal): the key read is given back */
        fc_browse(eib, KOVA_FN_STARTBR, file, key, NULL, 0);
        return fc_browse(eib, KOVA_FN_READNEXT, file, (void *)readOnlyKey, area, 0);
    case 4: /* READ RIDFLD that runs into an unmapped page */
        return fc_read(eib, file, edge - 4, area, &length, 0);
    default: /* WRITE FROM that runs into an unmapped page */
        return fc_write(eib, file, key, edge - 10, 40);
    }
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char key[9], area[41], name[16];
    int16_t length = 40;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (strncmp(tran, "FSGD", 4) == 0) {
        if (!utx_await("go", 120)) return;
        fc_key(key, 2);
        utx_note("good.resp", (long)fc_read(eib, "REMF", key, area, &length, 0));
        return;
    }
    snprintf(name, sizeof name, "%.4s.pid", tran);
    utx_note(name, (long)getpid());
    snprintf(name, sizeof name, "%.4s.resp", tran);
    utx_note(name, (long)run(eib, tran[2] == 'L' ? "LOCL" : "REMF", tran[3] - '0'));
}
