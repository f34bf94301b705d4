/* A start-up program that sends and receives on a conversation of pool P1 with user exit 31 (FEPX) enabled,
 * setting before each command what the exit does ("x31.mode"); the abend code a failing answer records is
 * read back. */
#include "fepiprog.h"
#include "kovalist.h"

static void mode(const char *m) {
    utx_note_text("x31.mode", m);
}

/* ASSIGN ABCODE: the abend code the task has recorded, noted under key. */
static void abcode(const char *key) {
    char code[5] = {0};
    PinCA_ArgBlock b = kova_block(KOVA_FN_ASSIGN, 0);
    utx_list_area(&b, KOVA_OP_ABCODE, code);
    kova_api_exec_c(&b);
    utx_note_text(key, code);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char c1[9], into[64];
    PinCA_ArgBlock b;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    fp_install(eib);
    utx_note("acquired", fp_await_acquired("N1"));
    fp_allocate("alloc", "P1", "T1", -1, c1, eib);
    mode("short");
    fp_send("send.short", c1, 100, eib);
    mode("zero");
    fp_send("send.zero", c1, 100, eib);
    mode("answer2");
    fp_send("send.answer2", c1, 100, eib);
    abcode("abcode.answer2");
    mode("pass");
    b = fp_conv(KOVA_FN_FEPI_RECEIVE_DATASTREAM, KOVA_BIT_FEPI_RECEIVE_DATASTREAM_CONVID, c1,
                1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_INTO | 1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_MAXFLENGTH);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_INTO], into);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_MAXFLENGTH], sizeof into);
    fp_run(&b, "receive.nodata", eib);
    mode("answer7");
    fp_send("send.answer7", c1, 100, eib);
    mode("short");
    fp_send("send.disabled", c1, 100, eib);
    fp_free("free", c1, 0, eib);
    utx_note("fepe.done", 1);
}
