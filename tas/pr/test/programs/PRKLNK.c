/* LINKs PRKSPN twice: the first returns at once, the second (COMMAREA "L") spins until its server is
 * killed. */
#include "kovanotes.h"

static uint32_t link_spinner(void *eib, char *ca, int16_t len) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], "PRKSPN");
    if (ca != NULL) {
        b.OpMask |= 1u << KOVA_BIT_LINK_COMMAREA | 1u << KOVA_BIT_LINK_LENGTH;
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LINK_COMMAREA], ca);
        kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_LENGTH], len);
    }
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char spin[1] = {'L'};
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    utx_note("kill.first", (long)link_spinner(eib, NULL, 0));
    link_spinner(eib, spin, 1);
    utx_note("kill.came.back", 1);
}
