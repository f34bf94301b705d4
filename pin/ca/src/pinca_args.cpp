// Decoding of an argument block into the options record, by the command's row of PinCA_FnTab.
#include "pin/ca/pinca.h"
#include "pin/ca/src/pinca_int.h"
#include "platform/dce/dce.h"
#include "sup/er/super.h"
#include "sup/os/supos_area.h"

#include <atomic>
#include <cstring>

namespace {

uint8_t *fieldOf(PincaOptions *options, uint32_t field) {
    return reinterpret_cast<uint8_t *>(&options->Values) + PinCA_FieldTab[field].Offset;
}

void putPtr(uint8_t *field, void *p) {
    std::memcpy(field, &p, sizeof p);
}

// Runs read, which reads through an address the program gave: false when that address cannot be read. The
// program check is the program's, not region code's: it is caught here, where nothing is held.
template <class Read> bool readsThrough(Read &&read) {
    volatile bool done = true;
    // clang-format off
    TRY
        read();
    CATCH(exc_illaddr_e)
        done = false;
    CATCH(exc_SIGBUS_e)
        done = false;
    ENDTRY
    // clang-format on
    return done;
}

// An address of argument n that cannot be read (or written, for a receiving area) abends the task as a
// program check of the program would, without ending its server.
void unreadable(const PinCA_ArgBlockExtended *block, uint32_t n, const void *p) {
    SUPER_FAIL("the program's argument can be read", KOVA_COMP_PR, PINCA_MSN_UNREADABLE, "ASRA",
               SUPER_HALT_TASK, "Argument<%u> of FnCode<%d> cannot be read at <%p>", n, int(block->FnCode),
               p);
}

// The bytes of a program's area whose length its argument type fixes: a value by reference, a pointer, a
// packed time, a data area or text of the descriptor's length; 0 where the handler learns the length.
uint32_t fixedSize(const AgData *d) {
    switch (d->ArgType) {
    case 2:
        return 1;
    case 4:
        return 2;
    case 6:
    case 13:
        return 4;
    case 9:
        return sizeof(void *);
    case 15:
        return 8;
    case 7:
    case 11:
        return d->Length;
    default:
        return 0;
    }
}

[[gnu::noinline]] void probeArea(const PinCA_ArgBlockExtended *block, uint32_t slotNo, const AgData *d,
                                 const void *p, uint32_t size) {
    if (!SupOS_AreaUsable(p, size, d->ArgType == 11 ? 1 : 0)) unreadable(block, slotNo, p);
}

// Such an area is probed whole before any handler holds anything, so that a bad one abends the task here;
// an output text area (11) must be writable, the others, which may go either way, readable. Null
// addresses are the handlers' to judge. In line: most address options (INTO, FROM, RIDFLD) have no fixed
// size, and their test is a few instructions.
[[gnu::always_inline]] inline void probe(const PinCA_ArgBlockExtended *block, uint32_t slotNo,
                                         const AgData *d, const void *p, int32_t redecode) {
    if (redecode || p == nullptr) return;
    if (const uint32_t size = fixedSize(d); size != 0) probeArea(block, slotNo, d, p, size);
}

// Copies n bytes that a by-reference slot points at into the slot itself, so that the command text shows the
// value and a later value row of the same option reads it.
void copyIn(PinCA_ArgBlockExtended *block, uint32_t slotNo, const void *from, size_t n, int32_t redecode) {
    if (redecode || from == nullptr) return;
    uint8_t value[8];
    if (!readsThrough([&] { std::memcpy(value, from, n); })) unreadable(block, slotNo, from);
    std::memcpy(block->ArgValues[slotNo], value, n);
}

// Copies a string option's text into field: from the slot up to 8 characters, else from the slot's address.
// For a display (redecode) an unreadable text is empty.
void stringIn(PinCA_ArgBlockExtended *block, uint32_t slotNo, const AgData *d, char *field,
              int32_t redecode) {
    const PinCA_Slot &slot = block->ArgValues[slotNo];
    if (d->Length <= sizeof(PinCA_Slot)) {
        PinCA_StrIn(field, reinterpret_cast<const char *>(slot), int32_t(d->Length));
        return;
    }
    const char *text = static_cast<const char *>(PinCA_SlotGetPtr(slot));
    if (readsThrough([&] { PinCA_StrIn(field, text != nullptr ? text : "", int32_t(d->Length)); })) return;
    if (!redecode) unreadable(block, slotNo, text);
    PinCA_StrIn(field, "", int32_t(d->Length));
}

void decodeOption(PinCA_ArgBlockExtended *block, PincaOptions *options, const AgData *d, uint32_t n,
                  int32_t redecode) {
    PinCA_Slot &slot = block->ArgValues[n];
    uint8_t *field = fieldOf(options, d->Field);
    // Bytes of a value in the slot (1, 3, 5, 12, 14), or where the slot points (2, 4, 6).
    static constexpr uint8_t bytes[] = {0, 1, 1, 2, 2, 4, 4, 0, 0, 0, 0, 0, 4, 0, 8};
    if (PinCA_IsAddressType(d->ArgType)) {
        void *p = PinCA_SlotGetPtr(slot);
        putPtr(field, p);
        if (d->ArgType <= 6) copyIn(block, n, p, bytes[d->ArgType], redecode);
        probe(block, n, d, p, redecode);
        return;
    }
    switch (d->ArgType) {
    case 0:
        return;
    case 1:
    case 3:
    case 5:
    case 12:
    case 14:
        std::memcpy(field, slot, bytes[d->ArgType]);
        return;
    case 10:
        stringIn(block, n, d, reinterpret_cast<char *>(field), redecode);
        return;
    case 18: {
        // Raw bytes from the slot onwards, never past the block.
        const uint8_t *from = slot;
        const uint8_t *end = reinterpret_cast<const uint8_t *>(block) + sizeof *block;
        size_t count = d->Length ? d->Length : sizeof(PinCA_Slot);
        if (count > size_t(end - from)) count = size_t(end - from);
        if (count > PinCA_FieldTab[d->Field].Size) count = PinCA_FieldTab[d->Field].Size;
        std::memcpy(field, from, count);
        return;
    }
    default:
        SUPER_ABEND_TASK("d->ArgType is 0-18", KOVA_COMP_PR, PINCA_MSN_BAD_ARGTYPE,
                         "Bad ArgType<%d> in routing tables", int(d->ArgType));
    }
}

// The rows a walk of the given first bits takes, in table order: a row whose bits are all still given takes
// its option, and a combination row's option is then no longer given to the rows after it. A row that takes
// nothing (no value, and not a combination) is left out. mask: the option bits, less those the rows taken
// no longer give.
uint32_t rowsTaken(uint32_t &mask, const PinCA_OpRow *rows, const uint32_t *rowsOfBit) {
    // Most of a command's rows name an option it was not given: only the rows of the given first bits are
    // visited.
    uint32_t todo = 0;
    for (uint32_t given = mask & rows[0].FirstBitsFromHere; given != 0; given &= given - 1)
        todo |= rowsOfBit[__builtin_ctz(given)];
    uint32_t taken = 0;
    for (; todo != 0; todo &= todo - 1) {
        const uint32_t n = uint32_t(__builtin_ctz(todo));
        const PinCA_OpRow *row = rows + n;
        const uint32_t want = (1u << row->Bit[0]) | (1u << row->Bit[1]) | (1u << row->Bit[2]);
        if ((mask & want) != want) continue;
        const bool combination = row->Bit[0] != row->Bit[1];
        if (combination) mask &= ~(1u << row->Bit[0]);
        if (combination || row->Desc->ArgType != 0) taken |= 1u << n;
    }
    return taken;
}

// The rows taken depend on the command and its bits alone: each command keeps the bits it was last given
// and the rows they took, in one word (the bits low, the rows high), so that a program that gives the same
// bits again decodes those rows without looking at the others. A word another thread replaces meanwhile
// holds another pair that belongs together; zero (no bits, no rows) is a true pair too.
std::atomic<uint64_t> KeptRows[PINCA_FNCODE_ENUM_SIZE];

void decodeOptionRows(PinCA_ArgBlockExtended *block, PincaOptions *options, const PinCA_OpRow *rows,
                      const uint32_t *rowsOfBit, int32_t redecode) {
    if (rowsOfBit == nullptr) return;
    std::atomic<uint64_t> &kept = KeptRows[block->FnCode];
    const uint32_t given = block->OpMask;
    const uint64_t pair = kept.load(std::memory_order_relaxed);
    uint32_t taken;
    if (uint32_t(pair) == given) [[likely]] {
        taken = uint32_t(pair >> 32);
    } else {
        uint32_t left = given;
        taken = rowsTaken(left, rows, rowsOfBit);
        kept.store(uint64_t(taken) << 32 | given, std::memory_order_relaxed);
    }
    for (; taken != 0; taken &= taken - 1) {
        const PinCA_OpRow *row = rows + __builtin_ctz(taken);
        // A combination row takes the option: its later rows no longer apply.
        if (row->Bit[0] != row->Bit[1]) block->OpMask &= ~(1u << row->Bit[0]);
        decodeOption(block, options, row->Desc, row->Bit[0], redecode);
    }
}

void decodeList(PinCA_ArgBlockExtended *block, PincaOptions *options, bool aid) {
    SUPER_ASSERT(block->ArgCount >= 0 && block->ArgCount <= int16_t(PINCA_AGMAX), KOVA_COMP_PR,
                 PINCA_MSN_BAD_ARGCOUNT, "A57A", SUPER_HALT_TASK, "Bad ArgCount<%d>", int(block->ArgCount));
    options->ListCount = block->ArgCount;
    for (int i = 0; i < block->ArgCount; ++i) {
        PinCA_ArgEntry &e = options->ArgList[i];
        e.Number = aid ? uint32_t(block->ArgTypes[i] & 0xFF) : uint32_t(int32_t(int16_t(block->ArgTypes[i])));
        e.Reserved = 0;
        e.Value = PinCA_SlotGet16(block->ArgValues[i]); // the label number, -1 for none
    }
}

bool listed(const PinCA_ArgBlockExtended *block, uint32_t opCode) {
    for (int i = 0; i < block->ArgCount; ++i)
        if (block->ArgTypes[i] == opCode) return true;
    return false;
}

void decodeNamedList(PinCA_ArgBlockExtended *block, PincaOptions *options, const AgData *table,
                     int32_t redecode) {
    SUPER_ASSERT(block->ArgCount >= 0 && block->ArgCount <= int16_t(PINCA_AGMAX), KOVA_COMP_PR,
                 PINCA_MSN_BAD_ARGCOUNT, "A57A", SUPER_HALT_TASK, "Bad ArgCount<%d>", int(block->ArgCount));
    options->ListCount = block->ArgCount;
    uint32_t strings = 0;
    for (int i = 0; i < block->ArgCount; ++i) {
        const uint32_t op = block->ArgTypes[i];
        const AgData *d = table;
        while (d->OpCode != PINCA_OPCODE_NOP &&
               !(d->OpCode == op && (d->Field == 0 || listed(block, d->Field))))
            ++d;
        if (d->OpCode == PINCA_OPCODE_NOP)
            SUPER_FAIL("(AgData->OpCode != PINCA_OPCODE_NOP)", KOVA_COMP_PR, PINCA_MSN_NOT_IN_TABLES, "A57A",
                       SUPER_HALT_TASK, "Option not in tables<%d>", int(op));
        PinCA_ArgEntry &e = options->ArgList[i];
        e.Number = op;
        e.Reserved = 0;
        const PinCA_Slot &slot = block->ArgValues[i];
        if (d->ArgType == 10) {
            if (strings >= PINCA_MAX_AG_STRINGS)
                SUPER_FAIL("(AgStringValueNo < PINCA_MAX_AG_STRINGS)", KOVA_COMP_PR,
                           PINCA_MSN_TOO_MANY_STRINGS, "A57A", SUPER_HALT_TASK,
                           "Max number of aggregate string values (=%d) exceeded", int(PINCA_MAX_AG_STRINGS));
            char *buffer = options->AgStrings[strings++];
            stringIn(block, uint32_t(i), d, buffer, redecode);
            e.Area = buffer;
        } else if (PinCA_IsAddressType(d->ArgType)) {
            e.Area = PinCA_SlotGetPtr(slot);
            probe(block, uint32_t(i), d, e.Area, redecode);
        } else {
            e.Value = PinCA_SlotGet32(slot);
        }
    }
}

} // namespace

