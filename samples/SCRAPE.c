/* Transaction SCRP: a front end that works the screens of a partner region as a person at a 3270 would,
 * through the partner's TN3270 gateway and the front-end programming interface (FEPI). The LU0 listener's
 * definition maps the target's APPL name PARTNERB to the gateway's address and port. SCRP installs its pool
 * SCRAPE at its first run (target PARTNER, node SCRAPE01), allocates a conversation, signs on with SGON,
 * runs the account inquiry ACCT for the account its data names (default ACCT0002) and writes each field of
 * the screens it read to CSMT as "SCRP: ROW,COL text" (the row and column where the field's text starts).
 * The user id and password come from the file SCRAPE.signon in the region's directory ("USER PASSWORD",
 * a file of the region's user that nobody else may read); the password is never written anywhere. */
#include "sample.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

enum { ROWS = 24, COLS = 80, CELLS = ROWS * COLS, ROOM = 4096, WAIT_SECONDS = 20 };
enum { AID_ENTER = 0x7D, AID_CLEAR = 0x6D, AID_PF3 = 0xF3 };

/* The characters of the screens, in ASCII and IBM037. */
static const char ASCII[] =
    " .<(+|&!$*);-/,%_>?`:#@'=\"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
static const unsigned char EBCDIC[] = {
    0x40, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x60, 0x61, 0x6B,
    0x6C, 0x6D, 0x6E, 0x6F, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0xC1, 0xC2, 0xC3, 0xC4,
    0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6,
    0xA7, 0xA8, 0xA9, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9};
/* The 6-bit codes of a 12-bit buffer address. */
static const unsigned char ADDRESS_CODE[64] = {
    0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};

static char to_ascii(unsigned char e) {
    size_t i;
    for (i = 0; i < sizeof EBCDIC; ++i)
        if (EBCDIC[i] == e) return ASCII[i];
    return ' ';
}
static unsigned char to_ebcdic(char a) {
    const char *at = a != 0 ? strchr(ASCII, a) : NULL;
    return at != NULL ? EBCDIC[at - ASCII] : 0x40;
}

/* The screen as the partner's records left it: its characters and, at each field's attribute position,
 * the attribute byte and 1 in start. */
typedef struct screen {
    char text[CELLS];
    unsigned char attr[CELLS], start[CELLS];
    int keyboard_free; /* the last record's control freed the keyboard: the partner waits for a key */
} screen;

static int address_of(unsigned char b1, unsigned char b2) {
    const int a = (b1 & 0xC0) == 0 ? (b1 & 0x3F) << 8 | b2 : (b1 & 0x3F) << 6 | (b2 & 0x3F);
    return a % CELLS;
}

/* Applies one outbound 3270 record: Write, Erase/Write or Erase/Write Alternate, its control character
 * and its orders; every count and address is checked against the record's length. */
