// Command descriptions: one entry per option of a decoded command, in table order, with the address of
// its value in the options record (or in the list entry). The diagnostic facility shows and edits a
// command through one; the command text is built from one.
#include "base/procwords.h"
#include "pin/ca/pinca.h"
#include "pin/ca/src/pinca_int.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <cstddef>
#include <cstring>

namespace {

enum : uint32_t { OP_NOHANDLE = 219, OP_LABEL = 172 };

const void *fieldOf(const PincaOptions *options, uint32_t field) {
    return field == 0 ? nullptr
                      : reinterpret_cast<const uint8_t *>(&options->Values) + PinCA_FieldTab[field].Offset;
}

void fill(PinCA_CmdEntry &e, const char *name, uint32_t op, uint32_t kind, uint32_t length,
          const void *value) {
    std::memset(e.Name, 0, sizeof e.Name);
    std::memcpy(e.Name, name, strnlen(name, sizeof e.Name - 1));
    e.OpCode = op;
    e.Kind = kind;
    e.Length = uint16_t(length);
    e.Value = value;
}

// Option commands: a row takes part when its first bit is still in the working mask and its second in
// OpMask; with merge, a row whose next row names the same option and can still take part gives way to it.
uint16_t describeRows(const PincaOptions *options, const PinCA_FnData *row, int32_t merge,
                      PinCA_CmdData *cmd) {
    const uint32_t all = options->OpMask;
    uint32_t working = all & ~(1u << PINCA_NOHANDLE_BIT);
    uint16_t n = 0;
    for (const PinCA_OpRow *r = static_cast<const PinCA_OpRow *>(row->FnOpData); r != nullptr && r->Desc;
         ++r) {
        if (!(working & (1u << r->Bit[0])) || !(all & (1u << r->Bit[1]))) continue;
        const PinCA_OpRow *next = r + 1;
        if (merge && next->Desc != nullptr && next->Desc->OpCode == r->Desc->OpCode &&
            (working & (1u << next->Bit[0])))
            continue;
        working &= ~(1u << r->Bit[0]);
        const AgData *d = r->Desc;
        const bool label = options->Function == KOVA_FN_HANDLE_ABEND && d->OpCode == OP_LABEL;
        const uint32_t kind = label ? PINCA_KIND_LABEL : d->ArgType;
        const void *value = (kind == 0 || label) ? nullptr : fieldOf(options, d->Field);
        fill(cmd->Entries[n++], d->Name, d->OpCode, kind, d->Length, value);
    }
    return n;
}

const AgData *listDescriptor(const AgData *table, const PincaOptions *options, uint32_t op) {
    for (const AgData *d = table; d->OpCode != PINCA_OPCODE_NOP; ++d) {
        if (d->OpCode != op) continue;
        if (d->Field == 0) return d;
        for (int i = 0; i < options->ListCount; ++i) // the companion option must be listed too
            if (options->ArgList[i].Number == d->Field) return d;
    }
    return nullptr;
}

uint16_t describeList(const PincaOptions *options, const PinCA_FnData *row, PinCA_CmdData *cmd) {
    uint16_t n = 0;
    for (int i = 0; i < options->ListCount; ++i) {
        const PinCA_ArgEntry &e = options->ArgList[i];
        if (row->Type == PINCA_FN_LIST) {
            const AgData *d = listDescriptor(static_cast<const AgData *>(row->FnOpData), options, e.Number);
            if (d == nullptr) continue;
            // A string's list value is its buffer; an address is kept in the entry, a value in its low bytes.
            const void *value = d->ArgType == 10 ? e.Area : d->ArgType == 0 ? nullptr : &e.Value;
            fill(cmd->Entries[n++], d->Name, d->OpCode, d->ArgType, d->Length, value);
            continue;
        }
        const uint32_t want = row->Type == PINCA_FN_AID ? (e.Number & 0xFF) : e.Number;
        const PinCA_CondData *table = row->Type == PINCA_FN_AID ? PinCA_AIDTab : PinCA_CondTab;
        const uint32_t count = row->Type == PINCA_FN_AID ? PinCA_AIDCount : PinCA_CondCount;
        for (uint32_t c = 0; c < count; ++c) {
            if (table[c].Value != want) continue;
            const bool label = e.Value != -1 && options->Function != KOVA_FN_IGNORE_CONDITION;
            fill(cmd->Entries[n++], table[c].Name, table[c].OpCode, label ? uint32_t(PINCA_KIND_LABEL) : 0u,
                 0, nullptr);
            break;
        }
    }
    return n;
}

} // namespace