bool PinCA_IsAddressType(uint32_t argType) {
    switch (argType) {
    case 2:
    case 4:
    case 6:
    case 7:
    case 8:
    case 9:
    case 11:
    case 13:
    case 15:
        return true;
    default:
        return false;
    }
}

KOVA_EXPORT void PinCA_Args2Opts(PinCA_ArgBlockExtended *block, PincaOptions *options, int32_t redecode) {
    SUPER_ASSERT(block->FnCode > 0 && block->FnCode < int16_t(PINCA_FNCODE_ENUM_SIZE), KOVA_COMP_PR,
                 PINCA_MSN_FNCODE_RANGE, "A57A", SUPER_HALT_TASK, "FnCode<%d> out of range",
                 int(block->FnCode));
    const PinCA_FnData *row = &PinCA_FnTab[block->FnCode];
    SUPER_ASSERT(row->FnCode == uint32_t(block->FnCode), KOVA_COMP_PR, PINCA_MSN_TABLE_ORDER, "A57A",
                 SUPER_HALT_TASK, "PinCA_FnTab out of order");
    options->Function = uint32_t(block->FnCode);
    options->OpMask = block->OpMask;
    options->StatementNo = block->StatementNo;
    options->CallerWord1 = block->CallerWord1;
    options->CallerWord2 = block->CallerWord2;
    options->Language = block->Language;
    if (block->StatementNo >= 0) options->Group = int16_t(row->Group);
    // Handlers look for an option in the list before its value: a command without a list has none, not
    // whatever the dispatcher's stack held.
    options->ListCount = 0;
    switch (row->Type) {
    case PINCA_FN_OPTIONS:
        decodeOptionRows(block, options, static_cast<const PinCA_OpRow *>(row->FnOpData),
                         PinCA_OpRowsOfBit[block->FnCode], redecode);
        return;
    case PINCA_FN_CONDITION:
    case PINCA_FN_AID:
        decodeList(block, options, row->Type == PINCA_FN_AID);
        return;
    case PINCA_FN_LIST:
        decodeNamedList(block, options, static_cast<const AgData *>(row->FnOpData), redecode);
        return;
    case PINCA_FN_NONE:
        return;
    default:
        SUPER_ABEND_TASK("row->Type is a PINCA_FN_ type", KOVA_COMP_PR, PINCA_MSN_BAD_FNTYPE,
                         "Bad FnType<%d>", int(row->Type));
    }
}
