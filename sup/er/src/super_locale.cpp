// The message locale: setting one switches the process's locale and reopens the catalogue in it (the
// end-user handle for a task's locale, the system-log handle for the region's), and saving one keeps it in
// region storage, where an application server's lookups find the region's and the task's to switch between.
// A saved slot grows when a longer name is saved and is never shrunk.
#include "sup/er/super.h"
#include "sup/er/src/super_int.h"
#include "sup/er/super_data.h"

#include "inf/tr/inftr.h"
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "platform/toolkit/ombrix.h"
#include "sto/re/store.h"
#include "sup/os/supos_locale.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>
#include <nl_types.h>

namespace {

constexpr uint32_t kMsnAllocate = 37, kMsnReallocate = 38, kMsnReopen = 42, kMsnSet = 43;
constexpr uint32_t kMsnEmptyTaskLocale = 39, kMsnUnknownDomain = 40;
constexpr size_t kCtypeSize = sizeof(RCA_Perm::RegionCtypeLocale);
// The 16-bit capacity word bounds what a slot can say it holds.
constexpr size_t kMaxSavedLength = 0xFFFE;

bool isTaskDomain(int32_t domain) {
    return domain == SUPER_LOCALE_TASK_SET || domain == SUPER_LOCALE_TASK;
}

bool regionAttached() {
    return ConCO_RCAptr != nullptr && ConCO_RegionMemoryAttached();
}

void storeSymptom(const char *function, int32_t line, SupER_MessageNumber id, uint32_t msn, uint32_t rc,
                  const char *diag) {
    SupER_StoreSymptom(function, KOVA_SERVICE_LEVEL, line, id, msn, SUPER_SOURCE_ASSERT, rc, 0, diag);
    SupER_FlushSymptom();
}

// The saved slot of a domain: its capacity word and its pointer.
struct Slot {
    uint16_t *capacity;
    RegionPtr<char> *text;
};

} // namespace

int32_t super::reopenCatalogue(SupER_Data *data, int32_t handle) {
    if (handle != 0 && handle != -1) drav_catclose(handle);
    const int32_t reopened = SupER_DravCatOpen(SUPER_CATALOG_NAME, NL_CAT_LOCALE);
    data->SystemLogCatalog = data->EndUserCatalog = reopened;
    return reopened;
}

KOVA_EXPORT uint32_t SupER_SetLocale(int32_t domain, const char *locale) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%d, %s)", domain, locale ? locale : "(null)");
    const bool task = isTaskDomain(domain);
    if (task && (locale == nullptr || *locale == '\0'))
        SUPER_FAIL("((Locale != NULL) && (*Locale != '\\0'))", KOVA_COMP_SUPER, kMsnEmptyTaskLocale, "A57A",
                   SUPER_HALT_TASK, "Task locale must be non-null; Locale ptr=%p",
                   static_cast<const void *>(locale));
    if (!task) {
        // A messages locale of "C@lft" would make the environment's default unreadable as a whole.
        const char *messages = std::getenv("LC_MESSAGES");
        if (messages != nullptr && std::strcmp(messages, "C@lft") == 0) unsetenv("LC_MESSAGES");
        locale = "";
    }

    SupER_Data *data = SupER_GetData();
    // Only with region memory is the catalogue mutex known to be set up (the area is bound to the region).
    const bool lock = regionAttached();
    if (lock) drav_MutexLock(&data->CatalogMutex);
    if (SupOS_SetLocale(SUPOS_LC_ALL, locale) == nullptr) {
        if (lock) drav_MutexUnlock(&data->CatalogMutex);
        storeSymptom(__func__, __LINE__, kova::msg::QMV057030E, kMsnSet, SUPER_RC_LOCALE,
                     "drav_setlocale failed");
        INFTR_RETURN_RC(SUPER_RC_LOCALE);
    }
    const int32_t handle = super::reopenCatalogue(data, task ? data->EndUserCatalog : data->SystemLogCatalog);
    // The symptom is written after the mutex is let go: writing it may log, and logging looks messages up.
    if (lock) drav_MutexUnlock(&data->CatalogMutex);
    if (handle == -1) {
        storeSymptom(__func__, __LINE__, kova::msg::QMV057029E, kMsnReopen, SUPER_RC_CATALOG_REOPEN,
                     "Failed to open message catalogue");
        INFTR_RETURN_RC(SUPER_RC_CATALOG_REOPEN);
    }
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t SupER_SaveLocale(int32_t domain, const char *locale) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%d, %s)", domain, locale ? locale : "(null)");
    if (locale == nullptr || *locale == '\0') INFTR_RETURN_RC(SUPER_RC_LOCALE);
    if (domain == SUPER_LOCALE_CTYPE) {
        if (ConCO_RCAptr == nullptr) INFTR_RETURN_RC(SUPER_RC_LOCALE_STORAGE);
        // At most the field's 32 characters: a name that fills it has no terminator.
        char *field = ConCO_RCAptr->Perm.RegionCtypeLocale;
        const size_t kept = strnlen(locale, kCtypeSize);
        std::memcpy(field, locale, kept);
        if (kept < kCtypeSize) field[kept] = '\0';
        INFTR_RETURN_RC(QMV_OK);
    }
    Slot slot{};
    if (domain == SUPER_LOCALE_REGION) {
        if (ConCO_RCAptr == nullptr) INFTR_RETURN_RC(SUPER_RC_LOCALE_STORAGE);
        slot = {&ConCO_RCAptr->Perm.RegionLocaleCapacity, &ConCO_RCAptr->Perm.RegionLocale};
    } else if (domain == SUPER_LOCALE_TASK) {
        TCA *tca = TasTA_MyTCA();
        slot = {&tca->Perm.TaskLocaleCapacity, &tca->Perm.TaskLocale};
    } else {
        SUPER_FAIL("((Domain == 1) || (Domain == 4))", KOVA_COMP_SUPER, kMsnUnknownDomain, "A57A",
                   SUPER_HALT_TASK, "Unrecognised locale domain: %d", domain);
        INFTR_RETURN_RC(SUPER_RC_LOCALE); // not reached: the assertion abends the task
    }

    const size_t length = std::strlen(locale);
    if (length > kMaxSavedLength) INFTR_RETURN_RC(SUPER_RC_LOCALE);
    const uint32_t needed = uint32_t(length + 1);
    if (*slot.capacity < needed) {
        void *block = slot.text->get();
        const bool fresh = block == nullptr;
        const uint32_t rc = fresh ? StoRE_RegionAllocate(needed, nullptr, KOVA_COMP_SUPER, &block)
                                  : StoRE_Reallocate(&block, needed);
        if (rc != QMV_OK) {
            const uint32_t msn = fresh ? kMsnAllocate : kMsnReallocate;
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV057027E, msn);
            storeSymptom(__func__, __LINE__, kova::msg::QMV057027E, msn, rc,
                         fresh ? "Saving region locale: StoRE_Allocate failed"
                               : "Saving region locale: StoRE_Reallocate failed");
            INFTR_RETURN_RC(SUPER_RC_LOCALE_STORAGE);
        }
        *slot.text = static_cast<char *>(block);
        *slot.capacity = uint16_t(needed);
    }
    std::memcpy(slot.text->get(), locale, needed);
    INFTR_RETURN_RC(QMV_OK);
}
