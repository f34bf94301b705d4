/* Conditions of LINK under NOHANDLE: a program nobody defined, a LENGTH below DATALENGTH, an empty TRANSID. */
#include "pctest.h"

/* Issues three LINKs in turn, each under NOHANDLE so that control comes back here with the
   condition left in the EIB. All three answers are read from the same EIB, so each is noted before
   the next command is issued. */
void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char area[4] = {0};
    PinCA_ArgBlock b;
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    pc_link("NOSUCH", NULL, 0);
    kova_test_note("pgmiderr", (long)pc_resp(eib));
    b = pc_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_LINK_COMMAREA |
                                   1u << KOVA_BIT_LINK_LENGTH | 1u << KOVA_BIT_LINK_DATALENGTH |
                                   1u << KOVA_BIT_NOHANDLE);
    /* Names a program other than the undefined one above, so the lengths are what this LINK is
       tested on. */
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], "PCRES");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LINK_COMMAREA], area);
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_LENGTH], 4);
    /* DATALENGTH 8 exceeds LENGTH 4, which is the real size of area. */
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_DATALENGTH], 8);
    kova_api_exec_c(&b);
    kova_test_note("lengerr", (long)pc_resp(eib));
    kova_test_note("lengerr.resp2", (long)kova_eib_word(eib, KOVA_EIB_RESP2));
    /* Assigning a new block drops the COMMAREA and length options of the previous LINK. */
    b = pc_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_LINK_TRANSID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], "PCRES");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_TRANSID], "");
    kova_api_exec_c(&b);
    kova_test_note("invreq", (long)pc_resp(eib));
    kova_test_note("invreq.resp2", (long)kova_eib_word(eib, KOVA_EIB_RESP2));
    kova_test_note("invreq.rcode0", ((const uint8_t *)eib)[KOVA_EIB_RCODE]);
}
