/* Kova command interface for application programs written without a translator (C or C++).
 *
 * A program is a shared object NAME.so with one entry, "main", of type kova_program_entry below; a program
 * definition's PathName "NAME" finds it in the region's bin directory, the install tree's bin or a
 * directory of KOVA_PROGRAM_PATH. Compile it with "cc -shared -fPIC -Wno-main -I <install>/include". A C++
 * program gives its entry C linkage and the symbol "main" by an assembler label (extern "C" void f(...)
 * __asm__("main")), lets no exception leave it, and keeps objects with destructors out of the way of the
 * commands that leave the program by a jump (RETURN, XCTL, ABEND, a HANDLE label). doc/first-program.md
 * takes a program from here to a running transaction.
 *
 * A program describes each command in an argument block and calls kova_api_exec_c (short block, at most 32
 * arguments) or kova_api_exec_c_extended (extended block, at most 95). Both blocks are little-endian and
 * byte-exact. Option commands set bit n of OpMask for each option and put its value in slot n; list commands
 * (INQUIRE, SET, ADDRESS, ASSIGN, HANDLE CONDITION, IGNORE CONDITION, HANDLE AID) put one option number,
 * condition or AID per entry in ArgTypes, with its value in the slot of the same index, and the count in
 * ArgCount. Slots lie at offsets 4 mod 8: set them only through the kova_slot_* helpers. A slot that passes
 * an address holds the whole 64-bit address.
 *
 * The region jumps back into the program, instead of returning, when a HANDLE CONDITION, HANDLE AID or
 * HANDLE ABEND label is taken (the label's number), when the program level abends (1), or after a RETURN or
 * XCTL that completed (-1): arm the run frame with KOVA_ARM_RUN_FRAME where the program wants to receive
 * those branches. Function codes, option bits, option numbers, conditions and AIDs are in kova_api_codes.h;
 * doc/commands.md lists each command's options with their bits or option numbers, what each slot holds
 * (value, address, packed decimal, string), its direction and the command's conditions.
 */
#ifndef KOVA_API_H
#define KOVA_API_H

#include <setjmp.h>
#include <stdint.h>
#include <string.h>

#include "kova_api_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t PinCA_Slot[8];

typedef struct PinCA_ArgBlock {
    int16_t FnCode;
    int16_t StatementNo; /* -1: no diagnostic intercepts */
    uint32_t CallerWord1;
    uint32_t CallerWord2;
    uint32_t OpMask;
    int16_t ArgCount;
    uint16_t ArgTypes[32];
    uint16_t Reserved_82;
    uint32_t Language; /* 0 C */
    uint32_t EIBPtr;   /* the task's EIB, stored by the region */
    PinCA_Slot ArgValues[32];
    uint8_t CallerArea[768];
} PinCA_ArgBlock;

typedef struct PinCA_ArgBlockExtended {
    int16_t FnCode;
    int16_t StatementNo;
    uint32_t CallerWord1;
    uint32_t CallerWord2;
    uint32_t OpMask;
    int16_t ArgCount;
    uint16_t ArgTypes[95];
    uint32_t Reserved_208;
    uint32_t Language;
    uint32_t EIBPtr;
    PinCA_Slot ArgValues[96];
    uint8_t CallerArea[768];
} PinCA_ArgBlockExtended;

#ifdef __cplusplus
static_assert(sizeof(PinCA_ArgBlock) == 1116, "short argument block");
static_assert(sizeof(PinCA_ArgBlockExtended) == 1756, "extended argument block");
#else
_Static_assert(sizeof(PinCA_ArgBlock) == 1116, "short argument block");
_Static_assert(sizeof(PinCA_ArgBlockExtended) == 1756, "extended argument block");
#endif

/* Slot setters: each fills the whole slot. */
static inline void kova_slot_set64(PinCA_Slot slot, uint64_t value) {
    memcpy(slot, &value, 8);
}
static inline void kova_slot_set32(PinCA_Slot slot, uint32_t value) {
    kova_slot_set64(slot, value);
}
static inline void kova_slot_set16(PinCA_Slot slot, int16_t value) {
    kova_slot_set64(slot, (uint16_t)value);
}
static inline void kova_slot_set_ptr(PinCA_Slot slot, const void *p) {
    kova_slot_set64(slot, (uintptr_t)p);
}
/* A short block for function code fn and option bits mask: all else zero, no diagnostic intercepts. In C a
 * compound literal, which the compiler builds in the block it is assigned to: a function's value would be
 * built beside it and copied, 1.1 KB more for each command. */
#ifdef __cplusplus
static inline PinCA_ArgBlock kova_block(int16_t fn, uint32_t mask) {
    PinCA_ArgBlock b;
    memset(&b, 0, sizeof b);
    b.FnCode = fn;
    b.StatementNo = -1;
    b.OpMask = mask;
    return b;
}
#else
#define kova_block(fn, mask) ((PinCA_ArgBlock){.FnCode = (fn), .StatementNo = -1, .OpMask = (mask)})
#endif
/* A name of up to 8 characters travels in the slot itself, blank-padded. */
static inline void kova_slot_set_name(PinCA_Slot slot, const char *name) {
    size_t n = strlen(name);
    memset(slot, ' ', 8);
    memcpy(slot, name, n < 8 ? n : 8);
}

/* Offsets in the 100-byte EIB, field by field. The packed fields hold decimal digits two to a byte with the
 * sign (0xC) in the last half-byte. */
