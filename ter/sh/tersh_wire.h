/* The wire form of terminal details, as a terminal client sends them with a request, and its packer. Plain
 * C that includes nothing of the region: programs outside it pack through libcommon, which exports
 * TerSH_PackDetails. */
#ifndef KOVA_TERSH_WIRE_H
#define KOVA_TERSH_WIRE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    TERSH_WIRE_FIXED = 372,                 /* the fixed part a client of today sends */
    TERSH_WIRE_SIZE = TERSH_WIRE_FIXED + 7, /* and its seven strings, empty */
    TERSH_WIRE_INSTALL_PROTOCOL = 2,        /* the protocol word of a client terminal's install */
    TERSH_WIRE_CLIENT_WORD = 324 /* the client word (big-endian): 0 when the client shows help itself */
};

/* What a request's details name. A null name is empty; a longer one is cut to leave its field's NUL. */
typedef struct TerSH_WireFields {
    const char *TranId, *TermId, *NetName, *DeviceType, *NamePrefix, *StringBinding;
    const char *ReqId; /* the START request, up to 8 bytes, with no NUL of its own in its field */
    uint32_t Protocol; /* TERSH_WIRE_INSTALL_PROTOCOL for an install only, else 0 */
    uint32_t Flags;    /* TERSH_DETAILS_ANY_SCREEN, TERSH_DETAILS_NO_SOSI */
} TerSH_WireFields;

/* Fills wire, TERSH_WIRE_SIZE bytes: the host-order total, the names at their fields, big-endian words
 * (printer 0, the protocol, the fixed part's length, the flags), then the seven empty strings. */
__attribute__((visibility("default"))) void TerSH_PackDetails(const TerSH_WireFields *fields, uint8_t *wire);

#ifdef __cplusplus
}
#endif

#endif
