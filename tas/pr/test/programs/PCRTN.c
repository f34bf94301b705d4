/* RETURN with the terminal's options, as the first letter of its COMMAREA asks:
 *   T  INPUTMSG without TRANSID (refused), then TRANSID(NEXT) COMMAREA IMMEDIATE INPUTMSG;
 *   Z  TRANSID(NEXT) COMMAREA LENGTH(0);   C  TRANSID(CRTE) COMMAREA;   N  no options;
 *   P  TRANSID(NEXT) (refused without a terminal or on a printer), then no options;
 *   D  INPUTMSG as the target of a distributed link (refused), then no options;
 *   l  (linked to) TRANSID COMMAREA (refused below the top level), then TRANSID(NXT2) IMMEDIATE;
 *   i  (linked to) INPUTMSG for the linking program;   x  (linked to) no options.
 * What each refused RETURN answered is noted as "rtn.<letter>.resp" (and ".rcode1"). */
#include "pctest.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char kept[6] = "kept!";
    char key[16] = "rtn.?.resp";
    char mode = len > 0 ? ((const char *)ca)[0] : 'N';
    (void)tran;
    (void)label;
    key[4] = mode;
    switch (mode) {
    case 'T':
        pc_return_opts(NULL, NULL, 0, 0, "hello", 5);
        kova_test_note(key, (long)pc_resp(eib));
        pc_return_opts("NEXT", kept, 6, 1, "hello", 5);
        break;
    case 'Z':
        pc_return_opts("NEXT", kept, 0, 0, NULL, 0);
        break;
    case 'C':
        pc_return_opts("CRTE", kept, 6, 0, NULL, 0);
        break;
    case 'P':
        pc_return_opts("NEXT", NULL, 0, 0, NULL, 0);
        kova_test_note(key, (long)pc_resp(eib));
        pc_return();
        break;
    case 'D':
        pc_return_opts(NULL, NULL, 0, 0, "hello", 5);
        kova_test_note(key, (long)pc_resp(eib));
        kova_test_note("rtn.D.rcode1", ((const uint8_t *)eib)[KOVA_EIB_RCODE + 1]);
        pc_return();
        break;
    case 'l':
        pc_return_opts("NXT2", kept, 6, 0, NULL, 0);
        kova_test_note(key, (long)pc_resp(eib));
        pc_return_opts("NXT2", NULL, 0, 1, NULL, 0);
        break;
    case 'i':
        pc_return_opts(NULL, NULL, 0, 0, "fromlink", 8);
        break;
    default:
        pc_return();
        break;
    }
    kova_test_note("rtn.came.back", 1); /* not reached: a RETURN that completes does not come back */
}
