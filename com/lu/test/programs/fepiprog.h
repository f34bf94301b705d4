/* What the interface tests' programs share: a command with NOHANDLE, its EIBRESP and EIBRESP2 noted under
 * "<key>.resp" and "<key>.resp2", and the INQUIRE commands' option bits by kind. */
#ifndef FEPIPROG_H
#define FEPIPROG_H

#include "kovanotes.h"

#include <stdint.h>
#include <stdio.h>

static inline void fp_run(PinCA_ArgBlock *b, const char *key, const void *eib) {
    char k[64];
    b->OpMask |= 1u << KOVA_BIT_NOHANDLE;
    kova_api_exec_c(b);
    snprintf(k, sizeof k, "%s.resp2", key);
    utx_note(k, (long)kova_eib_word(eib, KOVA_EIB_RESP2));
    snprintf(k, sizeof k, "%s.resp", key);
    utx_note(k, (long)utx_resp(eib));
}

/* One INQUIRE command: its function code and the bits of START, NEXT (NEXTNODE), END and its name. */
struct fp_kind {
    const char *name;
    int16_t fn;
    uint32_t start, next, end, nameBit;
};
static const struct fp_kind FP_KINDS[] = {
    {"connection", KOVA_FN_FEPI_INQUIRE_CONNECTION, KOVA_BIT_FEPI_INQUIRE_CONNECTION_START,
     KOVA_BIT_FEPI_INQUIRE_CONNECTION_NEXTNODE, KOVA_BIT_FEPI_INQUIRE_CONNECTION_END,
     KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE},
    {"node", KOVA_FN_FEPI_INQUIRE_NODE, KOVA_BIT_FEPI_INQUIRE_NODE_START, KOVA_BIT_FEPI_INQUIRE_NODE_NEXT,
     KOVA_BIT_FEPI_INQUIRE_NODE_END, KOVA_BIT_FEPI_INQUIRE_NODE_NODE},
    {"pool", KOVA_FN_FEPI_INQUIRE_POOL, KOVA_BIT_FEPI_INQUIRE_POOL_START, KOVA_BIT_FEPI_INQUIRE_POOL_NEXT,
     KOVA_BIT_FEPI_INQUIRE_POOL_END, KOVA_BIT_FEPI_INQUIRE_POOL_POOL},
    {"propertyset", KOVA_FN_FEPI_INQUIRE_PROPERTYSET, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_START,
     KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_NEXT, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_END,
     KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_PROPERTYSET},
    {"target", KOVA_FN_FEPI_INQUIRE_TARGET, KOVA_BIT_FEPI_INQUIRE_TARGET_START,
     KOVA_BIT_FEPI_INQUIRE_TARGET_NEXT, KOVA_BIT_FEPI_INQUIRE_TARGET_END,
     KOVA_BIT_FEPI_INQUIRE_TARGET_TARGET},
};
enum { FP_KIND_COUNT = sizeof FP_KINDS / sizeof FP_KINDS[0] };

/* The browse step (a bit of the kind) noted under "<kind>.<step>"; NEXT hands an area for the name. */
static inline void fp_browse(const struct fp_kind *k, uint32_t bit, const char *step, const void *eib) {
    static char name[16];
    char key[48];
    PinCA_ArgBlock b = kova_block(k->fn, 1u << bit);
    if (bit == k->next) {
        b.OpMask |= 1u << k->nameBit;
        kova_slot_set_ptr(b.ArgValues[k->nameBit], name);
    }
    snprintf(key, sizeof key, "%s.%s", k->name, step);
    fp_run(&b, key, eib);
}

#endif
