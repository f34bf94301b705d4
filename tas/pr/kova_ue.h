/* User-exit programs: the header every exit call passes first, the parameter blocks of the exits that
 * program control calls (13 program autoinstall, 50 dynamic distributed program link) and task control
 * calls (15 task end, 25 dynamic transaction routing), the syncpoint exit (51) that units of work call, and
 * the entry point "kova_UE_entry". A C header for
 * exit writers; the region builds it as C++ too. Addresses are native pointers: where a 32-bit layout held an
 * address the fields after it move, so the header fills its 192-byte area with a 4-byte reserve and the
 * exit-50 block is 248 bytes. */
#ifndef KOVA_UE_H
#define KOVA_UE_H

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 4)

/* The first parameter of every exit call, at the start of the task's 192-byte exit area. */
typedef struct KovaUE_Header {
    uint16_t Version; /* 1 */
    uint8_t Reserved_2[2];
    uint32_t ProcessId;
    uint32_t ThreadId;
    uint16_t ExitNumber;
    char ExitName[9];
    char TranId[5];
    uint32_t TaskNumber;
    void *UserArea; /* UserAreaData below */
    uint16_t UserAreaLength;
    uint8_t Reserved_42[2];
    uint32_t TraceResults; /* 1 before the call; 0 from the exit asks for the blocks' trace after it */
    char RegionName[9];
    uint8_t Reserved_57[3];
    uint8_t UserAreaData[128]; /* the exit's own: kept for the whole task */
    uint8_t Reserved_188[4];
} KovaUE_Header;

/* Exit 13 ("UE015013"): program autoinstall. Everything but the name and the kind comes from the region's
 * template definition; the exit may change it. Text fields end with a zero within their width. */
typedef struct KovaUE_AutoInstall {
    uint16_t Version; /* 1 */
    char ProgName[9];
    uint8_t Reserved_11;
    uint32_t RequestKind; /* 0 program, 1 map set */
    uint32_t Resident;
    char RemoteSysId[5];
    char RemoteName[9];
    char TransId[5];
    char PathName[256];
    uint8_t Reserved_295;
    uint32_t TemplateDefined;
    uint32_t RSLKey;
    uint32_t EnableStatus; /* 0x17 enabled, 0x18 disabled */
    char GroupName[9];
    uint8_t Reserved_317;
    uint16_t UserExitNumber;
} KovaUE_AutoInstall;

/* Exit 50 ("UE015050"): dynamic distributed program link. */
typedef struct KovaUE_DynamicDPL {
    uint16_t Version; /* 2 */
    uint8_t Reserved_2[2];
    uint32_t Function;   /* KOVAUE_DPL_* */
    char TargetSysId[5]; /* empty: the local system (in and out) */
    uint8_t Reserved_13[3];
    void *TCTUA;
    uint16_t TCTUALength;
    uint8_t Reserved_26[2];
    void *CWA;
    uint16_t CWALength;
    char LocalSysId[5];
    char LocalLUName[9];
    uint32_t NoTermination; /* 1; set 0 to get the termination call */
    char TranId[5];         /* mirror transaction (in and out) */
    char ProgName[9];       /* in and out */
    uint8_t Reserved_70[2];
    void *CommArea;
    uint16_t CommAreaLength;
    uint16_t DataLength;
    void *UserArea; /* UserAreaData below */
    uint16_t UserAreaLength;
    char LinkingProgram[9];
    char UserId[9];            /* in and out */
    uint8_t UserAreaData[128]; /* kept from the route selection to the termination call of one LINK */
    uint8_t Reserved_240[8];
} KovaUE_DynamicDPL;

/* Exit 17 ("UE052017"): a dump is about to be taken. Return 1 and the dump is not taken. The addresses of the
 * common and transaction work areas are region and task storage, below 4 GiB. */
typedef struct KovaUE_Dump {
    uint16_t Version; /* 1 */
    char UserId[9];
    char AbendCode[5];
    char Program[9];  /* empty when the task has no program level */
    char DumpCode[5]; /* the dump's code, as its file name begins */
    uint8_t Reserved_30[2];
    uint32_t Kind; /* 0 DUMP, 1 abend, 4 SNAP, 5 SHUT, 6 SYSA */
    uint32_t CWA;
    uint16_t CWASize;
    uint8_t Reserved_42[2];
    uint32_t TWA; /* 0 without a program level */
    uint16_t TWASize;
    uint8_t Reserved_50[2];
    uint32_t TransDumpOff; /* 1 when the transaction definition's TransDump is off */
} KovaUE_Dump;

