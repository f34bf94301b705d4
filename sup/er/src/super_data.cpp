// Error reporting's per-process area and the message catalogue behind it. The area lives in the process's
// task control area (a placeholder's until the real one exists) and is set up in two steps: without region
// memory it has no region error mutex; the first use after region memory is attached binds it.
#include "sup/er/super.h"
#include "sup/er/super_data.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "platform/toolkit/ombrix.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <nl_types.h>
#include <string>

// The message stream word lies where the task control area's layout says other code reads it.
KOVA_LAYOUT_AT(TCA, Perm.SupER_Data.MessageStream, 908);
static_assert(offsetof(TCAPerm, SupER_Data) == offsetof(TCAPerm, SupER_State) + 4,
              "the state word stands right before the area");

namespace {

constexpr int kOpenTries = 5;

std::recursive_mutex &setupMutex() {
    static std::recursive_mutex m;
    return m;
}

std::atomic_ref<uint32_t> stateOf(TCA *tca) {
    return std::atomic_ref<uint32_t>(tca->Perm.SupER_State);
}

// Binds the region error mutex; the state is set first so that a message logged while the mutex is set up
// finds the area ready instead of setting it up again.
void bindRegion(TCA *tca, const char *signature) {
    SupER_Data *data = &tca->Perm.SupER_Data;
    data->ErrorMutex = &ConCO_RCAptr->Error.ErrorMutex;
    stateOf(tca).store(SUPER_STATE_REGION);
    SupPR_MutexInitOnce(data->ErrorMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, signature);
    drav_MutexInitOnce(&data->CatalogMutex);
}

bool regionAttached() {
    return ConCO_RCAptr != nullptr && ConCO_RegionMemoryAttached();
}

// The install directory: the name table's, or the registry's and KOVAPATH's before the table exists.
std::string installDir() {
    const char *dir = SupPR_GetNames(SUPPR_NAME_INSTALL_DIR);
    if (dir != nullptr && *dir != '\0') return dir;
    char buffer[SUPPR_NAME_SIZE];
    return SupPR_GetPath(0, buffer);
}

// One open: by NLSPATH when it is set; otherwise the install tree's catalogue of the messages locale, then
// its C catalogue, then the system's default places. Opening by path leaves the environment alone (setting
// NLSPATH here would race with other threads reading the environment).
int32_t openOnce(const char *name, int32_t flag) {
    const char *nlspath = std::getenv("NLSPATH");
    if ((nlspath != nullptr && *nlspath != '\0') || std::strchr(name, '/') != nullptr)
        return drav_catopen(name, flag);
    const std::string base = installDir();
    if (!base.empty()) {
        const char *locale =
            flag == NL_CAT_LOCALE ? std::setlocale(LC_MESSAGES, nullptr) : std::getenv("LANG");
        if (locale != nullptr && *locale != '\0' && std::strcmp(locale, "C") != 0 &&
            std::strcmp(locale, "POSIX") != 0 && std::strchr(locale, '/') == nullptr) {
            const int32_t handle = drav_catopen((base + "/msg/" + locale + "/" + name).c_str(), flag);
            if (handle != -1) return handle;
        }
        const int32_t handle = drav_catopen((base + "/msg/C/" + name).c_str(), flag);
        if (handle != -1) return handle;
    }
    return drav_catopen(name, flag);
}

// The status-text buffer of the calling thread: each thread has its own, so that two threads asking at once
// do not read each other's text.
struct StatusBuffer {
    char *text = nullptr;
    ~StatusBuffer() {
        if (text != nullptr) drav_trace_Free(text);
    }
};

} // namespace

KOVA_EXPORT SupER_Data *SupER_GetData(void) {
    // The area whose set-up has ended: until then other threads wait for it (the state word is set early, so
    // that the setting-up thread's own messages find the area).
    static std::atomic<TCA *> ready{nullptr};
    TCA *tca = TasTA_MyTCA();
    SupER_Data *data = &tca->Perm.SupER_Data;
    if (ready.load() == tca && stateOf(tca).load() == SUPER_STATE_REGION && data->SystemLogCatalog != -1)
        return data;
    std::lock_guard<std::recursive_mutex> hold(setupMutex());
    const uint32_t state = stateOf(tca).load();
    if (state == SUPER_STATE_NEW) {
        if (regionAttached()) {
            bindRegion(tca, SupER_RCA::ErrorMutexSignature);
        } else {
            data->ErrorMutex = nullptr;
            stateOf(tca).store(SUPER_STATE_NO_REGION);
        }
        SupER_InitData(data);
        ready.store(tca);
        return data;
    }
    if (state == SUPER_STATE_NO_REGION && regionAttached())
        bindRegion(tca, SupER_RCA::ErrorMutexLateSignature);
    // A catalogue that could not be opened is tried again at each use, without clearing the area as a new
    // set-up would: a symptom stored but not yet written must survive.
    if (data->SystemLogCatalog == -1)
        data->SystemLogCatalog = SupER_DravCatOpen(SUPER_CATALOG_NAME, NL_CAT_LOCALE);
    return data;
}

KOVA_EXPORT void SupER_InitData(SupER_Data *data) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%p)", static_cast<void *>(data));
    if (data == nullptr) INFTR_RETURN_VOID();
    data->SymptomPending = 0;
    data->QueueGuard = 0;
    data->ConsoleGuard = 0;
    data->Reserved_660 = 0;
    if (data->SystemLogCatalog == 0 || data->SystemLogCatalog == -1)
        data->SystemLogCatalog = SupER_DravCatOpen(SUPER_CATALOG_NAME, NL_CAT_LOCALE);
    data->StatusText = 0;
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void SupER_InitAssertData(void) {}

KOVA_EXPORT int32_t SupER_DravCatOpen(const char *name, int32_t flag) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%s, %d)", name ? name : "(null)", flag);
    int32_t handle = -1;
    if (name != nullptr) {
        for (int i = 0; i < kOpenTries && handle == -1; ++i)
            handle = openOnce(name, flag);
    }
    INFTR_EXIT_VALUE(handle, 1);
    return handle;
}

KOVA_EXPORT uint32_t SupER_GetSharedCatHandles(int32_t *systemLog, int32_t *endUser) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%p, %p)", static_cast<void *>(systemLog), static_cast<void *>(endUser));
    if (systemLog == nullptr || endUser == nullptr) INFTR_RETURN_RC(QMV_CONDITION);
    // The handles live in region memory: enter it unless this process is there already.
    const bool enter = ConCO_RCAptr != nullptr && !ConCO_RegionMemoryAttached();
    if (enter) {
        const uint32_t rc = ConCO_Attach();
        if (rc != 0) {
            *systemLog = *endUser = -1;
            INFTR_RETURN_RC(rc);
        }
    }
    const SupER_Data *data = SupER_GetData();
    *systemLog = data->SystemLogCatalog;
    *endUser = data->EndUserCatalog;
    if (enter) ConCO_Detach();
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT const char *SupER_OmbrixStatusToString(uint32_t status) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(0x%08X)", status);
    constexpr size_t kSize = 16385, kFallbackSize = 20;
    thread_local StatusBuffer buffer;
    thread_local char fallback[kFallbackSize];
    if (buffer.text == nullptr)
        buffer.text = static_cast<char *>(drav_trace_Malloc(kSize, __FILE__, __LINE__));
    char *text = buffer.text != nullptr ? buffer.text : fallback;
    ombrix_StatusToString(status, buffer.text != nullptr ? kSize : kFallbackSize, text);
    INFTR_EXIT_VOID();
    return text;
}
