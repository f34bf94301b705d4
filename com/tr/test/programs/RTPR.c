/* Routing's two-region programs. In B: RT01 answers the first screen of a pseudo-conversation with what it
 * received and RETURNs TRANSID(RT02) with a 10-byte COMMAREA counting the screens; RT02 answers the next
 * ones and ends the conversation when told END or at PF3; RTAB abends RTAB; RTSL keeps the turn for 8 s; CSSF notes the sign-off of a routing session; RTCV answers and then waits for the
 * terminal's next input (a converse) before it answers again; CRSR, when a test makes it B's remote scheduler,
 * answers nothing (RTPR_CRSR=abend: it abends); RTBM (in B) and RTBL (in A), the routing benchmark's,
 * answer one screen; RTM1 sends map RTM of map set RTSET with B's name and the terminal's id as B knows them
 * and RETURNs TRANSID(RTM2), which RECEIVEs the map, answers what the user typed in it with the map again and
 * ends at PF3. In A: RTLO, a local transaction. CHAT (in A) installs the emulator's terminal under the id
 * T001 from the first model offered. */
#include "RTSET.h"
#include "kovalist.h"
#include "kovaterminal.h"

static void returnTransid(const char *next, char *commarea, int16_t length) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_RETURN, next == NULL ? 0
                                                               : 1u << KOVA_BIT_RETURN_TRANSID | 1u << KOVA_BIT_RETURN_COMMAREA |
                                                                     1u << KOVA_BIT_RETURN_LENGTH);
    if (next != NULL) {
        kova_slot_set_name(b.ArgValues[KOVA_BIT_RETURN_TRANSID], next);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETURN_COMMAREA], commarea);
        kova_slot_set16(b.ArgValues[KOVA_BIT_RETURN_LENGTH], length);
    }
    kova_api_exec_c(&b);
}

/* SEND MAP('RTM') MAPSET('RTSET') FROM(out) ERASE FREEKB NOHANDLE. */
static void sendMap(const RTSET_RTM *out) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SEND_MAP, 1u << KOVA_BIT_SEND_MAP_MAP | 1u << KOVA_BIT_SEND_MAP_MAPSET |
                                                        1u << KOVA_BIT_SEND_MAP_FROM | 1u << KOVA_BIT_SEND_MAP_ERASE |
                                                        1u << KOVA_BIT_SEND_MAP_FREEKB | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_SEND_MAP_MAP], "RTM");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_SEND_MAP_MAPSET], "RTSET");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_MAP_FROM], out);
    kova_api_exec_c(&b);
}

/* RECEIVE MAP('RTM') MAPSET('RTSET') INTO(in) NOHANDLE: its EIBRESP. */
static uint32_t receiveMap(const void *eib, RTSET_RTM *in) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_RECEIVE_MAP, 1u << KOVA_BIT_RECEIVE_MAP_MAP | 1u << KOVA_BIT_RECEIVE_MAP_MAPSET |
                                                           1u << KOVA_BIT_RECEIVE_MAP_INTO | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_RECEIVE_MAP_MAP], "RTM");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_RECEIVE_MAP_MAPSET], "RTSET");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_MAP_INTO], in);
    kova_api_exec_c(&b);
    return kova_eib_word(eib, KOVA_EIB_RESP);
}

/* RTM1 and RTM2: the map's screens. count is the screen's number; input what the user typed (NULL on the
 * first). */
