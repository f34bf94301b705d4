// Registry access: values of the product key, the server entries below it, the toolkit's path and the general
// query, over the registry file of supos_regfile.cpp. A value that cannot be read is the empty text to
// SupOS_GetRegistry (its callers have defaults); the other operations report it by their return codes.
#include "sup/os/supos_registry.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_regfile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

const char *const kKindKeys[SUPOS_SERVER_KINDS] = {"KOVARegions\\", "JorvServers\\", "WexaGateways\\",
                                                   "LOGServers\\"};

// Copies a value that fits a buffer of SUPOS_REG_VALUE_SIZE bytes; false (buffer emptied) when it does not.
bool copyValue(const std::string *value, char *buffer) {
    if (buffer == nullptr) return false;
    if (value == nullptr || value->size() >= SUPOS_REG_VALUE_SIZE) {
        buffer[0] = 0;
        return false;
    }
    std::memcpy(buffer, value->c_str(), value->size() + 1);
    return true;
}

// Value names already warned about (lower case); never freed, as a warning may come at process exit.
std::mutex *const warnedLock = new std::mutex;
std::set<std::string> *const warned = new std::set<std::string>;

// Says once per value name and process why a product-key value reads as empty and what applies instead.
void warnOnce(const char *valueName, const char *why, const std::string &file, const char *fallback) {
    std::string key = valueName;
    for (char &c : key)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    {
        std::lock_guard<std::mutex> guard(*warnedLock);
        if (!warned->insert(key).second) return;
    }
    SupER_ServiceLog("Registry value %s%s %s in %s; %s applies\n", SUPOS_REG_PRODUCT_KEY, valueName, why,
                     file.c_str(), fallback);
}

// Name is one key component: not empty, no backslash, no control character.
bool validEntryName(const char *name) {
    if (name == nullptr || *name == 0) return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        if (*p == '\\' || *p < 0x20 || *p == 0x7F) return false;
    return true;
}

std::string serverKey(const SupOS_ServerEntry *entry) {
    return std::string(SUPOS_REG_PRODUCT_KEY) + kKindKeys[entry->Kind] + entry->Name;
}

// The six values of an entry in record order.
struct EntryValue {
    const char *name;
    char *SupOS_ServerEntry::*field;
};
const EntryValue kEntryValues[] = {
    {"ExecutablePath", &SupOS_ServerEntry::ExecutablePath},
    {"Arguments", &SupOS_ServerEntry::Arguments},
    {"UserId", &SupOS_ServerEntry::UserId},
    {"GroupId", &SupOS_ServerEntry::GroupId},
    {"StdOut", &SupOS_ServerEntry::StdOut},
    {"StdErr", &SupOS_ServerEntry::StdErr},
};

} // namespace

KOVA_EXPORT int32_t SupOS_GetRegistry(const char *valueName, char *buffer) {
    return SupOS_GetRegistryOr(valueName, buffer, "the built-in default");
}

int32_t SupOS_GetRegistryOr(const char *valueName, char *buffer, const char *fallback) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s)", valueName ? valueName : "(null)");
    if (buffer == nullptr) {
        int32_t one = 1;
        INFTR_EXIT_VALUE(one, 0);
        return one;
    }
    buffer[0] = 0;
    if (valueName != nullptr) {
        const supos_reg::File file = supos_reg::load();
        const std::string key = supos_reg::normKey(SUPOS_REG_PRODUCT_KEY);
        const std::string *value = file.readable ? supos_reg::findValue(file, key, valueName) : nullptr;
        if (!file.readable) {
            // No registry at all is how a tool of an install tree runs: the fallback is the plan, not a
            // fault.
            if (file.error != ENOENT)
                warnOnce(valueName,
                         ("is missing (file cannot be read: " + std::string(std::strerror(file.error)) + ")")
                             .c_str(),
                         file.path, fallback);
        } else if (value == nullptr) {
            warnOnce(valueName,
                     supos_reg::keyExists(file, key) ? "is missing" : "is missing (no product key)",
                     file.path, fallback);
        } else if (value->empty()) {
            warnOnce(valueName, "is empty", file.path, fallback);
        } else if (!copyValue(value, buffer)) {
            warnOnce(valueName, "is too long and is ignored", file.path, fallback);
        }
    }
    int32_t one = 1;
    INFTR_EXIT_VALUE(one, 0);
    return one;
}

KOVA_EXPORT int32_t SupOS_SetRegistry(const char *valueName, const char *value) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s)", valueName ? valueName : "(null)");
    int32_t ok = 0;
    if (valueName != nullptr && value != nullptr && supos_reg::validValueName(valueName)) {
        ok = supos_reg::modify([&](std::vector<supos_reg::Line> &lines) {
            supos_reg::setValue(lines, SUPOS_REG_PRODUCT_KEY, valueName, value);
            return true;
        });
    }
    INFTR_EXIT_VALUE(ok, 0);
    return ok;
}

KOVA_EXPORT const char *SupOS_RegGetOmbrixPath(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    static char path[SUPOS_REG_VALUE_SIZE + 1];
    static std::mutex lock;
    const supos_reg::File file = supos_reg::load();
    const std::string *value =
        supos_reg::findValue(file, supos_reg::normKey(SUPOS_REG_OMBRIX_KEY), "PathName");
    {
        std::lock_guard<std::mutex> guard(lock);
        copyValue(value, path);
    }
    INFTR_EXIT_VOID();
    return path;
}