static void apply(screen *s, const unsigned char *r, uint32_t n) {
    uint32_t i = 2;
    int pos = 0;
    if (n < 2) return;
    if (r[0] != 0xF1 && r[0] != 0xF5 && r[0] != 0x7E && r[0] != 0x01 && r[0] != 0x05 && r[0] != 0x0D) return;
    if (r[0] != 0xF1 && r[0] != 0x01) {
        memset(s->text, ' ', sizeof s->text);
        memset(s->attr, 0, sizeof s->attr);
        memset(s->start, 0, sizeof s->start);
    }
    s->keyboard_free = (r[1] & 0x02) != 0;
    while (i < n) {
        const unsigned char b = r[i];
        if (b == 0x1D && i + 1 < n) { /* start field */
            s->start[pos] = 1, s->attr[pos] = r[i + 1], s->text[pos] = ' ';
            pos = (pos + 1) % CELLS, i += 2;
        } else if ((b == 0x29 || b == 0x2C) && i + 1 < n) { /* start field extended, modify field */
            uint32_t k, pairs = r[i + 1];
            if (b == 0x29) {
                s->start[pos] = 1, s->attr[pos] = 0, s->text[pos] = ' ';
                for (k = 0; k < pairs && i + 3 + 2 * k < n; ++k)
                    if (r[i + 2 + 2 * k] == 0xC0) s->attr[pos] = r[i + 3 + 2 * k];
                pos = (pos + 1) % CELLS;
            }
            i += 2 + 2 * pairs;
        } else if ((b == 0x11 || b == 0x12 || b == 0x28) && i + 2 < n) { /* set address, erase, attribute */
            if (b == 0x11) pos = address_of(r[i + 1], r[i + 2]);
            i += 3;
        } else if (b == 0x3C && i + 3 < n) { /* repeat to address */
            const int to = address_of(r[i + 1], r[i + 2]);
            const unsigned char c = r[i + 3] == 0x08 && i + 4 < n ? r[i + 4] : r[i + 3];
            int guard = 0;
            do {
                s->text[pos] = to_ascii(c), pos = (pos + 1) % CELLS;
            } while (pos != to && ++guard < CELLS);
            i += r[i + 3] == 0x08 ? 5 : 4;
        } else if (b == 0x13 || b == 0x05) { /* insert cursor, program tab */
            ++i;
        } else if (b == 0x08 && i + 1 < n) { /* graphic escape */
            s->text[pos] = ' ', pos = (pos + 1) % CELLS, i += 2;
        } else if (b < 0x40) {
            ++i; /* an order this front end has no use for, or a broken one */
        } else {
            s->text[pos] = to_ascii(b), pos = (pos + 1) % CELLS, ++i;
        }
    }
}

/* The text of the field whose attribute stands at p, without trailing blanks, into out (size bytes). */
static void field_text(const screen *s, int p, char *out, size_t size) {
    size_t n = 0;
    int at = (p + 1) % CELLS;
    while (!s->start[at] && at != p && n + 1 < size) {
        out[n++] = s->text[at];
        at = (at + 1) % CELLS;
    }
    while (n > 0 && out[n - 1] == ' ')
        --n;
    out[n] = 0;
}

/* The n-th unprotected field's attribute position (from 0), or -1. */
static int input_field(const screen *s, int n) {
    int p;
    for (p = 0; p < CELLS; ++p)
        if (s->start[p] && (s->attr[p] & 0x20) == 0 && n-- == 0) return p;
    return -1;
}

/* Writes what the screen shows to CSMT: each field that holds text, or, on a screen without fields, each
 * line that does. Unprotected fields that do not show (a password) are left out. */
static void print_screen(const void *eib, const screen *s) {
    char text[CELLS + 1], line[120];
    int p, fields = 0;
    for (p = 0; p < CELLS; ++p) {
        if (!s->start[p]) continue;
        ++fields;
        if ((s->attr[p] & 0x0C) == 0x0C) continue; /* non-display */
        field_text(s, p, text, sizeof text);
        if (text[0] == 0) continue;
        snprintf(line, sizeof line, "SCRP: %d,%d %.100s", (p + 1) / COLS + 1, (p + 1) % COLS + 1, text);
        sample_writeq_td(eib, "CSMT", line);
    }
    for (p = 0; fields == 0 && p < ROWS; ++p) {
        int n = COLS;
        while (n > 0 && s->text[p * COLS + n - 1] == ' ')
            --n;
        if (n == 0) continue;
        snprintf(line, sizeof line, "SCRP: %d,1 %.*s", p + 1, n, s->text + p * COLS);
        sample_writeq_td(eib, "CSMT", line);
    }
}

/* Whether the screen shows text anywhere. */
static int shows(const screen *s, const char *text) {
    char all[CELLS + 1];
    memcpy(all, s->text, CELLS);
    all[CELLS] = 0;
    return strstr(all, text) != NULL;
}

/* FEPI SEND DATASTREAM of an inbound record: the key, the cursor, then each field's text behind a set
 * buffer address (texts[k] into field attribute position at[k]). */
