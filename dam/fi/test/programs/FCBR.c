/* Browses file FILN (keys 1 to 1000) forwards to its end and back to its start, then keeps two browses:
 * REQID 7 from 500 and REQID 0 reset to 10, ENDBR of REQID 0 and a SYNCPOINT that ends REQID 7. Each pass
 * notes how many records came in order with RIDFLD following them. */
#include "fcprog.h"

#include <arpa/inet.h>

/* Reads with fn from rid until a condition: the records counted while each was record expect (stepping by
 * step) in RIDFLD and in the area, and the condition noted under name. */
static void pass(const void *eib, int16_t fn, uint32_t *rid, uint32_t expect, int step, const char *name) {
    char area[20], digits[17], key[40];
    long count = 0, ordered = 1;
    uint32_t resp;
    while ((resp = fc_browse(eib, fn, "FILN", rid, area, 0)) == 0) {
        snprintf(digits, sizeof digits, "%016u", expect);
        ordered = ordered && *rid == htonl(expect) && memcmp(area, rid, 4) == 0 &&
                  memcmp(area + 4, digits, 16) == 0;
        ++count;
        expect += (uint32_t)step;
    }
    snprintf(key, sizeof key, "%s.count", name);
    utx_note(key, count);
    snprintf(key, sizeof key, "%s.ordered", name);
    utx_note(key, ordered);
    snprintf(key, sizeof key, "%s.resp", name);
    utx_note(key, (long)resp);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint32_t rid = htonl(1), other = htonl(500);
    char area[20];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("startbr.resp", (long)fc_browse(eib, KOVA_FN_STARTBR, "FILN", &rid, NULL, 0));
    pass(eib, KOVA_FN_READNEXT, &rid, 1, 1, "forward");
    pass(eib, KOVA_FN_READPREV, &rid, 1000, -1, "backward");

    utx_note("other.startbr.resp", (long)fc_browse(eib, KOVA_FN_STARTBR, "FILN", &other, NULL, 7));
    fc_browse(eib, KOVA_FN_READNEXT, "FILN", &other, area, 7);
    utx_note("other.first", (long)ntohl(other));
    rid = htonl(10);
    utx_note("resetbr.resp", (long)fc_browse(eib, KOVA_FN_RESETBR, "FILN", &rid, NULL, 0));
    fc_browse(eib, KOVA_FN_READNEXT, "FILN", &rid, area, 0);
    utx_note("reset.first", (long)ntohl(rid));
    fc_browse(eib, KOVA_FN_READNEXT, "FILN", &other, area, 7);
    utx_note("other.second", (long)ntohl(other));

    utx_note("endbr.resp", (long)fc_browse(eib, KOVA_FN_ENDBR, "FILN", NULL, NULL, 0));
    utx_note("ended.resp", (long)fc_browse(eib, KOVA_FN_READNEXT, "FILN", &rid, area, 0));
    utx_note("syncpoint.resp", (long)fc_syncpoint(eib, 0));
    utx_note("synced.resp", (long)fc_browse(eib, KOVA_FN_READNEXT, "FILN", &other, area, 7));
    utx_note("done", 1);
}
