/* Region A's program of the two-region stage, one road per transaction id. SHSP, SHRB and SHAB: READ UPDATE
 * of ACCT0001 in RACCOUNT (B's ACCOUNTS) and a REWRITE of it one higher, then SYNCPOINT, SYNCPOINT ROLLBACK
 * or ABEND SHAB. SHST: START NOCHECK of RHLO (B's HELO). Each writes what it was answered on CSMT. */
#include "../../../samples/sample.h"

#include <string.h>

static void rewrite(const void *eib, const char *tranid) {
    sample_account a;
    char line[120];
    uint32_t read, rewrote = 9999, end = 9999;
    long seen = -1;
    read = sample_read_file(eib, "RACCOUNT", "ACCT0001", &a, 1);
    if (read == 0) {
        seen = sample_balance(&a);
        if (sample_set_balance(&a, seen + 1)) rewrote = sample_rewrite_file(eib, "RACCOUNT", &a);
    }
    if (memcmp(tranid, "SHSP", 4) == 0) {
        end = sample_syncpoint(eib);
    } else if (memcmp(tranid, "SHRB", 4) == 0) {
        PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_SYNCPOINT_ROLLBACK);
        end = sample_exec(&b, eib);
    }
    snprintf(line, sizeof line, "SHPI: %.4s READ UPDATE %u saw %ld, REWRITE %u, end %u", tranid, (unsigned)read,
             seen, (unsigned)rewrote, (unsigned)end);
    sample_writeq_td(eib, "CSMT", line);
    if (memcmp(tranid, "SHAB", 4) == 0) sample_abend("SHAB");
}

static void start_nocheck(const void *eib) {
    static const char data[] = "queued while B is away";
    char line[80];
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_FROM |
                                                     1u << KOVA_BIT_START_LENGTH | 1u << KOVA_BIT_START_NOCHECK);
    uint32_t resp;
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "RHLO");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_START_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_START_LENGTH], (int16_t)(sizeof data - 1));
    resp = sample_exec(&b, eib);
    snprintf(line, sizeof line, "SHPI: SHST START NOCHECK %u", (unsigned)resp);
    sample_writeq_td(eib, "CSMT", line);
}

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    (void)commarea, (void)commlen, (void)label;
    if (memcmp(tranid, "SHST", 4) == 0)
        start_nocheck(eib);
    else
        rewrite(eib, tranid);
}
