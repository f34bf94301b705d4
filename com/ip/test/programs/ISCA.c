/* Region A's front end, once the test says "go": allocates conversations to its partner B over connection
 * RGB and notes what each gives ("<step>.<what>=value", codes in hex): a refused sync level, an install
 * request to B's CCIN (whose Reserved byte is set) with B's reply, an attach of an unknown transaction, an
 * allocate without waiting over a connection that is not up (RGX), an attach of B's DTP transaction ISCD
 * (which kova_tcp does not carry), and a request to CCIN whose attach claims the user CLAIMED with the
 * password WRONG. The connection's state is read at the offset KOVATEST_STATE_AT gives, the unit of work's
 * intersystem inventory at KOVATEST_UOW_AT and KOVATEST_INVENTORY_AT. */
#include "isc.h"
#include "kovanotes.h"

static void hex(const char *key, uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%X", (unsigned)value);
    utx_note_text(key, text);
}

/* The intersystem inventory word of the task's current unit of work, at the offsets the test gives: -1 when
 * they are not given. */
static long inventory(void) {
    const char *task = getenv("KOVATEST_UOW_AT"), *word = getenv("KOVATEST_INVENTORY_AT");
    uint32_t uow;
    if (task == 0 || word == 0) return -1;
    uow = *(const uint32_t *)((const char *)TasTA_MyTCA() + atoi(task));
    return uow == 0 ? -1 : (long)*(const uint32_t *)((const char *)(uintptr_t)uow + atoi(word));
}

static uint32_t allocate(const char *cd, const char *tpn, uint32_t sync, uint32_t noWait, uint32_t *handle,
                         uint32_t *sub) {
    return isc_allocate_as(cd, tpn, sync, noWait, handle, sub, 0, 0);
}

/* Sends the install request to CCIN and notes B's answer under step. */
static void exchange(const char *step, uint32_t h, const uint8_t *request, uint32_t length) {
    uint8_t reply[64];
    uint32_t got = 0, rts = 0, wd = 0, wc = 0, rc;
    char key[32];
    snprintf(key, sizeof key, "%s.send", step);
    hex(key, ComIP_SendData(isc_conv(h), length, request, 1, &rts)); /* application data */
    rc = ComIP_Receive(isc_conv(h), sizeof reply, 0, reply, &got, &rts, &wd, &wc);
    snprintf(key, sizeof key, "%s.recv", step);
    hex(key, rc);
    snprintf(key, sizeof key, "%s.length", step);
    utx_note(key, (long)got);
    isc_note_response(step, reply, got);
    snprintf(key, sizeof key, "%s.wc", step);
    utx_note(key, (long)wc);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static const uint8_t request[12] = {0, 0, 0, 12, 2, 1, 1, 0, 0, 0, 0, 0}; /* Reserved 1 */
    uint8_t reply[64];
    uint32_t h = 0, sub = 0, got = 0, rts = 0, wd = 0, wc = 0, rc;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go", 120)) return;

    rc = allocate("RGB", "CCIN", 3, 0, &h, &sub);
    hex("sync3.rc", rc);
    hex("sync3.sub", sub);
    utx_note("sync3.inventory", inventory());
    ComDL_DestroyHandle(h);

    rc = allocate("RGB", "CCIN", 2, 0, &h, &sub);
    hex("ccin.rc", rc);
    hex("ccin.sub", sub);
    utx_note("ccin.inventory", inventory());
    if (rc == 0) exchange("ccin", h, request, sizeof request);
    {
        const char *at = getenv("KOVATEST_STATE_AT");
        const char *entry = (const char *)isc_connection("RGB");
        if (at != 0 && entry != 0) utx_note("ccin.state", (long)*(const uint32_t *)(entry + atoi(at)));
    }
    ComDL_DestroyHandle(h);

    rc = allocate("RGB", "NOPE", 2, 0, &h, &sub);
    hex("nope.rc", rc);
    if (rc == 0) {
        rc = ComIP_Receive(isc_conv(h), sizeof reply, 0, reply, &got, &rts, &wd, &wc);
        hex("nope.recv", rc);
        sub = rc;
        hex("nope.mapped", ComDL_IntProtToDL(h, &sub));
    }
    ComDL_DestroyHandle(h);

    rc = allocate("RGX", "CCIN", 2, 1, &h, &sub);
    hex("nowait.rc", rc);
    hex("nowait.sub", sub);
    ComDL_DestroyHandle(h);

    rc = allocate("RGB", "ISCD", 2, 0, &h, &sub);
    hex("dtp.rc", rc);
    if (rc == 0) hex("dtp.recv", ComIP_Receive(isc_conv(h), sizeof reply, 0, reply, &got, &rts, &wd, &wc));
    ComDL_DestroyHandle(h);

    rc = isc_allocate_as("RGB", "CCIN", 2, 0, &h, &sub, "CLAIMED", "WRONG");
    hex("claim.rc", rc);
    if (rc == 0) exchange("claim", h, request, sizeof request);
    ComDL_DestroyHandle(h);
    utx_note("done", 1);
}
