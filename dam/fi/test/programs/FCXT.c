/* Runs the file-control steps of the file KOVATEST_STEPS names, one a line, and notes what each answered:
 * NAME.resp always; NAME.rcode (EIBRCODE bytes 1 to 4 in hex) after a condition; NAME.data (the record read,
 * in hex, up to the last byte the read wrote), NAME.length (with LENGTH), NAME.rid (RIDFLD afterwards, in hex) and NAME.numrec where the command gives them.
 * A line is "NAME VERB FILE OPTION...": VERB read, write, rewrite, delete, unlock, "NAME sync", "NAME
 * rollback", or "NAME await KEY" (notes NAME, then waits for the note KEY); options k:HEX (RIDFLD), f:HEX (FROM), l:N (LENGTH), kl:N
 * (KEYLENGTH), generic, gteq, update, rba, rrn, numrec. Ends with the note "steps.done". */
#include "fcprog.h"

#include <ctype.h>

typedef struct {
    char name[40], verb[12], file[40];
    unsigned char key[64], from[256];
    int keyLen, fromLen, length, keyLength, generic, gteq, update, rba, rrn, numrec;
} fc_step;

static int fc_unhex(const char *text, unsigned char *out, int room) {
    int n = 0;
    while (isxdigit((unsigned char)text[0]) && isxdigit((unsigned char)text[1]) && n < room) {
        char pair[3] = {text[0], text[1], 0};
        out[n++] = (unsigned char)strtoul(pair, NULL, 16);
        text += 2;
    }
    return n;
}

static void fc_note_hex(const char *name, const char *what, const unsigned char *bytes, int n) {
    char key[64], text[2 * 128 + 1];
    int i;
    if (n > 128) n = 128;
    for (i = 0; i < n; ++i)
        snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    text[2 * n] = 0;
    snprintf(key, sizeof key, "%s.%s", name, what);
    utx_note_text(key, text);
}

static void fc_note_value(const char *name, const char *what, long value) {
    char key[64];
    snprintf(key, sizeof key, "%s.%s", name, what);
    utx_note(key, value);
}

static int fc_parse(char *line, fc_step *s) {
    char *word = strtok(line, " \n");
    memset(s, 0, sizeof *s);
    s->length = -1;
    s->keyLength = -1;
    if (word == NULL) return 0;
    snprintf(s->name, sizeof s->name, "%s", word);
    if ((word = strtok(NULL, " \n")) == NULL) return 0;
    snprintf(s->verb, sizeof s->verb, "%s", word);
    if ((word = strtok(NULL, " \n")) == NULL) return 1;
    snprintf(s->file, sizeof s->file, "%s", word);
    while ((word = strtok(NULL, " \n")) != NULL) {
        if (strncmp(word, "k:", 2) == 0) s->keyLen = fc_unhex(word + 2, s->key, (int)sizeof s->key);
        if (strncmp(word, "f:", 2) == 0) s->fromLen = fc_unhex(word + 2, s->from, (int)sizeof s->from);
        if (strncmp(word, "l:", 2) == 0) s->length = atoi(word + 2);
        if (strncmp(word, "kl:", 3) == 0) s->keyLength = atoi(word + 3);
        s->generic |= strcmp(word, "generic") == 0;
        s->gteq |= strcmp(word, "gteq") == 0;
        s->update |= strcmp(word, "update") == 0;
        s->rba |= strcmp(word, "rba") == 0;
        s->rrn |= strcmp(word, "rrn") == 0;
        s->numrec |= strcmp(word, "numrec") == 0;
    }
    return 1;
}

/* The option bits the commands share: RIDFLD 18, KEYLENGTH 14, GENERIC 12, RBA 17, RRN 19. */
static uint32_t fc_key_bits(const fc_step *s) {
    return (s->keyLen > 0 ? 1u << KOVA_BIT_READ_RIDFLD : 0) |
           (s->keyLength >= 0 ? 1u << KOVA_BIT_READ_KEYLENGTH : 0) |
           (s->generic ? 1u << KOVA_BIT_READ_GENERIC : 0) | (s->rba ? 1u << KOVA_BIT_READ_RBA : 0) |
           (s->rrn ? 1u << KOVA_BIT_READ_RRN : 0);
}