KOVA_EXPORT PinCA_CmdData *PinCA_BuildCommand(const PincaOptions *options, int32_t merge, int32_t check) {
    if (check) {
        SUPER_ASSERT(options->Function > 0 && options->Function < PINCA_FNCODE_ENUM_SIZE, KOVA_COMP_PR,
                     PINCA_MSN_FNCODE_RANGE, "A57A", SUPER_HALT_TASK, "Function out of range");
        SUPER_ASSERT(PinCA_FnTab[options->Function].FnCode == options->Function, KOVA_COMP_PR,
                     PINCA_MSN_TABLE_ORDER, "A57A", SUPER_HALT_TASK, "PinCA_FnTab out of order");
    }
    if (options->Function >= PINCA_FNCODE_ENUM_SIZE) return nullptr;
    const PinCA_FnData *row = &PinCA_FnTab[options->Function];
    int32_t count = 0;
    if (row->Type == PINCA_FN_OPTIONS)
        count = PinCA_NoOfBitsSetInMask(options->OpMask & ~(1u << PINCA_NOHANDLE_BIT));
    else if (row->Type != PINCA_FN_NONE)
        count = options->ListCount < 0 ? 0 : options->ListCount;
    const uint32_t size = uint32_t(offsetof(PinCA_CmdData, Entries) + sizeof(PinCA_CmdEntry) * (count + 1));
    // A process without task storage (no area, or an area without its GETMAIN pool) gets no description
    // rather than an abend: the exec trace then writes no record.
    const TCA *tca = TasTA_TheTCA;
    if (tca == nullptr || !tca->Perm.StoTA.GetmainPoolHandle) return nullptr;
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, size, 1, 0, &block, 0, KOVA_COMP_PR) != QMV_OK || block == nullptr)
        return nullptr;
    auto *cmd = static_cast<PinCA_CmdData *>(block);
    std::strncpy(cmd->Name, row->Name, sizeof cmd->Name - 1);
    cmd->Function = options->Function;
    uint16_t n = 0;
    if (row->Type == PINCA_FN_OPTIONS)
        n = describeRows(options, row, merge, cmd);
    else if (row->Type != PINCA_FN_NONE)
        n = describeList(options, row, cmd);
    if (n != count) {
        PinCA_FreeCommand(cmd);
        // A dump decodes the task's last argument block, which the program may have reused since: no
        // description, rather than an abend that would take the place of the task's own.
        if (!check) return nullptr;
        SUPER_FAIL("OptNo == CmdData->Count", KOVA_COMP_PR, PINCA_MSN_DESCRIPTION, "A57A", SUPER_HALT_TASK,
                   "OpMask bits not found in FnOpData : OptNo<%d>, Count<%d>", int(n), int(count));
    }
    if (options->OpMask & (1u << PINCA_NOHANDLE_BIT))
        fill(cmd->Entries[n++], "NOHANDLE", OP_NOHANDLE, 0, 0, nullptr);
    cmd->Count = n;
    return cmd;
}

KOVA_EXPORT uint32_t PinCA_FreeCommand(PinCA_CmdData *cmd) {
    const uint32_t rc = StoTA_Deallocate(cmd);
    if (rc != QMV_OK && rc != QMV_ABEND && rc != STOTA_EINVALIDADDR)
        SUPER_FAIL("!(rc != QMV_OK && rc != QMV_ABEND && rc != STOTA_EINVALIDADDR)", KOVA_COMP_PR,
                   PINCA_MSN_FREE_DESCRIPTION, "A57A", SUPER_HALT_TASK,
                   "Unknown return code from StoTA_Deallocate (code<%#lx>)", static_cast<unsigned long>(rc));
    return rc;
}
