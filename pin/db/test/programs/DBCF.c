/* The debug tool's configuration, as a transaction: switches debugging on for transaction DBAT and program
 * KJWX under the region's default user, reports their debuggers started (pids 4242 and 4343), tries a
 * switch-on for another user, then STARTs DBAT and DBKJ. */
#include "dbtool.h"

static void start(const void *eib, const char *tran) {
    char key[32];
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tran);
    kova_api_exec_c(&b);
    snprintf(key, sizeof key, "start.%s", tran);
    utx_note(key, (long)utx_resp(eib));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static unsigned char r[DB_REQUEST_SIZE];
    const char *user = getenv("KOVATEST_DBUSER");
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    db_switch(r, 0, "DBAT", "KJWX", "127.0.0.1:8001", user);
    db_configure(r, "on");
    db_switch(r, 0, "DBAT", "KJWX", NULL, NULL);
    db_set32(r, DB_TYPE, 1);
    db_set16(r, DB_CONFIGURED, DB_TRANSACTION_BIT | DB_PROGRAM_BIT);
    db_set16(r, DB_STARTED, DB_TRANSACTION_BIT | DB_PROGRAM_BIT);
    db_set32(r, DB_TRAN_PID, 4242);
    db_set32(r, DB_PROGRAM_PID, 4343);
    db_configure(r, "pids");
    db_switch(r, 0, "DBKJ", NULL, "10.9.9.9:1", "OTHR");
    db_configure(r, "foreign");
    start(eib, "DBAT");
    start(eib, "DBKJ");
}
