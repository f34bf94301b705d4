// How many bytes of a data argument the command text and the command screen show when the command's
// description carries no length: the value of the first length option of the command that the sizing
// rows name, or a fixed length, at most 80.
#include "tas/ed/tased.h"
#include "pin/ca/kova_api.h"
#include "tas/ed/src/tased_ids.h"

#include "dam/fi/damfi.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "tas/lu/taslu_switch.h"

#include <cstring>
#include <initializer_list>

using namespace tased_ids;

namespace {

enum : uint32_t {
    SHOWN_MAX = 80,
}; // the facility is component 19

// The length that the argument of cmd with option lengthOp gives, or -1 when the command has none.
int32_t lengthFrom(uint32_t fnCode, const PinCA_CmdData *cmd, uint32_t lengthOp, uint32_t dataOp) {
    for (uint16_t i = 0; i < cmd->Count; ++i) {
        const PinCA_CmdEntry &e = cmd->Entries[i];
        if (e.OpCode != lengthOp) continue;
        if (e.Value == nullptr) return SHOWN_MAX;
        const void *at = e.Value;
        if (e.Kind == 4 || e.Kind == 6) std::memcpy(&at, e.Value, sizeof at); // by reference
        if (at == nullptr) return SHOWN_MAX;
        if (e.Kind == 3 || e.Kind == 4) {
            int16_t v;
            std::memcpy(&v, at, 2);
            return v;
        }
        if (e.Kind == 5 || e.Kind == 6) {
            int32_t v;
            std::memcpy(&v, at, 4);
            return e.Kind == 5 ? v * PinCA_CheckForFepiListLength(int32_t(fnCode), dataOp) : v;
        }
        return SHOWN_MAX;
    }
    return -1;
}

// The key length of the file that the command's FILE argument names, or -1 without one or such a file.
int32_t fileKeyLength(const PinCA_CmdData *cmd) {
    for (uint16_t i = 0; i < cmd->Count; ++i) {
        const PinCA_CmdEntry &e = cmd->Entries[i];
        if (e.OpCode != KOVA_OP_FILE || e.Value == nullptr) continue;
        const void *at = e.Value;
        if (e.Kind == 11) std::memcpy(&at, e.Value, sizeof at); // a string area by reference
        if (at == nullptr) return -1;
        char name[9] = {};
        std::memcpy(name, at,
                    strnlen(static_cast<const char *>(at), e.Length == 0 || e.Length > 8 ? 8 : e.Length));
        for (size_t n = std::strlen(name); n > 0 && name[n - 1] == ' ';)
            name[--n] = '\0';
        DamFS_FileInfo info;
        if (name[0] == '\0' || DamFI_GetFileInfo(name, &info) != 0) return -1;
        return info.KeyLen;
    }
    return -1;
}

} // namespace

KOVA_EXPORT uint16_t TasED_GetLength(uint32_t fnCode, const PinCA_CmdData *cmd, uint16_t index,
                                     uint8_t *type) {
    SUPER_ASSERT(cmd != nullptr, COMP_ED, 1, "A57A", SUPER_HALT_TASK,
                 "TasED_GetLength: CmdDataPtr pointer NULL");
    const uint32_t option = cmd->Entries[index].OpCode;
    int32_t result = SHOWN_MAX;
    PinCA_SizeInfo info;
    bool decided = false;
    if (PinCA_SizeOps(int32_t(fnCode), option, &info)) {
        for (const PinCA_SizePair &pair : info.Pairs) {
            if (pair.LengthOp == 0) break;
            const int32_t got = lengthFrom(fnCode, cmd, pair.LengthOp, option);
            if (got < 0) continue;
            decided = true;
            if (pair.Fixed != 0) {
                result = int32_t(pair.Fixed);
                if (option == KOVA_OP_RIDFLD && type != nullptr) *type = 0x41;
            } else {
                result = got;
            }
            break;
        }
    }
    // A data area that no sizing row covers (a FROM) is shown no longer than the command's own length says,
    // so that neither the display nor an edit reaches past the program's area.
    if (!decided && option != KOVA_OP_RIDFLD)
        for (uint32_t lengthOp : {KOVA_OP_LENGTH, KOVA_OP_FLENGTH})
            if (const int32_t got = lengthFrom(fnCode, cmd, lengthOp, option); got >= 0) {
                result = got;
                decided = true;
                break;
            }
    // A RIDFLD without a length option shows the key length of the file named by FILE.
    if (!decided && option == KOVA_OP_RIDFLD)
        if (const int32_t key = fileKeyLength(cmd); key >= 0) result = key;
    if (result < 0) result = 0;
    return uint16_t(result > int32_t(SHOWN_MAX) ? int32_t(SHOWN_MAX) : result);
}
