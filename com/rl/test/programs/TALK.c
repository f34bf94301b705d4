/* The program of transaction TALK: allocates a conversation to the installed RPC client CL01 (TPN PEER, sync
 * level confirm, user USER1 with a password), notes the refused flush of a message without CD, then sends
 * "PING1", ..., "PING<KOVATEST_TALKS>" each with CD and notes each answer ("recv.N", "wc.N"; "snap.resp"
 * after the first, a system dump while the conversation is live) and ends with "BYE" and EB ("end"). Last the
 * provider's refusal of sync level syncpoint ("sync3", "sync3.state"), then "talk.done". */
#include "../../../ip/test/programs/isc.h"

extern uint32_t ComRL_CreateConvId(uint32_t *conv);
extern uint32_t ComRL_DestroyConvId(uint32_t conv);
extern uint32_t ComRL_Allocate(uint32_t conv, const uint8_t *token, const char *tpn, uint32_t type,
                               const IscAttributes *attributes, uint32_t noWait, uint32_t timeout,
                               uint32_t pipCount, const void *pips);
extern uint32_t ComRL_SendData(uint32_t conv, uint32_t length, const void *data, uint32_t options,
                               uint32_t *rts);
extern uint32_t ComRL_Flush(uint32_t conv);
extern uint32_t ComRL_PrepareToReceive(uint32_t conv, uint32_t options);
extern uint32_t ComRL_Receive(uint32_t conv, uint32_t max, uint32_t options, void *data, uint32_t *length,
                              uint32_t *rts, uint32_t *wd, uint32_t *wc);
extern uint32_t ComRL_Deallocate(uint32_t conv, uint32_t type);
extern uint32_t ComRL_ExtractState(uint32_t conv, uint32_t *state);

static void hex(const char *key, uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%X", (unsigned)value);
    utx_note_text(key, text);
}

static void snap(const void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_PERFORM_SNAP, 1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&b);
    utx_note("snap.resp", (long)utx_resp(eib));
}

static void talk(uint32_t conv, int talks, const void *eib) {
    char data[128], key[16];
    uint32_t rts = 0, got = 0, wd = 0, wc = 0, rc = 0;
    int i;
    ComRL_SendData(conv, 5, "HELLO", 1, &rts);
    hex("flush", ComRL_Flush(conv));
    for (i = 1; i <= talks && rc == 0; ++i) {
        const int n = snprintf(data, sizeof data, "PING%d", i);
        ComRL_SendData(conv, (uint32_t)n, data, 1, &rts);
        rc = ComRL_PrepareToReceive(conv, 0);
        if (rc == 0) rc = ComRL_Receive(conv, sizeof data - 1, 0, data, &got, &rts, &wd, &wc);
        snprintf(key, sizeof key, "recv.%d", i);
        if (rc != 0) {
            hex(key, rc);
            break;
        }
        data[got] = 0;
        utx_note_text(key, data);
        snprintf(key, sizeof key, "wc.%d", i);
        utx_note(key, (long)wc);
        if (i == 1) snap(eib);
    }
    if (rc != 0) return;
    ComRL_SendData(conv, 3, "BYE", 1, &rts);
    hex("end", ComRL_Deallocate(conv, 5));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static const uint8_t nobody[16];
    const char *talks = getenv("KOVATEST_TALKS");
    IscAttributes a;
    uint32_t h = 0, sub = 0, c = 0, state = 0, rc;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    rc = isc_allocate_as("CL01", "PEER", 2, 0, &h, &sub, "USER1", "PW");
    hex("alloc", rc);
    if (rc == 0) talk(isc_conv(h), talks != 0 ? atoi(talks) : 1, eib);
    if (h != 0) ComDL_DestroyHandle(h);
    memset(&a, 0, sizeof a);
    snprintf(a.PartnerName, sizeof a.PartnerName, "CL01");
    a.SyncLevel = 3;
    a.SecurityLevel = 1;
    if (ComRL_CreateConvId(&c) == 0) {
        hex("sync3", ComRL_Allocate(c, nobody, "PEER", 2, &a, 0, 0, 0, 0));
        ComRL_ExtractState(c, &state);
        utx_note("sync3.state", (long)state);
        ComRL_DestroyConvId(c);
    }
    utx_note("talk.done", 1);
}
