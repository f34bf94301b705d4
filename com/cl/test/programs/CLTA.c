/* Region A's client, once the test says "go": LINKs CLXT in B with the cases of EXTRACT TCPIP, then sends
 * CTIN requests to B over conversations of connection RGB and notes each answer ("<step>.recv" the
 * receive's code, ".len" its length, ".class" and ".code" the reply's response). With KOVATEST_HARD_ONLY it
 * ends after the hard install. */
#include "clprog.h"

#include "../../../ip/test/programs/isc.h"

static void linkClient(const void *eib, const char *commarea) {
    char area[32];
    PinCA_ArgBlock b = kova_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE |
                                                    1u << KOVA_BIT_LINK_COMMAREA | 1u << KOVA_BIT_LINK_LENGTH |
                                                    1u << KOVA_BIT_LINK_SYSID);
    snprintf(area, sizeof area, "%s", commarea);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], "CLXT");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LINK_COMMAREA], area);
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_LENGTH], (int16_t)sizeof area);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_SYSID], "RGB");
    kova_api_exec_c(&b);
    utx_note("link", (long)utx_resp(eib));
}

/* One CTIN request of length bytes to B and its reply, noted under step. */
static void request(const char *step, const uint8_t *msg, uint32_t length) {
    uint8_t reply[4096];
    uint32_t h = 0, sub = 0, rts = 0, got = 0, wd = 0, wc = 0;
    uint32_t rc = isc_allocate_as("RGB", "CTIN", 1, 0, &h, &sub, 0, 0);
    char key[32];
    if (rc == 0) rc = ComIP_SendData(isc_conv(h), length, msg, 1, &rts);
    if (rc == 0) rc = ComIP_Receive(isc_conv(h), sizeof reply, 0, reply, &got, &rts, &wd, &wc);
    snprintf(key, sizeof key, "%s.recv", step);
    utx_note(key, (long)rc);
    snprintf(key, sizeof key, "%s.len", step);
    utx_note(key, (long)got);
    isc_note_response(step, reply, got);
    if (h != 0) {
        ComDL_Deallocate(h, 1, &sub);
        ComDL_DestroyHandle(h);
    }
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    /* EBCDIC "CLNT0001" and "CLNT0009". */
    static const uint8_t net1[] = {0xC3, 0xD3, 0xD5, 0xE3, 0xF0, 0xF0, 0xF0, 0xF1};
    static const uint8_t net9[] = {0xC3, 0xD3, 0xD5, 0xE3, 0xF0, 0xF0, 0xF0, 0xF9};
    uint8_t m[64] = {0, 0, 0, 12, 1, 0x11, 0, 0, 0, 0, 0, 1, 0, 0, 0, 13, 5};
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go", 120)) return;
    linkClient(eib, "whole 9");
    linkClient(eib, "cut 7");
    linkClient(eib, "zero 0");
    /* A hard install of a defined terminal: taken and answered with its definition. */
    memcpy(m + 17, net1, 8);
    request("hard", m, 25);
    /* KOVATEST_HARD_ONLY: the client keeps the terminal it took. */
    if (getenv("KOVATEST_HARD_ONLY") != NULL) {
        utx_note("done", 1);
        return;
    }
    /* No net name, a model's device type: a terminal made from the model, answered the same way. */
    {
        static const uint8_t type[] = {0xF3, 0xF2, 0xF7, 0xF9, 0x60, 0xF2}; /* "3279-2" */
        uint8_t t[32] = {0, 0, 0, 12, 1, 0x11, 0, 0, 0, 0, 0, 1, 0, 0, 0, 11, 6};
        memcpy(t + 17, type, sizeof type);
        request("auto", t, 23);
    }
    /* A net name no terminal has, no device type: class 2, code 2. */
    memcpy(m + 17, net9, 8);
    request("nonet", m, 25);
    /* Reserved byte 1: class 4, code 6. */
    m[6] = 1;
    request("reserved", m, 25);
    m[6] = 0;
    /* A record reaching past the message: class 4, code 6. */
    m[15] = 40;
    request("past", m, 25);
    /* Uninstalls, answered by no reply: under another client's LU name (CTIN abends A42C), and under the
     * client's own (KOVATEST_LU, in EBCDIC) of a terminal that is not installed (CTIN ends normally). */
    {
        uint8_t u[48] = {0, 0, 0, 12, 1, 0x13, 0, 0, 0, 0, 0, 2, 0, 0, 0, 13, 1};
        static const uint8_t other[] = {0x7C, 0xD6, 0xE3, 0xC8, 0xC5, 0xD9, 0x40, 0x40}; /* "@OTHER" */
        static const uint8_t term[] = {0, 0, 0, 9, 8, 0xE3, 0xF0, 0xF0, 0xF9};           /* "T009" */
        const char *lu = getenv("KOVATEST_LU_EBCDIC");
        memcpy(u + 17, other, 8);
        memcpy(u + 25, term, sizeof term);
        request("other", u, 34);
        if (lu != NULL && strlen(lu) == 16) {
            int i;
            for (i = 0; i < 8; ++i) {
                unsigned v = 0;
                sscanf(lu + 2 * i, "%2x", &v);
                u[17 + i] = (uint8_t)v;
            }
            request("own", u, 34);
        }
    }
    /* 11 bytes: no reply (CTIN abends A42B). */
    request("short", m, 11);
    utx_note("done", 1);
}
