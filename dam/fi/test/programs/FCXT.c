/* Runs the file-control steps of the file KOVATEST_STEPS names, one a line, and notes what each answered
 * (as transaction TRAN, the steps of the file named so with ".TRAN" appended, when there is one):
 * NAME.resp always; NAME.rcode (EIBRCODE bytes 1 to 4 in hex) after a condition; NAME.data (the record read,
 * in hex, up to the last byte the read wrote), NAME.length (with LENGTH), NAME.rid (RIDFLD afterwards, in hex) and NAME.numrec where the command gives them;
 * NAME.resp2 (EIBRESP2) after a condition of SET FILE; NAME.open and NAME.enable (OPENSTATUS and
 * ENABLESTATUS) after INQUIRE FILE; NAME.begin and NAME.end (the monotonic clock in microseconds around the
 * step) with the option timed.
 * A line is "NAME VERB FILE OPTION...": VERB read, write, rewrite, delete, unlock, startbr, resetbr,
 * readnext, readprev, endbr, setfile, inquire, "NAME start TRAN" (START TRANSID), "NAME sync",
 * "NAME rollback", or "NAME await KEY" (notes NAME.pid and NAME.task, its server and task number, then NAME,
 * and waits for the note KEY); options k:HEX (RIDFLD),
 * f:HEX (FROM), l:N (LENGTH), kl:N (KEYLENGTH), r:N (REQID), generic, gteq, update, rba, rrn, numrec,
 * massinsert, timed, and SET FILE's open, closed, enabled, disabled, nowait. A browse command without k:
 * takes the RIDFLD its browse (REQID) left, as a program's loop does.
 * Ends with the note "steps.done" (a transaction of its own steps: "TRAN.done"). */
#include "fcprog.h"

#include <ctype.h>
#include <time.h>

typedef struct {
    char name[40], verb[12], file[40];
    unsigned char key[64], from[256];
    int keyLen, fromLen, length, keyLength, reqId, generic, gteq, update, rba, rrn, numrec, massInsert;
    int open, closed, enabled, disabled, noWait, timed;
} fc_step;

/* The RIDFLD each browse (by the low byte of its REQID) left. */
static struct {
    unsigned char key[64];
    int keyLen;
} fc_rids[256];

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
    /* A syncpoint names no file: its words are options. */
    if (strcmp(s->verb, "sync") != 0 && strcmp(s->verb, "rollback") != 0) {
        if ((word = strtok(NULL, " \n")) == NULL) return 1;
        snprintf(s->file, sizeof s->file, "%s", word);
    }
    while ((word = strtok(NULL, " \n")) != NULL) {
        if (strncmp(word, "k:", 2) == 0) s->keyLen = fc_unhex(word + 2, s->key, (int)sizeof s->key);
        if (strncmp(word, "f:", 2) == 0) s->fromLen = fc_unhex(word + 2, s->from, (int)sizeof s->from);
        if (strncmp(word, "l:", 2) == 0) s->length = atoi(word + 2);
        if (strncmp(word, "kl:", 3) == 0) s->keyLength = atoi(word + 3);
        if (strncmp(word, "r:", 2) == 0) s->reqId = atoi(word + 2);
        s->generic |= strcmp(word, "generic") == 0;
        s->gteq |= strcmp(word, "gteq") == 0;
        s->update |= strcmp(word, "update") == 0;
        s->rba |= strcmp(word, "rba") == 0;
        s->rrn |= strcmp(word, "rrn") == 0;
        s->numrec |= strcmp(word, "numrec") == 0;
        s->massInsert |= strcmp(word, "massinsert") == 0;
        s->open |= strcmp(word, "open") == 0;
        s->closed |= strcmp(word, "closed") == 0;
        s->enabled |= strcmp(word, "enabled") == 0;
        s->disabled |= strcmp(word, "disabled") == 0;
        s->noWait |= strcmp(word, "nowait") == 0;
        s->timed |= strcmp(word, "timed") == 0;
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

static void fc_list(PinCA_ArgBlock *b, uint16_t number, int on) {
    if (!on) return;
    b->ArgTypes[b->ArgCount] = number;
    kova_slot_set64(b->ArgValues[b->ArgCount], 0);
    b->ArgCount++;
}

/* SET FILE(file) with the step's flags, a list command. */
static uint32_t fc_set_file(const void *eib, const fc_step *s) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SET_FILE, 1u << KOVA_BIT_NOHANDLE);
    b.ArgTypes[0] = KOVA_OP_FILE;
    kova_slot_set_name(b.ArgValues[0], s->file);
    b.ArgCount = 1;
    fc_list(&b, KOVA_OP_OPEN, s->open);
    fc_list(&b, KOVA_OP_CLOSED, s->closed);
    fc_list(&b, KOVA_OP_ENABLED, s->enabled);
    fc_list(&b, KOVA_OP_DISABLED, s->disabled);
    fc_list(&b, KOVA_OP_NOWAIT, s->noWait);
    return fc_done(&b, eib);
}

