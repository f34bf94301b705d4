/* The autoinstall program of the terminal shell's region tests: takes the first model of the install
 * COMMAREA's candidates and the proposed terminal id, and notes what it was given; the uninstall form is
 * noted too. */
#include "tcprog.h"

enum { MODEL_AT = 30, TERMID_AT = 38, RESULT_AT = 50, COUNT_AT = 56, CANDIDATES_AT = 58 };

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t *area = (uint8_t *)ca;
    char text[9];
    uint16_t count = 0;
    (void)tran;
    (void)eib;
    (void)label;
    if (area == NULL || len < 8) {
        tc_return(NULL);
        return;
    }
    if (area[0] == '1') {
        memcpy(text, area + 4, 4);
        text[4] = 0;
        utx_note_text("ai_uninstall", text);
        tc_return(NULL);
        return;
    }
    if (len < CANDIDATES_AT) {
        tc_return(NULL);
        return;
    }
    memcpy(&count, area + COUNT_AT, sizeof count);
    utx_note("ai_count", count);
    if (count > 0 && len >= CANDIDATES_AT + 8u * count) {
        memcpy(area + MODEL_AT, area + CANDIDATES_AT, 8);
        area[RESULT_AT] = 0;
        memcpy(text, area + MODEL_AT, 8);
        text[8] = 0;
        utx_note_text("ai_model", text);
        memcpy(text, area + TERMID_AT, 4);
        text[4] = 0;
        utx_note_text("ai_termid", text);
    }
    tc_return(NULL);
}
