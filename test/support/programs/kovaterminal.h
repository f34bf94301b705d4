/* What the C programs of terminal tests share: the install that CHAT makes of an emulator's terminal under
 * a fixed id from the first model offered, a line of text sent to the terminal, and its input as text. */
#ifndef KOVATERMINAL_H
#define KOVATERMINAL_H

#include "kova_api.h"

#include <string.h>

/* CHAT's COMMAREA (len bytes): the first model offered and termId (4 characters) accepted. */
static inline void utx_chat_install(uint8_t *c, uint32_t len, const char *termId) {
    enum { MODEL_AT = 30, TERMID_AT = 38, RESULT_AT = 50, COUNT_AT = 56, CANDIDATES_AT = 58 };
    uint16_t candidates = 0;
    if (c == NULL || len < CANDIDATES_AT || c[0] != '0') return;
    memcpy(&candidates, c + COUNT_AT, sizeof candidates);
    if (candidates == 0 || len < CANDIDATES_AT + 8u * candidates) return;
    memcpy(c + MODEL_AT, c + CANDIDATES_AT, 8);
    memcpy(c + TERMID_AT, termId, 4);
    c[RESULT_AT] = 0;
}

/* SEND TEXT FROM(text) ERASE FREEKB NOHANDLE. */
static inline void utx_send_text(const char *text) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_SEND_TEXT, 1u << KOVA_BIT_SEND_TEXT_FROM | 1u << KOVA_BIT_SEND_TEXT_LENGTH |
                                          1u << KOVA_BIT_SEND_TEXT_ERASE | 1u << KOVA_BIT_SEND_TEXT_FREEKB |
                                          1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_TEXT_FROM], text);
    kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_TEXT_LENGTH], (int16_t)strlen(text));
    kova_api_exec_c(&b);
}

/* The terminal's input as text (NUL-terminated, at most room - 1 bytes), without the blanks of the screen
 * around what the user typed and the order that says where it stands. */
static inline void utx_receive_text(char *into, int16_t room) {
    int16_t length = (int16_t)(room - 1);
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_RECEIVE,
                   1u << KOVA_BIT_RECEIVE_INTO | 1u << KOVA_BIT_RECEIVE_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    memset(into, 0, (size_t)room);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_LENGTH], &length);
    kova_api_exec_c(&b);
    if (length >= 0 && length < room) into[length] = '\0';
    {
        size_t from = 0, n = strlen(into);
        for (;;) {
            if (from + 3 <= n && into[from] == 0x11) /* a set-buffer-address order */
                from += 3;
            else if (from < n && into[from] == ' ')
                ++from;
            else
                break;
        }
        while (n > from && into[n - 1] == ' ')
            --n;
        memmove(into, into + from, n - from);
        into[n - from] = '\0';
    }
}

#endif
