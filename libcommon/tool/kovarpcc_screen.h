/* kovarpcc's print of a terminal's 3270 output. */
#ifndef KOVARPCC_SCREEN_H
#define KOVARPCC_SCREEN_H

#include <stdint.h>

/* Prints label, then the text of n bytes of a terminal's 3270 output, its pieces apart, and a new line: the
 * write command and its control character are skipped, each order ends a piece, and blanks around a piece
 * go. A stream cut inside an order ends there. */
void kovarpcc_print_screen(const char *label, const uint8_t *data, uint32_t n);

#endif
