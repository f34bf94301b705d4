// The conversion of a shipped command's data in the mirror: the local definition the command names is
// found and used for the length of the conversion (so its template cannot be freed under it), its template
// loaded on first use, and the data and key converted in place by it. A resource without a definition or
// without a template passes unchanged.
#include "com/fs/comfs.h"

#include "com/fs/comfs_conv.h"
#include "com/fs/comfs_tca.h"
#include "com/fs/src/comfs_wire.h"
#include "pin/cv/pincv.h"
#include "reg/dc/regdc.h"
#include "reg/ts/regts.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cstring>

namespace {

using comfs::COMPONENT;

constexpr uint32_t SCRATCH_MAX = 32767;

[[noreturn]] void regFailed(int32_t line, uint32_t rc) {
    SupER_FatalWithMessage(__func__, line, kova::msg::QMV027021E, 4010, "A27C", 0, SUPER_HALT_TASK, rc,
                           SUPER_CSMT, "Unexpected Reg failure");
    __builtin_unreachable();
}

ComFS_TaskArea *taskArea() {
    TCA *tca = TasTA_TheTCA;
    return tca != nullptr ? &tca->Task.TCA_ComFS.Area : nullptr;
}

void clearDataCodePage() {
    if (ComFS_TaskArea *a = taskArea()) {
        std::memset(a->DataCodePage, 0, sizeof a->DataCodePage);
        a->DataPlatform = COMFS_PLATFORM_INTEL;
    }
}

// A definition's template words, read under its use.
struct Words {
    int32_t ResourceType;
    void *Template = nullptr;
    bool Defined = false;
};

void readWords(const void *IEntry, void *arg) {
    auto *out = static_cast<Words *>(arg);
    const PinCV_EntryWords w = PinCV_WordsOf(const_cast<void *>(IEntry), out->ResourceType);
    out->Template = w.Template->get();
    out->Defined = *w.TemplateDefined != 0;
}

// The template of a used definition, loaded on its first use; the use ends when it cannot be loaded.
uint32_t withTemplate(int32_t ResourceType, const char *ResourceName, const char *loadName,
                      const Words &words, RegDC_UseControl_t **Use, KOVA_FSCV_ConvInitial **Template) {
    auto *held = static_cast<KOVA_FSCV_ConvInitial *>(words.Template);
    if (held == nullptr && words.Defined) {
        void *loaded = nullptr;
        if (PinCV_GetTemplate(loadName, ResourceType, &loaded) != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV027014E, 4012, ResourceName, int(ResourceType));
            ComFS_ReleaseConvTemplate(ResourceType, ResourceName, *Use, nullptr);
            *Use = nullptr;
            return COMFS_ETEMPLATE;
        }
        held = static_cast<KOVA_FSCV_ConvInitial *>(loaded);
    }
    *Template = held;
    return QMV_OK;
}

} // namespace

KOVA_EXPORT uint32_t ComFS_GetConvTemplate(int32_t ResourceType, const char *ResourceName,
                                           RegDC_UseControl_t **Use, KOVA_FSCV_ConvInitial **Template) {
    *Use = nullptr;
    *Template = nullptr;
    const PinCV_ClassAccess *access = ResourceType == PINCV_TD_START ? nullptr : PinCV_AccessOf(ResourceType);
    if (access == nullptr)
        SUPER_ABEND_TASK("ResourceType is a type whose data are converted", COMPONENT, 4011,
                         "The code does not know how to procede");
    void *entry = nullptr;
    // A TS queue takes the definition its name matches; the template is loaded by that definition's key.
    char matched[REGTS_KEY_MAX + 2] = {};
    const char *loadName = ResourceName;
    uint32_t rc;
    if (ResourceType == PINCV_TSD) {
        char key[REGTS_KEY_MAX + 2] = {};
        std::memcpy(key, ResourceName, strnlen(ResourceName, 8));
        RegTS_NormaliseKey(key);
        rc = RegTS_GetPtrRunGeneric(key, matched, &entry, REGDC_DELTAMODE_CANCEL);
        loadName = matched;
    } else if (const int32_t cls = PinCV_ClassOfType(ResourceType); cls >= 0) {
        // Found on a pin and used at once: the entry's lock is taken only when a change runs beside the read.
        if (RegDC_PinRun(cls, ResourceName, &entry) != QMV_OK || entry == nullptr) return QMV_OK;
        if (const uint32_t r = RegDC_UsePinnedIEntry(cls, entry, Use); r != QMV_OK) regFailed(__LINE__, r);
        Words words{ResourceType};
        if (const uint32_t r = RegDC_ReadUsedFields(*Use, readWords, &words); r != QMV_OK)
            regFailed(__LINE__, r);
        return withTemplate(ResourceType, ResourceName, loadName, words, Use, Template);
    } else {
        rc = access->GetPtrRun(ResourceName, &entry, REGDC_DELTAMODE_CANCEL);
    }
    if (rc != QMV_OK || entry == nullptr) return QMV_OK;
    const PinCV_EntryWords w = PinCV_WordsOf(entry, ResourceType);
    const Words words{ResourceType, w.Template->get(), *w.TemplateDefined != 0};
    if (const uint32_t r = access->DeltaUseIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK, Use); r != QMV_OK)
        regFailed(__LINE__, r);
    return withTemplate(ResourceType, ResourceName, loadName, words, Use, Template);
}

KOVA_EXPORT uint32_t ComFS_ReleaseConvTemplate(int32_t ResourceType, const char *, RegDC_UseControl_t *Use,
                                               const KOVA_FSCV_ConvInitial *) {
    if (Use == nullptr) return QMV_OK;
    if (const uint32_t rc = PinCV_AccessOf(ResourceType)->EndUseRun(Use); rc != QMV_OK)
        regFailed(__LINE__, rc);
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComFS_SConv(uint32_t Direction, int32_t ResourceType, const char *ResourceName,
                                 void *Data, uint16_t DataLength, void *Key, uint16_t KeyLength) {
    if (Data == nullptr) DataLength = 0;
    if (Key == nullptr) KeyLength = 0;
    if (Direction == 1) clearDataCodePage();
    const uint32_t size = std::min<uint32_t>(2u * std::max(DataLength, KeyLength), SCRATCH_MAX);
    void *buffer = nullptr;
    if (size != 0 && StoTA_TaskPrivateAllocate(nullptr, size, 0, 0, &buffer, 0, COMPONENT) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV027015E, 4013, size);
        return COMFS_ENO_STORAGE;
    }
    RegDC_UseControl_t *use = nullptr;
    KOVA_FSCV_ConvInitial *t = nullptr;
    uint32_t rc = ComFS_GetConvTemplate(ResourceType, ResourceName, &use, &t);
    if (rc == QMV_OK) {
        if (t != nullptr)
            rc = ComFS_DoConversion(Direction, ResourceType, ResourceName, Data, DataLength, Key, KeyLength,
                                    t, uint16_t(size), buffer);
        if (const uint32_t r = ComFS_ReleaseConvTemplate(ResourceType, ResourceName, use, t); r != QMV_OK)
            rc = r;
    }
    if (buffer != nullptr) {
        const uint32_t freed = StoTA_Deallocate(buffer);
        if (freed != QMV_OK)
            SUPER_ABEND_TASK("(StoTARet == QMV_OK)", COMPONENT, 4014,
                             "Task private deallocation failure, RC=%x, Address=%#x", unsigned(freed),
                             unsigned(RegionWord(buffer)));
    }
    if (Direction == 0) clearDataCodePage();
    return rc;
}
