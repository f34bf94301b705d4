// Program autoinstall: user exit 13 gets the template definition's values for a missing program or map set
// and may change them; when it answers 0 the definition it describes is installed. The template (the class's
// default stanza) is read once per region and kept in the program-control section.
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_stanza.h"
#include "reg/dc/regdc_tables.h"
#include "reg/pr/regpr.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/pr/src/taspr_int.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

enum : uint32_t { kNotInstalled = 27 };

// The region's template definition, read on first use; null with its failure in *rc.
RegPR_IEntry *templateDefinition(const char *name, uint32_t *rc) {
    TasPR_RCA *s = TasPR_Section();
    if (s->TemplateDef.get() != nullptr) return static_cast<RegPR_IEntry *>(s->TemplateDef.get());
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(RegPR_IEntry), "QMV15TPD", KOVA_COMP_PR, &block) != QMV_OK ||
        block == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015051E, 0, name);
        *rc = TASPR_NO_STORAGE;
        return nullptr;
    }
    std::memset(block, 0, sizeof(RegPR_IEntry));
    if (RegDC_GetPerm(REGDC_CLASS_PR, "", block, RegDC_ConvTabOf(REGDC_CLASS_PR)) != QMV_OK) {
        StoRE_RegionDeallocate(block, 0);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015049E, 0, name);
        *rc = kNotInstalled;
        return nullptr;
    }
    s->TemplateDef = block;
    return static_cast<RegPR_IEntry *>(block);
}

void fillBlock(KovaUE_AutoInstall *b, const char *name, int32_t kind, const RegPR_IEntry &t) {
    b->Version = 1;
    SupOS_CopyText(b->ProgName, sizeof b->ProgName, name);
    b->RequestKind = kind == 1 ? 0 : 1;
    b->Resident = t.Resident;
    SupOS_CopyText(b->RemoteSysId, sizeof b->RemoteSysId, t.RemoteSysId);
    SupOS_CopyText(b->RemoteName, sizeof b->RemoteName, t.RemoteName);
    SupOS_CopyText(b->TransId, sizeof b->TransId, t.TransId);
    SupOS_CopyText(b->PathName, sizeof b->PathName, t.PathName);
    b->TemplateDefined = t.TemplateDefined;
    b->RSLKey = t.RSLKey;
    b->EnableStatus = t.EnableStatus;
    SupOS_CopyText(b->GroupName, sizeof b->GroupName, t.GroupName);
    b->UserExitNumber = t.UserExitNumber;
}

// The definition the exit described; the region takes at most the width less one from each text field.
void buildEntry(RegPR_IEntry *e, const char *name, int32_t kind, const KovaUE_AutoInstall &b,
                const RegPR_IEntry &t) {
    std::memset(static_cast<void *>(e), 0, sizeof *e);
    SupOS_CopyText(e->Key, sizeof e->Key, name);
    SupOS_CopyText(e->RemoteSysId, sizeof e->RemoteSysId, b.RemoteSysId);
    SupOS_CopyText(e->RemoteName, sizeof e->RemoteName, b.RemoteName);
    SupOS_CopyText(e->TransId, sizeof e->TransId, b.TransId);
    SupOS_CopyText(e->PathName, sizeof e->PathName, b.PathName);
    SupOS_CopyText(e->GroupName, sizeof e->GroupName, b.GroupName);
    e->RSLKey = b.RSLKey;
    e->Resident = b.Resident;
    e->EnableStatus = b.EnableStatus;
    e->UserExitNumber = b.UserExitNumber;
    e->TemplateDefined = b.TemplateDefined;
    e->ProgType = kind == 1 ? TASPR_PROGTYPE_PROGRAM : TASPR_PROGTYPE_MAP;
    e->ActivateOnStartup = t.ActivateOnStartup;
    std::memcpy(e->ResourceDescription, t.ResourceDescription, sizeof e->ResourceDescription);
    e->Permanent = t.Permanent;
    e->AmendCounter = 0; // a new definition: the template's count is not carried over
}

} // namespace

KOVA_EXPORT uint32_t TasPR_ProgramAutoInstall(const char *Name, int32_t Kind) {
    // A name the name rule refuses is never autoinstalled: no relative path reaches a library load.
    const size_t n = Name == nullptr ? 0 : std::strlen(Name);
    if (n < 1 || n > 8 || std::strpbrk(Name, "./\\") != nullptr) return kNotInstalled;
    // No task storage is taken while no autoinstall exit is usable.
    if (TasPR_GLUEStatus(TASPR_EXIT_SLOT_AUTOINSTALL) == 0) return kNotInstalled;
    KovaUE_Header *header = taspr::exitHeader(true);
    void *mem = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, sizeof(KovaUE_AutoInstall), 1, 0, &mem, 0, KOVA_COMP_PR) !=
            QMV_OK ||
        mem == nullptr)
        return kNotInstalled;
    auto *block = static_cast<KovaUE_AutoInstall *>(mem);
    uint32_t rc = kNotInstalled;
    const RegPR_IEntry *tmpl = templateDefinition(Name, &rc);
    if (tmpl == nullptr) return rc; // the block stays in task storage until task end
    fillBlock(block, Name, Kind, *tmpl);
    const uint32_t answer = header == nullptr ? uint32_t(KOVAUE_NO_EXIT_AREA)
                                              : TasPR_GLUECall(TASPR_EXIT_SLOT_AUTOINSTALL, block);
    if (answer == KOVAUE_CONTINUE) {
        RegPR_IEntry entry;
        buildEntry(&entry, Name, Kind, *block, *tmpl);
        if (RegDC_InsertRun(REGDC_CLASS_PR, Name, &entry) != QMV_OK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV015050E, 0, Name);
            return kNotInstalled;
        }
        rc = QMV_OK;
    }
    StoTA_Deallocate(block);
    return rc;
}
