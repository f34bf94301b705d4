/* The demo's start-up program: greets the operator through WRITE OPERATOR, which puts each line on CSMT
 * after the time, the region and the terminal, and says what a READQ TS of a queue nobody wrote answers. */
#include "sample.h"

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    char line[120], item[16];
    uint32_t resp;
    (void)commarea, (void)commlen, (void)label;
    snprintf(line, sizeof line, "GREET: the region starts; transaction %.4s runs the start-up program", tranid);
    resp = sample_write_operator(eib, line);
    /* NOHANDLE leaves the condition in EIBRESP: 44 QIDERR, as no queue GREETQ exists. */
    snprintf(line, sizeof line, "GREET: WRITE OPERATOR answered %u, READQ TS of GREETQ answered %u", (unsigned)resp,
             (unsigned)sample_readq_ts_next(eib, "GREETQ", item, sizeof item));
    sample_write_operator(eib, line);
}
