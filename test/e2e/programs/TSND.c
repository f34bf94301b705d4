/* Auxiliary queues written twice and deleted in one unit of work, which then commits or backs out: the
 * recoverable queue NDR1 and the queue NDN1 that is not. What each step answered is noted as
 * "<queue>.<c|r>.<step>"; afterwards each queue takes a new first item and goes again. */
#include "../../../dam/ts/test/programs/tsprog.h"

static void note_step(const char *queue, const char *round, const char *step, uint32_t resp, int item) {
    char key[48], value[32];
    snprintf(key, sizeof key, "%s.%s.%s", queue, round, step);
    if (item < 0)
        snprintf(value, sizeof value, "%u", (unsigned)resp);
    else
        snprintf(value, sizeof value, "%u:%d", (unsigned)resp, item);
    utx_note_text(key, value);
}

static void note_item(const void *eib, const char *queue, const char *round, const char *step) {
    char key[48];
    snprintf(key, sizeof key, "%s.%s.%s", queue, round, step);
    ts_note_item(eib, queue, 1, 16, key);
}

/* Writes text to queue and notes "resp:item" as step. */
static void write_step(const void *eib, const char *queue, const char *round, const char *step,
                       const char *text) {
    int16_t item = 0;
    uint32_t resp = ts_write_aux(eib, queue, text, (int16_t)strlen(text), &item, 0);
    note_step(queue, round, step, resp, item);
}

static void written_and_deleted(const void *eib, const char *queue, const char *round, int rollback) {
    write_step(eib, queue, round, "w1", "one");
    write_step(eib, queue, round, "w2", "two");
    note_step(queue, round, "delete", ts_delete(eib, queue), -1);
    note_item(eib, queue, round, "gone");
    note_step(queue, round, "end", ts_syncpoint(eib, rollback), -1);
    note_item(eib, queue, round, "after");
    write_step(eib, queue, round, "again", "new");
    note_step(queue, round, "sync", ts_syncpoint(eib, 0), -1);
    note_item(eib, queue, round, "kept");
    note_step(queue, round, "clear", ts_delete(eib, queue), -1);
    ts_syncpoint(eib, 0);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    for (int q = 0; q < 2; ++q) {
        const char *queue = q == 0 ? "NDR1" : "NDN1";
        written_and_deleted(eib, queue, "c", 0);
        written_and_deleted(eib, queue, "r", 1);
    }
    utx_note("nd.done", 1);
}
