/* Links to PCRTN: with COMMAREA "U", once with INPUTMSG that the linked program never receives; otherwise
 * with "l" (RETURN TRANSID from below the top level) and then "i" (RETURN INPUTMSG for this program). */
#include "pctest.h"

static void link_with_inputmsg(char *mode, const char *msg, int16_t msglen) {
    PinCA_ArgBlock b = pc_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_LINK_COMMAREA |
                                                  1u << KOVA_BIT_LINK_LENGTH | 1u << KOVA_BIT_LINK_INPUTMSG |
                                                  1u << KOVA_BIT_LINK_INPUTMSGLEN | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], "PCRTN");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LINK_COMMAREA], mode);
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_LENGTH], 1);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LINK_INPUTMSG], msg);
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_INPUTMSGLEN], msglen);
    kova_api_exec_c(&b);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char mode[1];
    (void)tran;
    (void)label;
    if (len > 0 && ((const char *)ca)[0] == 'U') {
        mode[0] = 'x';
        link_with_inputmsg(mode, "unread", 6);
        kova_test_note("rtl.unread.resp", (long)pc_resp(eib));
    } else {
        mode[0] = 'l';
        pc_link("PCRTN", mode, 1);
        kova_test_note("rtl.l.resp", (long)pc_resp(eib));
        mode[0] = 'i';
        pc_link("PCRTN", mode, 1);
        kova_test_note("rtl.i.resp", (long)pc_resp(eib));
    }
    pc_return();
}