/* INQUIRE FILE(file) OPENSTATUS ENABLESTATUS, noted. */
static void fc_inquire(const void *eib, const fc_step *s) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_FILE, 1u << KOVA_BIT_NOHANDLE);
    int32_t open = -1, enable = -1;
    b.ArgTypes[0] = KOVA_OP_FILE;
    kova_slot_set_name(b.ArgValues[0], s->file);
    b.ArgTypes[1] = KOVA_OP_OPENSTATUS;
    kova_slot_set64(b.ArgValues[1], (uint64_t)(uintptr_t)&open);
    b.ArgTypes[2] = KOVA_OP_ENABLESTATUS;
    kova_slot_set64(b.ArgValues[2], (uint64_t)(uintptr_t)&enable);
    b.ArgCount = 3;
    fc_note_value(s->name, "resp", (long)fc_done(&b, eib));
    fc_note_value(s->name, "open", open);
    fc_note_value(s->name, "enable", enable);
}

/* START TRANSID(the step's FILE word). */
static void fc_start(const void *eib, const fc_step *s) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], s->file);
    fc_note_value(s->name, "resp", (long)fc_done(&b, eib));
}

static long fc_micros(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long)now.tv_sec * 1000000L + now.tv_nsec / 1000;
}

static int fc_browse_verb(const char *verb, int16_t *fn) {
    static const struct {
        const char *verb;
        int16_t fn;
    } verbs[] = {{"startbr", KOVA_FN_STARTBR}, {"resetbr", KOVA_FN_RESETBR}, {"readnext", KOVA_FN_READNEXT},
                 {"readprev", KOVA_FN_READPREV}, {"endbr", KOVA_FN_ENDBR}};
    size_t i;
    for (i = 0; i < sizeof verbs / sizeof verbs[0]; ++i)
        if (strcmp(verb, verbs[i].verb) == 0) {
            *fn = verbs[i].fn;
            return 1;
        }
    return 0;
}

