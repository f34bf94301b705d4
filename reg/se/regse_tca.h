// Security's sections of the task control area: the task security block (per transaction) and the
// external manager's per-process block. Layouts only.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The security context of one user for one task. Key n of the resource keys (1-24) is bit n-1, bit 24 the
// public key; key n of the transaction keys (1-64) is bit n-1 of {low, high}.
struct RegSE_UserCache {
    char UserId[9]; // empty: no user
    char TermId[5]; // empty: no terminal
    uint8_t Fill_14[2];
    uint32_t TSLCheck; // 0 internal, 1 external
    uint32_t RSLCheck; // 0 internal, 1 external, 2 none
    uint32_t RSLKeyMask;
    uint32_t TSLKeyMask[2];
};
KOVA_LAYOUT_SIZE(RegSE_UserCache, 36);
KOVA_LAYOUT_AT(RegSE_UserCache, TSLCheck, 16);
KOVA_LAYOUT_AT(RegSE_UserCache, TSLKeyMask, 28);

// The connection a task was attached over: the keys its requests may use at most.
struct RegSE_LinkCache {
    char ConnectionId[8];
    uint32_t RemoteSysSecurity; // 0 local, 1 verify, 2 trusted
    uint32_t RSLKeyMask;
    uint32_t TSLKeyMask[2];
};
KOVA_LAYOUT_SIZE(RegSE_LinkCache, 24);

enum : int32_t { REGSE_DEBUGTYPE_CEDF = 0, REGSE_DEBUGTYPE_CDCN = 1 };

// The task security block, in the per-transaction part (zero at task start and after its end).
struct RegSE_TCACache {
    char Tag[8]; // "QMV45TCA" once a transaction is attached
    RegSE_UserCache User;
    RegSE_UserCache Debug[2]; // the CEDF and the CDCN user
    RegSE_LinkCache Link;
    uint32_t DebugValid[2];
    uint32_t LinkValid;
    uint32_t TSLKey[2]; // the task's transaction's key
};
KOVA_LAYOUT_SIZE(RegSE_TCACache, 160);
KOVA_LAYOUT_AT(RegSE_TCACache, User, 8);
KOVA_LAYOUT_AT(RegSE_TCACache, Debug, 44);
KOVA_LAYOUT_AT(RegSE_TCACache, Link, 116);
KOVA_LAYOUT_AT(RegSE_TCACache, DebugValid, 140);
KOVA_LAYOUT_AT(RegSE_TCACache, LinkValid, 148);
KOVA_LAYOUT_AT(RegSE_TCACache, TSLKey, 152);

// The process's external security manager block: while Loaded is 0 no check goes to a manager.
struct RegSE_ESMControlBlock {
    char Tag[8]; // "QMV45ESM"
    uint32_t Loaded;
    uint32_t TSLCheckFn; // function tokens (1 TSL, 2 RSL; 0 none)
    uint32_t RSLCheckFn;
};
KOVA_LAYOUT_SIZE(RegSE_ESMControlBlock, 20);
