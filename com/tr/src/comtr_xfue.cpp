// The conversion exit of routed TCTUAs and COMMAREAs: between regions of different code sets the
// installation's program KJWTRUC converts copies of both in place, and the copies go back over the areas.
#include "com/tr/comtr.h"

#include "com/su/comsu.h"
#include "com/tr/src/comtr_msg.h"
#include "reg/co/regco.h"
#include "reg/te/regte.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "tas/pr/taspr.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace comtr;

constexpr char EXIT_PROGRAM[] = "KJWTRUC";
constexpr uint32_t PROGRAM_ABENDED = 0x07800002u;
constexpr uint32_t BLOCK = 540;

// Stores the abend code and hands back QMV_ABEND in one step, so a failing path can simply return
// this call's result.
uint32_t abendA28O() {
    SupER_StoreAbend(SupER_StrToAb("A28O", 0x800000u));
    return QMV_ABEND;
}

// Copies the two bytes in the machine's own byte order; memcpy makes no demand on the alignment of
// p.
void put16(uint8_t *p, uint16_t v) {
    std::memcpy(p, &v, 2);
}
// The program reads 32-bit addresses: task storage lies below 4 GiB.
void putAddress(uint8_t *p, const void *a) {
    // A null pointer gives 0, which is how the program sees an area that has no copy.
    const uintptr_t v = reinterpret_cast<uintptr_t>(a);
    SUPER_ASSERT(v <= 0xFFFFFFFFu, COMPONENT, 30, "A57A", SUPER_HALT_TASK, "Task storage above 4 GiB");
    const uint32_t w = uint32_t(v);
    std::memcpy(p, &w, 4);
}
// room counts the terminating null, so a longer name is cut to room - 1 characters. With room 6,
// "RGB" stores length 3 and the four bytes "RGB\0".
void putName(uint8_t *lengthAt, uint8_t *textAt, uint32_t room, const char *name) {
    const size_t n = strnlen(name, room - 1);
    put16(lengthAt, uint16_t(n));
    std::memcpy(textAt, name, n);
    textAt[n] = '\0';
}

} // namespace

// On success the caller owns *Copy and must release it. On failure only the message is logged;
// storing the abend is left to the caller.
KOVA_EXPORT uint32_t ComTR_XformUECopyStorage(const void *Source, uint16_t Length, void **Copy,
                                              uint16_t XformNumber) {
    if (StoTA_TaskPrivateAllocate(nullptr, Length, 0, 0, Copy, 0, STORAGE_OWNER) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028014E, 3, int32_t(XformNumber));
        return COMTR_RC_NO_STORAGE;
    }
    std::memcpy(*Copy, Source, Length);
    return 0;
}

// Either pointer may be null. A failed release is logged and the other copy is still tried; the
// caller learns nothing of it.
KOVA_EXPORT void ComTR_XformUEFreeStorage(void *CommAreaCopy, void *TCTUACopy) {
    if (CommAreaCopy != nullptr && StoTA_Deallocate(CommAreaCopy) != QMV_OK)
        SupER_Log(SUPER_CSMT, kova::msg::QMV028034E, 1, uint32_t(uintptr_t(CommAreaCopy)));
    if (TCTUACopy != nullptr && StoTA_Deallocate(TCTUACopy) != QMV_OK)
        SupER_Log(SUPER_CSMT, kova::msg::QMV028035E, 1, uint32_t(uintptr_t(TCTUACopy)));
}