static uint32_t send_key(const void *eib, const char *convid, unsigned char aid, const int *at,
                         const char *const *texts, int count) {
    static unsigned char record[ROOM];
    uint32_t n = 0;
    int k;
    PinCA_ArgBlock b;
    record[n++] = aid;
    record[n++] = ADDRESS_CODE[0], record[n++] = ADDRESS_CODE[0];
    for (k = 0; k < count && aid != AID_CLEAR; ++k) {
        const int p = (at[k] + 1) % CELLS;
        const char *t;
        record[n++] = 0x11, record[n++] = ADDRESS_CODE[p >> 6 & 0x3F], record[n++] = ADDRESS_CODE[p & 0x3F];
        for (t = texts[k]; *t != 0 && n < sizeof record; ++t)
            record[n++] = to_ebcdic(*t);
    }
    b = kova_block(KOVA_FN_FEPI_SEND_DATASTREAM, 1u << KOVA_BIT_FEPI_SEND_DATASTREAM_CONVID |
                                                     1u << KOVA_BIT_FEPI_SEND_DATASTREAM_FROM |
                                                     1u << KOVA_BIT_FEPI_SEND_DATASTREAM_FLENGTH);
    memcpy(b.ArgValues[KOVA_BIT_FEPI_SEND_DATASTREAM_CONVID], convid, 8);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_SEND_DATASTREAM_FROM], record);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_SEND_DATASTREAM_FLENGTH], n);
    return sample_exec(&b, eib);
}

/* FEPI RECEIVE DATASTREAM of records onto the screen until one frees the keyboard: 0, or the first
 * failing EIBRESP (its EIBRESP2 in *resp2). */
static uint32_t receive_screen(const void *eib, const char *convid, screen *s, uint32_t *resp2) {
    static unsigned char record[ROOM];
    int records;
    for (records = 0; records < 16; ++records) {
        uint32_t length = 0, resp;
        PinCA_ArgBlock b = kova_block(KOVA_FN_FEPI_RECEIVE_DATASTREAM,
                                      1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_CONVID |
                                          1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_INTO |
                                          1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_MAXFLENGTH |
                                          1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_FLENGTH |
                                          1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_TIMEOUT);
        memcpy(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_CONVID], convid, 8);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_INTO], record);
        kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_MAXFLENGTH], ROOM);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_FLENGTH], &length);
        kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_TIMEOUT], WAIT_SECONDS);
        resp = sample_exec(&b, eib);
        if (resp != 0) {
            *resp2 = kova_eib_word(eib, KOVA_EIB_RESP2);
            return resp;
        }
        apply(s, record, length < ROOM ? length : ROOM);
        if (s->keyboard_free) return 0;
    }
    return 0;
}

/* The user id and the password of SCRAPE.signon: 1 when the file is the region user's own, readable by
 * nobody else, and holds both. */
static int read_signon(char *user, char *password) {
    char text[128];
    struct stat st;
    ssize_t n;
    const int fd = open("SCRAPE.signon", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    n = fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0 && S_ISREG(st.st_mode)
            ? read(fd, text, sizeof text - 1)
            : -1;
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    return sscanf(text, "%8s %8s", user, password) == 2;
}

/* An option of a FEPI command: a name, a list of names (its address), or a number. */
typedef struct option {
    uint32_t bit;
    const char *name, *list;
    int32_t value;
} option;

static uint32_t fepi(const void *eib, int16_t fn, const option *o, int count) {
    PinCA_ArgBlock b = kova_block(fn, 0);
    int k;
    for (k = 0; k < count; ++k) {
        b.OpMask |= 1u << o[k].bit;
        if (o[k].name != NULL)
            kova_slot_set_name(b.ArgValues[o[k].bit], o[k].name);
        else if (o[k].list != NULL)
            kova_slot_set_ptr(b.ArgValues[o[k].bit], o[k].list);
        else
            kova_slot_set32(b.ArgValues[o[k].bit], (uint32_t)o[k].value);
    }
    return sample_exec(&b, eib);
}

/* INQUIRE CONNECTION NODE(SCRAPE01) TARGET(PARTNER) ACQSTATUS. */
static int32_t acquire_status(const void *eib) {
    int32_t status = 0;
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_FEPI_INQUIRE_CONNECTION, 1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE |
                                                        1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET |
                                                        1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE], "SCRAPE01");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET], "PARTNER");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS], &status);
    return sample_exec(&b, eib) == 0 ? status : 0;
}

