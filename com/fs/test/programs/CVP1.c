/* Region A's program of the conversion tests, run as transactions CVP1 and CVQ1: LINKs CVP2 in system RGB
 * with a COMMAREA of 12 bytes, eight characters ("HELLO   ", or what KOVATEST_CVQ1_TEXT gives CVQ1) and
 * the bytes 01 02 03 04, and notes the response and the bytes that came back ("cvp1.resp", "cvp1.head" in
 * hex; "cvq1.*"). CVP1 links once the test says "go" and keeps its conversation, and so B's mirror task and
 * its server, until CVQ1 is done; CVQ1 links once the test says "again". */
#include "kovanotes.h"

static void hexNote(const char *key, const uint8_t *data, int n) {
    char text[2 * 12 + 1];
    int i;
    for (i = 0; i < n; ++i)
        snprintf(text + 2 * i, 3, "%02X", data[i]);
    utx_note_text(key, text);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t area[12] = {'H', 'E', 'L', 'L', 'O', ' ', ' ', ' ', 1, 2, 3, 4};
    const char *text = getenv("KOVATEST_CVQ1_TEXT");
    const int first = memcmp((const char *)eib + 8, "CVP1", 4) == 0; /* EIBTRNID */
    const char *me = first ? "cvp1" : "cvq1";
    char key[32];
    PinCA_ArgBlock b;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await(first ? "go" : "again", 120)) return;
    if (!first && text != NULL && strlen(text) == 8) memcpy(area, text, 8);
    b = kova_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE |
                                     1u << KOVA_BIT_LINK_COMMAREA | 1u << KOVA_BIT_LINK_LENGTH |
                                     1u << KOVA_BIT_LINK_SYSID);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], "CVP2");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LINK_COMMAREA], area);
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_LENGTH], sizeof area);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_SYSID], "RGB");
    kova_api_exec_c(&b);
    snprintf(key, sizeof key, "%s.resp", me);
    utx_note(key, (long)utx_resp(eib));
    snprintf(key, sizeof key, "%s.head", me);
    hexNote(key, area, sizeof area);
    snprintf(key, sizeof key, "%s.done", me);
    utx_note(key, 1);
    if (first) utx_await("cvq1.done", 120);
}
