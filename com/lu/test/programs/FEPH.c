/* A start-up program whose pool P1 (target T1, node N1, whose acquires the partner refuses: the connection is
 * released and acquired again later) is discarded while FEV3 waits in ALLOCATE POOL(P1) for the connection
 * still being acquired: the test holds the discard at the pool record's deletion and FEV3 at its way out of
 * the wait (with gdb) until both are there ("gdb.ready"). With KOVATEST_FAILED_DELETE set nobody waits and
 * the test makes the record's deletion fail: P1 is asked for and discarded again. It notes the table
 * engine's blocks in use before P1 was installed and after the end. */
#include "fepiprog.h"

extern uint32_t ComLU_FaaTmnStorageInUse(uint32_t *bytes, uint32_t *blocks);

static void discard(const char *key, const void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_FEPI_DISCARD_POOL, 1u << KOVA_BIT_FEPI_DISCARD_POOL_POOL);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_DISCARD_POOL_POOL], "P1");
    fp_run(&b, key, eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const char *failing = getenv("KOVATEST_FAILED_DELETE");
    uint32_t bytes = 0, before = 0, after = 0;
    PinCA_ArgBlock b;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    fp_install_ps("install.ps1", "PS1", NULL, NULL, NULL, NULL, eib);
    fp_install_targets("install.t1", "T1      ", "APPL1   ", 1, eib);
    fp_install_nodes("install.n1", "N1      ", 1, eib);
    ComLU_FaaTmnStorageInUse(&bytes, &before);
    b = kova_block(KOVA_FN_FEPI_INSTALL_POOL,
                   1u << KOVA_BIT_FEPI_INSTALL_POOL_POOL | 1u << KOVA_BIT_FEPI_INSTALL_POOL_PROPERTYSET);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_POOL_POOL], "P1");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_POOL_PROPERTYSET], "PS1");
    fp_names(&b, KOVA_BIT_FEPI_INSTALL_POOL_TARGETLIST, KOVA_BIT_FEPI_INSTALL_POOL_TARGETNUM, "T1      ", 1);
    fp_names(&b, KOVA_BIT_FEPI_INSTALL_POOL_NODELIST, KOVA_BIT_FEPI_INSTALL_POOL_NODENUM, "N1      ", 1);
    fp_run(&b, "install.p1", eib);
    if (failing == NULL) {
        fp_start("start.fev3", "FEV3", eib);
        utx_note("waiting", fp_await_waiting(1));
    }
    utx_note("fph.pid", (long)getpid());
    if (!utx_await("gdb.ready", 60)) return;
    discard("discard.p1", eib);
    if (failing == NULL) {
        utx_note("fev3.left", utx_await("FEV3.after", 30));
    } else {
        b = kova_block(KOVA_FN_FEPI_INQUIRE_POOL, 1u << KOVA_BIT_FEPI_INQUIRE_POOL_POOL);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_POOL_POOL], "P1");
        fp_run(&b, "inquire.kept", eib);
        discard("discard.again", eib);
        b = kova_block(KOVA_FN_FEPI_INQUIRE_POOL, 1u << KOVA_BIT_FEPI_INQUIRE_POOL_POOL);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_POOL_POOL], "P1");
        fp_run(&b, "inquire.gone", eib);
    }
    ComLU_FaaTmnStorageInUse(&bytes, &after);
    utx_note("blocks.before", (long)before);
    utx_note("blocks.after", (long)after);
    utx_note("fph.done", 1);
}
