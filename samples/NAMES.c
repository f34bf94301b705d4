/* Transaction NAME, the first screen transaction of doc/first-program.md: a pseudo-conversation of one map.
 * Each key runs the program once: RECEIVE MAP reads what the operator typed (MAPFAIL on the first run, when
 * the screen holds no map yet), SEND MAP answers with the map, and RETURN TRANSID('NAME') has the next key
 * run NAME again. PF3 ends with a line of text and a RETURN without TRANSID. It is ready for CEDF
 * (doc/diagnosis.md): its start calls kova_api_edf_init_c(1, ...), and each command carries its statement
 * number. */
#include "kova_api.h"

#include "NAMESET.h"

#include <stdio.h>
#include <string.h>

/* SEND MAP('NAME') MAPSET('NAMESET') FROM(out) ERASE FREEKB. */
static void send_map(const NAMESET_NAME *out) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_SEND_MAP, 1u << KOVA_BIT_SEND_MAP_MAP | 1u << KOVA_BIT_SEND_MAP_MAPSET |
                                         1u << KOVA_BIT_SEND_MAP_FROM | 1u << KOVA_BIT_SEND_MAP_ERASE |
                                         1u << KOVA_BIT_SEND_MAP_FREEKB);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_SEND_MAP_MAP], "NAME");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_SEND_MAP_MAPSET], "NAMESET");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_MAP_FROM], out);
    b.StatementNo = 30;
    kova_api_exec_c(&b);
}

/* RECEIVE MAP('NAME') MAPSET('NAMESET') INTO(in) NOHANDLE: its EIBRESP (0 NORMAL, 36 MAPFAIL). */
static uint32_t receive_map(const void *eib, NAMESET_NAME *in) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_RECEIVE_MAP, 1u << KOVA_BIT_RECEIVE_MAP_MAP | 1u << KOVA_BIT_RECEIVE_MAP_MAPSET |
                                            1u << KOVA_BIT_RECEIVE_MAP_INTO | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_RECEIVE_MAP_MAP], "NAME");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_RECEIVE_MAP_MAPSET], "NAMESET");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_MAP_INTO], in);
    b.StatementNo = 10;
    kova_api_exec_c(&b);
    return kova_eib_word(eib, KOVA_EIB_RESP);
}

/* SEND TEXT FROM(text) ERASE FREEKB. */
static void send_text(const char *text) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_SEND_TEXT, 1u << KOVA_BIT_SEND_TEXT_FROM | 1u << KOVA_BIT_SEND_TEXT_LENGTH |
                                          1u << KOVA_BIT_SEND_TEXT_ERASE | 1u << KOVA_BIT_SEND_TEXT_FREEKB);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_TEXT_FROM], text);
    kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_TEXT_LENGTH], (int16_t)strlen(text));
    b.StatementNo = 20;
    kova_api_exec_c(&b);
}

/* RETURN TRANSID(next), or a plain RETURN when next is NULL. */
static void return_transid(const char *next) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_RETURN, next != NULL ? 1u << KOVA_BIT_RETURN_TRANSID : 0);
    if (next != NULL) kova_slot_set_name(b.ArgValues[KOVA_BIT_RETURN_TRANSID], next);
    b.StatementNo = 40;
    kova_api_exec_c(&b);
}

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    NAMESET_NAME in, out;
    char text[sizeof out.MSG + 1];
    PinCA_ArgBlock start;
    (void)tranid, (void)commarea, (void)commlen, (void)label;
    memset(&start, 0, sizeof start);
    kova_api_edf_init_c(1, &start);
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    /* EIBAID: the key the operator pressed ('3' is PF3). */
    if (((const char *)eib)[KOVA_EIB_AID] == '3') {
        receive_map(eib, &in); /* every run reads its key's input, this one too */
        send_text("Goodbye: NAME has ended.");
        return_transid(NULL);
        return;
    }
    if (receive_map(eib, &in) == 0 && in.NAMEINL > 0) {
        int n = in.NAMEINL < (int)sizeof in.NAMEIN ? in.NAMEINL : (int)sizeof in.NAMEIN;
        snprintf(text, sizeof text, "Hello, %.*s. Type another name, or PF3 to end.", n, in.NAMEIN);
    } else {
        snprintf(text, sizeof text, "Type your name and press ENTER.");
    }
    /* A symbolic map field is its length, its attribute and its data: the data blank-padded. */
    memset(out.MSG, ' ', sizeof out.MSG);
    memcpy(out.MSG, text, strlen(text));
    send_map(&out);
    return_transid("NAME");
}
