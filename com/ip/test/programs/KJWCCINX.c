/* The connection install exit of the tests, scripted from the TS queue CCINX (written by CCXS): each
 * install takes the queue's next item, "RESPONSE SECURITY SYSID LUNAME" (numbers; "-" keeps a name), and
 * answers with it; without an item it accepts and changes nothing. Notes the COMMAREA's first 16 bytes of
 * each call in hex ("ccinx.install.<pid>.<n>", "ccinx.removal.<pid>.<n>", n counting a server's calls). */
#include "kovanotes.h"

static int calls[2];

static void noteHead(const uint8_t *c, int removal) {
    char key[48], text[2 * 16 + 1];
    int i;
    for (i = 0; i < 16; ++i)
        snprintf(text + 2 * i, 3, "%02X", c[i]);
    snprintf(key, sizeof key, "ccinx.%s.%ld.%d", removal ? "removal" : "install", (long)getpid(), ++calls[removal]);
    utx_note_text(key, text);
}

static void putName(uint8_t *c, int at, int room, const char *name) {
    uint16_t n = (uint16_t)strlen(name);
    if (n >= room) n = (uint16_t)(room - 1);
    memcpy(c + at, &n, 2);
    memcpy(c + at + 2, name, n);
    c[at + 2 + n] = '\0';
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t *c = (uint8_t *)ca;
    char item[64] = {0}, sysid[16] = "-", lu[16] = "-";
    int16_t length = (int16_t)(sizeof item - 1);
    unsigned response = 0, security = 0;
    PinCA_ArgBlock b;
    (void)tran, (void)label;
    if (c == NULL || len < 308) return;
    noteHead(c, c[2] != 0);
    if (c[2] != 0) return;
    b = kova_block(KOVA_FN_READQ_TS, 1u << KOVA_BIT_READQ_TS_QUEUE | 1u << KOVA_BIT_READQ_TS_INTO |
                                         1u << KOVA_BIT_READQ_TS_LENGTH | 1u << KOVA_BIT_READQ_TS_NEXT |
                                         1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TS_QUEUE], "CCINX");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_INTO], item);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_LENGTH], &length);
    kova_api_exec_c(&b);
    if (utx_resp(eib) != 0 || sscanf(item, "%u %u %15s %15s", &response, &security, sysid, lu) < 2) return;
    c[299] = (uint8_t)response;
    c[270] = (uint8_t)security;
    if (strcmp(sysid, "-") != 0) putName(c, 16, 5, sysid);
    if (strcmp(lu, "-") != 0) putName(c, 4, 9, lu);
}
