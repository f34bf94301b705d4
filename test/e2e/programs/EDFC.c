/* A program translated for diagnosis whose commands carry statement numbers, so each stops before and after
 * it: READQ TS of a queue that is not there (10), WRITEQ TS EDFQ (20), then, not stopped, READQ TS EDFQ, and
 * SEND TEXT (30) of its working storage, which holds what the two reads answered. SEND TEXT's argument block
 * names an argument area of 64 bytes (task storage from a GETMAIN that is not stopped at). Its working
 * storage is larger than a screen. */
#include "kova_api.h"

#include <stdio.h>
#include <string.h>

static char storage[48] = "EDFC WORKING STORAGE";
/* More working storage than one screen shows, so that the screen pages through it. */
char edfc_more_storage[1024] = "EDFC MORE STORAGE";

static uint32_t readq(const void *eib, const char *queue, int16_t statement) {
    char into[16];
    int16_t length = (int16_t)sizeof into;
    PinCA_ArgBlock b = kova_block(KOVA_FN_READQ_TS, 1u << KOVA_BIT_READQ_TS_QUEUE | 1u << KOVA_BIT_READQ_TS_INTO |
                                                        1u << KOVA_BIT_READQ_TS_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    b.StatementNo = statement;
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TS_QUEUE], queue);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_LENGTH], &length);
    kova_api_exec_c(&b);
    return kova_eib_word(eib, KOVA_EIB_RESP);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static const char item[] = "abc";
    PinCA_ArgBlock block;
    (void)tran, (void)ca, (void)len, (void)label;
    memset(&block, 0, sizeof block);
    kova_api_edf_init_c(1, &block);
    void *area = NULL;
    PinCA_ArgBlock g = kova_block(KOVA_FN_GETMAIN, 1u << KOVA_BIT_GETMAIN_SET | 1u << KOVA_BIT_GETMAIN_LENGTH |
                                                       1u << KOVA_BIT_GETMAIN_INITIMG | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(g.ArgValues[KOVA_BIT_GETMAIN_SET], &area);
    kova_slot_set16(g.ArgValues[KOVA_BIT_GETMAIN_LENGTH], 64);
    kova_slot_set64(g.ArgValues[KOVA_BIT_GETMAIN_INITIMG], '.');
    kova_api_exec_c(&g);
    if (area != NULL) memcpy(area, "EDFC ARGUMENT AREA", 18);
    const uint32_t missing = readq(eib, "EDFNONE", 10);

    PinCA_ArgBlock w = kova_block(KOVA_FN_WRITEQ_TS, 1u << KOVA_BIT_WRITEQ_TS_QUEUE | 1u << KOVA_BIT_WRITEQ_TS_FROM |
                                                         1u << KOVA_BIT_WRITEQ_TS_LENGTH | 1u << KOVA_BIT_WRITEQ_TS_MAIN |
                                                         1u << KOVA_BIT_NOHANDLE);
    w.StatementNo = 20;
    kova_slot_set_name(w.ArgValues[KOVA_BIT_WRITEQ_TS_QUEUE], "EDFQ");
    kova_slot_set_ptr(w.ArgValues[KOVA_BIT_WRITEQ_TS_FROM], item);
    kova_slot_set16(w.ArgValues[KOVA_BIT_WRITEQ_TS_LENGTH], 3);
    kova_api_exec_c(&w);
    const uint32_t written = readq(eib, "EDFQ", -1);

    snprintf(storage + 20, sizeof storage - 20, " r=%u q=%u", (unsigned)missing, (unsigned)written);
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_SEND_TEXT, 1u << KOVA_BIT_SEND_TEXT_FROM | 1u << KOVA_BIT_SEND_TEXT_LENGTH |
                                          1u << KOVA_BIT_SEND_TEXT_ERASE | 1u << KOVA_BIT_SEND_TEXT_FREEKB);
    b.StatementNo = 30;
    b.CallerWord1 = area != NULL ? 64 : 0;
    b.CallerWord2 = (uint32_t)(uintptr_t)area;
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_TEXT_FROM], storage);
    kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_TEXT_LENGTH], (int16_t)strlen(storage));
    kova_api_exec_c(&b);
}
