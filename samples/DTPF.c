/* Transaction DTPF: a conversation with a transaction of the partner region over the peer-to-peer
 * executive. It ALLOCATEs a conversation on the wexa_tcp connection WXB, CONNECTs PROCESS DTPB there (its back
 * end, a transaction of the partner), SENDs an account number with INVITE, which gives the partner the turn,
 * RECEIVEs the answer the back end SENT with LAST, writes it to CSMT and FREEs the conversation. */
#include "sample.h"

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    char conv[4], answer[100], line[160];
    uint32_t resp;
    (void)tranid, (void)commarea, (void)commlen, (void)label;
    resp = sample_allocate(eib, "WXB", conv);
    if (resp == 0) resp = sample_connect_process(eib, conv, "DTPB", 0);
    if (resp == 0) resp = sample_send(eib, conv, "ACCT0002", 1u << KOVA_BIT_SEND_INVITE);
    if (resp == 0) resp = sample_receive(eib, conv, answer, (int16_t)sizeof answer);
    if (resp == 0)
        snprintf(line, sizeof line, "DTPF: sent ACCT0002 to DTPB, which answered '%s'", answer);
    else
        snprintf(line, sizeof line, "DTPF: the conversation with DTPB failed with %u", (unsigned)resp);
    sample_writeq_td(eib, "CSMT", line);
    sample_free(eib, conv);
}
