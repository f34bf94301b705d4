// Self-checks of file control's run-time records: an installed file's FRTE chain against its storage tags,
// its count and its state, and the current task's file records by their tags. Each finding is two console
// lines.
#include "dam/fi/src/damfi_int.h"

#include "kon/co/conco.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

uint32_t address(const void *p) {
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}

// The first eight bytes of a record, as characters.
struct Found {
    char text[9] = {};
    explicit Found(const void *p) { std::memcpy(text, p, 8); }
};

void inconsistent(uint32_t detail, uint32_t msn, auto... inserts) {
    SupER_Log(SUPER_CONSOLE, DAMFI_MSG_INCONSISTENT, msn);
    SupER_Log(SUPER_CONSOLE, detail, msn, inserts...);
}

} // namespace

KOVA_EXPORT uint32_t DamFI_RegPrivateIntrospect(const char *, void *IEntry, int32_t) {
    const RegFI_IEntry *e = static_cast<const RegFI_IEntry *>(IEntry);
    bool sound = true;
    uint32_t counted = 0;
    for (const FRTE *f = static_cast<const FRTE *>(e->FRTEBrowse.get()); f != nullptr; f = f->Next.get()) {
        ++counted;
        if (std::memcmp(f->Tag, "QMV21FRT", 8) != 0) {
            inconsistent(DAMFI_MSG_BAD_FRTE, 2171, address(f), "QMV21FRT", Found(f).text);
            sound = false;
        }
    }
    if (e->EnableStatus == REGFI_ENABLESTATUS_DISABLED && e->OpenStatus == REGFI_OPENSTATUS_CLOSED &&
        e->FRTECount != 0) {
        inconsistent(DAMFI_MSG_CLOSED_IN_USE, 2172, uint32_t(e->FRTECount), address(e));
        sound = false;
    }
    if (counted != e->FRTECount) {
        inconsistent(DAMFI_MSG_BAD_COUNT, 2173, uint32_t(e->FRTECount), counted, address(e));
        sound = false;
    }
    return sound ? QMV_OK : CONCO_RC_INTROSPECT_BROKEN;
}

KOVA_EXPORT uint32_t DamFI_Introspect(int32_t Level) {
    if (Level != 0 || TasTA_TheTCA == nullptr) return QMV_OK;
    bool sound = true;
    for (const DamFI_TaskFile *tf = damfi::section(damfi::task()).TCAList; tf != nullptr; tf = tf->Next.get())
        if (std::memcmp(tf->Tag, "QMV21TCA", 8) != 0) {
            inconsistent(DAMFI_MSG_BAD_TASKFILE, 2174, address(tf), "QMV21TCA", Found(tf).text);
            sound = false;
        }
    return sound ? QMV_OK : CONCO_RC_INTROSPECT_BROKEN;
}
