/* The program of transaction HELO: writes "HELO ran" to CSMT and notes that it ran, once per run, and the user
 * its task runs under. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char user[9] = {0};
    size_t n = 8;
    const uint8_t *packed = (const uint8_t *)eib + 12; /* EIBTASKN: seven packed digits and a sign */
    uint32_t task = 0;
    int i;
    PinCA_ArgBlock inquire = kova_block(KOVA_FN_INQUIRE_TASK, 0);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    for (i = 0; i < 7; ++i)
        task = task * 10 + ((packed[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0F);
    inquire.ArgTypes[0] = KOVA_OP_TASK;
    kova_slot_set64(inquire.ArgValues[0], task);
    inquire.ArgTypes[1] = KOVA_OP_USERID;
    kova_slot_set64(inquire.ArgValues[1], (uint64_t)(uintptr_t)user);
    inquire.ArgCount = 2;
    kova_api_exec_c(&inquire);
    while (n > 0 && (user[n - 1] == ' ' || user[n - 1] == 0))
        user[--n] = 0;
    utx_note_text("user", user);
    {
        PinCA_ArgBlock w = kova_block(KOVA_FN_WRITEQ_TD, 1u << KOVA_BIT_WRITEQ_TD_QUEUE | 1u << KOVA_BIT_WRITEQ_TD_FROM |
                                                             1u << KOVA_BIT_WRITEQ_TD_LENGTH | 1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(w.ArgValues[KOVA_BIT_WRITEQ_TD_QUEUE], "CSMT");
        kova_slot_set_ptr(w.ArgValues[KOVA_BIT_WRITEQ_TD_FROM], "HELO ran");
        kova_slot_set16(w.ArgValues[KOVA_BIT_WRITEQ_TD_LENGTH], 8);
        kova_api_exec_c(&w);
    }
    utx_note("helo", 1);
    {
        PinCA_ArgBlock b = kova_block(KOVA_FN_RETURN, 0);
        kova_api_exec_c(&b);
    }
}
