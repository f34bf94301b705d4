// Command interface internals shared by its sources: message sequence numbers of its assertions and small
// helpers.
#pragma once

#include "pin/ca/pinca.h"

#include <atomic>
#include <cstdint>
#include <cstring>

// Message sequence numbers of the command interface's failure reports.
enum : uint32_t {
    PINCA_MSN_FNCODE_RANGE = 1,
    PINCA_MSN_TABLE_ORDER = 2,
    PINCA_MSN_BAD_ARGTYPE = 3,
    PINCA_MSN_BAD_ARGCOUNT = 4,
    PINCA_MSN_NOT_IN_TABLES = 5,
    PINCA_MSN_TOO_MANY_STRINGS = 6,
    PINCA_MSN_BAD_FNTYPE = 7,
    PINCA_MSN_CHECK_RANGE = 8,
    PINCA_MSN_ROUTE_RANGE = 9,
    PINCA_MSN_LANGUAGE = 10,
    PINCA_MSN_BAD_RC = 11,
    PINCA_MSN_CONDITION_ZERO = 12,
    PINCA_MSN_LOOKUP = 13,
    PINCA_MSN_IHANDLEABEND = 14,
    PINCA_MSN_BAD_FNCODE = 15,
    PINCA_MSN_ATTACH = 16,
    PINCA_MSN_DESCRIPTION = 17,
    PINCA_MSN_FREE_DESCRIPTION = 18,
    PINCA_MSN_UNREADABLE = 19,
};

// Whether a slot of this argument type holds an address of the program's own.
bool PinCA_IsAddressType(uint32_t argType);
// The option rows of each first bit of an option command's table (bit n of entry b: row n has Bit[0] b), or
// null for a command of another type or without option rows.
extern const uint32_t *const PinCA_OpRowsOfBit[PINCA_FNCODE_ENUM_SIZE];
// PinCA_Route from an entry that found or made the thread's toolkit transaction certified (certified true):
// the dispatcher then does not ask the toolkit again.
uint32_t PinCA_RouteFromEntry(PincaOptions *options, bool certified);
// PASSWORD, NEWPASSWORD and PASSTICKET: their values never show in a command text or a dump.
inline bool PinCA_IsSecretOption(uint32_t op) {
    return op == 259 || op == 446 || op == 525;
}

// Trace component and event ids of the command interface's event records.
enum : uint16_t { PINCA_TRACE_COMPONENT = 1 };
enum : uint32_t {
    PINCA_EVENT_COMMAND = 1, // a command that did not abend
    PINCA_EVENT_ABEND = 2,   // a command that abended
    PINCA_EVENT_CHECK = 3,   // a command the shipping checks refused
};

namespace pinca {
// The handler of each function code once the first command made the table, else null.
extern std::atomic<const PinCA_Handler *> Handlers;
// PinCA_APIfn in line for the dispatcher: the call only before the table exists or for a code without a
// handler (which abends there).
inline PinCA_Handler handlerFor(uint32_t fnCode) {
    const PinCA_Handler *table = Handlers.load(std::memory_order_acquire);
    if (table != nullptr && fnCode < PINCA_FNCODE_ENUM_SIZE) [[likely]]
        if (const PinCA_Handler handler = table[fnCode]) [[likely]]
            return handler;
    return PinCA_APIfn(fnCode);
}

// EIBFN of a command (PinCA_SetEIBFN in line: every command sets it). ASKTIME ABSTIME shows FORMATTIME's
// group.
constexpr uint32_t ASKTIME_ABSTIME_EIBFN = 0x4A02;
inline void setEIBFN(const PinCA_FnData *row, const PincaOptions *options, uint8_t *eibfn) {
    constexpr uint32_t asktime = 4, abstimeBit = 0;
    uint32_t value = row->EIBFN;
    if (options->Function == asktime && (options->OpMask & (1u << abstimeBit))) value = ASKTIME_ABSTIME_EIBFN;
    eibfn[0] = uint8_t(value >> 8);
    eibfn[1] = uint8_t(value);
}
// EIBRCODE cleared when EIBRESP is 0 (the common end of a command): true then, false when PinCA_SetRCode
// has a condition's code to look up.
inline bool respClearedRCode(uint8_t *eib) {
    uint32_t resp;
    std::memcpy(&resp, eib + KOVA_EIB_RESP, 4);
    if (resp != 0) return false;
    std::memset(eib + KOVA_EIB_RCODE, 0, 6);
    return true;
}
} // namespace pinca
