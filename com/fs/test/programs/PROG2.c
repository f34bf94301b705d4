/* Region B's program that a shipped LINK runs: notes its transaction id, COMMAREA length and first 12
 * bytes of the first LINK ("prog2.<what>") and its task ("prog2.task<number>"), then writes its marker
 * "MARKED" at 0 and 0x5A at 50; a COMMAREA that begins "abend" has it take an access violation instead
 * (ASRA). One that begins "tsq" has it write an item to the recoverable TS queue FSQB (delete the queue
 * instead with KOVATEST_PROG2_DELETEQ, once "seed.done" is noted, and write it only then with
 * KOVATEST_PROG2_AFTER_SEED; with KOVATEST_PROG2_ALSO it then writes the same item to the recoverable queue
 * that names, "prog2.also" its response; "tsqabend" then abend ASRA), "veto" the
 * same and then ask that its unit of work be backed out at its commit (the task's unit of work at the offset
 * KOVATEST_TID_AT gives), and "count" has it read FSQB's first item and answer "C" and the response's byte (a
 * writer notes its process as "prog2.pid"). A writer holds the ENQ FSQBLOCK until its unit of work has ended,
 * so that a reader waits for its commit or backout. "hold" has it note its process ("prog2.pid" and
 * "prog2.hold") and wait for
 * "prog2.release", which no test gives. Each run notes the program links B received from RGA so far
 * ("prog2.received"). */
#include "../../../../dam/ts/test/programs/tsprog.h"
#include "fsprograms.h"

extern void *TasTA_MyTCA(void);
extern void ComSU_EIBToAPPC(const char *token, uint32_t *handle);
extern void *ComDL_GetAttributes(uint32_t handle);

/* What the attach announced, as the mirror task holds it: the sync level of its conversation and the
 * partner's code page and platform (at the offsets KOVATEST_SYNCLEVEL_AT, KOVATEST_CODEPAGE_AT and
 * KOVATEST_PLATFORM_AT give); with KOVATEST_TRANID_AT also the mirror task's own transaction id
 * ("prog2.mirror") and its process ("prog2.process"). */
static void noteAttach(const void *eib) {
    const char *level = getenv("KOVATEST_SYNCLEVEL_AT"), *page = getenv("KOVATEST_CODEPAGE_AT"),
               *platform = getenv("KOVATEST_PLATFORM_AT"), *tranAt = getenv("KOVATEST_TRANID_AT");
    const char *tca = (const char *)TasTA_MyTCA();
    uint32_t handle = 0;
    if (tranAt != NULL) {
        char mirror[5];
        memcpy(mirror, tca + atoi(tranAt), 4);
        mirror[4] = '\0';
        utx_note_text("prog2.mirror", mirror);
        utx_note("prog2.process", (long)getpid());
    }
    if (level == NULL || page == NULL || platform == NULL) return;
    ComSU_EIBToAPPC((const char *)eib + 16, &handle); /* EIBTRMID */
    utx_note("prog2.synclevel",
             (long)*(const int32_t *)((const char *)ComDL_GetAttributes(handle) + atoi(level)));
    utx_note_text("prog2.codepage", tca + atoi(page));
    utx_note("prog2.platform", (long)*(const int32_t *)(tca + atoi(platform)));
}
extern void TasLU_RequestAbort(void *tid);

static void enqueue(void) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_ENQ, 1u << KOVA_BIT_ENQ_RESOURCE | 1u << KOVA_BIT_ENQ_LENGTH |
                                                   1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_ENQ_RESOURCE], (void *)"FSQBLOCK");
    kova_slot_set16(b.ArgValues[KOVA_BIT_ENQ_LENGTH], 8);
    kova_api_exec_c(&b);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char text[25], trn[5];
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    memcpy(trn, (const char *)eib + 8, 4); /* EIBTRNID */
    trn[4] = '\0';
    utx_note_text("prog2.tran", trn);
    utx_note("prog2.length", (long)len);
    snprintf(text, sizeof text, "prog2.task%02X%02X%02X%02X", ((const uint8_t *)eib)[12],
             ((const uint8_t *)eib)[13], ((const uint8_t *)eib)[14], ((const uint8_t *)eib)[15]);
    utx_note(text, 1);
    utx_note("prog2.received", fs_connection_stat("RGA", 0x3001D));
    noteAttach(eib);
    if (ca == NULL || len < 100) return;
    for (i = 0; i < 12; ++i)
        snprintf(text + 2 * i, 3, "%02X", ((const uint8_t *)ca)[i]);
    if (!utx_await("prog2.head", 0)) utx_note_text("prog2.head", text); /* the first LINK's */
    if (memcmp(ca, "abend", 5) == 0) {
        volatile int *volatile wild = (volatile int *)(uintptr_t)8;
        /* A command first: a check before a program's first command counts as the region's own. */
        PinCA_ArgBlock b = kova_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], "NOSUCH");
        kova_api_exec_c(&b);
        utx_note("prog2.abending", 1);
        *wild = 1;
    }
    if (memcmp(ca, "hold", 4) == 0) {
        utx_note("prog2.pid", (long)getpid());
        utx_note("prog2.hold", (long)getpid());
        utx_await("prog2.release", 120);
    }
    if (memcmp(ca, "count", 5) == 0) {
        enqueue();
        ((uint8_t *)ca)[0] = 'C';
        ((uint8_t *)ca)[1] = (uint8_t)fs_read_item("FSQB", eib);
        return;
    }
    if (memcmp(ca, "tsq", 3) == 0 || memcmp(ca, "veto", 4) == 0) {
        utx_note("prog2.pid", (long)getpid());
        enqueue();
        if (getenv("KOVATEST_PROG2_DELETEQ") != NULL && utx_await("seed.done", 60)) {
            utx_note("prog2.deleteq", (long)ts_delete(eib, "FSQB"));
        } else {
            if (getenv("KOVATEST_PROG2_AFTER_SEED") != NULL) utx_await("seed.done", 60);
            utx_note("prog2.write", (long)fs_write_item("FSQB", "item", eib));
            if (getenv("KOVATEST_PROG2_ALSO") != NULL)
                utx_note("prog2.also", (long)fs_write_item(getenv("KOVATEST_PROG2_ALSO"), "item", eib));
        }
        if (memcmp(ca, "tsqabend", 8) == 0) {
            volatile int *volatile wild = (volatile int *)(uintptr_t)8;
            *wild = 1;
        }
        if (memcmp(ca, "veto", 4) == 0 && getenv("KOVATEST_TID_AT") != NULL)
            TasLU_RequestAbort((char *)TasTA_MyTCA() + atoi(getenv("KOVATEST_TID_AT")));
    }
    memcpy(ca, "MARKED", 6);
    ((uint8_t *)ca)[50] = 0x5A;
}
