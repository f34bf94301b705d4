// Transaction properties (named keys with arrays of byte values), abort reasons, application ids, global
// identifiers and the text form of a tid. The engine's own abort reason is shown as a property: while a
// transaction the engine aborted has no abort format of the caller's, the format names the abort-data key,
// whose one value is the 4-byte reason.

#include "tran_internal.h"

#include <cstdio>
#include <cstring>
#include <deque>

// Stores byte-string properties on transactions and turns abort reasons, tids and global ids into
// forms callers can use. A key is identified by the address of its entry, so creating the same
// name twice must give the same pointer. Values are added to and read from a transaction under the
// engine lock, while the registry of created keys has its own mutex. What a caller stored under a
// key wins over what is derived from the abort reason, and the global identifier is read from the
// transaction itself.
struct tran_propertyKeyEntry {
    std::string name;
};
struct tran_propertyValue {
    std::string data;
};
struct tran_applId {
    std::string bytes;
};

namespace {

const tran_propertyKeyEntry global_identifier_key{"OMBRIX GLOBAL IDENTIFIER"};
const tran_propertyKeyEntry abort_format_key{"OMBRIX ABORT FORMAT"};
const tran_propertyKeyEntry abort_data_key{"OMBRIX ABORT DATA"};

std::mutex keys_mutex;
std::deque<tran_propertyKeyEntry> made_keys; // addresses stay put as it grows

constexpr uint32_t kApplIdMax = 24; // with the epoch and the tid a global id stays within 32 bytes

struct ReasonText {
    uint32_t reason;
    const char *text;
};
constexpr ReasonText kReasonTexts[] = {
    {TRAN_ABORT_REASON_REQUESTED, "abort requested"},
    {TRAN_ABORT_REASON_REFUSED, "a participant voted to abort"},
    {TRAN_ABORT_REASON_PRESUMED, "no outcome logged: presumed aborted at restart"},
    {TRAN_ABORT_REASON_HEURISTIC, "heuristic abort forced"},
    {TRAN_ABORT_REASON_PARTICIPANT_FAILED, "a participant failed"},
};

// Must run under the engine lock, since it walks the transaction's property list. A stored entry
// ends the search; only without one do the two abort keys fall back to abort_reason, where 0 means
// none. The reason is copied out as its four bytes in host order, the form tran_AbortDataToReason
// reads back.
std::vector<std::string> values_of(const ombrix_tran::Tran *t, tran_propertyKey_t key) {
    for (const ombrix_tran::Property &p : t->properties)
        if (p.key == key) return p.values;
    if (t->abort_reason != 0 && key == &abort_format_key) return {abort_data_key.name};
    if (t->abort_reason != 0 && key == &abort_data_key)
        return {std::string(reinterpret_cast<const char *>(&t->abort_reason), 4)};
    return {};
}

} // namespace

const tran_propertyKey_t TRAN_PROPERTY_KEY_GLOBAL_IDENTIFIER = &global_identifier_key;
const tran_propertyKey_t TRAN_PROPERTY_KEY_ABORT_FORMAT = &abort_format_key;
const tran_propertyKey_t TRAN_PROPERTY_KEY_ABORT_DATA = &abort_data_key;

namespace ombrix_tran {

std::string appl_id_bytes(tran_applId_t id) {
    return id != nullptr ? id->bytes : std::string();
}

// The layout is application id, epoch, tid, with both numbers in host byte order. Recovery copies
// them back from the same offsets, so a change here must be matched in match_recovered_branches.
// With a 24-byte application id the epoch sits at 24, the tid at 28 and the total is 32.
void make_gid(tran_tid_t tid, std::string *gid) {
    const std::string &appl = engine().appl_id;
    uint32_t words[2] = {engine().epoch, tid};
    gid->clear();
    gid->reserve(appl.size() + sizeof words); // at most one allocation, not a copy and a regrowth
    gid->append(appl).append(reinterpret_cast<const char *>(words), sizeof words);
}

} // namespace ombrix_tran

using namespace ombrix_tran;

