/* Region A's front end for the loss of its partner: once the test says "go", exchanges the install request
 * with B's CCIN (the connection acquired, "up"); once the test says "hold", allocates a conversation to
 * B's CCIN and waits in a receive for the reply (B's CCIN cannot run: its servers are held); notes what the receive gave and
 * when ("lost.*"), the connection's state from the offset KOVATEST_STATE_AT gives, and an allocate that does
 * not wait ("gone.*"); once the test says "again", allocates once more and exchanges the install request. */
#include "isc.h"
#include "kovanotes.h"

static void hex(const char *key, uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%X", (unsigned)value);
    utx_note_text(key, text);
}

static uint32_t allocate(uint32_t noWait, uint32_t *handle, uint32_t *sub) {
    IscAttributes a;
    void *entry = isc_connection("RGB");
    memset(&a, 0, sizeof a);
    snprintf(a.PartnerName, sizeof a.PartnerName, "RGB");
    snprintf(a.TransId, sizeof a.TransId, "CCIN");
    a.SyncLevel = 2;
    if (entry == 0) return 0xFFFFFFFFu;
    ComSU_SetSecurity(&a, entry);
    ComDL_CreateHandle(handle);
    return ComDL_Allocate(entry, *handle, &a, noWait, 0, 0, sub);
}

static long state(void) {
    const char *at = getenv("KOVATEST_STATE_AT");
    const char *entry = (const char *)isc_connection("RGB");
    return at != 0 && entry != 0 ? (long)*(const uint32_t *)(entry + atoi(at)) : -1;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static const uint8_t request[12] = {0, 0, 0, 12, 2, 1, 1, 0, 0, 0, 0, 0};
    uint8_t reply[64];
    uint32_t h = 0, sub = 0, got = 0, rts = 0, wd = 0, wc = 0, rc;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go", 120)) return;
    rc = allocate(0, &h, &sub);
    hex("up.rc", rc);
    if (rc == 0) {
        hex("up.send", ComIP_SendData(isc_conv(h), sizeof request, request, 1, &rts));
        hex("up.recv", ComIP_Receive(isc_conv(h), sizeof reply, 0, reply, &got, &rts, &wd, &wc));
    }
    ComDL_DestroyHandle(h);
    utx_note("up", 1);
    if (!utx_await("hold", 120)) return;
    rc = allocate(0, &h, &sub);
    hex("first.rc", rc);
    if (rc == 0) {
        hex("first.send", ComIP_SendData(isc_conv(h), sizeof request, request, 1, &rts));
        utx_note("receiving", utx_seconds());
        rc = ComIP_Receive(isc_conv(h), sizeof reply, 0, reply, &got, &rts, &wd, &wc);
        utx_note("lost.at", utx_seconds());
        hex("lost.recv", rc);
        sub = rc;
        hex("lost.mapped", ComDL_IntProtToDL(h, &sub));
    }
    ComDL_DestroyHandle(h);
    /* The connection leaves its acquired state (4) for lost (5), and its clean-up makes it released (2). */
    {
        long s = state(), until = utx_seconds() + 20;
        while (s == 4 && utx_seconds() < until) {
            usleep(1000);
            s = state();
        }
        utx_note("lost.state", s);
        while (s != 2 && utx_seconds() < until) {
            usleep(20000);
            s = state();
        }
        utx_note("released.state", s);
    }
    rc = allocate(1, &h, &sub);
    hex("gone.rc", rc);
    hex("gone.sub", sub);
    ComDL_DestroyHandle(h);
    utx_note("lost", 1);

    if (!utx_await("again", 180)) return;
    rc = allocate(0, &h, &sub);
    hex("again.rc", rc);
    if (rc == 0) {
        hex("again.send", ComIP_SendData(isc_conv(h), sizeof request, request, 1, &rts));
        hex("again.recv", ComIP_Receive(isc_conv(h), sizeof reply, 0, reply, &got, &rts, &wd, &wc));
        if (got >= 12) utx_note("again.class", reply[7]);
    }
    ComDL_DestroyHandle(h);
    utx_note("done", 1);
}
