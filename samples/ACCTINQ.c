/* Transaction ACCT: the account inquiry screen of doc/terminals.md. RECEIVE MAP reads the account number
 * the operator typed, READ FILE('ACCOUNTS') finds the account, SEND MAP shows its owner and balance, and
 * RETURN TRANSID('ACCT') runs the transaction again at the next key. The first run (the screen holds no
 * map yet) shows the empty map; PF3 or CLEAR ends the inquiry. */
#include "sample.h"

#include "../samples/ACCTSET.h"

enum { AID_PF3 = '3', AID_CLEAR = '_' };

static void send_map(const ACCTSET_ACCT *out) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_SEND_MAP, 1u << KOVA_BIT_SEND_MAP_MAP | 1u << KOVA_BIT_SEND_MAP_MAPSET |
                                         1u << KOVA_BIT_SEND_MAP_FROM | 1u << KOVA_BIT_SEND_MAP_ERASE |
                                         1u << KOVA_BIT_SEND_MAP_FREEKB);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_SEND_MAP_MAP], "ACCT");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_SEND_MAP_MAPSET], "ACCTSET");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_MAP_FROM], out);
    kova_api_exec_c(&b);
}

/* RECEIVE MAP('ACCT') MAPSET('ACCTSET') INTO(in) NOHANDLE: its EIBRESP. */
static uint32_t receive_map(const void *eib, ACCTSET_ACCT *in) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_RECEIVE_MAP, 1u << KOVA_BIT_RECEIVE_MAP_MAP | 1u << KOVA_BIT_RECEIVE_MAP_MAPSET |
                                            1u << KOVA_BIT_RECEIVE_MAP_INTO);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_RECEIVE_MAP_MAP], "ACCT");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_RECEIVE_MAP_MAPSET], "ACCTSET");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_MAP_INTO], in);
    return sample_exec(&b, eib);
}

static void send_text(const char *text) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_SEND_TEXT, 1u << KOVA_BIT_SEND_TEXT_FROM | 1u << KOVA_BIT_SEND_TEXT_LENGTH |
                                          1u << KOVA_BIT_SEND_TEXT_ERASE | 1u << KOVA_BIT_SEND_TEXT_FREEKB);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_TEXT_FROM], text);
    kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_TEXT_LENGTH], (int16_t)strlen(text));
    kova_api_exec_c(&b);
}

static void return_transid(const char *next) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_RETURN, next != NULL ? 1u << KOVA_BIT_RETURN_TRANSID : 0);
    if (next != NULL) kova_slot_set_name(b.ArgValues[KOVA_BIT_RETURN_TRANSID], next);
    kova_api_exec_c(&b);
}

/* A text into a map field of size bytes, blank-padded. */
static void put(char *field, size_t size, const char *text) {
    size_t n = strlen(text);
    if (n > size) n = size;
    memset(field, ' ', size);
    memcpy(field, text, n);
}

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    ACCTSET_ACCT in, out;
    char text[80];
    const char aid = ((const char *)eib)[KOVA_EIB_AID];
    (void)tranid, (void)commarea, (void)commlen, (void)label;
    memset(&in, 0, sizeof in);
    if (aid == AID_PF3 || aid == AID_CLEAR) {
        receive_map(eib, &in); /* the key's input is read before the end screen goes, as every run reads it */
        send_text("Account inquiry ended.");
        return_transid(NULL);
        return;
    }
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    if (receive_map(eib, &in) != 0 || in.ACCTNOL == 0) {
        put(out.MSG, sizeof out.MSG, "Type an account number and press ENTER.");
    } else {
        char number[sizeof in.ACCTNO + 1];
        sample_account a;
        uint32_t resp;
        memcpy(number, in.ACCTNO, sizeof in.ACCTNO);
        number[sizeof in.ACCTNO] = 0;
        resp = sample_read_account(eib, number, &a, 0);
        memcpy(out.ACCTNO, in.ACCTNO, sizeof out.ACCTNO);
        out.ACCTNOL = (int16_t)sizeof out.ACCTNO;
        if (resp == 0) {
            snprintf(text, sizeof text, "%ld", sample_balance(&a));
            memcpy(out.OWNER, a.owner, sizeof out.OWNER);
            put(out.BALANCE, sizeof out.BALANCE, text);
            put(out.MSG, sizeof out.MSG, "Account found. Type another number, or PF3 to end.");
        } else if (resp == KOVA_RESP_NOTFND) {
            snprintf(text, sizeof text, "Account %s is not on file.", number);
            put(out.MSG, sizeof out.MSG, text);
        } else {
            snprintf(text, sizeof text, "READ FILE(ACCOUNTS) answered %u.", (unsigned)resp);
            put(out.MSG, sizeof out.MSG, text);
        }
    }
    send_map(&out);
    return_transid("ACCT");
}
