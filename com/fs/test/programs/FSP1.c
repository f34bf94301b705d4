/* Region A's program, once the test says "go": LINKs PROG2 in system RGB (or the one KOVATEST_FSP1_SYSID
 * names) with a COMMAREA of 100 bytes of
 * which 10 travel ("ship" and seven zero bytes, the rest 0xEE) and notes the response and what came back
 * ("link.<what>", bytes in hex) and connection RGB's shipped links (its statistics read at the offset
 * KOVATEST_STATS_AT gives); then, in the same unit of work, a second LINK, a LINK with SYNCONRETURN, one
 * naming another mirror transaction and one to a system that is not defined, each noting its response
 * ("<step>.resp", "<step>.resp2", "<step>.rcode1"). With KOVATEST_FSP1=abend it LINKs with "abend" as data
 * instead, which has PROG2 abend, and notes "abend.before" ahead of it and "abend.after" behind it; with
 * KOVATEST_FSP1=down it makes one LINK only ("down.<what>").
 * The unit-of-work modes: "commit" and "rollback" LINK with "tsq" (PROG2 writes B's recoverable queue
 * FSQB), take a SYNCPOINT (ROLLBACK) ("sync.resp") and LINK with "count" ("count.resp": B's READQ of FSQB
 * in a new mirror); "abendA" LINKs with "tsq" and then abends (ASRA); "veto" writes A's own recoverable
 * queue FSQA, LINKs with "veto" (B's mirror backs out at its commit) and takes a SYNCPOINT; "insync" the
 * same with "tsq", the test failing a region or the connection during that SYNCPOINT; "hold" LINKs with
 * "hold" (PROG2 waits until the test kills its server) and notes the response ("hold.<what>"); "kepthold"
 * first LINKs with "tsq" and takes a SYNCPOINT, then LINKs with "hold" as "hold" does and afterwards with
 * "count" ("count.resp"); "onreturn"
 * LINKs with "tsq" and SYNCONRETURN, then takes a SYNCPOINT ROLLBACK and LINKs with "count" ("onreturn.resp",
 * "sync.resp", "count.resp"), "onreturnabend" the same with "tsqabend" (the task abends ASRA in its LINK). Run as FSPC the
 * program waits for "check", then notes B's READQ of FSQB ("check.remote") and its own of FSQA
 * ("check.local"). */
#include "fsprograms.h"

static void hexNote(const char *key, const uint8_t *data, int n) {
    char text[2 * 100 + 1];
    int i;
    for (i = 0; i < n; ++i)
        snprintf(text + 2 * i, 3, "%02X", data[i]);
    text[2 * n] = '\0';
    utx_note_text(key, text);
}

static int mode(const char *name) {
    return getenv("KOVATEST_FSP1") != 0 && strcmp(getenv("KOVATEST_FSP1"), name) == 0;
}

static void linkTo(const void *eib, const char *step, const char *sysid, uint8_t *area, uint32_t extra,
                   const char *tran);

/* The partner system: B over kova_tcp, or over the connection the test names. */
static const char *partner(void) {
    const char *sysid = getenv("KOVATEST_FSP1_SYSID");
    return sysid != 0 && sysid[0] != '\0' ? sysid : "RGB";
}
static uint32_t syncpoint(int rollback, const void *eib);

/* B's READQ of FSQB through a LINK with "count": its response, or -1 when the LINK failed. */
static long remoteCount(const void *eib, const char *step) {
    uint8_t area[100];
    memset(area, 0, sizeof area);
    memcpy(area, "count", 5);
    linkTo(eib, step, partner(), area, 0, 0);
    return area[0] == 'C' ? (long)area[1] : -1;
}

