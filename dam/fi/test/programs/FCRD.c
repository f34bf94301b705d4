/* Reads records of file FILT by key as a transaction program: a record, a short LENGTH, a missing key, then a
 * READ UPDATE held until the test has looked at the row, released by SYNCPOINT. Each step notes its EIBRESP. */
#include "kovanotes.h"

/* READ FILE(FILT) INTO(area) RIDFLD(key), with LENGTH(*length) when length is given and UPDATE when asked. */
static uint32_t fc_read(const void *eib, const char *key, char *area, int16_t *length, int update) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_READ, 1u << KOVA_BIT_READ_FILE | 1u << KOVA_BIT_READ_INTO |
                                                    1u << KOVA_BIT_READ_RIDFLD | 1u << KOVA_BIT_NOHANDLE |
                                                    (length != NULL ? 1u << KOVA_BIT_READ_LENGTH : 0) |
                                                    (update ? 1u << KOVA_BIT_READ_UPDATE : 0));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READ_FILE], "FILT");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_INTO], area);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_RIDFLD], key);
    if (length != NULL) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_LENGTH], length);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char area[41] = {0}, shortArea[41];
    int16_t length = 10;
    PinCA_ArgBlock sync = kova_block(KOVA_FN_SYNCPOINT, 0);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("read.resp", (long)fc_read(eib, "KEY00002", area, NULL, 0));
    utx_note_text("read.data", area);
    memset(shortArea, '#', 40);
    shortArea[40] = 0;
    utx_note("short.resp", (long)fc_read(eib, "KEY00003", shortArea, &length, 0));
    utx_note("short.length", length);
    utx_note_text("short.data", shortArea);
    utx_note("missing.resp", (long)fc_read(eib, "KEY00009", area, NULL, 0));
    utx_note("update.resp", (long)fc_read(eib, "KEY00001", area, NULL, 1));
    utx_note("held", 1);
    if (!utx_await("t.checked", 60)) return;
    kova_api_exec_c(&sync);
    utx_note("sync.resp", (long)utx_resp(eib));
    utx_note("released", 1);
}
