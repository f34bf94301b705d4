// Trace commands: TRACE, INQUIRE/SET TRACE, INQUIRE/SET AUXTRACE and INQUIRE/SET TRACEDEST. The command
// interface decodes a command into the options record below and calls the handler of its function code
// (InfTR_CommandTable). Handlers change single words of the master trace area, which every process sees on
// its next trace test, and send trace-control actions where processes must act on their files.
#pragma once

#include <cstdint>

// TRACE options (InfTR_CommandOptions.OptionBits).
enum : uint32_t {
    INFTR_TRACE_ON = 1,
    INFTR_TRACE_OFF = 2,
    INFTR_TRACE_SYSTEM = 4,
    INFTR_TRACE_EI = 8,
    INFTR_TRACE_USER = 16,
    INFTR_TRACE_SINGLE = 32,
};

// Attribute ids of the INQUIRE and SET commands.
enum : uint32_t {
    INFTR_ATTR_AUXTRACE = 27,
    INFTR_ATTR_ONSTATUS = 242,
    INFTR_ATTR_SWITCH = 381,
    INFTR_ATTR_CURAUXDS = 443,
    INFTR_ATTR_AUXPAUSE = 591,
    INFTR_ATTR_AUXSTART = 592,
    INFTR_ATTR_AUXSTATUS = 593,
    INFTR_ATTR_AUXSTOP = 594,
    INFTR_ATTR_GTFSTATUS = 669,
    INFTR_ATTR_INTSTART = 675,
    INFTR_ATTR_INTSTATUS = 676,
    INFTR_ATTR_INTSTOP = 677,
    INFTR_ATTR_SWITCHACTION = 796,
    INFTR_ATTR_SWITCHSTATUS = 799,
    INFTR_ATTR_TABLESIZE = 802,
};

// The command interface's fixed values of those attributes.
enum : uint32_t {
    INFTR_VALUE_NOCHANGE = 1,
    INFTR_VALUE_OFF = 200,
    INFTR_VALUE_ON = 201,
    INFTR_VALUE_INTSTART = 310,
    INFTR_VALUE_INTSTOP = 311,
    INFTR_VALUE_AUXSTART = 312,
    INFTR_VALUE_AUXPAUSE = 313,
    INFTR_VALUE_AUXSTOP = 314,
    INFTR_VALUE_GTFSTART = 317,
    INFTR_VALUE_GTFSTOP = 318,
};

// One attribute of an INQUIRE or SET: SET gives Value; INQUIRE gives Into, the program's word that the
// handler fills (left alone for an attribute it does not report).
struct InfTR_AttributePair {
    uint32_t Attribute; // INFTR_ATTR_*
    uint32_t Value;
    uint32_t *Into;
};

// A decoded trace command (process memory).
struct InfTR_CommandOptions {
    uint32_t OptionBits; // TRACE: INFTR_TRACE_*
    uint32_t PairCount;
    const InfTR_AttributePair *Pairs;
};

// A handler returns QMV_OK, or QMV_CONDITION with EIBRESP 16 (INVREQ) and EIBRESP2 set in the task's EIB.
typedef uint32_t (*InfTR_CommandHandler)(const InfTR_CommandOptions *options);

struct InfTR_CommandEntry {
    uint32_t FunctionCode; // 0 ends the table
    InfTR_CommandHandler Handler;
};
extern const InfTR_CommandEntry InfTR_CommandTable[];
// The handler of a function code, or null.
InfTR_CommandHandler InfTR_FindCommandHandler(uint32_t functionCode);

// TRACE. Alone, ON or OFF switches master trace; with SYSTEM, EI, USER or SINGLE it sets those to ON (else
// off) and saves the dump counter (a failed save halts the region, U4916).
uint32_t InfTR_ControlFlags(const InfTR_CommandOptions *options);
// action 0 switches master trace on, 1 off, 2 stores 1 (on) or 0 into *out when out is given. QMV_OK.
uint32_t InfTR_ControlMain(uint32_t action, uint32_t *out);
uint32_t InfTR_INQTrace(const InfTR_CommandOptions *options);
// Stops at the first invalid pair; earlier pairs stay applied.
uint32_t InfTR_SETTrace(const InfTR_CommandOptions *options);
uint32_t InfTR_INQAuxtrace(const InfTR_CommandOptions *options);
// Stops at the first invalid pair; earlier pairs stay applied.
uint32_t InfTR_SETAuxtrace(const InfTR_CommandOptions *options);
// INQUIRE TRACEDEST.
uint32_t InfTR_ECInquire(const InfTR_CommandOptions *options);
// SET TRACEDEST: applies every valid pair; the condition of the last invalid one is returned.
uint32_t InfTR_ECSet(const InfTR_CommandOptions *options);
