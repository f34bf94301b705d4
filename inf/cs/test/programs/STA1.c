/* The statistics commands as a start-up program: INQUIRE STATISTICS after the start, PERFORM STATISTICS
 * RECORD ALL, COLLECT STATISTICS of programs (twice) and of names that are not there, then SET STATISTICS
 * with good and bad values. Each step noted. */
#include "kovanotes.h"

/* Notes the EIB's two response fields under name.resp and name.resp2. Both are read from the EIB
   as it stands, so the call belongs directly after the command it reports, before another one is
   issued. */
static void note_resp(const void *eib, const char *name) {
    char key[48];
    snprintf(key, sizeof key, "%s.resp", name);
    utx_note(key, (long)utx_resp(eib));
    snprintf(key, sizeof key, "%s.resp2", name);
    utx_note(key, (long)kova_eib_word(eib, KOVA_EIB_RESP2));
}

/* INQUIRE STATISTICS: the packed next time as hex, the interval's fullwords and the recording value. */
static void inquire(const char *name) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_STATISTICS, 1u << KOVA_BIT_NOHANDLE);
    uint8_t next[4] = {0};
    /* The 99s stay in the notes where the command leaves a field unwritten, so 99:99:99 means that
       no interval came back; recording starts at 0 and has no such mark. */
    uint32_t hrs = 99, mins = 99, secs = 99, recording = 0;
    char key[48], hex[16];
    b.ArgTypes[0] = KOVA_OP_NEXTTIME;
    kova_slot_set_ptr(b.ArgValues[0], next);
    b.ArgTypes[1] = KOVA_OP_INTERVALHRS;
    kova_slot_set_ptr(b.ArgValues[1], &hrs);
    b.ArgTypes[2] = KOVA_OP_INTERVALMINS;
    kova_slot_set_ptr(b.ArgValues[2], &mins);
    b.ArgTypes[3] = KOVA_OP_INTERVALSECS;
    kova_slot_set_ptr(b.ArgValues[3], &secs);
    b.ArgTypes[4] = KOVA_OP_RECORDING;
    kova_slot_set_ptr(b.ArgValues[4], &recording);
    b.ArgCount = 5;
    kova_api_exec_c(&b);
    /* The bytes are printed in storage order, not as a word, so 0:10:00 held as 00 01 00 0C reads
       0001000C on a machine of either byte order. */
    snprintf(hex, sizeof hex, "%02X%02X%02X%02X", next[0], next[1], next[2], next[3]);
    snprintf(key, sizeof key, "%s.next", name);
    utx_note_text(key, hex);
    snprintf(key, sizeof key, "%s.interval", name);
    snprintf(hex, sizeof hex, "%u:%u:%u", hrs, mins, secs);
    utx_note_text(key, hex);
    snprintf(key, sizeof key, "%s.recording", name);
    utx_note(key, (long)recording);
}

/* COLLECT STATISTICS of one category option (bit), with a name when name is not null. */
static const uint8_t *collect(const void *eib, const char *note, uint32_t bit, const char *name, int optional) {
    /* The argument bit serves twice: as the category's place in the option mask and, below, as the
       index of the slot that takes its name. */
    PinCA_ArgBlock b = kova_block(KOVA_FN_COLLECT_STATISTICS, 1u << bit | 1u << KOVA_BIT_COLLECT_STATISTICS_SET |
                                                                  1u << KOVA_BIT_NOHANDLE);
    const uint8_t *buffer = NULL;
    char key[48];
    if (name != NULL) {
        if (optional) b.OpMask |= 1u << 18;
        kova_slot_set_name(b.ArgValues[bit], name);
    }
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_COLLECT_STATISTICS_SET], &buffer);
    kova_api_exec_c(&b);
    note_resp(eib, note);
    /* The response is noted before this test, so a refused command still leaves its .resp and
       .resp2 notes, only without .count; the caller gets NULL. */
    if (utx_resp(eib) != 0 || buffer == NULL) return NULL;
    snprintf(key, sizeof key, "%s.count", note);
    utx_note(key, (long)*(const uint32_t *)buffer);
    /* With a count of 0 nothing past the count word is read. Otherwise only the first entry is
       noted: its identifier at offset 4, whose upper 16 bits are the type, its title at 8 and its
       NUL-terminated name from 12. */
    if (*(const uint32_t *)buffer > 0) {
        uint32_t id, title;
        memcpy(&id, buffer + 4, 4);
        memcpy(&title, buffer + 8, 4);
        snprintf(key, sizeof key, "%s.type", note);
        utx_note(key, (long)(id >> 16));
        snprintf(key, sizeof key, "%s.title", note);
        utx_note(key, (long)title);
        snprintf(key, sizeof key, "%s.name", note);
        utx_note_text(key, (const char *)buffer + 12);
    }
    return buffer;
}