enum {
    KOVA_EIB_TIME = 0,      /* EIBTIME, 4 bytes packed 0HHMMSS+: the task's start time */
    KOVA_EIB_DATE = 4,      /* EIBDATE, 4 bytes packed 0CYYDDD+: its date, the century C 1 from 2000 */
    KOVA_EIB_TRNID = 8,     /* EIBTRNID, 4 characters, blank-padded */
    KOVA_EIB_TASKN = 12,    /* EIBTASKN, 4 bytes packed, seven digits */
    KOVA_EIB_TRMID = 16,    /* EIBTRMID, 4 characters; four zero bytes without a terminal */
    KOVA_EIB_CPOSN = 22,    /* EIBCPOSN, 16-bit: the cursor's position at the last input */
    KOVA_EIB_CALEN = 24,    /* EIBCALEN, 16-bit: the COMMAREA's length */
    KOVA_EIB_AID = 26,      /* EIBAID */
    KOVA_EIB_FN = 27,       /* EIBFN, 2 bytes */
    KOVA_EIB_RCODE = 29,    /* EIBRCODE, 6 bytes */
    KOVA_EIB_DS = 35,       /* EIBDS, 8 bytes */
    KOVA_EIB_REQID = 43,    /* EIBREQID, 8 bytes */
    KOVA_EIB_RSRCE = 51,    /* EIBRSRCE, 8 bytes */
    KOVA_EIB_SYNC = 59,     /* EIBSYNC, then one byte each: */
    KOVA_EIB_FREE = 60,     /* EIBFREE */
    KOVA_EIB_RECV = 61,     /* EIBRECV */
    KOVA_EIB_ATT = 63,      /* EIBATT */
    KOVA_EIB_EOC = 64,      /* EIBEOC */
    KOVA_EIB_FMH = 65,      /* EIBFMH */
    KOVA_EIB_COMPL = 66,    /* EIBCOMPL */
    KOVA_EIB_SIG = 67,      /* EIBSIG */
    KOVA_EIB_CONF = 68,     /* EIBCONF */
    KOVA_EIB_ERR = 69,      /* EIBERR */
    KOVA_EIB_ERRCD = 70,    /* EIBERRCD, 4 bytes, most significant first */
    KOVA_EIB_SYNRB = 74,    /* EIBSYNRB */
    KOVA_EIB_NODAT = 75,    /* EIBNODAT */
    KOVA_EIB_RESP = 76,     /* EIBRESP, 32-bit */
    KOVA_EIB_RESP2 = 80,    /* EIBRESP2, 32-bit */
    KOVA_EIB_RLDBK = 84,    /* EIBRLDBK */
    KOVA_EIB_RUNFRAME = 88, /* 32-bit address of the current program level's run frame */
    KOVA_EIB_SIZE = 100,
};
static inline uint32_t kova_eib_word(const void *eib, unsigned offset) {
    uint32_t v;
    memcpy(&v, (const uint8_t *)eib + offset, 4);
    return v;
}

/* A program level's run frame (task-private storage below 4 GiB, reached through the EIB's run-frame word).
 * The program arms JumpBuffer; the region fills the rest. */
typedef struct TasPR_RunFrame {
    jmp_buf JumpBuffer;
    uint32_t EdfActive;
    uint32_t MethodWordC;
    uint32_t MethodWordA;
    void *CurrentArgs; /* the argument block of the command in progress */
    uint32_t MethodWordB;
    const void *WidenedArgs; /* the short block CurrentArgs widens, which holds its caller area; or null */
    uint8_t Reserved[56];
} TasPR_RunFrame;

#define KOVA_RUN_FRAME(eib) ((TasPR_RunFrame *)(uintptr_t)kova_eib_word((eib), KOVA_EIB_RUNFRAME))
/* Arms the current level's run frame: 0 on arming, then the branch value of each jump back. */
#define KOVA_ARM_RUN_FRAME(eib) setjmp(KOVA_RUN_FRAME(eib)->JumpBuffer)

/* A program's entry: transaction id (4 characters and a zero), COMMAREA, EIB, COMMAREA length, and 0 or the
 * HANDLE ABEND label on re-entry. */
typedef void kova_program_entry(const char *tranid, void *commarea, void *eib, uint32_t commlen,
                                int16_t label);

void kova_api_exec_c(PinCA_ArgBlock *block);
void kova_api_exec_c_extended(PinCA_ArgBlockExtended *block);
/* A program's start: stores the task's EIB address in the block; with edf non-zero the execution
 * diagnostic facility shows its program-initiation screen and intercepts the program's commands. 0. */
int32_t kova_api_edf_init_c(int32_t edf, PinCA_ArgBlock *block);
int32_t kova_api_edf_init_c_extended(int32_t edf, PinCA_ArgBlockExtended *block);
/* 1 when the region allows an outside debugger, else 0. */
int32_t kova_api_debug_init(void);
/* A debug-configuration request for debugger attach (command -1 configure, 1 a configuration key, 5 a
 * user's own debug settings); its results go back in the request. */
void kova_api_debug_config(int32_t command, void *request);
/* Bounded copies; a length of 0 or less copies nothing. */
char *kova_api_strncpy(char *dst, const char *src, int16_t length);
void *kova_api_memcpy(void *dst, const void *src, int16_t length);

#ifdef __cplusplus
}
#endif

#endif
