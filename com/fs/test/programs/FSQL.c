/* A program of a live task on the recoverable queue FSQB (KOVATEST_FSQL_QUEUE names another, such as A's
 * FSQA), such as one while a restart keeps a unit of work that changed it in doubt or decided and not
 * finished. Its four-letter word w (KOVATEST_FSQL, "live" without it) is its data and
 * the prefix of its notes: waits for "w.go", notes "w.writing", then WRITEQs w to FSQB (its response
 * "w.write" and the item number "w.item"), SYNCPOINTs ("w.sync") and READQs items 1 to 3 ("w.read<n>" their
 * responses, "w.data<n>" their data); "w.done" at the end. With KOVATEST_FSQL_FIRST "read" (or "read<n>") or
 * "delete" it first READQs item 1 (or n; "w.first" its response, "w.firstdata" its data) or DELETEQs the
 * queue ("w.first"), in
 * the same unit of work as its write; with "purge" it DELETEQs the queue ("w.first") and does not write.
 * With KOVATEST_FSQL_AGAIN set it then waits for "w.again" and does the reads and the write (with its
 * SYNCPOINT) again, noted as "w.again.read<n>", "w.again.data<n>", "w.again.write", "w.again.item" and
 * "w.again.sync"; "w.again.done" at its end. With KOVATEST_FSQL_ALSO naming a second recoverable queue, the
 * first write goes to that queue too in the same unit of work ("w.also.write", "w.also.item") and its items
 * are read likewise ("w.also.read<n>", "w.also.data<n>"). */
#include "../../../../dam/ts/test/programs/tsprog.h"

static const char *noteKey(char *key, size_t size, const char *word, const char *what, int item) {
    if (item > 0)
        snprintf(key, size, "%s.%s%d", word, what, item);
    else
        snprintf(key, size, "%s.%s", word, what);
    return key;
}

/* READQs items 1 to 3 of queue, noted under word and step ("<word>.<step>read<n>", "...data<n>"). */
static void readItems(void *eib, const char *queue, const char *word, const char *step) {
    char key[32], what[16], into[16];
    int16_t item, length, count;
    for (item = 1; item <= 3; ++item) {
        memset(into, 0, sizeof into);
        length = (int16_t)(sizeof into - 1);
        count = 0;
        snprintf(what, sizeof what, "%sread", step);
        utx_note(noteKey(key, sizeof key, word, what, item),
                 (long)ts_read(eib, queue, item, into, &length, &count));
        snprintf(what, sizeof what, "%sdata", step);
        utx_note_text(noteKey(key, sizeof key, word, what, item), into);
    }
}

/* WRITEQs word to queue, noted under word and step ("<word>.<step>write", "...item"). */
static void writeItem(void *eib, const char *queue, const char *word, const char *step) {
    char key[32], what[16];
    int16_t number = 0;
    snprintf(what, sizeof what, "%swrite", step);
    utx_note(noteKey(key, sizeof key, word, what, 0), (long)ts_write_with(eib, queue, word, 4, &number, 0));
    snprintf(what, sizeof what, "%sitem", step);
    utx_note(noteKey(key, sizeof key, word, what, 0), number);
}

/* WRITEQs word to queue (and to also, under step "also.", when named) and SYNCPOINTs, noted under word and
 * step ("<word>.<step>write", "...item", "...sync"); a purge only SYNCPOINTs. */
static void writeAndCommit(void *eib, const char *queue, const char *also, const char *word, const char *step,
                           int purge) {
    char key[32], what[16];
    if (!purge) writeItem(eib, queue, word, step);
    if (also != NULL) writeItem(eib, also, word, "also.");
    snprintf(what, sizeof what, "%ssync", step);
    utx_note(noteKey(key, sizeof key, word, what, 0), (long)ts_syncpoint(eib, 0));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int16_t length, count;
    char key[32], into[16], word[5] = "live";
    const char *chosen = getenv("KOVATEST_FSQL"), *first = getenv("KOVATEST_FSQL_FIRST");
    const char *queue = getenv("KOVATEST_FSQL_QUEUE") != NULL ? getenv("KOVATEST_FSQL_QUEUE") : "FSQB";
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (chosen != NULL && strlen(chosen) == 4) memcpy(word, chosen, 4);
    if (!utx_await(noteKey(key, sizeof key, word, "go", 0), 120)) return;
    utx_note(noteKey(key, sizeof key, word, "writing", 0), 1);
    if (first != NULL && strncmp(first, "read", 4) == 0) {
        memset(into, 0, sizeof into);
        length = (int16_t)(sizeof into - 1);
        count = 0;
        utx_note(noteKey(key, sizeof key, word, "first", 0),
                 (long)ts_read(eib, queue, (int16_t)(first[4] != '\0' ? atoi(first + 4) : 1), into, &length,
                               &count));
        utx_note_text(noteKey(key, sizeof key, word, "firstdata", 0), into);
    } else if (first != NULL && (strcmp(first, "delete") == 0 || strcmp(first, "purge") == 0)) {
        utx_note(noteKey(key, sizeof key, word, "first", 0), (long)ts_delete(eib, queue));
    }
    const char *also = getenv("KOVATEST_FSQL_ALSO");
    writeAndCommit(eib, queue, also, word, "", first != NULL && strcmp(first, "purge") == 0);
    readItems(eib, queue, word, "");
    if (also != NULL) readItems(eib, also, word, "also.");
    utx_note(noteKey(key, sizeof key, word, "done", 0), 1);
    if (getenv("KOVATEST_FSQL_AGAIN") == NULL || !utx_await(noteKey(key, sizeof key, word, "again", 0), 120))
        return;
    readItems(eib, queue, word, "again.");
    writeAndCommit(eib, queue, NULL, word, "again.", 0);
    utx_note(noteKey(key, sizeof key, word, "again.done", 0), 1);
}
