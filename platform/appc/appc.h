/* The APPC library as this system calls it: its five entries and the verb control blocks, with only the
 * opcodes, lengths and field offsets the region reads or writes. A block's return codes are kept as the
 * library stores them (big-endian words): read on this machine, primary 1 is 0x0100 and secondary 1 is
 * 0x01000000. Data pointers are the machine's pointers, unaligned, so every field goes through memcpy. */
#ifndef KOVA_PLATFORM_APPC_H
#define KOVA_PLATFORM_APPC_H

#include <stdint.h>
#include <string.h>

/* Opcodes and block lengths. */
enum {
    APPC_OP_ALLOCATE = 1,
    APPC_OP_CONFIRM = 3,
    APPC_OP_CONFIRMED = 4,
    APPC_OP_DEALLOCATE = 5,
    APPC_OP_FLUSH = 6,
    APPC_OP_PREPARE_TO_RECEIVE = 10,
    APPC_OP_RECEIVE_AND_WAIT = 11,
    APPC_OP_RECEIVE_IMMEDIATE = 12,
    APPC_OP_REQUEST_TO_SEND = 14,
    APPC_OP_SEND_DATA = 15,
    APPC_OP_SEND_ERROR = 16,
    APPC_OP_TP_ENDED = 19,
    APPC_OP_TP_STARTED = 20,
    APPC_OP_RECEIVE_ALLOCATE = 22,
    APPC_OP_SET_TP_PROPERTIES = 126,
};
enum {
    APPC_LEN_ALLOCATE = 188,
    APPC_LEN_CONFIRM = 28,
    APPC_LEN_CONFIRMED = 24,
    APPC_LEN_DEALLOCATE = 44,
    APPC_LEN_FLUSH = 24,
    APPC_LEN_PREPARE_TO_RECEIVE = 28,
    APPC_LEN_RECEIVE = 48,
    APPC_LEN_REQUEST_TO_SEND = 24,
    APPC_LEN_SEND_DATA = 36,
    APPC_LEN_SEND_ERROR = 36,
    APPC_LEN_TP_ENDED = 24,
    APPC_LEN_TP_STARTED = 92,
    APPC_LEN_RECEIVE_ALLOCATE = 176,
    APPC_LEN_SET_TP_PROPERTIES = 100,
    APPC_LEN_LARGEST = 188,
};

/* The library's answer when it has no node (primary 0x04F0), by its secondary: the local LU alias is not
 * known to the node, or no node is named at all (the library's setting KOVA_APPC_NODE is not given). */
enum {
    APPC_NODE_ABSENT = 0x04F0,
    APPC_BAD_LOCAL_ALIAS = 0x020000F0,
    APPC_NO_NODE_NAMED = 0x030000F0,
};

/* Fields every block has. */
enum {
    APPC_AT_OPCODE = 0,    /* 16-bit */
    APPC_AT_OPEXT = 2,     /* operation extension */
    APPC_AT_BYTE3 = 3,     /* 1 in conversation verbs, 0 in TP_STARTED and TP_ENDED */
    APPC_AT_PRIMARY = 4,   /* 16-bit */
    APPC_AT_SECONDARY = 8, /* 32-bit */
    APPC_AT_TP_ID = 12,    /* 8 bytes, in every conversation verb and in TP_ENDED */
    APPC_AT_CONV_ID = 20,  /* 32-bit, in every conversation verb */
};
/* Verb fields. */
enum {
    APPC_AT_RTS_RCVD = 24,         /* CONFIRM, SEND_DATA, SEND_ERROR */
    APPC_AT_DEALLOC_TYPE = 25,     /* DEALLOCATE */
    APPC_AT_PTR_TYPE = 24,         /* PREPARE_TO_RECEIVE */
    APPC_AT_PTR_LOCKS = 25,        /* PREPARE_TO_RECEIVE */
    APPC_AT_TP_ENDED_TYPE = 20,    /* TP_ENDED */
    APPC_AT_STARTED_LU_ALIAS = 12, /* TP_STARTED: 8 bytes */
    APPC_AT_STARTED_TP_ID = 20,    /* TP_STARTED: 8 bytes, returned */
    APPC_AT_STARTED_TP_NAME = 28,  /* TP_STARTED: 64 bytes */
    APPC_AT_RCV_WHAT = 24,         /* RECEIVE: 16-bit what_rcvd */
    APPC_AT_RCV_STATUS = 26,       /* RECEIVE: rtn_status */
    APPC_AT_RCV_FILL = 27,         /* RECEIVE: fill, 1 logical record */
    APPC_AT_RCV_RTS = 28,          /* RECEIVE: rts_rcvd */
    APPC_AT_RCV_MAX_LEN = 30,      /* RECEIVE: 16-bit */
    APPC_AT_RCV_DLEN = 32,         /* RECEIVE: 16-bit */
    APPC_AT_RCV_DPTR = 36,         /* RECEIVE: data pointer */
    APPC_AT_SEND_DLEN = 26,        /* SEND_DATA: 16-bit */
    APPC_AT_SEND_DPTR = 28,        /* SEND_DATA: data pointer */
};
/* RECEIVE_ALLOCATE as the node completes it. */
enum {
    APPC_AT_RA_TP_NAME = 12,       /* 64 bytes, EBCDIC */
    APPC_AT_RA_TP_ID = 76,         /* 8 bytes */
    APPC_AT_RA_CONV_ID = 84,       /* 32-bit */
    APPC_AT_RA_SYNC_LEVEL = 88,    /* 0 none, 1 confirm, 2 syncpoint */
    APPC_AT_RA_CONV_TYPE = 89,     /* 0 basic, 1 mapped */
    APPC_AT_RA_USER_ID = 90,       /* 10 bytes, EBCDIC */
    APPC_AT_RA_PLU_ALIAS = 108,    /* 8 bytes, ASCII */
    APPC_AT_RA_MODE_NAME = 116,    /* 8 bytes, EBCDIC */
    APPC_AT_RA_FQPLU_NAME = 132,   /* 17 bytes, EBCDIC; 0x30 first when not given */
    APPC_AT_RA_PIP_INCOMING = 149, /* 1 when PIP data follows */
    APPC_AT_RA_PASSWORD = 154,     /* 10 bytes, EBCDIC */
};