OMBRIX_EXPORT tran_status_t tran_PropertyKeyCreate(const char *name, uint32_t length,
                                                   tran_propertyKey_t *key) {
    if (name == nullptr || length == 0 || key == nullptr) return TRAN_STATUS_INVALID;
    std::string text(name, length);
    // Built-in names resolve to the built-in entries; a second entry of the same name would have
    // another address and miss every comparison with the constants.
    for (tran_propertyKey_t k : {TRAN_PROPERTY_KEY_GLOBAL_IDENTIFIER, TRAN_PROPERTY_KEY_ABORT_FORMAT,
                                 TRAN_PROPERTY_KEY_ABORT_DATA}) {
        if (k->name == text) {
            *key = k;
            return 0;
        }
    }
    std::lock_guard<std::mutex> hold(keys_mutex);
    for (const tran_propertyKeyEntry &k : made_keys) {
        if (k.name == text) {
            *key = &k;
            return 0;
        }
    }
    // Entries are never removed, so a key handed out stays valid without the mutex.
    made_keys.push_back({text});
    *key = &made_keys.back();
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_PropertyValueCreate(const void *data, uint32_t length,
                                                     tran_propertyValue_t *value) {
    if (value == nullptr || (data == nullptr && length != 0)) return TRAN_STATUS_INVALID;
    *value = new (std::nothrow) tran_propertyValue{std::string(static_cast<const char *>(data), length)};
    return *value != nullptr ? tran_status_t{0} : tran_status_t{TRAN_STATUS_INVALID};
}

OMBRIX_EXPORT tran_status_t tran_PropertyAdd(tran_tid_t tid, tran_propertyKey_t key,
                                             tran_propertyValue_t value) {
    // Takes ownership before any check: the value is freed on every return, errors included, and
    // the caller must not use or destroy it afterwards.
    std::unique_ptr<tran_propertyValue> owned(value);
    if (key == nullptr || value == nullptr) return TRAN_STATUS_INVALID;
    if (key == TRAN_PROPERTY_KEY_GLOBAL_IDENTIFIER) return TRAN_STATUS_READ_ONLY_PROPERTY;
    std::lock_guard<EngineMutex> hold(engine().m);
    Tran *t = find(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    // Adding to a key already present extends its array, so values come back in the order they
    // were added.
    for (Property &p : t->properties) {
        if (p.key == key) {
            p.values.push_back(std::move(value->data));
            return 0;
        }
    }
    t->properties.push_back({key, {std::move(value->data)}});
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_PropertyRetrieve(tran_tid_t tid, tran_propertyKey_t key,
                                                  tran_propertyValueArray_t **values) {
    if (key == nullptr || values == nullptr) return TRAN_STATUS_INVALID;
    // The values are copied under the lock, so the result is built after its release and later
    // changes to the transaction don't affect it.
    std::vector<std::string> found;
    {
        std::lock_guard<EngineMutex> hold(engine().m);
        Tran *t = find(tid);
        if (t == nullptr) return TRAN_TID_NOT_VALID;
        found =
            key == TRAN_PROPERTY_KEY_GLOBAL_IDENTIFIER ? std::vector<std::string>{t->gid} : values_of(t, key);
    }
    // A transaction without a global id yields one empty string here, which counts as no property
    // just like an empty list.
    if (found.empty() || found[0].empty()) return TRAN_STATUS_NO_PROPERTY;
    auto *array = new tran_propertyValueArray_t{static_cast<uint32_t>(found.size()),
                                                new tran_propertyValue_t[found.size()]};
    for (size_t i = 0; i < found.size(); ++i)
        array->values[i] = new tran_propertyValue{std::move(found[i])};
    *values = array;
    return 0;
}

OMBRIX_EXPORT uint32_t tran_PropertyValueLength(tran_propertyValue_t value) {
    return value != nullptr ? static_cast<uint32_t>(value->data.size()) : 0;
}

// The pointer leads into the value's own storage and ends with it, for instance when its array is
// destroyed.
OMBRIX_EXPORT const void *tran_PropertyValueData(tran_propertyValue_t value) {
    return value != nullptr ? value->data.data() : nullptr;
}

// Undoes the three levels of allocation made by tran_PropertyRetrieve: each value, the pointer
// array, then the header.
OMBRIX_EXPORT void tran_PropertyValueArrayDestroy(tran_propertyValueArray_t *values) {
    if (values == nullptr) return;
    for (uint32_t i = 0; i < values->count; ++i)
        delete values->values[i];
    delete[] values->values;
    delete values;
}

OMBRIX_EXPORT tran_status_t tran_AbortReason(tran_tid_t tid, uint32_t *reason) {
    if (reason == nullptr) return TRAN_STATUS_INVALID;
    std::lock_guard<EngineMutex> hold(engine().m);
    Tran *t = find(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    // On this and the other failures *reason is left untouched.
    if (t->abort_reason == 0) return TRAN_STATUS_NO_ABORT_REASON;
    *reason = t->abort_reason;
    return 0;
}

OMBRIX_EXPORT const uint8_t OMBRIX_STANDARD_FORMAT_UUID[16] = {
    0x8b, 0xdb, 0xf2, 0x14, 0x39, 0x53, 0x46, 0x52, 0xb9, 0x7c, 0x59, 0x55, 0xb3, 0x4f, 0xef, 0x25};

// Returns static text, which must not be passed to tran_StringDestroy.
OMBRIX_EXPORT const char *tran_AbortReasonToString(uint32_t reason) {
    for (const ReasonText &r : kReasonTexts)
        if (r.reason == reason) return r.text;
    return "";
}

OMBRIX_EXPORT tran_status_t tran_AbortDataToReason(const void *data, uint32_t length, uint32_t *reason) {
    if (data == nullptr || length != 4 || reason == nullptr) return TRAN_STATUS_INVALID;
    // Copied bytewise because the caller's data need not be aligned for a uint32_t.
    memcpy(reason, data, 4);
    return 0;
}

OMBRIX_EXPORT tran_applId_t tran_ApplIdCreate(const void *data, uint32_t length) {
    if (data == nullptr || length == 0 || length > kApplIdMax) return nullptr;
    // Kept for the life of the process: the engine hands it to every heuristic-damage callback.
    return new (std::nothrow) tran_applId{std::string(static_cast<const char *>(data), length)};
}

OMBRIX_EXPORT char *tran_TidToString(tran_tid_t tid) {
    // Eight hex digits and the terminator take 9 of the 12 bytes; tid 26 becomes 0000001A. The
    // buffer comes from malloc because tran_StringDestroy releases it with free.
    char *text = static_cast<char *>(malloc(12));
    if (text != nullptr) snprintf(text, 12, "%08X", tid);
    return text;
}

OMBRIX_EXPORT void tran_StringDestroy(char *text) {
    free(text);
}
