/* The text of a terminal's 3270 output as kovarpcc prints it. */
#include "libcommon/tool/kovarpcc_screen.h"

#include <stdio.h>

/* The length of the 3270 order at data[0] with the bytes it takes (n bytes are left). */
static uint32_t orderLength(const uint8_t *data, uint32_t n) {
    switch (data[0]) {
    case 0x1D: /* start field: an attribute */
        return 2;
    case 0x11: /* set buffer address, erase unprotected to address, set attribute */
    case 0x12:
    case 0x28:
        return 3;
    case 0x3C: /* repeat to address: an address and a character */
        return 4;
    case 0x29: /* start field extended, modify field: a count of attribute pairs */
    case 0x2C:
        return n > 1 ? 2u + 2u * data[1] : 2u;
    default: /* insert cursor, program tab and the rest */
        return 1;
    }
}

void kovarpcc_print_screen(const char *label, const uint8_t *data, uint32_t n) {
    int first = 1;
    uint32_t start = n >= 2 ? 2 : n;
    fputs(label, stdout);
    while (start < n) {
        uint32_t end = start;
        while (end < n && data[end] >= 0x20) ++end;
        uint32_t last = end;
        while (last > start && data[last - 1] == ' ') --last;
        while (start < last && data[start] == ' ') ++start;
        if (last > start) {
            printf("%s%.*s", first ? "" : " | ", (int)(last - start), (const char *)data + start);
            first = 0;
        }
        if (end >= n) break;
        const uint32_t skip = orderLength(data + end, n - end);
        start = skip >= n - end ? n : end + skip;
    }
    putchar('\n');
}
