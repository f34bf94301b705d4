// The facility's region anchor and the screen texts of each locale, read from the catalogue once per region
// and shared by every session of that locale.
#include "tas/ed/tased_session.h"
#include "tas/ed/src/tased_ids.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "platform/toolkit/ombrix.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"

#include <atomic>
#include <clocale>
#include <cstring>

using namespace tased_ids;

namespace {

enum : uint32_t { TEXT_ROOM = 160 };
// A text's string directive as the catalogue writes it; it is put back in place of itself when the text
// is read, so that the cache holds the text and never uses it as a format.
constexpr char kDirective[] = "%1$s";

char *copyToRegion(const char *text) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(uint32_t(std::strlen(text) + 1), nullptr, COMP_ED, &block) != QMV_OK)
        return nullptr;
    std::memcpy(block, text, std::strlen(text) + 1);
    return static_cast<char *>(block);
}

// Frees a link that never reached the list.
void dropLink(TasED_GTI_Link *link) {
    for (auto &t : link->Text)
        if (t.get() != nullptr) StoRE_RegionDeallocate(t.get(), 0);
    if (link->Locale.get() != nullptr) StoRE_RegionDeallocate(link->Locale.get(), 0);
    StoRE_RegionDeallocate(link, 0);
}

// Called with the anchor's mutex held; a failure gives it back before it halts the task, since the halt
// logs and writes a symptom record, which take locks the anchor's may not be held over.
TasED_GTI_Link *buildLink(SupPR_MutexHold &anchor, const char *locale) {
    SUPPR_ASSERT_HELD(anchor.mutex());
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(TasED_GTI_Link), nullptr, COMP_ED, &block) != QMV_OK) {
        anchor.unlock();
        SUPER_FAIL("StoRE_RegionAllocate(sizeof(TasED_GTI_Link)) == QMV_OK", COMP_ED, 10, "A194",
                   SUPER_HALT_TASK, "%s", "GetGTI_Link: Allocation of memory for TasED_GTI_Link failed");
    }
    auto *link = static_cast<TasED_GTI_Link *>(block);
    link->Locale = copyToRegion(locale);
    if (link->Locale.get() == nullptr) {
        dropLink(link);
        anchor.unlock();
        SUPER_FAIL("Locale != NULL", COMP_ED, 11, "A194", SUPER_HALT_TASK, "%s",
                   "GetGTI_Link: Allocation of memory for locale string failed");
    }
    for (uint32_t n = 1; n <= TASED_GTI_INDEX_MAX; ++n) {
        const uint32_t id = TasED_ScreenText(n & 0x3FF);
        char text[TEXT_ROOM];
        uint32_t size = sizeof text;
        if (SupER_GetMessage(text, &size, 0, id, kDirective) != QMV_OK) {
            dropLink(link);
            anchor.unlock();
            SUPER_FAIL("SupER_GetMessage == QMV_OK", COMP_ED, 12, "A195", SUPER_HALT_TASK,
                       "GetGTI_Link: SupER_GetMessage of message %#x failed", id);
        }
        text[sizeof text - 1] = '\0';
        link->Text[n] = copyToRegion(text);
        if (link->Text[n].get() == nullptr) {
            dropLink(link);
            anchor.unlock();
            SUPER_FAIL("Text != NULL", COMP_ED, 13, "A194", SUPER_HALT_TASK,
                       "GetGTI_Link: Allocation of memory for message %#x failed", id);
        }
    }
    return link;
}

} // namespace

KOVA_EXPORT TasED_RCA *TasED_GetRCA() {
    std::atomic_ref<uint32_t> word(*reinterpret_cast<uint32_t *>(&ConCO_RCAptr->TasED_RCA));
    if (const uint32_t w = word.load(); w != 0) return reinterpret_cast<TasED_RCA *>(uintptr_t(w));
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(TasED_RCA), nullptr, COMP_ED, &block) != QMV_OK) return nullptr;
    auto *rca = static_cast<TasED_RCA *>(block);
    SupPR_MutexInit(&rca->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TasED_RCA::MutexSignature);
    uint32_t none = 0;
    if (word.compare_exchange_strong(none, RegionWord(rca))) return rca;
    // Another process's first set-up came first: its anchor is the region's.
    SupPR_MutexTerminate(&rca->Mutex);
    StoRE_RegionDeallocate(rca, 0);
    return reinterpret_cast<TasED_RCA *>(uintptr_t(none));
}

KOVA_EXPORT TasED_GTI_Link *TasED_GetGTI_Link() {
    auto *rca = static_cast<TasED_RCA *>(ConCO_RCAptr->TasED_RCA.get());
    SUPER_ASSERT(rca != nullptr, COMP_ED, 14, "A57A", SUPER_HALT_TASK, "%s", "TasED_RCA ptr is NULL");
    SupPR_MutexHold anchor(&rca->Mutex);
    const char *locale = drav_setlocale(LC_ALL, nullptr);
    if (locale == nullptr) locale = "";
    TasED_GTI_Link *last = nullptr;
    for (TasED_GTI_Link *l = rca->GTIList.get(); l != nullptr; l = l->Next.get()) {
        if (std::strcmp(l->Locale.get(), locale) == 0) return l;
        last = l;
    }
    TasED_GTI_Link *link = buildLink(anchor, locale);
    if (last != nullptr)
        last->Next = link;
    else
        rca->GTIList = link;
    return link;
}

KOVA_EXPORT std::string TasED_Text(const TasED_TCA *session, uint32_t n, const char *insert) {
    const auto *link =
        session != nullptr ? static_cast<const TasED_GTI_Link *>(session->GTILink.get()) : nullptr;
    if (link == nullptr || n == TASED_GTI_NULL || n > TASED_GTI_INDEX_MAX || link->Text[n].get() == nullptr)
        return "";
    std::string text = link->Text[n].get();
    if (const size_t at = text.find(kDirective); at != std::string::npos)
        text.replace(at, sizeof kDirective - 1, insert != nullptr ? insert : "");
    return text;
}
