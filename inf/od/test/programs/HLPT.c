/* HELP from a task without a terminal: a diagnostic key, a program's key and a key of 63 bytes, each noted
 * with its EIBRESP and EIBRESP2 ("help.<n>", "help2.<n>"); then a key of 64 bytes, after "help.long". */
#include "kovanotes.h"

static void help(void *eib, const char *key, const char *n) {
    char name[32];
    PinCA_ArgBlock b = kova_block(KOVA_FN_HELP, 1u << KOVA_BIT_HELP_HELP | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_HELP_HELP], key);
    kova_api_exec_c(&b);
    snprintf(name, sizeof name, "help.%s", n);
    utx_note(name, (long)utx_resp(eib));
    snprintf(name, sizeof name, "help2.%s", n);
    utx_note(name, (long)kova_eib_word(eib, KOVA_EIB_RESP2));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char key[65];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    help(eib, "CEDF", "cedf");
    help(eib, "CEMT", "cemt");
    memset(key, 'K', 63);
    key[63] = '\0';
    help(eib, key, "63");
    utx_note("help.long", 1);
    key[63] = 'K';
    key[64] = '\0';
    help(eib, key, "64");
}
