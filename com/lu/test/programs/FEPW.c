/* A start-up program that installs 64 connections (8 pools, each of one target and eight nodes of its own),
 * waits until all are acquired, discards the pools, waits until the pools and their connections are gone,
 * and does so three times. After each round it notes the table engine's storage in use and waits for the
 * test to look at the listener process ("round.N.seen"). */
#include "fepiprog.h"

#include <string.h>
#include <unistd.h>

extern uint32_t ComLU_FaaTmnStorageInUse(uint32_t *bytes, uint32_t *blocks);

static char g_targets[8 * 8], g_appls[8 * 8], g_nodes[64 * 8];

static void name(char *at, char kind, int a, int b) {
    char text[9];
    snprintf(text, sizeof text, b < 0 ? "%c%d      " : "%c%d%d     ", kind, a, b);
    memcpy(at, text, 8);
}

static void list(PinCA_ArgBlock *b, uint32_t listBit, uint32_t numBit, const char *names, int n) {
    b->OpMask |= 1u << listBit | 1u << numBit;
    kova_slot_set_ptr(b->ArgValues[listBit], names);
    kova_slot_set32(b->ArgValues[numBit], (uint32_t)n);
}

/* INQUIRE CONNECTION of node and target: EIBRESP2, its acquire status in *acq. */
static uint32_t connection(const char *node, const char *target, int32_t *acq, const void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_FEPI_INQUIRE_CONNECTION,
                                  1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE |
                                      1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET |
                                      1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS | 1u << KOVA_BIT_NOHANDLE);
    char n[9], t[9];
    memcpy(n, node, 8);
    n[8] = 0;
    memcpy(t, target, 8);
    t[8] = 0;
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE], n);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET], t);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS], acq);
    kova_api_exec_c(&b);
    return kova_eib_word(eib, KOVA_EIB_RESP2);
}

/* Waits up to 30 s until every connection answers resp2 want (and, for 0, is acquired): how many do. */
static int await(uint32_t want, const void *eib) {
    int i, k, j, good = 0;
    for (i = 0; i < 1500; ++i) {
        good = 0;
        for (k = 0; k < 8; ++k)
            for (j = 0; j < 8; ++j) {
                int32_t acq = 0;
                const uint32_t r = connection(g_nodes + 8 * (8 * k + j), g_targets + 8 * k, &acq, eib);
                good += r == want && (want != 0 || acq == 69);
            }
        if (good == 64) break;
        usleep(20000);
    }
    return good;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock b;
    char key[48], pool[9];
    int k, j, round;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    for (k = 0; k < 8; ++k) {
        name(g_targets + 8 * k, 'T', k + 1, -1);
        snprintf(key, sizeof key, "APPL%d   ", k + 1);
        memcpy(g_appls + 8 * k, key, 8);
        for (j = 0; j < 8; ++j) name(g_nodes + 8 * (8 * k + j), 'N', k + 1, j + 1);
    }
    b = kova_block(KOVA_FN_FEPI_INSTALL_PROPERTYSET, 1u << KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET], "PS1");
    fp_run(&b, "install.ps", eib);
    b = kova_block(KOVA_FN_FEPI_INSTALL_TARGETLIST, 1u << KOVA_BIT_FEPI_INSTALL_TARGETLIST_APPLLIST);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INSTALL_TARGETLIST_APPLLIST], g_appls);
    list(&b, KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETLIST, KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETNUM, g_targets, 8);
    fp_run(&b, "install.targets", eib);
    b = kova_block(KOVA_FN_FEPI_INSTALL_NODELIST, 0);
    list(&b, KOVA_BIT_FEPI_INSTALL_NODELIST_NODELIST, KOVA_BIT_FEPI_INSTALL_NODELIST_NODENUM, g_nodes, 64);
    fp_run(&b, "install.nodes", eib);

    for (round = 1; round <= 3; ++round) {
        uint32_t bytes = 0, blocks = 0;
        for (k = 0; k < 8; ++k) {
            snprintf(pool, sizeof pool, "P%d", k + 1);
            b = kova_block(KOVA_FN_FEPI_INSTALL_POOL, 1u << KOVA_BIT_FEPI_INSTALL_POOL_POOL |
                                                          1u << KOVA_BIT_FEPI_INSTALL_POOL_PROPERTYSET);
            kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_POOL_POOL], pool);
            kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_POOL_PROPERTYSET], "PS1");
            list(&b, KOVA_BIT_FEPI_INSTALL_POOL_TARGETLIST, KOVA_BIT_FEPI_INSTALL_POOL_TARGETNUM,
                 g_targets + 8 * k, 1);
            list(&b, KOVA_BIT_FEPI_INSTALL_POOL_NODELIST, KOVA_BIT_FEPI_INSTALL_POOL_NODENUM, g_nodes + 64 * k, 8);
            snprintf(key, sizeof key, "round.%d.install.%d", round, k + 1);
            fp_run(&b, key, eib);
        }
        snprintf(key, sizeof key, "round.%d.acquired", round);
        utx_note(key, await(0, eib));
        for (k = 0; k < 8; ++k) {
            snprintf(pool, sizeof pool, "P%d", k + 1);
            b = kova_block(KOVA_FN_FEPI_DISCARD_POOL, 1u << KOVA_BIT_FEPI_DISCARD_POOL_POOL);
            kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_DISCARD_POOL_POOL], pool);
            snprintf(key, sizeof key, "round.%d.discard.%d", round, k + 1);
            fp_run(&b, key, eib);
        }
        snprintf(key, sizeof key, "round.%d.gone", round);
        utx_note(key, await(118, eib));
        for (k = 0; k < 8; ++k) {
            snprintf(pool, sizeof pool, "P%d", k + 1);
            b = kova_block(KOVA_FN_FEPI_INQUIRE_POOL, 1u << KOVA_BIT_FEPI_INQUIRE_POOL_POOL);
            kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_POOL_POOL], pool);
            snprintf(key, sizeof key, "round.%d.pool.%d", round, k + 1);
            fp_run(&b, key, eib);
        }
        ComLU_FaaTmnStorageInUse(&bytes, &blocks);
        snprintf(key, sizeof key, "round.%d.bytes", round);
        utx_note(key, (long)bytes);
        snprintf(key, sizeof key, "round.%d.blocks", round);
        utx_note(key, (long)blocks);
        snprintf(key, sizeof key, "round.%d.done", round);
        utx_note(key, 1);
        snprintf(key, sizeof key, "round.%d.seen", round);
        if (!utx_await(key, 60)) return;
    }
    utx_note("fepw.done", 1);
}
