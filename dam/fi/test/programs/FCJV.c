/* File control on structured file FILJ (key-sequenced, 8-byte keys, 40-byte records, not recoverable) as a
 * transaction program: a READ, a READ UPDATE and a REWRITE 3 bytes short, a WRITE 10 bytes short and one of
 * a key in use, a DELETE by key and the READ after it, then a READ UPDATE held until the test has looked
 * and an UNLOCK that releases it while the task runs; then a READ UPDATE and UNLOCK of recoverable file FILR,
 * whose record stays held until the SYNCPOINT. Each step notes its EIBRESP. */
#include "kovanotes.h"

static uint32_t fc_read(const void *eib, const char *file, const char *key, char *area, int update) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_READ, 1u << KOVA_BIT_READ_FILE | 1u << KOVA_BIT_READ_INTO |
                                                    1u << KOVA_BIT_READ_RIDFLD | 1u << KOVA_BIT_NOHANDLE |
                                                    (update ? 1u << KOVA_BIT_READ_UPDATE : 0));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READ_FILE], file);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_INTO], area);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_RIDFLD], key);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static uint32_t fc_write(const void *eib, const char *key, const char *record, int16_t length) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_WRITE, 1u << KOVA_BIT_WRITE_FILE | 1u << KOVA_BIT_WRITE_FROM |
                                                     1u << KOVA_BIT_WRITE_RIDFLD | 1u << KOVA_BIT_WRITE_LENGTH |
                                                     1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITE_FILE], "FILJ");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITE_FROM], record);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITE_RIDFLD], key);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITE_LENGTH], length);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static uint32_t fc_rewrite(const void *eib, const char *record, int16_t length) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_REWRITE, 1u << KOVA_BIT_REWRITE_FILE | 1u << KOVA_BIT_REWRITE_FROM |
                                                       1u << KOVA_BIT_REWRITE_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_REWRITE_FILE], "FILJ");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_REWRITE_FROM], record);
    kova_slot_set16(b.ArgValues[KOVA_BIT_REWRITE_LENGTH], length);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static uint32_t fc_delete(const void *eib, const char *key) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_DELETE, 1u << KOVA_BIT_DELETE_FILE | 1u << KOVA_BIT_DELETE_RIDFLD |
                                                      1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_DELETE_FILE], "FILJ");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_DELETE_RIDFLD], key);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static uint32_t fc_unlock(const void *eib, const char *file) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_UNLOCK, 1u << KOVA_BIT_UNLOCK_FILE | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_UNLOCK_FILE], file);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char area[41] = {0};
    char record[41] = "KEY00001rewritten-and-three-bytes-short";
    PinCA_ArgBlock sync = kova_block(KOVA_FN_SYNCPOINT, 0);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("read.resp", (long)fc_read(eib, "FILJ", "KEY00002", area, 0));
    utx_note_text("read.data", area);
    utx_note("update.resp", (long)fc_read(eib, "FILJ", "KEY00001", area, 1));
    utx_note("rewrite.resp", (long)fc_rewrite(eib, record, 37));
    memcpy(record, "KEY00004written-ten-bytes-short!", 32);
    utx_note("write.resp", (long)fc_write(eib, "KEY00004", record, 30));
    memcpy(record, "KEY00002", 8);
    utx_note("duplicate.resp", (long)fc_write(eib, "KEY00002", record, 40));
    utx_note("delete.resp", (long)fc_delete(eib, "KEY00003"));
    utx_note("gone.resp", (long)fc_read(eib, "FILJ", "KEY00003", area, 0));
    utx_note("hold.resp", (long)fc_read(eib, "FILJ", "KEY00002", area, 1));
    utx_note("held", 1);
    if (!utx_await("t.checked", 60)) return;
    utx_note("unlock.resp", (long)fc_unlock(eib, "FILJ"));
    utx_note("unlocked", 1);
    if (!utx_await("t.released", 60)) return;
    utx_note("rupdate.resp", (long)fc_read(eib, "FILR", "KEY00001", area, 1));
    utx_note("runlock.resp", (long)fc_unlock(eib, "FILR"));
    utx_note("runlocked", 1);
    if (!utx_await("t.rchecked", 60)) return;
    kova_api_exec_c(&sync);
    utx_note("sync.resp", (long)utx_resp(eib));
    utx_note("done", 1);
}
