// The command, option, condition, AID and EIBRCODE tables, as gentables.py generated them from
// pinca_tables.txt, and the lookup of an option's name.
#include "pin/ca/pinca.h"
#include "pin/ca/src/pinca_int.h"

#include <algorithm>
#include <cstddef>

#include "pin/ca/pinca_tables.inc"

const char *PinCA_OpCodeName(uint32_t opCode) {
    const PinCA_OpName *end = PinCA_OpNames + PinCA_OpNameCount;
    const PinCA_OpName *at = std::lower_bound(PinCA_OpNames, end, opCode,
                                              [](const PinCA_OpName &e, uint32_t v) { return e.OpCode < v; });
    return at != end && at->OpCode == opCode ? at->Name : nullptr;
}
