/* What the client terminal tests' programs share: EXTRACT TCPIP with the options a case names, its results
 * noted under the case's key ("<key>.resp", ".resp2", ".addr", ".len", ".nu", ".port"). */
#ifndef CLPROG_H
#define CLPROG_H

#include "kovanotes.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Runs one EXTRACT TCPIP through an argument block whose option bits and slots have to agree, then
   notes the outputs and the response codes from the EIB under the case's key. The locals live
   until the call has returned, so the slots can point straight at them. */
static inline void cl_extract(const char *key, const void *eib, int16_t length) {
    char addr[32], k[48];
    int16_t len = length;
    uint32_t nu = 0, port = 0;
    /* A bit set here needs its slot filled below before the call, NOHANDLE being the one that
       carries no argument. */
    PinCA_ArgBlock b = kova_block(KOVA_FN_EXTRACT_TCPIP, 1u << KOVA_BIT_EXTRACT_TCPIP_CLIENTADDR |
                                                             1u << KOVA_BIT_EXTRACT_TCPIP_CADDRLENGTH |
                                                             1u << KOVA_BIT_EXTRACT_TCPIP_CLIENTADDRNU |
                                                             1u << KOVA_BIT_EXTRACT_TCPIP_PORTNUMNU |
                                                             1u << KOVA_BIT_NOHANDLE);
    memset(addr, 0, sizeof addr);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_TCPIP_CLIENTADDR], addr);
    /* len goes in holding the case's length and is noted as the call leaves it. */
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_TCPIP_CADDRLENGTH], &len);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_TCPIP_CLIENTADDRNU], &nu);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_TCPIP_PORTNUMNU], &port);
    kova_api_exec_c(&b);
    /* k holds 47 characters and the longest suffix takes 6, so keys of up to 41 characters are
       noted whole. */
    snprintf(k, sizeof k, "%s.resp2", key);
    utx_note(k, (long)kova_eib_word(eib, KOVA_EIB_RESP2));
    snprintf(k, sizeof k, "%s.addr", key);
    utx_note_text(k, addr);
    snprintf(k, sizeof k, "%s.len", key);
    utx_note(k, len);
    snprintf(k, sizeof k, "%s.nu", key);
    utx_note(k, (long)nu);
    snprintf(k, sizeof k, "%s.port", key);
    utx_note(k, (long)port);
    snprintf(k, sizeof k, "%s.resp", key);
    utx_note(k, (long)utx_resp(eib));
}

#endif
