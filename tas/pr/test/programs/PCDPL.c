/* Links to the program its COMMAREA names ({name[9], sysid[5]}), with SYSID when one is given, and notes
 * the response. */
#include "pctest.h"

/* Builds one LINK from the names in the COMMAREA and passes the linked program a fixed 8-byte area
   of its own. NOHANDLE brings a failed LINK back here, so both response words are noted either
   way. The COMMAREA must be present, as it is read without looking at len. */
void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    (void)tran;
    (void)len;
    (void)label;
    const char *prog = (const char *)ca;
    const char *sysid = (const char *)ca + 9;
    char data[8] = "dpldata";
    PinCA_ArgBlock b = pc_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE |
                                                  1u << KOVA_BIT_LINK_COMMAREA | 1u << KOVA_BIT_LINK_LENGTH);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], prog);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LINK_COMMAREA], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_LENGTH], (int16_t)sizeof data);
    /* The option bit and its slot are set together; without a system name the LINK carries no
       SYSID at all. */
    if (sysid[0] != '\0') {
        b.OpMask |= 1u << KOVA_BIT_LINK_SYSID;
        kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_SYSID], sysid);
    }
    kova_api_exec_c(&b);
    kova_test_note("dpl.resp", (long)pc_resp(eib));
    kova_test_note("dpl.resp2", (long)kova_eib_word(eib, KOVA_EIB_RESP2));
}
