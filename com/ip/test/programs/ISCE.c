/* A task that tries a conversation over the peer-to-peer executive (connection RGW, wexa_tcp) and notes the
 * allocate's result ("exec.rc", "exec.sub", in hex); its unit of work then ends with the task. */
#include "isc.h"
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    IscAttributes a;
    uint32_t h = 0, sub = 0, rc;
    char text[16];
    void *entry = isc_connection("RGW");
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    memset(&a, 0, sizeof a);
    snprintf(a.PartnerName, sizeof a.PartnerName, "RGW");
    snprintf(a.TransId, sizeof a.TransId, "REMT");
    a.SyncLevel = 2;
    if (entry == 0) {
        utx_note("exec.rc", -1);
        return;
    }
    ComSU_SetSecurity(&a, entry);
    ComDL_CreateHandle(&h);
    rc = ComDL_Allocate(entry, h, &a, 1, 0, 0, &sub);
    snprintf(text, sizeof text, "%X", (unsigned)rc);
    utx_note_text("exec.rc", text);
    snprintf(text, sizeof text, "%X", (unsigned)sub);
    utx_note_text("exec.sub", text);
    ComDL_DestroyHandle(h);
    utx_note("exec.done", 1);
}
