/* INQUIRE SYSTEM STARTUPDATE: notes the four bytes of the packed date as hexadecimal ("date"). */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t date[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    char text[16];
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_SYSTEM, 0);
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    b.ArgTypes[0] = KOVA_OP_STARTUPDATE;
    kova_slot_set64(b.ArgValues[0], (uint64_t)(uintptr_t)date);
    b.ArgCount = 1;
    kova_api_exec_c(&b);
    snprintf(text, sizeof text, "%02X%02X%02X%02X", date[0], date[1], date[2], date[3]);
    utx_note_text("date", text);
    utx_note("date.resp", (long)utx_resp(eib));
}