/* SET STATISTICS with up to two options. */
static void set(const void *eib, const char *name, uint32_t op1, uint32_t v1, uint32_t op2, uint32_t v2) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SET_STATISTICS, 1u << KOVA_BIT_NOHANDLE);
    b.ArgTypes[0] = (uint16_t)op1;
    kova_slot_set32(b.ArgValues[0], v1);
    b.ArgCount = 1;
    /* An op2 of 0 stands for no second option, and v2 is then ignored. The values go into the
       slots themselves, unlike those of INQUIRE, which hold addresses to be filled. */
    if (op2 != 0) {
        b.ArgTypes[1] = (uint16_t)op2;
        kova_slot_set32(b.ArgValues[1], v2);
        b.ArgCount = 2;
    }
    kova_api_exec_c(&b);
    note_resp(eib, name);
}

/* The seconds to go of the pending CAUT, found in a browse of interval control's requests; -1 when none. */
static long cautDelay(const void *eib) {
    PinCA_ArgBlock b;
    long found = -1;
    int i;
    b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    b.ArgTypes[0] = KOVA_OP_START;
    b.ArgCount = 1;
    kova_api_exec_c(&b);
    /* Stops at the first CAUT, after 100 entries, or when NEXT gives a nonzero response. A delay
       of 0 seconds still counts as found, since only a negative value keeps the loop going. */
    for (i = 0; i < 100 && found < 0; ++i) {
        char reqid[9] = {0}, trans[5] = {0};
        uint32_t h = 0, m = 0, s = 0;
        b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
        b.ArgTypes[0] = KOVA_OP_NEXT;
        b.ArgTypes[1] = KOVA_OP_REQID;
        kova_slot_set_ptr(b.ArgValues[1], reqid);
        b.ArgTypes[2] = KOVA_OP_TRANSID;
        kova_slot_set_ptr(b.ArgValues[2], trans);
        /* AFTER is given no value here, yet it uses up an index, so the addresses for hours,
           minutes and seconds go into slots 4 to 6. */
        b.ArgTypes[3] = KOVA_OP_AFTER;
        b.ArgTypes[4] = KOVA_OP_HOURS;
        kova_slot_set_ptr(b.ArgValues[4], &h);
        b.ArgTypes[5] = KOVA_OP_MINUTES;
        kova_slot_set_ptr(b.ArgValues[5], &m);
        b.ArgTypes[6] = KOVA_OP_SECONDS;
        kova_slot_set_ptr(b.ArgValues[6], &s);
        b.ArgCount = 7;
        kova_api_exec_c(&b);
        if (utx_resp(eib) != 0) break;
        if (memcmp(trans, "CAUT", 4) == 0) found = (long)(h * 3600 + m * 60 + s);
    }
    b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    b.ArgTypes[0] = KOVA_OP_END;
    b.ArgCount = 1;
    kova_api_exec_c(&b);
    return found;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock p;
    const uint8_t *first, *second;
    uint8_t packed[4] = {0x00, 0x01, 0x00, 0x0C}; /* 0:10:00 */
    uint32_t packedWord;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    /* This reading and the first INQUIRE come before the SET commands below, which could otherwise
       change what they show. */
    utx_note("caut.delay", cautDelay(eib));
    inquire("start");

    p = kova_block(KOVA_FN_PERFORM_STATISTICS_RECORD, 1u << KOVA_BIT_PERFORM_STATISTICS_RECORD_ALL |
                                                          1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&p);
    note_resp(eib, "perform");

    first = collect(eib, "c1", KOVA_BIT_COLLECT_STATISTICS_PROGRAM, NULL, 1);
    second = collect(eib, "c2", KOVA_BIT_COLLECT_STATISTICS_PROGRAM, NULL, 1);
    /* The NULL test matters: two failed collections would compare equal and look like a reused
       buffer. Only the addresses are compared, not the contents. */
    utx_note("c.reused", first != NULL && first == second);
    collect(eib, "noprog", KOVA_BIT_COLLECT_STATISTICS_PROGRAM, "NOPROG", 1);
    collect(eib, "oneprog", KOVA_BIT_COLLECT_STATISTICS_PROGRAM, "STA1", 1);
    collect(eib, "noterm", KOVA_BIT_COLLECT_STATISTICS_TERMINAL, "", 0);

    set(eib, "s90", KOVA_OP_INTERVALSECS, 90, 0, 0);
    inquire("after90");
    set(eib, "s30", KOVA_OP_INTERVALSECS, 30, 0, 0);
    set(eib, "h24", KOVA_OP_INTERVALHRS, 24, 0, 0);
    set(eib, "h25", KOVA_OP_INTERVALHRS, 25, 0, 0);
    set(eib, "e86399", KOVA_OP_ENDOFDAYSECS, 86399, 0, 0);
    set(eib, "e86400", KOVA_OP_ENDOFDAYSECS, 86400, 0, 0);
    /* Copied as bytes to keep the packed order in storage; on a little-endian machine the word's
       value is 0x0C000100. */
    memcpy(&packedWord, packed, 4);
    set(eib, "pm", KOVA_OP_INTERVAL, packedWord, KOVA_OP_INTERVALMINS, 5);
    set(eib, "mp", KOVA_OP_INTERVALMINS, 5, KOVA_OP_INTERVAL, packedWord);
    set(eib, "r1", KOVA_OP_RECORDING, 1, 0, 0);
    set(eib, "r7", KOVA_OP_RECORDING, 7, 0, 0);
    inquire("end");
    /* Noted last, so its presence shows that the program got through the steps above. */
    utx_note("done", 1);
}
