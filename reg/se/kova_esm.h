/* The interface of external security and authentication managers: shared libraries a region loads by
 * name (ESMModule, EAMModule of the region definition) in each of its processes. Plain C; it includes
 * nothing of the region. A manager runs on the task's own thread with region memory detached (unless the
 * region's SafetyLevel is none): everything it is handed is a private copy, except the two addresses of
 * the work-area block, which name the common work area and the terminal user area (both stay mapped). A
 * manager must keep nothing it is handed after it returns, and never write a password anywhere. */
#ifndef KOVA_ESM_H
#define KOVA_ESM_H

#include <stdint.h>

/* The region that calls: names of at most 8 and 4 characters, each with its terminator. */
typedef struct {
    char RegionName[9];
    char ReleaseNum[5];
} KOVA_ESMRegionNames; /* 14 bytes */

/* The transaction under check: Remote 1 when its definition names another system. */
typedef struct {
    char TranId[8];
    int32_t Remote;
    char RemoteName[5];
    char RemoteSysId[5];
    char Fill[2];
} KOVA_ESMTranInfo; /* 24 bytes */

/* Who asks: User is the user id (8 characters and terminator, 9 bytes) followed by the user's principal;
 * Program is null for transaction checks, Link null when the task has no connection's context. */
typedef struct {
    const KOVA_ESMTranInfo *Transaction;
    const char *User;
    const char *Terminal;
    const char *Program;
    const char *Link;
} KOVA_ESMUserContext;

/* 32-bit addresses of the common work area and the terminal user area (0 without a terminal). */
typedef struct {
    uint32_t CWALength;
    uint32_t CWAAddress;
    uint16_t TCTUALength;
    uint8_t Fill[2];
    uint32_t TCTUAAddress;
} KOVA_ESMWorkAreas; /* 16 bytes */

/* Resource classes of a resource check. */
enum {
    KOVA_ESM_FILE = 0,
    KOVA_ESM_TSQUEUE = 1,
    KOVA_ESM_TDQUEUE = 2,
    KOVA_ESM_JOURNAL = 3,
    KOVA_ESM_PROGRAM = 4,
    KOVA_ESM_TRANSACTION = 5
};

/* The kind word at offset 12 of a temporary-storage queue's resource record. */
enum {
    KOVA_ESM_TS_MAIN = 0,       /* a main-storage queue */
    KOVA_ESM_TS_AUXILIARY = 1,  /* an auxiliary queue */
    KOVA_ESM_TS_NOT_MADE = 2,   /* the queue does not exist yet */
    KOVA_ESM_TS_REMOTE = 3,     /* a queue of another system (remote name and system follow) */
    KOVA_ESM_TS_RECOVERABLE = 4 /* a recoverable main-storage queue */
};

/* Checks answer 0 allowed, 1 denied; any other value is a failure of the manager. */
typedef int32_t (*KOVA_ESM_TSLCheckFn)(const KOVA_ESMRegionNames *names, const KOVA_ESMUserContext *user);
/* resource: the 156-byte resource record; functionCode: the 2 bytes of the command's EIBFN. */
typedef int32_t (*KOVA_ESM_RSLCheckFn)(const KOVA_ESMRegionNames *names, const KOVA_ESMUserContext *user,
                                       const void *resource, int32_t resourceClass,
                                       const KOVA_ESMWorkAreas *workAreas, const char *functionCode);
typedef struct {
    KOVA_ESM_TSLCheckFn TSLCheck;
    KOVA_ESM_RSLCheckFn RSLCheck;
} KOVA_ESMFunctions;
/* The entry a security manager exports: fills both functions and answers 0. */
typedef int32_t (*KOVA_ESM_InitFn)(const KOVA_ESMRegionNames *names, KOVA_ESMFunctions *functions);
#define KOVA_ESM_INIT_NAME "KOVA_ESM_Init"

/* An authentication manager's request area: byte offsets (unaligned fields; copy them with memcpy). */
#define KOVA_EAM_REQUEST_SIZE 1044
#define KOVA_EAM_USERID 0         /* 9: user id, 8 characters and terminator */
#define KOVA_EAM_PASSWORD 9       /* 9: the password (authenticate), the current one (change) */
#define KOVA_EAM_NEWPASSWORD 18   /* 9: change: the new password */
#define KOVA_EAM_CHANGETIME 18    /* 8: authenticate, out: packed-decimal absolute time */
#define KOVA_EAM_EXPIRYTIME 26    /* 8: authenticate, out */
#define KOVA_EAM_CHANGE_REASON 28 /* 4: change, out: the manager's reason */
#define KOVA_EAM_LASTUSETIME 34   /* 8: authenticate, out */
#define KOVA_EAM_INVALIDCOUNT 44  /* 4: authenticate, out */
#define KOVA_EAM_DAYSLEFT 48      /* 2, signed: authenticate, out */
#define KOVA_EAM_REASON 52        /* 4: authenticate, out: the manager's reason */
#define KOVA_EAM_TSLKEYLIST 9     /* 513: user details, out: "1|7" as a definition's TSLKeyList */
#define KOVA_EAM_RSLKEYLIST 522   /* 514: user details, out: as RSLKeyList */
#define KOVA_EAM_PRIORITY 1036    /* 2: user details, out */
#define KOVA_EAM_OPID 1038        /* 4: user details, out: operator id, 3 characters and terminator */
/* Authenticate answers 0 valid, 1 to 8 refusals, 9 "not handled" (the region checks its own definitions).
 * Change password answers 0 changed, 9 not handled; user details 0 when the area holds the details. */
typedef int32_t (*KOVA_EAM_Fn)(const KOVA_ESMRegionNames *names, uint8_t *request);
typedef struct {
    KOVA_EAM_Fn Authenticate;
    KOVA_EAM_Fn ChangePassword;
    KOVA_EAM_Fn UserDetails;
} KOVA_EAMFunctions;
/* The entry an authentication manager exports: fills the three functions and answers 0. */
typedef int32_t (*KOVA_EAM_InitFn)(const KOVA_ESMRegionNames *names, KOVA_EAMFunctions *functions);
#define KOVA_EAM_INIT_NAME "KOVA_EAM_Init"

#endif
