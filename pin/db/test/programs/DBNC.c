/* The debug tool of a native debugger, as a transaction: switches debugging on for transaction
 * KOVATEST_DBTRAN under the region's default user, reports its debugger started with the pid
 * KOVATEST_DBPID, switches it off again when KOVATEST_DBOFF is set, then STARTs KOVATEST_DBSTART when it
 * names a transaction. */
#include "dbtool.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static unsigned char r[DB_REQUEST_SIZE];
    const char *debugged = getenv("KOVATEST_DBTRAN");
    const char *pid = getenv("KOVATEST_DBPID");
    const char *next = getenv("KOVATEST_DBSTART");
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    db_switch(r, 0, debugged, NULL, "127.0.0.1:8001", getenv("KOVATEST_DBUSER"));
    db_configure(r, "on");
    db_switch(r, 0, debugged, NULL, NULL, NULL);
    db_set32(r, DB_TYPE, 1);
    db_set16(r, DB_CONFIGURED, DB_TRANSACTION_BIT);
    db_set16(r, DB_STARTED, DB_TRANSACTION_BIT);
    db_set32(r, DB_TRAN_PID, (uint32_t)atol(pid != NULL ? pid : "0"));
    db_configure(r, "pids");
    if (getenv("KOVATEST_DBOFF") != NULL) {
        db_switch(r, 1, debugged, NULL, "127.0.0.1:8001", getenv("KOVATEST_DBUSER"));
        db_configure(r, "off");
    }
    if (next != NULL && next[0] != '\0') {
        PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], next);
        kova_api_exec_c(&b);
        utx_note("start", (long)utx_resp(eib));
    }
}
