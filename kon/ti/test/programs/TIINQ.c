/* A transaction that asks INQUIRE REQID about a START 26 hours ahead (with AFTER: the time to go; without:
 * its time of day), one with RTERMID and FROM, a protected one not committed yet, a POST an hour ahead and a
 * reqid nobody has, and browses the queue to its end. */
#include "kovanotes.h"

/* Appends one option to the block's list. Its number and its value must sit at the same index, so
   ArgCount is raised last, after both are stored. */
static void list(PinCA_ArgBlock *b, uint16_t number, uint64_t value) {
    b->ArgTypes[b->ArgCount] = number;
    kova_slot_set64(b->ArgValues[b->ArgCount], value);
    b->ArgCount++;
}

/* For options that the command answers through: the slot gets the address of the area, so the
   variable must stay alive until kova_api_exec_c returns and must be as wide as the option expects
   (length is an int16_t, hours a uint32_t). */
static void listArea(PinCA_ArgBlock *b, uint16_t number, const void *area) {
    list(b, number, (uint64_t)(uintptr_t)area);
}

/* Unlike listArea, sets the slot with the name itself, for a request id that is input to the
   command. */
static void listName(PinCA_ArgBlock *b, uint16_t number, const char *name) {
    b->ArgTypes[b->ArgCount] = number;
    kova_slot_set_name(b->ArgValues[b->ArgCount], name);
    b->ArgCount++;
}

/* Reads both codes from the EIB, which the next command sets anew, so it has to be called right
   after the command it reports on. */
static void noteResp(const char *key, void *eib) {
    char k[40];
    snprintf(k, sizeof k, "%s.resp", key);
    utx_note(k, (long)utx_resp(eib));
    snprintf(k, sizeof k, "%s.resp2", key);
    utx_note(k, (long)kova_eib_word(eib, KOVA_EIB_RESP2));
}

/* One browse step. NEXT also gets an area for the request id, eight characters and a terminator;
   the id is dropped, as the caller counts entries and needs just the response, which it can still
   read from the EIB. */
static void control(const char *key, uint16_t op, void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    char next[9] = {0};
    if (op == KOVA_OP_NEXT) listArea(&b, KOVA_OP_REQID, next);
    list(&b, op, 0);
    kova_api_exec_c(&b);
    noteResp(key, eib);
}

/* The local time of day of now + 26 hours, as hh:mm:ss. */
static void noteLater(const char *key) {
    /* 26 hours are 93600 seconds, and just the time of day is kept: at 23:30:00 the note is
       01:30:00, without a sign of the date change. */
    time_t t = (time_t)utx_seconds() + 26 * 3600;
    struct tm local;
    char text[16];
    localtime_r(&t, &local);
    snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    utx_note_text(key, text);
}

