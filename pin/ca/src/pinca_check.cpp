// Checks that function shipping runs on a command before it sends it, and the lookups of the diagnostic
// facility: the command a text names, the sizing of data-area options, FEPI list element sizes.
#include "inf/tr/inftr.h"
#include "pin/ca/pinca.h"
#include "pin/ca/src/pinca_int.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

// Mask bits of the file, temporary-storage and transient-data commands that the rules name.
enum : uint32_t {
    // These are positions in the options record's OpMask, so they must agree with the Bit numbers
    // in the rows of a command whose Rules test them.
    LENGTH = 1u << 2,
    FROM = 1u << 4,
    INTO = 1u << 8,
    GENERIC = 1u << 12,
    KEYLENGTH = 1u << 14,
    RBA = 1u << 17,
    RIDFLD = 1u << 18,
    RRN = 1u << 19,
    SYSID = 1u << PINCA_SYSID_BIT,
};

// The four traced bytes hold either rule errors or leftover option bits, depending on which test
// in PinCA_CheckOptions failed.
void traceRejected(uint32_t errors) {
    INFTR_EVENT(PINCA_TRACE_COMPONENT, PINCA_EVENT_CHECK, 4, &errors);
}

} // namespace

KOVA_EXPORT int32_t PinCA_NoOfBitsSetInMask(uint32_t mask) {
    return __builtin_popcount(mask);
}

// Returns 0 for an acceptable mask, else the sum of the failures. A broken rule reports its own
// bit from rules; the required and exactlyOne tests use higher bits, so the two kinds stay apart.
KOVA_EXPORT uint32_t PinCA_CheckMask(uint32_t mask, uint32_t rules, uint32_t required, uint32_t exactlyOne) {
    uint32_t errors = 0;
    if ((mask & required) != required) errors |= 0x10000;
    if (exactlyOne != 0) {
        // With exactlyOne = RBA | RRN, a mask holding both counts 2 and gives 0x800000; one
        // holding neither gives 0x20000.
        const int32_t given = PinCA_NoOfBitsSetInMask(mask & exactlyOne);
        if (given == 0) errors |= 0x20000;
        if (given > 1) errors |= 0x800000;
    }
    const bool anyKey = (mask & (KEYLENGTH | RBA | RRN)) != 0;
    // Rules 1, 2, 16 and 128 matter only when SYSID is given; rules 4 and 8 below apply with or
    // without it.
    if (mask & SYSID) {
        if ((rules & 1) && !(mask & LENGTH)) errors |= 1;
        if ((rules & 16) && (mask & INTO) && !(mask & LENGTH)) errors |= 16;
        if ((rules & 2) && !anyKey) errors |= 2;
        if ((rules & 128) && (mask & RIDFLD) && !anyKey) errors |= 128;
    }
    if ((rules & 4) && (mask & GENERIC) && !(mask & KEYLENGTH)) errors |= 4;
    // Rule 8 is a chain: FROM needs GENERIC, GENERIC needs KEYLENGTH, KEYLENGTH needs RIDFLD. FROM
    // | GENERIC | KEYLENGTH without RIDFLD therefore fails at the last link.
    if ((rules & 8) && (((mask & KEYLENGTH) && !(mask & RIDFLD)) ||
                        ((mask & GENERIC) && !(mask & KEYLENGTH)) || ((mask & FROM) && !(mask & GENERIC))))
        errors |= 8;
    return errors;
}

KOVA_EXPORT int32_t PinCA_CheckOptions(const PincaOptions *options, int32_t remote) {
    const uint32_t fn = options->Function;
    SUPER_ASSERT(fn > 0 && fn < PINCA_FNCODE_ENUM_SIZE, KOVA_COMP_PR, PINCA_MSN_CHECK_RANGE, "A57A",
                 SUPER_HALT_TASK, "Function code out of range");
    const PinCA_FnData *row = &PinCA_FnTab[fn];
    SUPER_ASSERT(row->FnCode == fn, KOVA_COMP_PR, PINCA_MSN_TABLE_ORDER, "A57A", SUPER_HALT_TASK,
                 "PinCA_FnTab out of order");
    // A remote command is judged as if it named SYSID. That bit must then also be cleared by an
    // option row below, or the command is rejected.
    uint32_t mask = options->OpMask | (remote ? uint32_t(SYSID) : 0u);
    const uint32_t errors = PinCA_CheckMask(mask, row->Rules, row->Required, row->ExactlyOne);
    if (errors != 0) {
        traceRejected(errors);
        return 0;
    }
    mask &= ~(1u << PINCA_NOHANDLE_BIT);
    // Only a row's first bit is cleared, so an option that appears just as a combination's second
    // or third bit stays in the mask and causes rejection.
    if (row->Type == PINCA_FN_OPTIONS)
        for (const PinCA_OpRow *r = static_cast<const PinCA_OpRow *>(row->FnOpData); r->Desc != nullptr; ++r)
            mask &= ~(1u << r->Bit[0]);
    if (mask != 0) {
        traceRejected(mask);
        return 0;
    }
    return 1;
}

// Returns the Group of the first match in table order, or -1. The text must end where a word of
// the name ends: "AB" matches "AB CD" but not "ABC".
KOVA_EXPORT int32_t PinCA_WhatCommand(const char *text) {
    const size_t n = std::strlen(text);
    for (uint32_t i = 0; i < PINCA_FNCODE_ENUM_SIZE; ++i) {
        const char *name = PinCA_FnTab[i].Name;
        if (n <= sizeof PinCA_FnTab[i].Name && std::strncmp(name, text, n) == 0 &&
            (n == sizeof PinCA_FnTab[i].Name || name[n] == ' ' || name[n] == '\0'))
            return int32_t(PinCA_FnTab[i].Group);
    }
    return -1;
}

// Leaves *out untouched when it returns 0.
KOVA_EXPORT int32_t PinCA_SizeOps(int32_t fnCode, uint32_t option, PinCA_SizeInfo *out) {
    for (const PinCA_SizeRow *r = PinCA_SizeTab; r->FnCode != 0; ++r)
        if (r->FnCode == fnCode && r->DataOp == option) {
            *out = r->Info;
            return 1;
        }
    return 0;
}

// The answer depends on the pair: function 124 gives 8 for NODELIST but 1 for TARGETLIST.
KOVA_EXPORT int32_t PinCA_CheckForFepiListLength(int32_t fnCode, uint32_t option) {
    enum : uint32_t { NODELIST = 463, TARGETLIST = 465, PASSWORDLIST = 470, APPLLIST = 485, POOLLIST = 486 };
    switch (option) {
    case NODELIST:
        return fnCode == 113 || fnCode == 114 || fnCode == 115 || fnCode == 124 || fnCode == 125 ||
                       fnCode == 128 || fnCode == 129
                   ? 8
                   : 1;
    case TARGETLIST:
        return fnCode == 113 || fnCode == 114 || fnCode == 118 || fnCode == 127 || fnCode == 125 ||
                       fnCode == 128 || fnCode == 131
                   ? 8
                   : 1;
    case POOLLIST:
        return fnCode == 130 ? 8 : 1;
    case PASSWORDLIST:
        return fnCode == 124 ? 8 : 1;
    case APPLLIST:
        return fnCode == 127 ? 8 : 1;
    default:
        return 1;
    }
}
