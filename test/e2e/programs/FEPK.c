/* Holds a conversation of the sample's pool SCRAPE while the test ends the partner's gateway: ALLOCATE,
 * RECEIVE of the first screen, ISSUE, then (once the test noted "fepk.go") a RECEIVE on the session
 * the gateway took with it, FREE, and (once the test started the gateway again and noted "fepk.back") a wait
 * of up to 90 s for the connection to be acquired again. Each answer and the connection's acquire status are
 * noted. */
#include "../../../com/lu/test/programs/fepiprog.h"

static int32_t acquire_status(void) {
    return fp_conn_value_of("SCRAPE01", "PARTNER", KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS);
}

static void receive(const char *key, const char *convid, const void *eib) {
    static char into[4096];
    char k[64];
    uint32_t flength = 0, end = 99;
    PinCA_ArgBlock b = fp_conv(
        KOVA_FN_FEPI_RECEIVE_DATASTREAM, KOVA_BIT_FEPI_RECEIVE_DATASTREAM_CONVID, convid,
        1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_INTO | 1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_MAXFLENGTH |
            1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_FLENGTH | 1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_TIMEOUT |
            1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_ENDSTATUS);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_INTO], into);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_MAXFLENGTH], sizeof into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_FLENGTH], &flength);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_TIMEOUT], 20);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_ENDSTATUS], &end);
    fp_run(&b, key, eib);
    snprintf(k, sizeof k, "%s.flength", key);
    utx_note(k, (long)flength);
    snprintf(k, sizeof k, "%s.end", key);
    utx_note(k, (long)end);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char convid[9];
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("fepk.acqstatus", acquire_status());
    fp_allocate("fepk.alloc", "SCRAPE", NULL, 30, convid, eib);
    receive("fepk.first", convid, eib);
    {
        /* A positive response asked for: TN3270 has no such control of the conversation's. */
        PinCA_ArgBlock b = fp_conv(KOVA_FN_FEPI_ISSUE, KOVA_BIT_FEPI_ISSUE_CONVID, convid,
                                   1u << KOVA_BIT_FEPI_ISSUE_CONTROL | 1u << KOVA_BIT_FEPI_ISSUE_VALUE);
        kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_ISSUE_CONTROL], 522);
        kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_ISSUE_VALUE], 528);
        fp_run(&b, "fepk.issue", eib);
    }
    utx_note("fepk.held", 1);
    utx_await("fepk.go", 120);
    receive("fepk.lost", convid, eib);
    fp_free("fepk.free", convid, 0, eib);
    utx_await("fepk.back", 120);
    for (i = 0; i < 4500 && acquire_status() != 69; ++i)
        usleep(20000);
    utx_note("fepk.reacquired", acquire_status() == 69);
}
