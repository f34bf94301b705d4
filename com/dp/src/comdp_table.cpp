// The task's conversation table: one element per conversation, task-private and chained newest first from
// the task's DTP section, found by handle; and its dump.
#include "com/dp/src/comdp_int.h"

#include "com/su/comsu.h"
#include "inf/du/infdu.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

using namespace comdp;

namespace {

// Record numbers given to InfDU_Write: the start marker, one conversation element, and the task's
// DTP area.
enum : uint16_t { DUMP_MARKER = 2697, DUMP_ELEMENT = 2698, DUMP_AREA = 2699 };

ComDP_ConvElem_t *first() {
    return static_cast<ComDP_ConvElem_t *>(ComDP_MyArea().ConvList.get());
}

// Prints the handle's bytes in storage order, not its numeric value: bytes 00 00 01 2A give
// 0x0000012A. The text takes 11 of the 16 bytes that the caller must provide.
void convIdText(ComDL_Handle_t h, char *text) {
    uint8_t b[4];
    std::memcpy(b, &h, 4);
    std::snprintf(text, 16, "0x%02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
}

// The element as a dump shows it: the outbound password of its own attribute record blanked.
uint32_t writeElement(const ComDP_ConvElem_t *e) {
    // The password is blanked in a copy because the live element still needs it.
    ComDP_ConvElem_t copy;
    std::memcpy(static_cast<void *>(&copy), e, sizeof copy);
    std::memset(copy.LocalAttributes.Password, 0, sizeof copy.LocalAttributes.Password);
    return InfDU_Write(DUMP_ELEMENT, &copy, sizeof copy);
}

// Writes the area before the elements, so the list head is in the dump even if following the chain
// fails. A non-zero code from a write ends the walk.
uint32_t walkChain(int32_t) {
    const ComDP_TaskArea &area = ComDP_MyArea();
    if (const uint32_t rc = InfDU_Write(DUMP_AREA, &area, sizeof area)) return rc;
    for (const ComDP_ConvElem_t *e = first(); e != nullptr; e = e->Next.get())
        if (const uint32_t rc = writeElement(e)) return rc;
    return 0;
}

// Finds the elements by their storage tag and not by the chain, so a damaged Next pointer does not
// stop it.
uint32_t walkStorage(int32_t) {
    StoTA_EnumCursor cursor{};
    while (void *block = StoTA_DoEnumSearch("QMV29CNV", &cursor))
        if (const uint32_t rc = writeElement(static_cast<const ComDP_ConvElem_t *>(block))) return rc;
    return 0;
}

} // namespace

// Returns a reference to the task's own area, so changes made through it last.
KOVA_EXPORT ComDP_TaskArea &ComDP_MyArea(void) {
    return task().TCA_ComSUBET.DTP;
}

// The new element becomes the head of the chain and belongs to the table until ComDP_DeleteConvid
// frees it. There is no check for a handle already present; ComDP_GetConvid would find the newer
// one.
KOVA_EXPORT ComDP_ConvElem_t *ComDP_AddConvid(ComDL_Handle_t Handle, const char *SysId, uint32_t NoWait) {
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate("QMV29CNV", sizeof(ComDP_ConvElem_t), 1, 0, &block, 0, COMPONENT) !=
            QMV_OK ||
        block == nullptr)
        noStorage("Memory allocation failure");
    auto *e = static_cast<ComDP_ConvElem_t *>(block);
    // Clearing starts behind Tag, the first member, so that what the allocation left there stays.
    std::memset(reinterpret_cast<char *>(e) + sizeof e->Tag, 0, sizeof *e - sizeof e->Tag);
    e->Attributes = &e->LocalAttributes;
    e->Handle = Handle;
    convIdText(Handle, e->ConvIdText);
    // At most four bytes are copied and a shorter name keeps zeros behind it: "AB" becomes A, B,
    // 0, 0.
    if (SysId != nullptr) std::memcpy(e->LocalAttributes.PartnerName, SysId, strnlen(SysId, 4));
    e->NoWait = NoWait;
    ComDP_TaskArea &area = ComDP_MyArea();
    e->Next = first();
    area.ConvList = e;
    return e;
}

KOVA_EXPORT ComDP_ConvElem_t *ComDP_GetConvid(ComDL_Handle_t Handle) {
    for (ComDP_ConvElem_t *e = first(); e != nullptr; e = e->Next.get())
        if (e->Handle == Handle) return e;
    return nullptr;
}

// Walks by the address of the link, so removing the head needs no case of its own. The element is
// unlinked before it is freed, because its Next is read from that storage. 0 means not found or
// not freed.
KOVA_EXPORT ComDL_Handle_t ComDP_DeleteConvid(ComDL_Handle_t Handle) {
    RegionAddr *link = &ComDP_MyArea().ConvList;
    while (link->get() != nullptr) {
        auto *e = static_cast<ComDP_ConvElem_t *>(link->get());
        if (e->Handle == Handle) {
            *link = e->Next.get();
            return StoTA_Deallocate(e) == QMV_OK ? Handle : 0;
        }
        // Treats Next as a plain RegionAddr, which needs both to have the same layout.
        link = reinterpret_cast<RegionAddr *>(&e->Next);
    }
    return 0;
}

KOVA_EXPORT uint32_t ComDP_GetDetails(TCA_Task *Task, const char *CommandName, int32_t ConvIdGiven, int32_t,
                                      const void *ConvId, ComDP_ConvElem_t **Element) {
    uint32_t handle = 0;
    // Without CONVID the command means the principal conversation, whose token is in EIBTRMID.
    ComSU_EIBToAPPC(ConvIdGiven != 0 ? static_cast<const char *>(ConvId) : Task->EIBPtr->EIBTRMID, &handle);
    *Element = ComDP_GetConvid(handle);
    if (*Element != nullptr) return QMV_OK;
    if (ConvIdGiven != 0) {
        char text[16];
        convIdText(handle, text);
        SupER_Log(SUPER_CSMT, kova::msg::QMV029017E, 1, Task->TranId, text, CommandName);
        return COMDP_CONVID_NOT_FOUND;
    }
    SupER_Log(SUPER_CSMT, kova::msg::QMV029007E, 2, Task->TranId, CommandName);
    return COMDP_INVALID_REQUEST;
}

KOVA_EXPORT uint32_t ComDP_Dump(int32_t TaskData) {
    if (TaskData == 0) return 0;
    if (const uint32_t rc = InfDU_Write(DUMP_MARKER, nullptr, 0)) return rc;
    const uint32_t rc = SupER_GuardedDump(walkChain, 0);
    // The storage walk runs only when the chain walk was broken off by an exception, and it may
    // write some elements a second time. Other codes, such as a failed write, go back to the
    // caller.
    if (rc != SUPER_DUMP_EXCEPTION) return rc;
    return SupER_GuardedDump(walkStorage, 0);
}
