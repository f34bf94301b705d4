/* Region A's function shipping, by transaction, to the sysid KOVATEST_SNFS_SYSID names (else WXB, over
 * SNA): SFLK LINKs B's PROG2 with a COMMAREA of
 * 100 bytes of which 10 travel ("ship") and notes the response and what came back ("link.resp",
 * "link.head" the first 6 bytes, "link.marked" whether byte 50 is PROG2's 0x5A), SFSR the same with
 * SYNCONRETURN ("onreturn.resp", "onreturn.head", "onreturn.marked"); SFRD READs key 2 of REMF
 * (B's file ACCTS) ("read.resp", "read.record"); SFUC and SFUB READ UPDATE key 1 of REMF,
 * REWRITE it with 'z' behind the key and take a SYNCPOINT (SFUB: ROLLBACK) ("update.read",
 * "update.rewrite", "update.sync"); SFHD LINKs PROG2 with "hold", which waits in B until the test says
 * "prog2.release", and notes the response ("hold.resp", "hold.rcode1": EIBRCODE's second byte); SFBG LINKs
 * PROG2 with a COMMAREA of 32000 bytes, all of them shipped (a request near the most one record carries),
 * and notes the response ("big.resp"), PROG2's marks ("big.marked") and whether every other byte came back
 * as sent ("big.intact"). */
#include "../../../../dam/fi/test/programs/fcprog.h"
#include "../../../fs/test/programs/fsprograms.h"

/* The partner system: KOVATEST_SNFS_SYSID, else WXB. */
static const char *sysid(void) {
    const char *id = getenv("KOVATEST_SNFS_SYSID");
    return id != 0 && id[0] != '\0' ? id : "WXB";
}

static void linkTo(const void *eib, const char *step, uint8_t *area, uint32_t extra) {
    char key[32];
    const uint32_t resp = fs_link_prog2(eib, sysid(), area, extra, 0);
    snprintf(key, sizeof key, "%s.resp", step);
    utx_note(key, (long)resp);
    snprintf(key, sizeof key, "%s.rcode1", step);
    utx_note(key, (long)((const uint8_t *)eib)[KOVA_EIB_RCODE + 1]);
}

static void update(const void *eib, int rollback) {
    char key[9], rec[41], area[41];
    int16_t length = 40;
    memset(area, 0, sizeof area);
    fc_key(key, 1);
    utx_note("update.read", (long)fc_read(eib, "REMF", key, area, &length, 1));
    fc_record(rec, 1, 'z');
    utx_note("update.rewrite", (long)fc_rewrite(eib, "REMF", rec, 40));
    utx_note("update.sync", (long)fc_syncpoint(eib, rollback));
}

/* The byte at i of SFBG's COMMAREA: "big" and then a pattern that repeats every 251 bytes. */
static uint8_t bigByte(int i) {
    return i < 3 ? (uint8_t)"big"[i] : (uint8_t)(i % 251);
}

static void big(const void *eib) {
    enum { LENGTH = 32000 };
    static uint8_t area[LENGTH];
    long intact = 1;
    int i;
    for (i = 0; i < LENGTH; ++i)
        area[i] = bigByte(i);
    utx_note("big.resp", (long)fs_link_prog2_sized(eib, sysid(), area, LENGTH, LENGTH, 0, 0));
    utx_note("big.marked", memcmp(area, "MARKED", 6) == 0 && area[50] == 0x5A);
    for (i = 6; i < LENGTH; ++i)
        if (i != 50 && area[i] != bigByte(i)) intact = 0;
    utx_note("big.intact", intact);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t area[100];
    char key[9], rec[41];
    int16_t length = 40;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    memset(area, 0, sizeof area);
    if (strncmp(tran, "SFLK", 4) == 0 || strncmp(tran, "SFSR", 4) == 0) {
        const int onReturn = strncmp(tran, "SFSR", 4) == 0;
        memcpy(area, "ship", 4);
        linkTo(eib, onReturn ? "onreturn" : "link", area, onReturn ? 1u << KOVA_BIT_LINK_SYNCONRETURN : 0);
        area[6] = 0;
        utx_note_text(onReturn ? "onreturn.head" : "link.head", (const char *)area);
        utx_note(onReturn ? "onreturn.marked" : "link.marked", area[50] == 0x5A);
    } else if (strncmp(tran, "SFRD", 4) == 0) {
        memset(rec, 0, sizeof rec);
        fc_key(key, 2);
        utx_note("read.resp", (long)fc_read(eib, "REMF", key, rec, &length, 0));
        utx_note_text("read.record", rec);
    } else if (strncmp(tran, "SFUC", 4) == 0 || strncmp(tran, "SFUB", 4) == 0) {
        update(eib, tran[3] == 'B');
    } else if (strncmp(tran, "SFBG", 4) == 0) {
        big(eib);
    } else if (strncmp(tran, "SFHD", 4) == 0) {
        memcpy(area, "hold", 4);
        linkTo(eib, "hold", area, 0);
    }
}