/* The unit-of-work modes: true when one ran. */
static int unitOfWork(const char *tran, const void *eib, uint8_t *area) {
    (void)tran;
    if (memcmp((const char *)eib + 8, "FSPC", 4) == 0) { /* EIBTRNID */
        if (!utx_await("check", 120)) return 1;
        utx_note("check.remote", remoteCount(eib, "checklink"));
        utx_note("check.local", (long)fs_read_item("FSQA", eib));
        utx_note("check.done", 1);
        return 1;
    }
    if (mode("commit") || mode("rollback") || mode("abendA")) {
        memcpy(area, "tsq\0\0\0\0\0\0\0", 10);
        linkTo(eib, "tsq", partner(), area, 0, 0);
        if (mode("abendA")) {
            volatile int *volatile wild = (volatile int *)(uintptr_t)8;
            utx_note("abendA.abending", 1);
            *wild = 1;
        }
        utx_note("sync.resp", (long)syncpoint(mode("rollback"), eib));
        utx_note("count.resp", remoteCount(eib, "count"));
        utx_note("done", 1);
        return 1;
    }
    if (mode("veto") || mode("insync")) {
        utx_note("local.write", (long)fs_write_item("FSQA", "mine", eib));
        memcpy(area, mode("veto") ? "veto\0\0\0\0\0\0" : "tsq\0\0\0\0\0\0\0", 10);
        linkTo(eib, mode("veto") ? "veto" : "tsq", partner(), area, 0, 0);
        utx_note("sync.after", 1);
        utx_note("sync.resp", (long)syncpoint(0, eib)); /* over kova_tcp not reached: the task abends A27K */
        return 1;
    }
    if (mode("onreturn") || mode("onreturnabend")) {
        memcpy(area, mode("onreturn") ? "tsq\0\0\0\0\0\0\0" : "tsqabend\0\0", 10);
        linkTo(eib, "onreturn", partner(), area, 1u << KOVA_BIT_LINK_SYNCONRETURN, 0);
        utx_note("sync.resp", (long)syncpoint(1, eib));
        utx_note("count.resp", remoteCount(eib, "count"));
        utx_note("done", 1);
        return 1;
    }
    if (mode("hold") || mode("kepthold")) {
        if (mode("kepthold")) {
            memcpy(area, "tsq\0\0\0\0\0\0\0", 10);
            linkTo(eib, "tsq", partner(), area, 0, 0);
            utx_note("sync.resp", (long)syncpoint(0, eib));
        }
        memcpy(area, "hold\0\0\0\0\0\0", 10);
        linkTo(eib, "hold", partner(), area, 0, 0);
        if (mode("kepthold")) utx_note("count.resp", remoteCount(eib, "count"));
        utx_note("done", 1);
        return 1;
    }
    return 0;
}

static uint32_t syncpoint(int rollback, const void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, (rollback ? 1u << KOVA_BIT_SYNCPOINT_ROLLBACK : 0) |
                                                         1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static void linkTo(const void *eib, const char *step, const char *sysid, uint8_t *area, uint32_t extra, const char *tran) {
    char key[32];
    (void)fs_link_prog2(eib, sysid, area, extra, tran);
    snprintf(key, sizeof key, "%s.resp", step);
    utx_note(key, (long)kova_eib_word(eib, KOVA_EIB_RESP));
    snprintf(key, sizeof key, "%s.resp2", step);
    utx_note(key, (long)kova_eib_word(eib, KOVA_EIB_RESP2));
    snprintf(key, sizeof key, "%s.rcode1", step);
    utx_note(key, (long)((const uint8_t *)eib)[KOVA_EIB_RCODE + 1]);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t area[100];
    int i, tail = 1;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go", 120)) return;
    memset(area, 0xEE, sizeof area);
    if (unitOfWork(tran, eib, area)) return;
    if (getenv("KOVATEST_FSP1") != 0 && strcmp(getenv("KOVATEST_FSP1"), "abend") == 0) {
        memcpy(area, "abend\0\0\0\0\0", 10);
        utx_note("abend.before", 1);
        linkTo(eib, "abend", partner(), area, 0, 0);
        utx_note("abend.after", 1); /* not reached: the task abends with PROG2's abend */
        return;
    }
    memcpy(area, "ship\0\0\0\0\0\0", 10);
    if (getenv("KOVATEST_FSP1") != 0 && strcmp(getenv("KOVATEST_FSP1"), "down") == 0) {
        linkTo(eib, "down", partner(), area, 0, 0);
        utx_note("done", 1);
        return;
    }
    linkTo(eib, "link", partner(), area, 0, 0);
    hexNote("link.head", area, 12);
    for (i = 12; i < 100; ++i)
        if (area[i] != (i == 50 ? 0x5A : 0)) tail = 0;
    utx_note("link.tail", tail);
    utx_note("link.shipped", fs_connection_stat(partner(), 0x3001E));
    utx_note("link.region", fs_region_stat(0x3001E));
    linkTo(eib, "again", partner(), area, 0, 0);
    linkTo(eib, "onreturn", partner(), area, 1u << KOVA_BIT_LINK_SYNCONRETURN, 0);
    linkTo(eib, "othermirror", partner(), area, 1u << KOVA_BIT_LINK_TRANSID, "MIR1");
    linkTo(eib, "unknown", "RGX", area, 0, 0);
    utx_note("done.shipped", fs_connection_stat(partner(), 0x3001E));
    utx_note("done.region", fs_region_stat(0x3001E));
    utx_note("done", 1);
}
