/* The region template's autoinstall program of CHAT, the transaction that installs a client terminal (a
 * 3270 emulator through kovatnd): it takes the first model the region offers for the terminal's device type and keeps
 * the proposed terminal id. Its COMMAREA: the function code at 0 ('0' install, '1' uninstall); for an
 * install the chosen model id at 30 (8 characters), the result byte at 50 (0 accepts), the number of
 * candidate models at 56 and their ids from 58 on, 8 characters each. */
#include <stdint.h>
#include <string.h>

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    uint8_t *c = (uint8_t *)commarea;
    uint16_t candidates;
    (void)tranid, (void)eib, (void)label;
    if (c == NULL || commlen < 58 || c[0] != '0') return; /* an uninstall keeps nothing */
    memcpy(&candidates, c + 56, sizeof candidates);
    if (candidates == 0 || commlen < 58u + 8u * candidates) return; /* result stays 1: refused */
    memcpy(c + 30, c + 58, 8);
    c[50] = 0;
}