/* Exit 15 ("UE014015"): task end. */
typedef struct KovaUE_TaskEnd {
    uint16_t Version; /* 1 */
    uint8_t Reserved_2[2];
    uint32_t Abnormal; /* 1 when the task was torn down */
} KovaUE_TaskEnd;

/* Exit 25 ("UE014025"): dynamic transaction routing, the task's 228-byte routing area. Its addresses are
 * 32-bit words: what they point to lies below 4 GiB. Text fields end with a zero within their width. */
typedef struct KovaUE_DynamicRouting {
    uint16_t Version; /* 2 */
    uint8_t Reserved_2[2];
    uint32_t Function; /* KOVAUE_DTR_* */
    uint16_t Invocations;
    char SysId[5]; /* where to run (in and out); the local system id or empty: here */
    uint8_t Reserved_15;
    uint32_t TCTUA;
    uint16_t TCTUALength;
    uint8_t Reserved_22[2];
    uint32_t CWA;
    uint16_t CWALength;
    char LocalSysId[5];
    char LocalLUName[9];
    uint32_t TaskEndOption; /* 1; set 0 to be called again at task end */
    uint32_t RetryOption;   /* 1; set 0 to be called again after a route selection error */
    uint32_t ErrorReason;   /* 3 no error; 0, 1 or 2 with KOVAUE_DTR_SELECT_ERROR */
    char RemoteTran[5];     /* in and out */
    char Program[9];        /* the program to run here (in and out) */
    char AbendCode[6];      /* at task end after KOVAUE_DTR_ABENDED */
    uint32_t UserArea;      /* address of UserAreaData */
    uint16_t UserAreaLength;
    uint8_t Reserved_82[2];
    uint32_t CommArea;
    uint16_t CommAreaLength;
    uint8_t Reserved_90[2];
    uint8_t UserAreaData[128]; /* the exit's own: kept for the whole task */
    uint8_t Reserved_220[8];
} KovaUE_DynamicRouting;

/* Exit 51: syncpoint, called as a unit of work ends. */
typedef struct KovaUE_Syncpoint {
    uint16_t Version; /* 1 */
    uint16_t Reserved_2;
    uint32_t Zero;
    uint32_t Type;           /* the point of the unit of work's end */
    uint32_t NoPromptFinish; /* 1 when the transaction's definition says Syncpoint=no_prompt_finish */
} KovaUE_Syncpoint;

#pragma pack(pop)

enum {
    KOVAUE_DTR_SELECT = 0,       /* the first route selection */
    KOVAUE_DTR_SELECT_ERROR = 1, /* the selected route could not be used */
    KOVAUE_DTR_SELECTED = 2,     /* after an accepted selection */
    KOVAUE_DTR_ABENDED = 4,      /* the transaction abended */
};

enum {
    KOVAUE_DPL_ROUTE = 0,           /* route selection: a defined program, or SYSID given */
    KOVAUE_DPL_ROUTE_UNDEFINED = 1, /* route selection: a program that is not defined */
    KOVAUE_DPL_TERM_OK = 2,         /* termination after a LINK that ended with 0 */
    KOVAUE_DPL_TERM_FAILED = 3,     /* termination after one that did not */
};

/* Codes every caller understands; further ones are the exit's caller's. */
enum {
    KOVAUE_CONTINUE = 0,
    KOVAUE_NO_EXIT_AREA = 3, /* the caller's own: the task had no exit area */
    KOVAUE_REJECT = 6,       /* exit 50: the LINK gets PGMIDERR */
    KOVAUE_DISABLE_STANDARD = 7,
    KOVAUE_DISABLE_SPECIFIC = 8,
};

typedef uint32_t KovaUE_Entry(KovaUE_Header *header, void *block);

#ifdef __cplusplus
static_assert(sizeof(KovaUE_Header) == 192, "the exit area");
static_assert(sizeof(KovaUE_AutoInstall) == 320, "exit 13's block");
static_assert(sizeof(KovaUE_DynamicDPL) == 248, "exit 50's block");
static_assert(sizeof(KovaUE_TaskEnd) == 8, "exit 15's block");
static_assert(sizeof(KovaUE_Dump) == 56 && offsetof(KovaUE_Dump, Kind) == 32 &&
                  offsetof(KovaUE_Dump, TransDumpOff) == 52,
              "exit 17's block");
static_assert(sizeof(KovaUE_DynamicRouting) == 228, "exit 25's block");
#endif

#endif
