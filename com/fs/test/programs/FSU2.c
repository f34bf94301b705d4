/* Region A's unit of work over both regions, once the test says "go": READ UPDATE + REWRITE of key 1 in A's
 * file LOCL and in B's file REMF (shipped), an item written to A's recoverable queue FSQA, and a LINK of
 * PROG2 in the system KOVATEST_FSU2_SYSID names with "tsq" (B writes its recoverable queue FSQB); then by
 * KOVATEST_FSU2: "commit" SYNCPOINT, "rollback" SYNCPOINT ROLLBACK ("sync.resp" each), "abend" the LINK
 * with "tsqabend" instead, so that PROG2 abends in B after its write and the task abends ASRA in its LINK,
 * "read" only a READ of key 2 in B's file (noted as "remote.update.resp"), no LINK, and SYNCPOINT. With
 * KOVATEST_FSU2_DELETEQ it DELETEQs FSQA instead of writing it, once "seed.done" is noted ("local.deleteq.resp");
 * with KOVATEST_FSU2_REMOTE it changes nothing of A's (neither LOCL nor FSQA), so that B alone takes part.
 * Each step notes its response ("<step>.resp"), "done" the end, and "fsu2.pid" its process. Run as FSUC the program waits for "check"
 * and notes A's READQ of FSQA ("check.local") and B's of FSQB through a LINK with "count"
 * ("check.remote"). With KOVATEST_FSU2_AGAIN, once "again" is noted after "done", it rewrites key 1 of LOCL and
 * of REMF with a record of 'v' in a second unit of work ("again.<step>.resp", "again.sync.resp", then
 * "again.done"); with KOVATEST_FSU2_LINKS as well, that many units of work more, each rewriting key 1 of REMF,
 * LINKing PROG2 with "tsq" and committing ("links<i>.link.resp", "links<i>.sync.resp", then "links.done"). */
#include "../../../../dam/fi/test/programs/fcprog.h"
#include "../../../../dam/ts/test/programs/tsprog.h"
#include "fsprograms.h"

static const char *sysid(void) {
    const char *s = getenv("KOVATEST_FSU2_SYSID");
    return s != 0 ? s : "WXB";
}

static int mode(const char *name) {
    const char *m = getenv("KOVATEST_FSU2");
    return m != 0 && strcmp(m, name) == 0;
}

/* LINK PROGRAM(PROG2) SYSID(...) with data (10 bytes travel): the response. */
static uint32_t linkProg2(const void *eib, uint8_t *area, const char *data) {
    memset(area, 0, 100);
    memcpy(area, data, strlen(data));
    return fs_link_prog2(eib, sysid(), area, 0, 0);
}

static void update(const void *eib, const char *file, const char *step, char fill) {
    char key[9], rec[41], area[41], name[32];
    int16_t length = 40;
    fc_key(key, 1);
    snprintf(name, sizeof name, "%s.update.resp", step);
    utx_note(name, (long)fc_read(eib, file, key, area, &length, 1));
    fc_record(rec, 1, fill);
    snprintf(name, sizeof name, "%s.rewrite.resp", step);
    utx_note(name, (long)fc_rewrite(eib, file, rec, 40));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t area[100];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (memcmp((const char *)eib + 8, "FSUC", 4) == 0) { /* EIBTRNID */
        if (!utx_await("check", 120)) return;
        utx_note("check.local", (long)fs_read_item("FSQA", eib));
        utx_note("check.link", (long)linkProg2(eib, area, "count"));
        utx_note("check.remote", area[0] == 'C' ? (long)area[1] : -1);
        utx_note("check.done", 1);
        return;
    }
    if (!utx_await("go", 120)) return;
    utx_note("fsu2.pid", (long)getpid());
    if (getenv("KOVATEST_FSU2_REMOTE") == NULL) update(eib, "LOCL", "local", 'u');
    if (mode("read")) {
        char key[9], rec[41];
        int16_t length = 40;
        fc_key(key, 2);
        utx_note("remote.update.resp", (long)fc_read(eib, "REMF", key, rec, &length, 0));
    } else {
        update(eib, "REMF", "remote", 'u');
    }
    if (getenv("KOVATEST_FSU2_REMOTE") != NULL)
        ;
    else if (getenv("KOVATEST_FSU2_DELETEQ") == NULL)
        utx_note("local.write.resp", (long)fs_write_item("FSQA", "mine", eib));
    else if (utx_await("seed.done", 60))
        utx_note("local.deleteq.resp", (long)ts_delete(eib, "FSQA"));
    if (!mode("read")) utx_note("link.resp", (long)linkProg2(eib, area, mode("abend") ? "tsqabend" : "tsq"));
    utx_note("sync.resp", (long)fc_syncpoint(eib, mode("rollback")));
    utx_note("done", 1);
    if (getenv("KOVATEST_FSU2_AGAIN") == NULL || !utx_await("again", 120)) return;
    update(eib, "LOCL", "again.local", 'v');
    update(eib, "REMF", "again.remote", 'v');
    utx_note("again.sync.resp", (long)fc_syncpoint(eib, 0));
    utx_note("again.done", 1);
    if (getenv("KOVATEST_FSU2_LINKS") != NULL) {
        int i, n = atoi(getenv("KOVATEST_FSU2_LINKS"));
        for (i = 0; i < n; ++i) {
            char name[32];
            update(eib, "REMF", "links.remote", 'w');
            snprintf(name, sizeof name, "links%d.link.resp", i);
            utx_note(name, (long)linkProg2(eib, area, "tsq"));
            snprintf(name, sizeof name, "links%d.sync.resp", i);
            utx_note(name, (long)fc_syncpoint(eib, 0));
        }
        utx_note("links.done", 1);
    }
}