/* ALLOCATE: this system's layout of the block (the library of platform/appc reads the same). */
enum {
    APPC_AT_AL_CONV_TYPE = 24,       /* 0 basic, 1 mapped */
    APPC_AT_AL_SYNC_LEVEL = 25,      /* 0 none, 1 confirm, 2 syncpoint */
    APPC_AT_AL_RTN_CTL = 26,         /* 1: a session now or the unsuccessful code (0x1400) */
    APPC_AT_AL_SECURITY = 27,        /* 0 none, 1 same (the user id alone), 2 program */
    APPC_AT_AL_CONV_GROUP = 32,      /* 32-bit, returned: not 0 once allocated */
    APPC_AT_AL_PLU_ALIAS = 36,       /* 8 bytes, ASCII, blank-padded; used when fqplu_name is all blank */
    APPC_AT_AL_MODE_NAME = 44,       /* 8 bytes, EBCDIC */
    APPC_AT_AL_TP_NAME = 52,         /* 64 bytes, EBCDIC */
    APPC_AT_AL_PASSWORD = 116,       /* 10 bytes, EBCDIC */
    APPC_AT_AL_USER_ID = 126,        /* 10 bytes, EBCDIC */
    APPC_AT_AL_PIP_DLEN = 136,       /* 16-bit */
    APPC_AT_AL_PIP_DPTR = 140,       /* data pointer */
    APPC_AT_AL_FQPLU_NAME = 148,     /* 17 bytes, EBCDIC, blank-padded */
    APPC_AT_RA_LOCAL_LU_ALIAS = 100, /* RECEIVE_ALLOCATE: 8 bytes, ASCII, returned */
    APPC_AT_SEND_ERR_TYPE = 25,      /* SEND_ERROR: 0 program, 1 service */
    APPC_AT_SEND_ERR_DIR = 26,       /* SEND_ERROR: 0 receive direction, 1 send direction */
};

/* The asynchronous entry's event: the address of an eventfd descriptor, written once (a count of 1) when
 * the block is complete. */

static inline uint16_t appc_u16(const void *block, size_t at) {
    uint16_t v;
    memcpy(&v, (const uint8_t *)block + at, sizeof v);
    return v;
}
static inline uint32_t appc_u32(const void *block, size_t at) {
    uint32_t v;
    memcpy(&v, (const uint8_t *)block + at, sizeof v);
    return v;
}
static inline void appc_set_u16(void *block, size_t at, uint16_t v) {
    memcpy((uint8_t *)block + at, &v, sizeof v);
}
static inline void appc_set_u32(void *block, size_t at, uint32_t v) {
    memcpy((uint8_t *)block + at, &v, sizeof v);
}
static inline void *appc_ptr(const void *block, size_t at) {
    void *v;
    memcpy(&v, (const uint8_t *)block + at, sizeof v);
    return v;
}
static inline void appc_set_ptr(void *block, size_t at, const void *v) {
    memcpy((uint8_t *)block + at, &v, sizeof v);
}
static inline uint16_t appc_opcode(const void *block) {
    return appc_u16(block, APPC_AT_OPCODE);
}
static inline uint16_t appc_primary(const void *block) {
    return appc_u16(block, APPC_AT_PRIMARY);
}
static inline uint32_t appc_secondary(const void *block) {
    return appc_u32(block, APPC_AT_SECONDARY);
}
static inline void appc_set_codes(void *block, uint16_t primary, uint32_t secondary) {
    appc_set_u16(block, APPC_AT_PRIMARY, primary);
    appc_set_u32(block, APPC_AT_SECONDARY, secondary);
}

/* The library's entries. APPC fills in the block it is given before it returns. */
struct appc_startup_data {
    uint16_t version; /* major in the low byte */
    char description[130];
};
typedef void (*appc_entry_t)(void *verb);
typedef intptr_t (*appc_async_entry_t)(void *event, void *verb);
typedef int (*appc_startup_entry_t)(uint16_t version, struct appc_startup_data *data);
typedef int (*appc_cleanup_entry_t)(void);
typedef int (*appc_cancel_entry_t)(intptr_t request);

#endif
