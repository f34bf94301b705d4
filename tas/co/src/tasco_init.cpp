// The region tables of condition handling: the default action and abend code of every condition, the slot of
// every attention identifier, the template of an empty action table, and the three cell pools. Built once
// by the main region process and only read afterwards, without locks.
#include "tas/co/tasco.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

// The component number given to tracing, failure reports and the region allocation.
enum : uint32_t {
    COMP = 17,
};

// Default abend code by condition; "" where a condition has none. Conditions whose default is no action are
// listed in noAction.
constexpr const char *kDefaultAbend[TASCO_CONDITIONS] = {
    "",     "AEIA", "",     "",     "AEID", "AEIE", "",     "AEIG", "AEIH", "AEII", "AEIJ", "AEIK",
    "AEIL", "AEIM", "AEIN", "AEIO", "AEIP", "AEIQ", "AEIR", "AEIS", "AEIT", "AEIU", "AEIV", "AEIW",
    "",     "A17G", "AEIZ", "AEI0", "AEI1", "AEI2", "AEI3", "",     "",     "",     "",     "AEI8",
    "AEI9", "AEYA", "AEYB", "AEYC", "",     "AEYE", "A17G", "AEYG", "AEYH", "A17G", "AEYJ", "AEYK",
    "AEYL", "AEYM", "AEYN", "AEYO", "",     "AEYQ", "AEYR", "A17G", "AEYT", "AEYU", "AEYV", "A17G",
    "A17G", "AEYY", "AEYZ", "AEY0", "AEY1", "AEY2", "AEY3", "",     "",     "",     "AEY7", "",
    "",     "A17H", "A17I", "",     "A17J", "A17K", "",     "",     "A17L", "ATNI", "A17M", "A17N",
    "AEXL", "A17O", "A17P", "",     "A17Q", "A17R", "A17S", "A17U", "A17T",
};
// Condition numbers, used as indexes into DefaultAction. Having an abend code does not keep a
// condition off this list: 25 has A17G above and still defaults to no action.
constexpr uint8_t kNoAction[] = {2, 3, 6, 24, 25, 31, 32, 33, 34, 40, 45, 55, 59, 60, 87};

// The attention-identifier bytes of each slot; slots 6-14 and 18-26 are runs of digits and letters.
struct AidSlot {
    // Slot is the index into a table's AID label array, Byte the index into AIDIndex. Two bytes
    // may share a slot, as 0x2D and 0x59 share slot 0, and then one HANDLE AID label serves both.
    uint8_t Slot;
    uint8_t Byte;
};
constexpr AidSlot kAids[] = {
    {0, 0x2D},  {0, 0x59},  {1, 0x00},  {2, 0x68},  {3, 0x2F},  {4, 0x22},  {5, 0x30},  {15, 0x3A},
    {16, 0x23}, {17, 0x40}, {27, 0x5B}, {28, 0x2E}, {29, 0x3C}, {30, 0x25}, {31, 0x3E}, {32, 0x2C},
    {33, 0x5F}, {34, 0x7C}, {35, 0x27}, {36, 0x3D}, {37, 0x57}, {38, 0x58},
};

// The function name and line reported are this helper's own, so diag is what tells one failure
// from another.
void halt(const char *diag) {
    SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV017015E, 1, "U1701", 0, diag, nullptr);
}

} // namespace

// Six cells per server, with the server count held between 2 and 10: 1 gives 12, 5 gives 30 and 40
// gives 60. The result is even, so the halving in TasCO_Init loses nothing.
uint32_t TasCO_PoolCells(uint32_t maxServer) {
    const uint32_t n = maxServer < 2 ? 2 : (maxServer > 10 ? 10 : maxServer);
    return 6 * n;
}

