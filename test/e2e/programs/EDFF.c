/* A program translated for diagnosis that reads file F1: key ACCT0001 (statement 10), then ACCT0009, which
 * is not there (20); then SEND TEXT (30) of what the reads answered: "EDFF r1/own r9/rcode", the first's
 * EIBRESP and the first three characters of the owner it read, the second's EIBRESP and EIBRCODE in
 * hexadecimal. Under transaction EDFD it takes a transaction dump
 * of its task and the terminal table before SEND TEXT (not stopped at). */
#include "kova_api.h"

#include <stdio.h>
#include <string.h>

static char storage[80];

static uint32_t readf(const void *eib, const char *key, char *into, int16_t statement) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_READ, 1u << KOVA_BIT_READ_FILE | 1u << KOVA_BIT_READ_INTO |
                                                    1u << KOVA_BIT_READ_RIDFLD | 1u << KOVA_BIT_NOHANDLE);
    b.StatementNo = statement;
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READ_FILE], "F1");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_RIDFLD], key);
    kova_api_exec_c(&b);
    return kova_eib_word(eib, KOVA_EIB_RESP);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char first[8] = {'A', 'C', 'C', 'T', '0', '0', '0', '1'}, missing[8] = {'A', 'C', 'C', 'T',
                                                                                     '0', '0', '0', '9'};
    char one[34], nine[34], rcode[13];
    PinCA_ArgBlock block;
    (void)ca, (void)len, (void)label;
    memset(&block, 0, sizeof block);
    kova_api_edf_init_c(1, &block);
    memset(one, ' ', sizeof one);
    memset(nine, ' ', sizeof nine);
    const uint32_t r1 = readf(eib, first, one, 10);
    const uint32_t r9 = readf(eib, missing, nine, 20);
    const unsigned char *rc = (const unsigned char *)eib + KOVA_EIB_RCODE;
    for (int i = 0; i < 6; ++i)
        snprintf(rcode + 2 * i, 3, "%02X", rc[i]);
    if (strncmp(tran, "EDFD", 4) == 0) {
        PinCA_ArgBlock d = kova_block(KOVA_FN_DUMP_TRANSACTION, 1u << KOVA_BIT_DUMP_TRANSACTION_DUMPCODE |
                                                                    1u << KOVA_BIT_DUMP_TRANSACTION_TASK |
                                                                    1u << KOVA_BIT_DUMP_TRANSACTION_TCT |
                                                                    1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(d.ArgValues[KOVA_BIT_DUMP_TRANSACTION_DUMPCODE], "EDFD");
        kova_api_exec_c(&d);
    }
    snprintf(storage, sizeof storage, "EDFF %u/%.3s %u/%s", (unsigned)r1, one + 8, (unsigned)r9, rcode);
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_SEND_TEXT, 1u << KOVA_BIT_SEND_TEXT_FROM | 1u << KOVA_BIT_SEND_TEXT_LENGTH |
                                          1u << KOVA_BIT_SEND_TEXT_ERASE | 1u << KOVA_BIT_SEND_TEXT_FREEKB);
    b.StatementNo = 30;
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_TEXT_FROM], storage);
    kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_TEXT_LENGTH], (int16_t)strlen(storage));
    kova_api_exec_c(&b);
}
