/* For the authentication manager's test, by transaction: SEEV verifies PWUSER with "first1" and notes
 * "ev.resp"/"ev.resp2" and the manager's outputs; SEEU validates the undefined user EAMNEW through the
 * region's user validation, which may install it from the manager's details ("eu.valid"). */
#include "kovanotes.h"

#include <stdio.h>

/* The region's user validation, as the listeners call it. */
extern int32_t RegSE_ValidateUserId(const char *userId, const char *password, void *terminal);

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (memcmp(tran, "SEEV", 4) == 0) {
        int16_t daysLeft = 7;
        int32_t invalid = 7, resp = 7, reason = 7;
        PinCA_ArgBlock b = kova_block(KOVA_FN_VERIFY,
                                      1u << KOVA_BIT_VERIFY_USERID | 1u << KOVA_BIT_VERIFY_PASSWORD |
                                          1u << KOVA_BIT_VERIFY_DAYSLEFT |
                                          1u << KOVA_BIT_VERIFY_INVALIDCOUNT | 1u << KOVA_BIT_VERIFY_ESMRESP |
                                          1u << KOVA_BIT_VERIFY_ESMREASON | 1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_VERIFY_USERID], "PWUSER");
        kova_slot_set_name(b.ArgValues[KOVA_BIT_VERIFY_PASSWORD], "first1");
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_VERIFY_DAYSLEFT], &daysLeft);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_VERIFY_INVALIDCOUNT], &invalid);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_VERIFY_ESMRESP], &resp);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_VERIFY_ESMREASON], &reason);
        kova_api_exec_c(&b);
        utx_note("ev.resp", (long)utx_resp(eib));
        utx_note("ev.resp2", (long)kova_eib_word(eib, KOVA_EIB_RESP2));
        utx_note("ev.days", daysLeft);
        utx_note("ev.invalid", invalid);
        utx_note("ev.esmresp", resp);
        utx_note("ev.esmreason", reason);
    } else if (memcmp(tran, "SEEU", 4) == 0) {
        utx_note("eu.valid", RegSE_ValidateUserId("EAMNEW", "eampw1", NULL));
    }
    utx_note_text("eam.done", tran);
}
