/* CHANGE PASSWORD and VERIFY PASSWORD for the users of the password test, by transaction: SEVF verifies
 * PWUSER with a wrong password and then "first1" (whose success forgets the failure), the DES-form user
 * DESUSER with "despw1", then the cases that never look a password up (blank user, undefined user); SECH changes PWUSER's "first1" to "second2";
 * SEV2 verifies both passwords of PWUSER after the change. Each command's EIBRESP and EIBRESP2 are noted
 * as "<what>.resp"/"<what>.resp2", the outputs of the first verify as "out.*". */
#include "kovalist.h"

static void hex(const char *key, const uint8_t *bytes, int n) {
    char text[40] = "";
    for (int i = 0; i < n; ++i)
        snprintf(text + 2 * i, 3, "%02X", bytes[i]);
    utx_note_text(key, text);
}

static void verify(const void *eib, const char *what, const char *user, const char *password, int outputs) {
    uint8_t change[8], expiry[8], lastUse[8];
    int16_t daysLeft = 7;
    int32_t invalid = 7, resp = 7, reason = 7;
    uint32_t mask = 1u << KOVA_BIT_VERIFY_USERID | 1u << KOVA_BIT_VERIFY_PASSWORD | 1u << KOVA_BIT_NOHANDLE;
    if (outputs)
        mask |= 1u << KOVA_BIT_VERIFY_CHANGETIME | 1u << KOVA_BIT_VERIFY_EXPIRYTIME |
                1u << KOVA_BIT_VERIFY_LASTUSETIME | 1u << KOVA_BIT_VERIFY_DAYSLEFT |
                1u << KOVA_BIT_VERIFY_INVALIDCOUNT | 1u << KOVA_BIT_VERIFY_ESMRESP |
                1u << KOVA_BIT_VERIFY_ESMREASON;
    PinCA_ArgBlock b = kova_block(KOVA_FN_VERIFY, mask);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_VERIFY_USERID], user);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_VERIFY_PASSWORD], password);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_VERIFY_CHANGETIME], change);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_VERIFY_EXPIRYTIME], expiry);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_VERIFY_LASTUSETIME], lastUse);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_VERIFY_DAYSLEFT], &daysLeft);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_VERIFY_INVALIDCOUNT], &invalid);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_VERIFY_ESMRESP], &resp);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_VERIFY_ESMREASON], &reason);
    kova_api_exec_c(&b);
    utx_note_resp(what, eib);
    if (!outputs) return;
    hex("out.change", change, 8);
    hex("out.expiry", expiry, 8);
    hex("out.lastuse", lastUse, 8);
    utx_note("out.daysleft", daysLeft);
    utx_note("out.invalid", invalid);
    utx_note("out.esmresp", resp);
    utx_note("out.esmreason", reason);
}

static void change(const void *eib, const char *what, const char *user, const char *password,
                   const char *newPassword) {
    int32_t resp = 7, reason = 7;
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_CHANGE, 1u << KOVA_BIT_CHANGE_USERID | 1u << KOVA_BIT_CHANGE_PASSWORD |
                                       1u << KOVA_BIT_CHANGE_NEWPASSWORD | 1u << KOVA_BIT_CHANGE_ESMRESP |
                                       1u << KOVA_BIT_CHANGE_ESMREASON | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_CHANGE_USERID], user);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_CHANGE_PASSWORD], password);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_CHANGE_NEWPASSWORD], newPassword);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CHANGE_ESMRESP], &resp);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CHANGE_ESMREASON], &reason);
    kova_api_exec_c(&b);
    utx_note_resp(what, eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (memcmp(tran, "SEVF", 4) == 0) {
        verify(eib, "wrong", "PWUSER", "wrong1", 0);
        verify(eib, "first", "PWUSER", "first1", 1);
        verify(eib, "des", "DESUSER", "despw1", 0);
        verify(eib, "blank", "        ", "first1", 0);
        verify(eib, "nouser", "NOUSER", "first1", 0);
    } else if (memcmp(tran, "SECH", 4) == 0) {
        change(eib, "badold", "PWUSER", "wrong1", "second2");
        change(eib, "change", "PWUSER", "first1", "second2");
    } else if (memcmp(tran, "SEV2", 4) == 0) {
        verify(eib, "new", "PWUSER", "second2", 0);
        verify(eib, "old", "PWUSER", "first1", 0);
        verify(eib, "des2", "DESUSER", "despw1", 0);
    }
    utx_note_text("pass.done", tran);
}
