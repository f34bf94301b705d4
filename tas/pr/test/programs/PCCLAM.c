/* Asks whether a thread other than the task's could claim the task while this program's own code runs.
 * Run without a COMMAREA: once before its first command, then after each of 200 LINKs to itself (stopping at
 * the first that leaves the claim held). Linked: once before its first command and once after it. */
#include "pctest.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char linked[1] = {'L'};
    long links = 0;
    (void)tran;
    (void)eib;
    (void)len;
    (void)label;
    if (ca != NULL) {
        kova_test_note("claim.linked.entry", kova_test_claimable());
        pc_link("PCRES", NULL, 0);
        kova_test_note("claim.linked.after", kova_test_claimable());
        return;
    }
    kova_test_note("claim.entry", kova_test_claimable());
    while (links < 200) {
        pc_link("PCCLAM", linked, sizeof linked);
        ++links;
        if (!kova_test_claimable()) break;
    }
    kova_test_note("claim.free.links", links);
}