// Returns 0 when the areas are converted or need no conversion, otherwise QMV_ABEND. The caller's
// areas are written only after the program has succeeded, so a failure leaves them as they were.
KOVA_EXPORT uint32_t ComTR_XformUserExit(const char *SysId, void *TCTUA, uint16_t TCTUALength, void *CommArea,
                                         uint16_t CommAreaLength, uint16_t XformNumber,
                                         RegTE_IEntry *TermDef) {
    RegCO_IEntry connection{};
    const uint32_t got = RegCO_GetRun(SysId, &connection);
    SUPER_ASSERT(got == QMV_OK, COMPONENT, 31, "A57A", SUPER_HALT_TASK,
                 "Unexpected RegCO failure RetCode %#x Key %s", got, SysId);
    const char *local = SupOS_LangInfo();
    // The names are compared by exact spelling: two spellings of one code set count as different
    // and the program runs.
    if (std::strcmp(local, connection.RemoteCodePageTR) == 0) return 0;
    const uint16_t direction = XformNumber == 1 || XformNumber == 3 ? 0 : 1;
    if (TCTUALength == 0 && CommAreaLength == 0) return 0;
    const uint32_t isLocal = ComSU_ProgIsLocal(EXIT_PROGRAM);
    // An abend from the lookup is passed on as it is; A28O is stored only for its other failures.
    if (isLocal == QMV_ABEND) return QMV_ABEND;
    if (isLocal != QMV_OK) return abendA28O();
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, BLOCK, 0, 0, &block, 0, STORAGE_OWNER) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028014E, 4, int32_t(XformNumber));
        return abendA28O();
    }
    uint8_t *b = static_cast<uint8_t *>(block);
    void *tctuaCopy = nullptr, *commCopy = nullptr;
    if (TCTUALength != 0 && ComTR_XformUECopyStorage(TCTUA, TCTUALength, &tctuaCopy, XformNumber) != 0)
        return abendA28O();
    if (CommAreaLength != 0 &&
        ComTR_XformUECopyStorage(CommArea, CommAreaLength, &commCopy, XformNumber) != 0) {
        // The TCTUA copy may already exist here and would otherwise stay allocated.
        ComTR_XformUEFreeStorage(nullptr, tctuaCopy);
        return abendA28O();
    }
    // Offsets are fixed for the program: name lengths at 0, 24 and 282, each with its text 2 bytes
    // later. The last text starts at 284 and has room for 256, which ends exactly at BLOCK, 540.
    // Moving a field means changing the program too.
    putName(b, b + 2, 6, SysId);
    putAddress(b + 8, commCopy);
    put16(b + 12, CommAreaLength);
    putAddress(b + 16, tctuaCopy);
    put16(b + 20, TCTUALength);
    put16(b + 22, direction);
    putName(b + 24, b + 26, 256, local);
    putName(b + 282, b + 284, 256, connection.RemoteCodePageTR);
    // The program's own RETURN must not disturb what the routed task keeps for the terminal.
    const RegionAddr heldArea = TermDef->NextCommArea;
    const uint16_t heldLength = TermDef->NextCommAreaLen;
    char heldNext[sizeof TermDef->NextTransId];
    std::memcpy(heldNext, TermDef->NextTransId, sizeof heldNext);
    TermDef->NextCommArea = RegionAddr{};
    TermDef->NextCommAreaLen = 0;
    TermDef->NextTransId[0] = '\0';
    const uint32_t ran =
        TasPR_IRun(EXIT_PROGRAM, b, int16_t(BLOCK), int16_t(BLOCK), nullptr, nullptr, 1, 0, nullptr, 0);
    // Put back before the result is looked at, so that failure and success both restore the entry.
    TermDef->NextCommArea = heldArea;
    TermDef->NextCommAreaLen = heldLength;
    std::memcpy(TermDef->NextTransId, heldNext, sizeof heldNext);
    if (ran != 0) {
        ComTR_XformUEFreeStorage(commCopy, tctuaCopy);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV028029E, 1, EXIT_PROGRAM, SysId);
        // A program that abended keeps its own abend code; any other failure gets A28O.
        return ran == QMV_ABEND || ran == PROGRAM_ABENDED ? uint32_t(QMV_ABEND) : abendA28O();
    }
    // Lengths and addresses come from this function's own variables, not from the block, so the
    // program must convert in place without changing a length.
    if (commCopy != nullptr) std::memcpy(CommArea, commCopy, CommAreaLength);
    if (tctuaCopy != nullptr) std::memcpy(TCTUA, tctuaCopy, TCTUALength);
    ComTR_XformUEFreeStorage(commCopy, tctuaCopy);
    return 0;
}
