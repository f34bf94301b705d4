/* LINKs to PRSPNT and notes the EIBRESP of the LINK. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    PinCA_ArgBlock b = kova_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], "PRSPNT");
    kova_api_exec_c(&b);
    utx_note("link.resp", (long)utx_resp(eib));
}