KOVA_EXPORT uint32_t SupOS_RegCreateServerEntry(const SupOS_ServerEntry *entry) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<const void *>(entry));
    if (entry != nullptr && entry->Kind >= SUPOS_SERVER_KINDS) INFTR_RETURN_RC(SUPOS_REG_BAD_KIND);
    if (entry == nullptr || !validEntryName(entry->Name)) INFTR_RETURN_RC(SUPOS_REG_ENTRY_FAILED);
    const std::string key = serverKey(entry);
    bool allGiven = true;
    const bool written = supos_reg::modify([&](std::vector<supos_reg::Line> &lines) {
        supos_reg::ensureKey(lines, key);
        for (const EntryValue &v : kEntryValues) {
            const char *text = entry->*v.field;
            if (text == nullptr)
                allGiven = false;
            else
                supos_reg::setValue(lines, key, v.name, text);
        }
        return true;
    });
    INFTR_RETURN_RC(written && allGiven ? 0u : SUPOS_REG_ENTRY_FAILED);
}

KOVA_EXPORT uint32_t SupOS_RegDestroyServerEntry(const SupOS_ServerEntry *entry) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<const void *>(entry));
    if (entry != nullptr && entry->Kind >= SUPOS_SERVER_KINDS) INFTR_RETURN_RC(SUPOS_REG_BAD_KIND);
    if (entry == nullptr || !validEntryName(entry->Name)) INFTR_RETURN_RC(SUPOS_REG_ENTRY_FAILED);
    const std::string key = serverKey(entry);
    const bool deleted = supos_reg::modify(
        [&](std::vector<supos_reg::Line> &lines) { return supos_reg::deleteKey(lines, key); });
    INFTR_RETURN_RC(deleted ? 0u : SUPOS_REG_ENTRY_FAILED);
}

KOVA_EXPORT uint32_t SupOS_RegGetServerEntry(SupOS_ServerEntry *entry) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(entry));
    if (entry != nullptr && entry->Kind >= SUPOS_SERVER_KINDS) INFTR_RETURN_RC(SUPOS_REG_BAD_KIND);
    if (entry == nullptr) INFTR_RETURN_RC(SUPOS_REG_ENTRY_FAILED);
    const bool named = validEntryName(entry->Name);
    const supos_reg::File file = supos_reg::load();
    const std::string key = named ? supos_reg::normKey(serverKey(entry)) : std::string();
    const bool keyFound = named && file.readable && supos_reg::keyExists(file, key);
    bool ok = keyFound;
    for (const EntryValue &v : kEntryValues) {
        const std::string *value = keyFound ? supos_reg::findValue(file, key, v.name) : nullptr;
        if (!copyValue(value, entry->*v.field)) ok = false;
    }
    INFTR_RETURN_RC(ok ? 0u : SUPOS_REG_ENTRY_FAILED);
}

KOVA_EXPORT uint32_t SupOS_RegGetDefaultEntry(SupOS_ServerEntry *entry) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(entry));
    if (entry == nullptr) INFTR_RETURN_RC(SUPOS_REG_ENTRY_FAILED);
    const supos_reg::File file = supos_reg::load();
    const std::string key = supos_reg::normKey(SUPOS_REG_PRODUCT_KEY);
    bool ok = copyValue(supos_reg::findValue(file, key, "UserId"), entry->UserId);
    ok = copyValue(supos_reg::findValue(file, key, "GroupId"), entry->GroupId) && ok;
    INFTR_RETURN_RC(ok ? 0u : SUPOS_REG_ENTRY_FAILED);
}

KOVA_EXPORT uint32_t SupOS_RegQueryKey(const char *keyPath, const char *valueName, char *buffer,
                                       uint32_t *size) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s, %s)", keyPath ? keyPath : "(null)", valueName ? valueName : "(null)");
    if (keyPath == nullptr) INFTR_RETURN_RC(SUPOS_REG_KEY_FAILED);
    const supos_reg::File file = supos_reg::load();
    const std::string key = supos_reg::normKey(keyPath);
    if (!supos_reg::keyExists(file, key)) INFTR_RETURN_RC(SUPOS_REG_KEY_FAILED);
    if (valueName == nullptr) INFTR_RETURN_RC(0u);
    if (buffer == nullptr || size == nullptr) INFTR_RETURN_RC(SUPOS_REG_VALUE_FAILED);
    const std::string *value = supos_reg::findValue(file, key, valueName);
    if (value == nullptr) INFTR_RETURN_RC(SUPOS_REG_VALUE_FAILED);
    const uint32_t needed = uint32_t(value->size() + 1);
    if (needed > *size) {
        if (*size > 0) buffer[0] = 0;
        *size = needed;
        INFTR_RETURN_RC(SUPOS_REG_VALUE_FAILED);
    }
    std::memcpy(buffer, value->c_str(), needed);
    *size = needed;
    INFTR_RETURN_RC(0u);
}

void SupOS_RegistryForgetWarnings() {
    std::lock_guard<std::mutex> guard(*warnedLock);
    warned->clear();
}
