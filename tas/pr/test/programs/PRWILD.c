/* Passes a wild address in an argument block, chosen by its transaction id: PRW1 an unmapped LENGTH of LOAD,
 * PRW2 an unaligned one, PRW3 a null one, PRW4 an unmapped TEXT of WRITE OPERATOR. It notes its process
 * before the command and the command's EIBRESP when it comes back. */
#include "kovanotes.h"

#include <sys/mman.h>

static void *unmapped(void) {
    void *page = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) munmap(page, 4096);
    return page;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static int16_t lengths[4];
    static void *point;
    char key[32];
    void *where = NULL;
    (void)ca;
    (void)len;
    (void)label;
    snprintf(key, sizeof key, "wild.%.4s.pid", tran);
    utx_note(key, (long)getpid());
    if (strncmp(tran, "PRW4", 4) == 0) {
        PinCA_ArgBlock b = kova_block(KOVA_FN_WRITE_OPERATOR, 1u << KOVA_BIT_WRITE_OPERATOR_TEXT |
                                                                  1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITE_OPERATOR_TEXT], unmapped());
        kova_api_exec_c(&b);
    } else {
        PinCA_ArgBlock b = kova_block(KOVA_FN_LOAD, 1u << KOVA_BIT_LOAD_PROGRAM | 1u << KOVA_BIT_LOAD_SET |
                                                        1u << KOVA_BIT_LOAD_LENGTH | 1u << KOVA_BIT_NOHANDLE);
        if (strncmp(tran, "PRW1", 4) == 0) where = unmapped();
        if (strncmp(tran, "PRW2", 4) == 0) where = (char *)lengths + 1;
        kova_slot_set_name(b.ArgValues[KOVA_BIT_LOAD_PROGRAM], "PRSPNT");
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LOAD_SET], &point);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LOAD_LENGTH], where);
        kova_api_exec_c(&b);
    }
    snprintf(key, sizeof key, "wild.%.4s.resp", tran);
    utx_note(key, (long)utx_resp(eib));
}