/* The pool SCRAPE of target PARTNER (APPL PARTNERB) and node SCRAPE01, made at the first run; then a wait
 * of up to 30 s for its connection to be acquired. */
static void setup_pool(const void *eib) {
    int i;
    if (acquire_status(eib) == 0) {
        const option ps[] = {{KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET, "SCRAPEPS", NULL, 0},
                             {KOVA_BIT_FEPI_INSTALL_PROPERTYSET_MAXFLENGTH, NULL, NULL, ROOM}};
        const option targets[] = {{KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETLIST, NULL, "PARTNER ", 0},
                                  {KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETNUM, NULL, NULL, 1},
                                  {KOVA_BIT_FEPI_INSTALL_TARGETLIST_APPLLIST, NULL, "PARTNERB", 0}};
        const option nodes[] = {{KOVA_BIT_FEPI_INSTALL_NODELIST_NODELIST, NULL, "SCRAPE01", 0},
                                {KOVA_BIT_FEPI_INSTALL_NODELIST_NODENUM, NULL, NULL, 1}};
        const option pool[] = {{KOVA_BIT_FEPI_INSTALL_POOL_POOL, "SCRAPE", NULL, 0},
                               {KOVA_BIT_FEPI_INSTALL_POOL_PROPERTYSET, "SCRAPEPS", NULL, 0},
                               {KOVA_BIT_FEPI_INSTALL_POOL_TARGETLIST, NULL, "PARTNER ", 0},
                               {KOVA_BIT_FEPI_INSTALL_POOL_TARGETNUM, NULL, NULL, 1},
                               {KOVA_BIT_FEPI_INSTALL_POOL_NODELIST, NULL, "SCRAPE01", 0},
                               {KOVA_BIT_FEPI_INSTALL_POOL_NODENUM, NULL, NULL, 1}};
        fepi(eib, KOVA_FN_FEPI_INSTALL_PROPERTYSET, ps, 2);
        fepi(eib, KOVA_FN_FEPI_INSTALL_TARGETLIST, targets, 3);
        fepi(eib, KOVA_FN_FEPI_INSTALL_NODELIST, nodes, 2);
        fepi(eib, KOVA_FN_FEPI_INSTALL_POOL, pool, 6);
    }
    for (i = 0; i < 30 && acquire_status(eib) != 69; ++i)
        sample_delay(eib, 1);
}

/* FEPI ALLOCATE POOL('SCRAPE') CONVID(convid) TIMEOUT(30). */
static uint32_t allocate(const void *eib, char *convid) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_FEPI_ALLOCATE_POOL, 1u << KOVA_BIT_FEPI_ALLOCATE_POOL_POOL |
                                                                  1u << KOVA_BIT_FEPI_ALLOCATE_POOL_CONVID |
                                                                  1u << KOVA_BIT_FEPI_ALLOCATE_POOL_TIMEOUT);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_ALLOCATE_POOL_POOL], "SCRAPE");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_ALLOCATE_POOL_CONVID], convid);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_ALLOCATE_POOL_TIMEOUT], 30);
    return sample_exec(&b, eib);
}

/* FEPI FREE RELEASE: the session ends (the partner signs its terminal off) and a new one is acquired. */
static void release(const void *eib, const char *convid) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_FEPI_FREE, 1u << KOVA_BIT_FEPI_FREE_CONVID | 1u << KOVA_BIT_FEPI_FREE_RELEASE);
    memcpy(b.ArgValues[KOVA_BIT_FEPI_FREE_CONVID], convid, 8);
    sample_exec(&b, eib);
}

static int failed(const void *eib, const char *step, uint32_t resp, uint32_t resp2) {
    char line[120];
    if (resp == 0) return 0;
    snprintf(line, sizeof line, "SCRP: %s answered %u/%u", step, (unsigned)resp, (unsigned)resp2);
    sample_writeq_td(eib, "CSMT", line);
    return 1;
}