// Writes only to the caller's image and needs no region memory, so the tables can be built before
// anything is allocated.
void TasCO_BuildTables(TasCO_Tables *image) {
    std::memset(static_cast<void *>(image), 0, sizeof *image);
    std::memcpy(image->Signature, "QMV17LT", 8);
    for (uint32_t c = 0; c < 94; ++c)
        image->DefaultAction[c] = TASCO_DEFAULT;
    image->DefaultAction[93] = TASCO_NO_ACTION;
    // Must follow the loop that sets every entry to TASCO_DEFAULT, which would otherwise overwrite
    // these.
    for (uint8_t c : kNoAction)
        image->DefaultAction[c] = TASCO_NO_ACTION;
    // Five bytes hold a four-character code and its terminating zero.
    for (uint32_t c = 0; c < TASCO_CONDITIONS; ++c)
        std::strncpy(image->DefaultAbend[c], kDefaultAbend[c], 5);
    // freshTable copies this template whole into each new action table, so the signature that
    // signed_ checks comes from here. The label arrays stay null from the memset until a HANDLE
    // command first needs them.
    std::memcpy(image->TemplateTable.Signature, "QMV17AT", 8);
    image->TemplateTable.AbendExit.Kind = 0;
    image->TemplateTable.AbendExit.Branch = TASCO_NOT_SET;
    // Zero is a real slot, so unlisted bytes need this marker; HANDLE AID logs and skips a byte
    // that has it. The fill must come before the slots are stored.
    std::memset(image->AIDIndex, TASCO_NO_AID, sizeof image->AIDIndex);
    for (const AidSlot &a : kAids)
        image->AIDIndex[a.Byte] = a.Slot;
    // With i = 0, 0x31 gets slot 6 and 0x41 slot 18; with i = 8, 0x39 gets slot 14 and 0x49 slot
    // 26.
    for (uint8_t i = 0; i < 9; ++i) {
        image->AIDIndex[0x31 + i] = uint8_t(6 + i);  // PF1-PF9: digits 1-9
        image->AIDIndex[0x41 + i] = uint8_t(18 + i); // PF13-PF21: A-I
    }
}

KOVA_EXPORT void TasCO_Init(void) {
    INFTR_ENTRY(COMP, "()");
    // Checked first because the size check that follows reads through this pointer.
    if (ConCO_RCAptr == nullptr)
        SUPER_HALT_REGION_U5701("ConCO_RCAptr != nullptr", COMP, 1, "RCA pointer NULL");
    if (ConCO_RCAptr->Perm.SizeofRCA != sizeof(RCA))
        SUPER_HALT_REGION_U5701("ConCO_RCAptr->Perm.SizeofRCA == sizeof(RCA)", COMP, 2,
                                "Mismatched RCA sizes");
    if (TasTA_MyTCA()->SizeOfTCA != sizeof(TCA))
        SUPER_ABEND_TASK("TasTA_MyTCA()->SizeOfTCA == sizeof(TCA)", COMP, 3, "Mismatched TCA sizes");

    TasCO_Tables image;
    TasCO_BuildTables(&image);
    void *block = nullptr;
    const uint32_t rc = StoRE_RegionAllocate(sizeof image, "QMV17LT", COMP, &block);
    if (rc != QMV_OK) {
        SupER_FormatDiag("Error allocating memory for TasCO_Tables structure: %#x", rc);
        halt(SUPER_DIAG_FORMATTED);
    }
    auto *tables = static_cast<TasCO_Tables *>(block);
    std::memcpy(static_cast<void *>(tables), &image, sizeof image);
    const uint32_t cells = TasCO_PoolCells(ConCO_RCAptr->Perm.RegionRecord->MaxServer);
    // Sizes and tags are in the order of POOL_CONDITION, POOL_AID and POOL_TABLE, since the other
    // sources index ActionPools with those constants.
    const uint32_t sizes[3] = {TASCO_CONDITIONS * sizeof(int16_t), TASCO_AID_SLOTS * sizeof(int16_t),
                               sizeof(TasCO_ActionTable)};
    const char *tags[3] = {"QMV17AT1", "QMV17AT2", "QMV17AT3"};
    for (int i = 0; i < 3; ++i) {
        StoRE_QCPool *pool = nullptr;
        if (StoRE_QCInit(cells, sizes[i], cells / 2, tags[i], &pool) != QMV_OK)
            halt("Unable to get memory - quickcell pool");
        tables->ActionPools[i] = pool;
    }
    // Stored last, when the copy and all three pools are in place, because tables() hands out this
    // pointer without checking that the set-up is complete.
    ConCO_RCAptr->TasCO_RCA = tables;
    INFTR_EXIT_VOID();
}
