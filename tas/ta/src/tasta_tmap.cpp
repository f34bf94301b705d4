// Binary transaction ids: partner systems name the region's system transactions CSM1, CSM2, CSM3 and CSM5
// by one control character (group 0) or its escaped text "\0n" (group 1).
#include "tas/ta/tasta_cmd.h"

#include "sup/er/super.h"

#include <cctype>
#include <cstring>

namespace {

struct MapRow {
    char Name[4];
    char TranId[5];
};
static_assert(sizeof(MapRow) == 9);

constexpr MapRow TasTA_BinaryTranMap[2][4] = {
    {{{1, 0, 0, 0}, "CSM1"}, {{2, 0, 0, 0}, "CSM2"}, {{3, 0, 0, 0}, "CSM3"}, {{5, 0, 0, 0}, "CSM5"}},
    {{"\\01", "CSM1"}, {"\\02", "CSM2"}, {"\\03", "CSM3"}, {"\\05", "CSM5"}},
};

const MapRow *groupRows(int32_t group, char *tran) {
    SUPER_ASSERT(tran != nullptr, KOVA_COMP_TA, 120, "A57A", SUPER_HALT_TASK, "Transaction string ptr NULL");
    return group == 0 || group == 1 ? TasTA_BinaryTranMap[group] : nullptr;
}

} // namespace

KOVA_EXPORT int32_t TasTA_MapBinaryTran(char *tran, int32_t group) {
    const MapRow *rows = groupRows(group, tran);
    if (rows == nullptr) return 0;
    const bool oneControl =
        tran[0] != '\0' && tran[1] == '\0' && std::iscntrl(static_cast<unsigned char>(tran[0]));
    if (group != 1 && !oneControl) return 0;
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(tran, rows[i].Name) == 0) {
            std::strcpy(tran, rows[i].TranId);
            return 1;
        }
    }
    return 0;
}

KOVA_EXPORT int32_t TasTA_InverseMapBinaryTran(char *tran, int32_t group) {
    const MapRow *rows = groupRows(group, tran);
    if (rows == nullptr || std::strncmp(tran, "CSM", 3) != 0) return 0;
    for (int i = 0; i < 4; ++i) {
        if (tran[3] == rows[i].TranId[3]) {
            std::strcpy(tran, rows[i].Name);
            return 1;
        }
    }
    return 0;
}