/* START tran AFTER HOURS(25) REQID(reqid) with more options: EIBRESP. */
static uint32_t startLater(const char *tran, const char *reqid, uint32_t more, const void *from, int16_t length,
                           void *eib) {
    /* The caller's bits in more are joined to the fixed ones here; the slots for RTERMID, FROM and
       LENGTH are filled below in either case, so a call without those bits can pass NULL and 0. */
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_AFTER |
                                                     1u << KOVA_BIT_START_HOURS | 1u << KOVA_BIT_START_REQID |
                                                     1u << KOVA_BIT_NOHANDLE | more);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tran);
    kova_slot_set32(b.ArgValues[KOVA_BIT_START_HOURS], 25);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_REQID], reqid);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_RTERMID], "RT01");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_START_FROM], from);
    kova_slot_set16(b.ArgValues[KOVA_BIT_START_LENGTH], length);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    /* 99 can be no minute or second and -1 no length, so a note showing one of them tells that the
       command left the area alone. */
    uint32_t hours = 99, minutes = 99, seconds = 99, type = 0, fmh = 0, ptype = 0;
    char rtermid[5] = {0}, rtransid[5] = {0}, queue[9] = {0};
    uint8_t interval[4] = {0};
    char trans[5] = {0}, text[16];
    void *set = NULL, *ecb = NULL;
    int16_t length = -1;
    int i;
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_AFTER |
                                                     1u << KOVA_BIT_START_HOURS | 1u << KOVA_BIT_START_REQID |
                                                     1u << KOVA_BIT_NOHANDLE);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "TIT3");
    kova_slot_set32(b.ArgValues[KOVA_BIT_START_HOURS], 26);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_REQID], "TIFAR001");
    /* Taken before the START and again after it as "far.late": the expiry time lies between the
       two, so a second that ticks over during the command does not upset a comparison. */
    noteLater("far.early");
    kova_api_exec_c(&b);
    noteResp("far", eib);
    noteLater("far.late");
    /* The length 10 covers the text "start data" without its terminating zero. */
    utx_note("data.resp", (long)startLater("TIT3", "TIDATA01",
                                            1u << KOVA_BIT_START_RTERMID | 1u << KOVA_BIT_START_FROM |
                                                1u << KOVA_BIT_START_LENGTH,
                                            "start data", 10, eib));
    /* No SYNCPOINT follows in this program, so this START is still uncommitted when TIPROT01 is
       asked about below; adding one in between would change that case. */
    utx_note("protected.resp", (long)startLater("TIT3", "TIPROT01", 1u << KOVA_BIT_START_PROTECT, NULL, 0, eib));

    b = kova_block(KOVA_FN_POST, 1u << KOVA_BIT_POST_AFTER | 1u << KOVA_BIT_POST_HOURS | 1u << KOVA_BIT_POST_SET |
                                     1u << KOVA_BIT_POST_REQID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set32(b.ArgValues[KOVA_BIT_POST_HOURS], 1);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_POST_SET], &ecb);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_POST_REQID], "TIPOST01");
    kova_api_exec_c(&b);
    noteResp("post", eib);

    b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    listName(&b, KOVA_OP_REQID, "TIFAR001");
    /* AFTER makes the hours and minutes below the time still to go; it takes no area, hence the 0. */
    list(&b, KOVA_OP_AFTER, 0);
    listArea(&b, KOVA_OP_HOURS, &hours);
    listArea(&b, KOVA_OP_MINUTES, &minutes);
    listArea(&b, KOVA_OP_INTERVAL, interval);
    listArea(&b, KOVA_OP_REQTYPE, &type);
    listArea(&b, KOVA_OP_TRANSID, trans);
    /* SET takes the address of a pointer, through which the command hands back where the data is.
       This START had no FROM, so set and length show what is told when there is no data. */
    listArea(&b, KOVA_OP_SET, &set);
    listArea(&b, KOVA_OP_LENGTH, &length);
    listArea(&b, KOVA_OP_FMHSTATUS, &fmh);
    kova_api_exec_c(&b);
    noteResp("inq", eib);
    utx_note("inq.hours", (long)hours);
    utx_note("inq.minutes", (long)minutes);
    snprintf(text, sizeof text, "%02X%02X%02X%02X", interval[0], interval[1], interval[2], interval[3]);
    utx_note_text("inq.interval", text);
    utx_note("inq.reqtype", (long)type);
    utx_note_text("inq.transid", trans);
    /* Printed as a number so that a null pointer gives the plain text "0". */
    snprintf(text, sizeof text, "%lX", (unsigned long)(uintptr_t)set);
    utx_note_text("inq.set", text);
    utx_note("inq.length", (long)length);
    utx_note("inq.fmhstatus", (long)fmh);

    b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    listName(&b, KOVA_OP_REQID, "TIPOST01");
    /* A variable of its own, still 0, so the type noted for the POST cannot be the one left from
       the START. */
    listArea(&b, KOVA_OP_REQTYPE, &ptype);
    kova_api_exec_c(&b);
    noteResp("inqpost", eib);
    utx_note("inqpost.reqtype", (long)ptype);

    /* The same request without AFTER, for the time of day. hours, minutes and interval still hold
       the earlier answer and seconds its 99, so "at.time" means something only if "at.resp" is 0. */
    b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    listName(&b, KOVA_OP_REQID, "TIFAR001");
    listArea(&b, KOVA_OP_HOURS, &hours);
    listArea(&b, KOVA_OP_MINUTES, &minutes);
    listArea(&b, KOVA_OP_SECONDS, &seconds);
    listArea(&b, KOVA_OP_TIME, interval);
    kova_api_exec_c(&b);
    noteResp("at", eib);
    snprintf(text, sizeof text, "%02u:%02u:%02u", (unsigned)hours, (unsigned)minutes, (unsigned)seconds);
    utx_note_text("at.time", text);
    snprintf(text, sizeof text, "%02X%02X%02X%02X", interval[0], interval[1], interval[2], interval[3]);
    utx_note_text("at.packed", text);

    memset(trans, 0, sizeof trans);
    /* Cleared so that the check before the copy below judges this answer and not the one for
       TIFAR001. */
    set = NULL;
    length = -1;
    b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    listName(&b, KOVA_OP_REQID, "TIDATA01");
    listArea(&b, KOVA_OP_RTERMID, rtermid);
    listArea(&b, KOVA_OP_RTRANSID, rtransid);
    /* Neither QUEUE nor RTRANSID was given on this START; their areas begin as zeros, so they give
       empty text if nothing is stored. */
    listArea(&b, KOVA_OP_QUEUE, queue);
    listArea(&b, KOVA_OP_LENGTH, &length);
    listArea(&b, KOVA_OP_SET, &set);
    kova_api_exec_c(&b);
    noteResp("inqdata", eib);
    utx_note_text("inqdata.rtermid", rtermid);
    utx_note_text("inqdata.rtransid", rtransid);
    utx_note_text("inqdata.queue", queue);
    utx_note("inqdata.length", (long)length);
    /* The data carries no terminator, so exactly 10 bytes are copied and text[10] closes them,
       within the 16 of text. With another length or no address, "inqdata.set" is not noted at all. */
    if (set != NULL && length == 10) {
        memcpy(text, set, 10);
        text[10] = '\0';
        utx_note_text("inqdata.set", text);
    }

    b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    listName(&b, KOVA_OP_REQID, "TIPROT01");
    kova_api_exec_c(&b);
    noteResp("inqprotected", eib);

    b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    listName(&b, KOVA_OP_REQID, "NOSUCH01");
    kova_api_exec_c(&b);
    noteResp("missing", eib);

    control("browse.start", KOVA_OP_START, eib);
    /* A second START while the first browse is still open, to note how that is answered. */
    control("browse.again", KOVA_OP_START, eib);
    /* The break comes before the increment, so i counts the successful steps: with three entries
       the fourth call fails at i = 3 and 3 is noted. A count of 50 means the limit was reached
       before the end of the queue. */
    for (i = 0; i < 50; ++i) {
        control("browse.next", KOVA_OP_NEXT, eib);
        if (utx_resp(eib) != 0) break;
    }
    utx_note("browse.count", i);
    control("browse.end", KOVA_OP_END, eib);
    /* The browse was ended just before, so this END has none to close. */
    control("browse.after", KOVA_OP_END, eib);
    utx_note("done", 1);
}
