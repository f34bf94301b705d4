/* The transactions the interface starts (BEGS, ENDS, UNSL, STSN, DATA): each notes its start data under
 * "<tran>.<n>." (n counts its runs), then takes the conversation with ALLOCATE PASSCONVID and frees it. The
 * first BEGS ends without taking it; ENDS waits for the test's "<tran>.<n>.go" first and frees with RELEASE;
 * STSN asks EXTRACT STSN before and after taking it. */
#include "fepiprog.h"

static char prefix[32];

static void note(const char *what, long value) {
    char key[64];
    snprintf(key, sizeof key, "%s%s", prefix, what);
    utx_note(key, value);
}
static void noteText(const char *what, const char *text) {
    char key[64];
    snprintf(key, sizeof key, "%s%s", prefix, what);
    utx_note_text(key, text);
}
static void run(PinCA_ArgBlock *b, const char *what, const void *eib) {
    char key[64];
    snprintf(key, sizeof key, "%s%s", prefix, what);
    fp_run(b, key, eib);
}
/* The run's key of what (one at a time). */
static const char *keyOf(const char *what) {
    static char key[64];
    snprintf(key, sizeof key, "%s%s", prefix, what);
    return key;
}
static int32_t word(const uint8_t *d, unsigned at) {
    int32_t v;
    memcpy(&v, d + at, 4);
    return v;
}
/* An 8-character name without its trailing blanks. */
static void name8(const uint8_t *d, unsigned at, char *out) {
    int i;
    memcpy(out, d + at, 8);
    out[8] = 0;
    for (i = 7; i >= 0 && out[i] == ' '; --i)
        out[i] = 0;
}

static void stsn(const char *what, const char *convid, const void *eib) {
    static uint32_t in, out, status;
    char key[64];
    PinCA_ArgBlock b = fp_conv(KOVA_FN_FEPI_EXTRACT_STSN, KOVA_BIT_FEPI_EXTRACT_STSN_CONVID, convid,
                               1u << KOVA_BIT_FEPI_EXTRACT_STSN_SEQNUMIN | 1u << KOVA_BIT_FEPI_EXTRACT_STSN_SEQNUMOUT |
                                   1u << KOVA_BIT_FEPI_EXTRACT_STSN_STSNSTATUS);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_EXTRACT_STSN_SEQNUMIN], &in);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_EXTRACT_STSN_SEQNUMOUT], &out);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_EXTRACT_STSN_STSNSTATUS], &status);
    run(&b, what, eib);
    snprintf(key, sizeof key, "%s.values", what);
    note(key, (long)in * 10000 + (long)out * 100 + (long)status);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static uint8_t data[300];
    char key[16], count[16], convid[9], node[9], target[9], text[129];
    int16_t length = 204;
    long n;
    unsigned i, zeros = 1;
    PinCA_ArgBlock b;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    snprintf(key, sizeof key, "%.4s.n", tran);
    fp_read_note(key, count, sizeof count);
    n = atol(count) + 1;
    utx_note(key, n);
    snprintf(prefix, sizeof prefix, "%.4s.%ld.", tran, n);

    b = kova_block(KOVA_FN_RETRIEVE, 1u << KOVA_BIT_RETRIEVE_INTO | 1u << KOVA_BIT_RETRIEVE_LENGTH);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_INTO], data);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_LENGTH], &length);
    run(&b, "retrieve", eib);
    note("length", length);
    note("format", word(data, 0));
    note("type", word(data, 4));
    note("value", word(data, 8));
    note("device", word(data, 56));
    note("datalen", word(data, 72));
    name8(data, 24, text);
    noteText("pool", text);
    memcpy(convid, data + 48, 8);
    convid[8] = 0;
    noteText("convid", convid);
    name8(data, 40, node);
    name8(data, 32, target);
    noteText("node", node);
    memcpy(text, data + 76, 128);
    text[word(data, 72) >= 0 && word(data, 72) <= 128 ? word(data, 72) : 0] = 0;
    noteText("data", text);
    for (i = 12; i < 24; ++i)
        zeros &= data[i] == 0;
    for (i = 64; i < 72; ++i)
        zeros &= data[i] == 0;
    for (i = 76 + (unsigned)(word(data, 72) > 0 ? word(data, 72) : 0); i < 204; ++i)
        zeros &= data[i] == 0;
    note("zeros", zeros);

    if (memcmp(tran, "BEGS", 4) == 0 && n == 1) {
        note("done", 1); /* never takes its conversation */
        return;
    }
    if (memcmp(tran, "ENDS", 4) == 0) note("went", utx_await(strcat(strcpy(text, prefix), "go"), 30));
    if (memcmp(tran, "STSN", 4) == 0) stsn("stsn.before", convid, eib);
    fp_take(keyOf("take"), convid, eib);
    note("state", fp_conn_value_of(node, target, KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE));
    if (memcmp(tran, "STSN", 4) == 0) stsn("stsn", convid, eib);
    fp_free(keyOf("free"), convid, memcmp(tran, "ENDS", 4) == 0 ? 1u << KOVA_BIT_FEPI_FREE_RELEASE : 0, eib);
    note("done", 1);
}
