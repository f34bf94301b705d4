/* ECHO, a transaction that converses with its terminal: each input is answered with "ECHO n: input" and the
 * next input awaited, until END, which is answered with the number of inputs echoed before the task ends
 * (also noted as "echo.ended"). Its server's pid is noted as "echo.pid". */
#include "kovanotes.h"
#include "kovaterminal.h"

#include <stdio.h>
#include <unistd.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char input[200], text[300];
    int n = 0;
    (void)tran, (void)ca, (void)eib, (void)len, (void)label;
    utx_note("echo.pid", (long)getpid());
    utx_receive_text(input, sizeof input);
    while (strcmp(input, "END") != 0) {
        snprintf(text, sizeof text, "ECHO %d: %s", ++n, input);
        utx_send_text(text);
        utx_receive_text(input, sizeof input);
    }
    snprintf(text, sizeof text, "ECHO ENDED AFTER %d", n);
    utx_send_text(text);
    utx_note("echo.ended", n);
}