static void fc_run(const void *eib, fc_step *s) {
    unsigned char area[256];
    int16_t length = (int16_t)s->length, numrec = -1;
    uint32_t resp;
    PinCA_ArgBlock b;
    memset(area, 0xEE, sizeof area);
    if (strcmp(s->verb, "sync") == 0 || strcmp(s->verb, "rollback") == 0) {
        fc_note_value(s->name, "resp", (long)fc_syncpoint(eib, s->verb[0] == 'r'));
        return;
    }
    if (strcmp(s->verb, "read") == 0) {
        b = kova_block(KOVA_FN_READ, FC_FILE_BITS | fc_key_bits(s) | 1u << KOVA_BIT_READ_INTO |
                                         (length >= 0 ? 1u << KOVA_BIT_READ_LENGTH : 0) |
                                         (s->gteq ? 1u << KOVA_BIT_READ_GTEQ : 0) |
                                         (s->update ? 1u << KOVA_BIT_READ_UPDATE : 0));
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_INTO], area);
        if (length >= 0) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_LENGTH], &length);
    } else if (strcmp(s->verb, "write") == 0) {
        b = kova_block(KOVA_FN_WRITE, FC_FILE_BITS | fc_key_bits(s) | 1u << KOVA_BIT_WRITE_FROM |
                                          1u << KOVA_BIT_WRITE_LENGTH);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITE_FROM], s->from);
        kova_slot_set16(b.ArgValues[KOVA_BIT_WRITE_LENGTH], length >= 0 ? length : (int16_t)s->fromLen);
    } else if (strcmp(s->verb, "rewrite") == 0) {
        b = kova_block(KOVA_FN_REWRITE,
                       FC_FILE_BITS | 1u << KOVA_BIT_REWRITE_FROM | 1u << KOVA_BIT_REWRITE_LENGTH);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_REWRITE_FROM], s->from);
        kova_slot_set16(b.ArgValues[KOVA_BIT_REWRITE_LENGTH], length >= 0 ? length : (int16_t)s->fromLen);
    } else if (strcmp(s->verb, "delete") == 0) {
        b = kova_block(KOVA_FN_DELETE, FC_FILE_BITS | fc_key_bits(s) |
                                           (s->numrec ? 1u << KOVA_BIT_DELETE_NUMREC : 0));
        if (s->numrec) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_DELETE_NUMREC], &numrec);
    } else if (strcmp(s->verb, "unlock") == 0) {
        b = kova_block(KOVA_FN_UNLOCK, FC_FILE_BITS);
    } else {
        fc_note_value(s->name, "unknown", 1);
        return;
    }
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READ_FILE], s->file);
    if (s->keyLen > 0) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_RIDFLD], s->key);
    if (s->keyLength >= 0) kova_slot_set16(b.ArgValues[KOVA_BIT_READ_KEYLENGTH], (int16_t)s->keyLength);
    resp = fc_done(&b, eib);
    fc_note_value(s->name, "resp", (long)resp);
    if (resp != 0)
        fc_note_hex(s->name, "rcode", (const unsigned char *)eib + KOVA_EIB_RCODE + 1, 4);
    if (strcmp(s->verb, "read") == 0 && (resp == 0 || resp == 15 || resp == 22)) {
        int n = (int)sizeof area;
        if (length >= 0) fc_note_value(s->name, "length", length);
        while (n > 0 && area[n - 1] == 0xEE) /* the records of the tests hold no such byte */
            --n;
        fc_note_hex(s->name, "data", area, n);
    }
    if (s->keyLen > 0 && (s->rba || s->rrn || s->gteq || s->generic))
        fc_note_hex(s->name, "rid", s->key, s->keyLen);
    if (s->numrec) fc_note_value(s->name, "numrec", numrec);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const char *path = getenv("KOVATEST_STEPS");
    FILE *steps = path != NULL ? fopen(path, "r") : NULL;
    char line[1024];
    fc_step s;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    while (steps != NULL && fgets(line, sizeof line, steps) != NULL) {
        if (!fc_parse(line, &s)) continue;
        if (strcmp(s.verb, "await") == 0) {
            utx_note(s.name, 1);
            if (!utx_await(s.file, 60)) break;
            continue;
        }
        fc_run(eib, &s);
    }
    if (steps != NULL) fclose(steps);
    utx_note("steps.done", 1);
}
