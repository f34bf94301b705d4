/* Region A's file program, once the test says "go": the same file commands on each file that KOVATEST_FSF1
 * names (blank-separated, "<file>" or "<file>:<prefix>"), noting each step's response and what came back as
 * "<prefix>.<step>.<what>" (records and keys in hex, bytes apart): READ, READ with a short LENGTH, READ SET, READ of a
 * missing key, READ UPDATE + REWRITE, WRITE new and again, DELETE and again, a browse of four READNEXTs
 * from the first key; then SYNCPOINT, or SYNCPOINT ROLLBACK with KOVATEST_FSF1_END=rollback, and "done". */
#include "../../../../dam/fi/test/programs/fcprog.h"

static void hexNote(const char *key, const void *data, int n) {
    char text[3 * 64 + 1];
    int i;
    if (n > 64) n = 64;
    text[0] = '\0';
    for (i = 0; i < n; ++i)
        snprintf(text + 3 * i - (i == 0 ? 0 : 1), 4, i == 0 ? "%02X" : " %02X", ((const uint8_t *)data)[i]);
    utx_note_text(key, text);
}

static const char *prefix_;

static void note(const char *step, const char *what, long value) {
    char key[64];
    snprintf(key, sizeof key, "%s.%s.%s", prefix_, step, what);
    utx_note(key, value);
}
static void noteHex(const char *step, const char *what, const void *data, int n) {
    char key[64];
    snprintf(key, sizeof key, "%s.%s.%s", prefix_, step, what);
    hexNote(key, data, n);
}
static void noteResp(const char *step, const void *eib, uint32_t resp) {
    note(step, "resp", (long)resp);
    note(step, "rcode0", (long)((const uint8_t *)eib)[KOVA_EIB_RCODE]);
}

/* READ FILE(file) SET(ptr) RIDFLD(key) LENGTH(*length). */
static uint32_t readSet(const void *eib, const char *file, const char *key, void **ptr, int16_t *length) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_READ, FC_FILE_BITS | 1u << KOVA_BIT_READ_SET |
                                                    1u << KOVA_BIT_READ_RIDFLD | 1u << KOVA_BIT_READ_LENGTH);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READ_FILE], file);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_SET], ptr);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_RIDFLD], key);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_LENGTH], length);
    return fc_done(&b, eib);
}

static void commands(const void *eib, const char *file) {
    char key[9], rec[41], area[41];
    int16_t length;
    void *set = 0;
    int i;

    memset(area, 0, sizeof area);
    length = 40;
    fc_key(key, 2);
    noteResp("read", eib, fc_read(eib, file, key, area, &length, 0));
    note("read", "length", length);
    noteHex("read", "record", area, 40);

    memset(area, 0, sizeof area);
    length = 10;
    fc_key(key, 1);
    noteResp("short", eib, fc_read(eib, file, key, area, &length, 0));
    note("short", "length", length);
    noteHex("short", "record", area, 12);

    length = 0;
    fc_key(key, 3);
    noteResp("set", eib, readSet(eib, file, key, &set, &length));
    note("set", "length", length);
    if (set != 0) noteHex("set", "record", set, 40);

    fc_key(key, 9);
    length = 40;
    noteResp("missing", eib, fc_read(eib, file, key, area, &length, 0));

    fc_key(key, 1);
    length = 40;
    noteResp("update", eib, fc_read(eib, file, key, area, &length, 1));
    fc_record(rec, 1, 'u');
    noteResp("rewrite", eib, fc_rewrite(eib, file, rec, 40));

    fc_record(rec, 4, 'w');
    fc_key(key, 4);
    noteResp("write", eib, fc_write(eib, file, key, rec, 40));
    noteResp("again", eib, fc_write(eib, file, key, rec, 40));

    fc_key(key, 3);
    noteResp("delete", eib, fc_delete(eib, file, key));
    noteResp("gone", eib, fc_delete(eib, file, key));

    fc_key(key, 0);
    noteResp("startbr", eib, fc_browse(eib, KOVA_FN_STARTBR, file, key, 0, 0));
    noteHex("startbr", "key", key, 8);
    for (i = 1; i <= 4; ++i) {
        char step[16];
        memset(area, 0, sizeof area);
        snprintf(step, sizeof step, "next%d", i);
        noteResp(step, eib, fc_browse(eib, KOVA_FN_READNEXT, file, key, area, 0));
        noteHex(step, "key", key, 8);
        noteHex(step, "record", area, 40);
    }
    noteResp("endbr", eib, fc_browse(eib, KOVA_FN_ENDBR, file, 0, 0, 0));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const char *files = getenv("KOVATEST_FSF1"), *end = getenv("KOVATEST_FSF1_END");
    char list[128], *next, *save = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go", 120) || files == 0) return;
    snprintf(list, sizeof list, "%s", files);
    for (next = strtok_r(list, " ", &save); next != 0; next = strtok_r(0, " ", &save)) {
        char *colon = strchr(next, ':');
        prefix_ = next;
        if (colon != 0) {
            *colon = '\0';
            prefix_ = colon + 1;
        }
        commands(eib, next);
    }
    utx_note("end.resp", (long)fc_syncpoint(eib, end != 0 && strcmp(end, "rollback") == 0));
    utx_note("done", 1);
}
