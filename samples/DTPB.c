/* Transaction DTPB, the back end of DTPF in the partner region: it RECEIVEs an account number on its
 * principal facility (the conversation DTPF started), READs that account in its own ACCOUNTS and SENDs the
 * owner and balance with LAST, which ends the conversation. */
#include "sample.h"

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    char number[16], answer[100];
    sample_account a;
    uint32_t resp;
    (void)tranid, (void)commarea, (void)commlen, (void)label;
    resp = sample_receive(eib, NULL, number, (int16_t)sizeof number);
    if (resp == 0 && strlen(number) == sizeof a.number) resp = sample_read_account(eib, number, &a, 0);
    if (resp == 0 && strlen(number) == sizeof a.number)
        snprintf(answer, sizeof answer, "%.8s of %.16s holds %ld here", a.number, a.owner, sample_balance(&a));
    else
        snprintf(answer, sizeof answer, "no account %.8s here (%u)", number, (unsigned)resp);
    /* The owner is blank-padded to 16. */
    sample_send(eib, NULL, answer, 1u << KOVA_BIT_SEND_LAST);
}
