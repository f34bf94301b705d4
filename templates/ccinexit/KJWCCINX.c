/* The region template's connection install exit KJWCCINX, which CCIN runs before a connection it installs
 * for a partner is used, and again when that connection is removed. This one accepts every install and
 * changes nothing; a partner reaches it only after proving the key the region holds for it.
 *
 * Its COMMAREA (308 bytes; 16-bit lengths in the host's byte order, texts ending in a NUL): the length at
 * 0, the function at 2 (0 install, 1 removal or undo), the partner kind at 3 (0 client, 1 region), the
 * partner's LU name at 4 (length) and 6, the connection's sysid at 16 and 18, its code page at 24 and 26,
 * the region's code set at 106 and 108, the default code page at 188 and 190, the security at 270, the link
 * user id at 272 and 274, the connection type at 283, the partner's address at 284 and port at 288, and the
 * response at 299: 0 accepts, 1 accepts with the region's own code page, any other value refuses. To refuse
 * a partner, for example one not named in a list of the installation's, set the response to 2 for it. */
#include <stdint.h>
#include <string.h>

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    uint8_t *c = (uint8_t *)commarea;
    (void)tranid, (void)eib, (void)label;
    if (c == NULL || commlen < 308 || c[2] != 0) return; /* a removal keeps nothing */
    c[299] = 0;
}
