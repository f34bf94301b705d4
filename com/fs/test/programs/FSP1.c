/* Region A's program, once the test says "go": LINKs PROG2 in system RGB with a COMMAREA of 100 bytes of
 * which 10 travel ("ship" and seven zero bytes, the rest 0xEE), and notes the response and what came back
 * ("link.<what>", bytes in hex). */
#include "kovanotes.h"

static void hexNote(const char *key, const uint8_t *data, int n) {
    char text[2 * 100 + 1];
    int i;
    for (i = 0; i < n; ++i)
        snprintf(text + 2 * i, 3, "%02X", data[i]);
    text[2 * n] = '\0';
    utx_note_text(key, text);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t area[100];
    PinCA_ArgBlock b;
    int i, tail = 1;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go", 120)) return;
    memset(area, 0xEE, sizeof area);
    memcpy(area, "ship\0\0\0\0\0\0", 10);
    b = kova_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE |
                                     1u << KOVA_BIT_LINK_COMMAREA | 1u << KOVA_BIT_LINK_LENGTH |
                                     1u << KOVA_BIT_LINK_DATALENGTH | 1u << KOVA_BIT_LINK_SYSID);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], "PROG2");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LINK_COMMAREA], area);
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_LENGTH], (int16_t)sizeof area);
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_DATALENGTH], 10);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_SYSID], "RGB");
    kova_api_exec_c(&b);
    utx_note("link.resp", (long)utx_resp(eib));
    utx_note("link.resp2", (long)kova_eib_word(eib, KOVA_EIB_RESP2));
    hexNote("link.head", area, 12);
    for (i = 12; i < 100; ++i)
        if (area[i] != (i == 50 ? 0x5A : 0)) tail = 0;
    utx_note("link.tail", tail);
    utx_note("done", 1);
}
