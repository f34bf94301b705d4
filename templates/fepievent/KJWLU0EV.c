/* The region template's program KJWLU0EV, which transaction CLU0 runs for each event record of the
 * front-end programming interface: it writes the record as one item of the transient-data queue the
 * interface chose (the pool's exception queue, else CSZX).
 *
 * Its COMMAREA (84 bytes, integers in the host's byte order): the queue name at 0 (4 characters and a NUL),
 * the record's length at 8 (at most 72) and the record at 12. */
#include <kova_api.h>
#include <stdint.h>
#include <string.h>

enum { QUEUE_AT = 0, LENGTH_AT = 8, DATA_AT = 12, DATA_MAX = 72 };

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    const uint8_t *c = (const uint8_t *)commarea;
    char queue[5];
    uint32_t length;
    PinCA_ArgBlock b;
    (void)tranid, (void)eib, (void)label;
    if (c == NULL || commlen < DATA_AT) return;
    memcpy(&length, c + LENGTH_AT, sizeof length);
    if (length > DATA_MAX || length > commlen - DATA_AT) return;
    memcpy(queue, c + QUEUE_AT, 4);
    queue[4] = '\0';
    b = kova_block(KOVA_FN_WRITEQ_TD,
                   1u << KOVA_BIT_WRITEQ_TD_QUEUE | 1u << KOVA_BIT_WRITEQ_TD_FROM | 1u << KOVA_BIT_WRITEQ_TD_LENGTH);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TD_QUEUE], queue);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TD_FROM], c + DATA_AT);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TD_LENGTH], (int16_t)length);
    kova_api_exec_c(&b);
}
