/* Region A's task, once the test says "go": attaches B's transactions ISC1 (a mirror) and ISC2 (neither
 * DTP nor built in, so routed) over connection RGB with a few bytes and the conversation's normal end, and
 * notes each allocate's result and the send's ("<tpn>.rc", "<tpn>.send", in hex), then "done". */
#include "isc.h"
#include "kovanotes.h"

static void attach(const char *tpn) {
    IscAttributes a;
    uint32_t h = 0, sub = 0, rts = 0, rc;
    char key[32], text[16];
    void *entry = isc_connection("RGB");
    memset(&a, 0, sizeof a);
    snprintf(a.PartnerName, sizeof a.PartnerName, "RGB");
    snprintf(a.TransId, sizeof a.TransId, "%s", tpn);
    a.SyncLevel = 2;
    if (entry == 0) return;
    ComSU_SetSecurity(&a, entry);
    ComDL_CreateHandle(&h);
    rc = ComDL_Allocate(entry, h, &a, 0, 0, 0, &sub);
    snprintf(key, sizeof key, "%s.rc", tpn);
    snprintf(text, sizeof text, "%X", (unsigned)rc);
    utx_note_text(key, text);
    if (rc == 0) {
        rc = ComIP_SendData(isc_conv(h), 4, "PING", 1, &rts);
        snprintf(key, sizeof key, "%s.send", tpn);
        snprintf(text, sizeof text, "%X", (unsigned)rc);
        utx_note_text(key, text);
        ComDL_Deallocate(h, 5, &sub);
    }
    ComDL_DestroyHandle(h);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go", 120)) return;
    attach("ISC1");
    attach("ISC2");
    utx_note("done", 1);
}