/* Signs on, runs ACCT for account and prints what the screens showed. */
static void work(const void *eib, const char *convid, const char *user, const char *password,
                 const char *account) {
    static screen s;
    uint32_t resp2 = 0;
    int at[2];
    const char *texts[2];
    memset(&s, 0, sizeof s);
    memset(s.text, ' ', sizeof s.text);
    /* The partner's first screen, cleared; SGON on it shows the sign-on screen. */
    if (failed(eib, "RECEIVE of the first screen", receive_screen(eib, convid, &s, &resp2), resp2)) return;
    at[0] = CELLS - 1, texts[0] = "SGON";
    if (failed(eib, "SEND of SGON", send_key(eib, convid, AID_ENTER, at, texts, 1), 0) ||
        failed(eib, "RECEIVE of the sign-on screen", receive_screen(eib, convid, &s, &resp2), resp2))
        return;
    at[0] = input_field(&s, 0), at[1] = input_field(&s, 1);
    if (at[0] < 0 || at[1] < 0) {
        sample_writeq_td(eib, "CSMT", "SCRP: the sign-on screen has no user id and password fields");
        print_screen(eib, &s);
        return;
    }
    texts[0] = user, texts[1] = password;
    if (failed(eib, "SEND of the sign-on", send_key(eib, convid, AID_ENTER, at, texts, 2), 0) ||
        failed(eib, "RECEIVE of the sign-on's answer", receive_screen(eib, convid, &s, &resp2), resp2))
        return;
    print_screen(eib, &s);
    if (!shows(&s, "signed on as")) {
        sample_writeq_td(eib, "CSMT", "SCRP: the partner did not sign the user on");
        return;
    }
    /* CLEAR, then the transaction's id on the cleared screen: the inquiry's map. */
    if (failed(eib, "SEND of CLEAR", send_key(eib, convid, AID_CLEAR, NULL, NULL, 0), 0) ||
        failed(eib, "RECEIVE of the cleared screen", receive_screen(eib, convid, &s, &resp2), resp2))
        return;
    at[0] = CELLS - 1, texts[0] = "ACCT";
    if (failed(eib, "SEND of ACCT", send_key(eib, convid, AID_ENTER, at, texts, 1), 0) ||
        failed(eib, "RECEIVE of the inquiry's map", receive_screen(eib, convid, &s, &resp2), resp2))
        return;
    at[0] = input_field(&s, 0), texts[0] = account;
    if (at[0] < 0) {
        sample_writeq_td(eib, "CSMT", "SCRP: the inquiry's map has no account field");
        return;
    }
    if (failed(eib, "SEND of the account", send_key(eib, convid, AID_ENTER, at, texts, 1), 0) ||
        failed(eib, "RECEIVE of the account's map", receive_screen(eib, convid, &s, &resp2), resp2))
        return;
    print_screen(eib, &s);
    /* PF3 ends the inquiry. */
    send_key(eib, convid, AID_PF3, NULL, NULL, 0);
    receive_screen(eib, convid, &s, &resp2);
}

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    char user[9] = {0}, password[9] = {0}, account[9] = "ACCT0002", convid[9] = {0};
    (void)tranid, (void)label;
    if (commarea != NULL && commlen >= 8) {
        memcpy(account, commarea, 8);
        account[8] = 0;
    }
    if (!read_signon(user, password)) {
        sample_writeq_td(
            eib, "CSMT",
            "SCRP: SCRAPE.signon (USER PASSWORD, readable by the region's user only) is missing");
        return;
    }
    setup_pool(eib);
    if (failed(eib, "ALLOCATE POOL('SCRAPE')", allocate(eib, convid), kova_eib_word(eib, KOVA_EIB_RESP2)))
        return;
    work(eib, convid, user, password, account);
    memset(password, 0, sizeof password);
    release(eib, convid);
    sample_writeq_td(eib, "CSMT", "SCRP: done");
}