static void fc_run(const void *eib, fc_step *s) {
    unsigned char area[256];
    int16_t length = (int16_t)s->length, numrec = -1;
    int16_t fn = 0;
    uint32_t resp;
    PinCA_ArgBlock b;
    memset(area, 0xEE, sizeof area);
    if (strcmp(s->verb, "sync") == 0 || strcmp(s->verb, "rollback") == 0) {
        fc_note_value(s->name, "resp", (long)fc_syncpoint(eib, s->verb[0] == 'r'));
        return;
    }
    if (strcmp(s->verb, "inquire") == 0) {
        fc_inquire(eib, s);
        return;
    }
    if (strcmp(s->verb, "start") == 0) {
        fc_start(eib, s);
        return;
    }
    if (strcmp(s->verb, "setfile") == 0) {
        resp = fc_set_file(eib, s);
        fc_note_value(s->name, "resp", (long)resp);
        if (resp != 0) {
            int32_t resp2;
            memcpy(&resp2, (const unsigned char *)eib + KOVA_EIB_RESP2, sizeof resp2);
            fc_note_value(s->name, "resp2", (long)resp2);
        }
        return;
    }
    if (fc_browse_verb(s->verb, &fn)) {
        /* The browse commands share READ's bits of RIDFLD, KEYLENGTH, GENERIC, RBA and RRN. */
        int reads = fn == KOVA_FN_READNEXT || fn == KOVA_FN_READPREV;
        unsigned char slot = (unsigned char)s->reqId;
        if (s->keyLen == 0 && fn != KOVA_FN_ENDBR) {
            s->keyLen = fc_rids[slot].keyLen;
            memcpy(s->key, fc_rids[slot].key, sizeof s->key);
        }
        b = kova_block(fn, FC_FILE_BITS | (fn != KOVA_FN_ENDBR ? fc_key_bits(s) : 0) |
                               1u << KOVA_BIT_READNEXT_REQID |
                               (reads ? 1u << KOVA_BIT_READNEXT_INTO : 0) |
                               (reads && length >= 0 ? 1u << KOVA_BIT_READNEXT_LENGTH : 0) |
                               (!reads && s->gteq ? 1u << KOVA_BIT_STARTBR_GTEQ : 0));
        kova_slot_set16(b.ArgValues[KOVA_BIT_READNEXT_REQID], (int16_t)s->reqId);
        if (reads) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READNEXT_INTO], area);
        if (reads && length >= 0) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READNEXT_LENGTH], &length);
    } else if (strcmp(s->verb, "read") == 0) {
        b = kova_block(KOVA_FN_READ, FC_FILE_BITS | fc_key_bits(s) | 1u << KOVA_BIT_READ_INTO |
                                         (length >= 0 ? 1u << KOVA_BIT_READ_LENGTH : 0) |
                                         (s->gteq ? 1u << KOVA_BIT_READ_GTEQ : 0) |
                                         (s->update ? 1u << KOVA_BIT_READ_UPDATE : 0));
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_INTO], area);
        if (length >= 0) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_LENGTH], &length);
    } else if (strcmp(s->verb, "write") == 0) {
        b = kova_block(KOVA_FN_WRITE, FC_FILE_BITS | fc_key_bits(s) | 1u << KOVA_BIT_WRITE_FROM |
                                          1u << KOVA_BIT_WRITE_LENGTH |
                                          (s->massInsert ? 1u << KOVA_BIT_WRITE_MASSINSERT : 0));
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
    if ((strcmp(s->verb, "read") == 0 || fn == KOVA_FN_READNEXT || fn == KOVA_FN_READPREV) &&
        (resp == 0 || resp == 15 || resp == 22)) {
        int n = (int)sizeof area;
        if (length >= 0) fc_note_value(s->name, "length", length);
        while (n > 0 && area[n - 1] == 0xEE) /* the records of the tests hold no such byte */
            --n;
        fc_note_hex(s->name, "data", area, n);
    }
    if (s->keyLen > 0 && (s->rba || s->rrn || s->gteq || s->generic || fn == KOVA_FN_READNEXT ||
                          fn == KOVA_FN_READPREV))
        fc_note_hex(s->name, "rid", s->key, s->keyLen);
    if (s->numrec) fc_note_value(s->name, "numrec", numrec);
    if (fn != 0 && fn != KOVA_FN_ENDBR) {
        fc_rids[(unsigned char)s->reqId].keyLen = s->keyLen;
        memcpy(fc_rids[(unsigned char)s->reqId].key, s->key, sizeof s->key);
    }
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const char *path = getenv("KOVATEST_STEPS");
    char own[600], id[5], done[16] = "steps.done";
    FILE *steps = NULL;
    char line[1024];
    fc_step s;
    int n;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    snprintf(id, sizeof id, "%.4s", tran != NULL ? tran : "");
    for (n = 0; id[n] != 0 && id[n] != ' '; ++n)
        ;
    id[n] = 0;
    if (path != NULL && n > 0) {
        snprintf(own, sizeof own, "%s.%s", path, id);
        if ((steps = fopen(own, "r")) != NULL) snprintf(done, sizeof done, "%s.done", id);
    }
    if (steps == NULL && path != NULL) steps = fopen(path, "r");
    while (steps != NULL && fgets(line, sizeof line, steps) != NULL) {
        if (!fc_parse(line, &s)) continue;
        if (strcmp(s.verb, "await") == 0) {
            /* Which server runs the task, and its number, for a test that ends either there. */
            const uint8_t *packed = (const uint8_t *)eib + 12; /* EIBTASKN: seven packed digits, a sign */
            long task = 0;
            int i;
            for (i = 0; i < 7; ++i)
                task = task * 10 + ((packed[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0F);
            fc_note_value(s.name, "pid", (long)getpid());
            fc_note_value(s.name, "task", task);
            utx_note(s.name, 1);
            if (!utx_await(s.file, 60)) break;
            continue;
        }
        if (s.timed) fc_note_value(s.name, "begin", fc_micros());
        fc_run(eib, &s);
        if (s.timed) fc_note_value(s.name, "end", fc_micros());
    }
    if (steps != NULL) fclose(steps);
    utx_note(done, 1);
}
