/* One unit of work over three resources of a region on the relational backend: the sample file ACCOUNTS,
 * the recoverable temporary-storage queue UOWQ in auxiliary storage and the logical transient-data queue
 * UOWD. What each step answered is noted under the step's prefix. */
#ifndef UOW_H
#define UOW_H

#include "../../../dam/td/test/programs/tdq.h"
#include "../../../dam/ts/test/programs/tsprog.h"
#include "../../../samples/sample.h"

/* The three changes: ACCT0001's balance set to balance (READ UPDATE, REWRITE), text written to UOWQ (noted
 * "P.ts=resp:item") and to UOWD. */
static inline void uow_change(const void *eib, const char *prefix, long balance, const char *text) {
    sample_account a;
    char key[32], value[32];
    int16_t item = 0;
    uint32_t resp = sample_read_account(eib, "ACCT0001", &a, 1);
    if (resp == 0 && !sample_set_balance(&a, balance)) resp = 9999;
    if (resp == 0) resp = sample_rewrite_account(eib, &a);
    snprintf(key, sizeof key, "%s.rewrite", prefix);
    utx_note(key, (long)resp);
    resp = ts_write_aux(eib, "UOWQ", text, (int16_t)strlen(text), &item, 0);
    snprintf(key, sizeof key, "%s.ts", prefix);
    snprintf(value, sizeof value, "%u:%d", (unsigned)resp, (int)item);
    utx_note_text(key, value);
    snprintf(key, sizeof key, "%s.td", prefix);
    utx_note(key, (long)tdq_write(eib, "UOWD", text, (int16_t)strlen(text)));
}

/* What the task sees of the three, then backs out its reads: "P.balance=resp:balance", UOWQ's items 1 and
 * 2 ("P.item1", "P.item2" as resp:length:text:count) and two reads of UOWD ("P.read1", "P.read2" as
 * resp:text). */
static inline void uow_look(const void *eib, const char *prefix) {
    sample_account a;
    char key[32], value[32];
    uint32_t resp = sample_read_account(eib, "ACCT0001", &a, 0);
    snprintf(key, sizeof key, "%s.balance", prefix);
    snprintf(value, sizeof value, "%u:%ld", (unsigned)resp, resp == 0 ? sample_balance(&a) : -1L);
    utx_note_text(key, value);
    snprintf(key, sizeof key, "%s.item1", prefix);
    ts_note_item(eib, "UOWQ", 1, 16, key);
    snprintf(key, sizeof key, "%s.item2", prefix);
    ts_note_item(eib, "UOWQ", 2, 16, key);
    snprintf(key, sizeof key, "%s.read1", prefix);
    tdq_note_read(eib, "UOWD", key);
    snprintf(key, sizeof key, "%s.read2", prefix);
    tdq_note_read(eib, "UOWD", key);
    snprintf(key, sizeof key, "%s.unlook", prefix);
    utx_note(key, (long)tdq_rollback(eib));
}

#endif