static void answerWithMap(const char *eib, int count, const char *input) {
    static char area[16];
    RTSET_RTM out;
    char applid[9] = {0};
    PinCA_ArgBlock b = kova_block(KOVA_FN_ASSIGN, 0);
    utx_list_area(&b, KOVA_OP_APPLID, applid);
    kova_api_exec_c(&b);
    memset(&out, 0, sizeof out);
    memcpy(out.REGION, applid, sizeof out.REGION);
    memcpy(out.TERM, eib + KOVA_EIB_TRMID, sizeof out.TERM);
    if (input == NULL)
        snprintf(out.MSG, sizeof out.MSG, "B SCREEN %d: TYPE SOMETHING", count);
    else
        snprintf(out.MSG, sizeof out.MSG, "B SCREEN %d GOT [%s] FROM THE MAP", count, input);
    sendMap(&out);
    snprintf(area, sizeof area, "COUNT%05d", count % 100000);
    returnTransid("RTM2", area, 10);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const char *e = (const char *)eib;
    static char area[16];
    char input[200], text[300];
    int count = 0;
    (void)label;
    if (strcmp(tran, "CHAT") == 0) {
        utx_chat_install((uint8_t *)ca, len, "T001");
        return;
    }
    if (strcmp(tran, "RTLO") == 0) {
        utx_send_text("RTLO RAN LOCALLY IN A AND THIS LINE IS LONGER THAN FORTY CHARACTERS");
        return;
    }
    if (strcmp(tran, "RTAB") == 0) {
        PinCA_ArgBlock b = kova_block(KOVA_FN_ABEND, 1u << KOVA_BIT_ABEND_ABCODE);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_ABEND_ABCODE], "RTAB");
        kova_api_exec_c(&b);
        return;
    }
    if (strcmp(tran, "CRSR") == 0) { /* a remote scheduler that answers nothing: it abends or just ends */
        const char *how = getenv("RTPR_CRSR");
        if (how != NULL && strcmp(how, "abend") == 0) {
            PinCA_ArgBlock b = kova_block(KOVA_FN_ABEND, 1u << KOVA_BIT_ABEND_ABCODE);
            kova_slot_set_name(b.ArgValues[KOVA_BIT_ABEND_ABCODE], "RSAB");
            kova_api_exec_c(&b);
        }
        return;
    }
    if (strcmp(tran, "RTM1") == 0) {
        answerWithMap(e, 1, NULL);
        return;
    }
    if (strcmp(tran, "RTM2") == 0) {
        RTSET_RTM in;
        if (ca != NULL && len == 10) count = atoi((const char *)ca + 5);
        memset(&in, 0, sizeof in);
        if (receiveMap(e, &in) == 0 && e[KOVA_EIB_AID] != '3') {
            int n = in.INPUTL < (int)sizeof in.INPUT ? in.INPUTL : (int)sizeof in.INPUT;
            snprintf(input, sizeof input, "%.*s", n < 0 ? 0 : n, in.INPUT);
            answerWithMap(e, count + 1, input);
            return;
        }
        snprintf(text, sizeof text, "B ENDED THE CONVERSATION AFTER %d SCREENS", count);
        utx_send_text(text);
        utx_note("rt.ended", count);
        return;
    }
    utx_receive_text(input, sizeof input);
    if (strcmp(tran, "RTBM") == 0 || strcmp(tran, "RTBL") == 0) { /* the benchmark's, routed or local */
        utx_send_text("RTBM DONE");
        return;
    }
    if (strcmp(tran, "CSSF") == 0) { /* the sign-off that ends a routing session */
        utx_note_text("cssf.input", input);
        return;
    }
    if (strcmp(tran, "RTSL") == 0) {
        sleep(8); /* keeps the turn and sends nothing meanwhile */
        utx_send_text("B WOKE UP");
        return;
    }
    if (strcmp(tran, "RTCV") == 0) {
        utx_send_text("B WAITS FOR YOUR INPUT");
        utx_receive_text(input, sizeof input);
        snprintf(text, sizeof text, "B GOT %s AT %.4s", input, e + KOVA_EIB_TRMID);
        utx_send_text(text);
        return;
    }
    if (strcmp(tran, "RT02") == 0 && ca != NULL && len == 10) count = atoi((const char *)ca + 5);
    ++count;
    if (strstr(input, "END") != NULL || e[KOVA_EIB_AID] == '3') { /* END typed, or PF3 */
        snprintf(text, sizeof text, "B ENDED THE CONVERSATION AFTER %d SCREENS", count - 1);
        utx_send_text(text);
        utx_note("rt.ended", count - 1);
        returnTransid(NULL, NULL, 0);
        return;
    }
    snprintf(text, sizeof text, "B SCREEN %d OF %.4s AT %.4s GOT [%s] CALEN %u", count, tran, e + KOVA_EIB_TRMID,
             input, (unsigned)len);
    utx_send_text(text);
    snprintf(area, sizeof area, "COUNT%05d", count % 100000);
    returnTransid("RT02", area, 10);
}
