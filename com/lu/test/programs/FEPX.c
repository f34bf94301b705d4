/* User exits 31 and 33 of the conversation tests. Exit 31 does what the last note "x31.mode" says (pass,
 * short, zero, answer2, answer7); every call notes its direction, length and, for a receive, the runtime's
 * code. Exit 33 notes the action, the resource type and the first 32 bytes of the key of every change of a
 * FEPI table (types 9 to 14). */
#include "fepiprog.h"
#include "kova_ue.h"

#include <stdlib.h>
#include <string.h>

uint32_t kova_UE_entry(KovaUE_Header *header, void *block) {
    uint8_t *b = (uint8_t *)block;
    char mode[32], text[80];
    uint32_t length;
    uint16_t code;
    if (header->ExitNumber == 33) {
        uint16_t type;
        int i;
        memcpy(&type, b + 4, 2);
        if (type < 9 || type > 14) return 0;
        snprintf(text, sizeof text, "%c %u ", b[2], type);
        for (i = 0; i < 32; ++i) {
            const size_t at = strlen(text);
            text[at] = b[6 + i] >= 0x20 && b[6 + i] < 0x7F ? (char)b[6 + i] : '.';
            text[at + 1] = 0;
        }
        utx_note_text("x33.call", text);
        return 0;
    }
    if (header->ExitNumber != 31) return 0;
    fp_read_note("x31.mode", mode, sizeof mode);
    memcpy(&length, b + 8, 4);
    memcpy(&code, b + 60, 2);
    snprintf(text, sizeof text, "%c %u %u %.8s", b[2], length, code, (const char *)b + 16);
    utx_note_text("x31.call", text);
    if (strcmp(mode, "short") == 0) {
        length = 10;
        memcpy(b + 8, &length, 4);
    } else if (strcmp(mode, "zero") == 0) {
        length = 0;
        memcpy(b + 8, &length, 4);
    } else if (strncmp(mode, "answer", 6) == 0) {
        return (uint32_t)atoi(mode + 6);
    }
    return 0;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
}
