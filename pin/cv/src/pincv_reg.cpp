// The definitions' hooks: a temporary-storage entry made from another shares its template and counts
// itself in UseCount; a deleted definition frees its template, a TSD only when its last sharer goes. A
// template whose signature is damaged is never freed or counted.
#include "pin/cv/pincv.h"

#include "inf/tr/inftr.h"
#include "pin/cv/src/pincv_int.h"
#include "sto/re/store.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using pincv::COMPONENT;

// Abend texts indexed by resource type, in the order of the PINCV_ values.
constexpr const char *ENTRY_CHECK[] = {
    "PINCV_IENTRY(RegFI_IEntry) != NULL", "PINCV_IENTRY(RegTD_IEntry) != NULL",
    "PINCV_IENTRY(RegTS_IEntry) != NULL", "PINCV_IENTRY(RegTR_IEntry) != NULL",
    "PINCV_IENTRY(RegTR_IEntry) != NULL", "PINCV_IENTRY(RegPR_IEntry) != NULL"};

// Compares exactly 8 characters, as the stored signature has no terminating NUL; t must not be
// null.
bool intact(const KOVA_FSCV_ConvInitial *t) {
    return std::memcmp(t->Signature, PINCV_SIG_INITIAL, 8) == 0;
}

} // namespace

KOVA_EXPORT uint32_t PinCV_ProcessInsert(const char *Key, void *IEntry, int32_t ResType) {
    INFTR_ENTRY(COMPONENT, "(%s %d)", Key != nullptr ? Key : "", ResType);
    if (Key == nullptr) SUPER_ABEND_TASK("Key != NULL", COMPONENT, 5030, "Key is NULL");
    // Other types leave before IEntry is looked at, so for them a null entry or an unknown type is
    // accepted.
    if (ResType != PINCV_TSD) INFTR_RETURN_RC(QMV_OK);
    if (IEntry == nullptr) SUPER_ABEND_TASK(ENTRY_CHECK[PINCV_TSD], COMPONENT, 5031, "IEntry is NULL");
    auto *t = static_cast<KOVA_FSCV_ConvInitial *>(PinCV_WordsOf(IEntry, ResType).Template->get());
    if (t == nullptr) INFTR_RETURN_RC(QMV_OK);
    if (!intact(t)) {
        pincv::log(kova::msg::QMV002047E, 5032, Key, PINCV_SIG_INITIAL);
        INFTR_RETURN_RC(PINCV_EINSERT);
    }
    const SupPR_MutexHold hold(PinCV_TemplateMutex(PinCV_MutexNames::ReleaseSignature));
    // The loader sets the count to 1, so one insert makes it 2; the first delete then brings it
    // back to 1 and the second frees the template.
    ++t->UseCount;
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t PinCV_ProcessDelete(const char *Key, void *IEntry, int32_t ResType) {
    INFTR_ENTRY(COMPONENT, "(%s %d)", Key != nullptr ? Key : "", ResType);
    if (Key == nullptr) SUPER_ABEND_TASK("Key != NULL", COMPONENT, 5040, "Key is NULL");
    // Must come before the next check, which indexes ENTRY_CHECK by ResType.
    if (PinCV_AccessOf(ResType) == nullptr)
        SUPER_ABEND_TASK("ResType is a known resource type", COMPONENT, 5041, "Unknown resource type");
    if (IEntry == nullptr) SUPER_ABEND_TASK(ENTRY_CHECK[ResType], COMPONENT, 5042, "IEntry is NULL");
    // The address of the entry's own word is kept, not just its value, so that the word can be
    // cleared after the free.
    RegionAddr *held = PinCV_WordsOf(IEntry, ResType).Template;
    auto *t = static_cast<KOVA_FSCV_ConvInitial *>(held->get());
    if (t == nullptr) INFTR_RETURN_RC(QMV_OK);
    if (!intact(t)) {
        pincv::log(kova::msg::QMV002045E, 5043, Key, PINCV_SIG_INITIAL);
        INFTR_RETURN_RC(PINCV_ERELEASE);
    }
    uint32_t rc = QMV_OK;
    {
        // A TSD's sharers count down under the mutex; the last one frees.
        SupPR_MutexHold hold(PinCV_TemplateMutex(PinCV_MutexNames::ReleaseSignature));
        if (ResType == PINCV_TSD && t->UseCount > 1) {
            --t->UseCount;
            INFTR_RETURN_RC(QMV_OK);
        }
        // Reached with a count of 1 or 0. If the free fails, the count stays 0 and the template
        // stays attached, so another delete comes here again and retries.
        if (ResType == PINCV_TSD) t->UseCount = 0;
        // The root is the start of the allocated block and the image follows it, so this one call
        // releases both.
        rc = StoRE_TaskSHFree(t);
    }
    // The entry lets go of the template only once the storage is really freed; after a failure it
    // still points at it.
    if (rc == QMV_OK) {
        *held = nullptr;
        INFTR_RETURN_RC(QMV_OK);
    }
    pincv::log(kova::msg::QMV002046E, 5044, Key, PinCV_ShortName(ResType));
    // Only the invalid-address code is translated, for a template that is not task-shared storage;
    // other storage manager codes reach the caller unchanged.
    INFTR_RETURN_RC(rc == STORE_EINVALIDADDR ? PINCV_ERELEASE : rc);
}
