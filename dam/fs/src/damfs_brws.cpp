// Browse starts and their end (slots 27 to 33 and 12): a start positions the handle's descriptor at a key, a
// record number, a byte address, the first or the last record, reads only the identity of the record it
// lands on into CurrentKey, and says in State where the browse stands; the reads are damfs_brrd.cpp's. A
// start may switch on the client's read-ahead for the browse, sized by KOVA_BROWSE_CACHE.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// KOVA_BROWSE_CACHE read afresh: a positive decimal number, else 0 (no cache calls at all).
uint32_t cacheSize() {
    const char *v = std::getenv("KOVA_BROWSE_CACHE");
    if (v == nullptr || *v == '\0') return 0;
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    if (errno != 0 || *end != '\0' || n <= 0 || n > INT32_MAX) return 0;
    return uint32_t(n);
}

// The read-ahead of one browse start: on once started, stopped again on the start's failure paths. The
// client's answers are not looked at: a browse works without its cache.
struct BrowseCache {
    DamFS_Handle *h;
    bool on = false;
    void start() {
        if (const uint32_t n = cacheSize(); n != 0) {
            (void)damfs::timed(jorv_InitializeCache, h->Ofd, n, 0, 8);
            on = true;
        }
    }
    void stop() {
        if (on) (void)damfs::timed(jorv_InitializeCache, h->Ofd, 0, 0, 0x20);
        on = false;
    }
};

// The checks every start but the end of a range makes: the handle holds no record and is in no mass
// insert (a browse may start again on a browsing handle), the organisation the start needs (condition
// null: any), and a lost descriptor opened anew (its failure code, else 0).
uint32_t commonStart(DamFS_Handle *h, int32_t org, const char *condition, const char *diagnostic) {
    if (h->State == DAMFS_STATE_READUPDATE || h->State == DAMFS_STATE_MASSINSERT)
        SUPER_ABEND_TASK(
            "(Handle->State != DAMFS_STATE_READUPDATE && Handle->State != DAMFS_STATE_MASSINSERT)",
            DAMFS_COMPONENT, 160, "Handle must be not used or browsing");
    if (condition != nullptr) damfs::requireOrg(damfs::masterOf(h), org, condition, diagnostic);
    return damfs::refresh(h);
}

// Where a start that read a record leaves the handle: on it when it has the key or number asked for, on
// the next one for a greater-or-equal start; an equal start that found only a greater one finds nothing,
// gives back what its read may hold and stops its cache.
uint32_t landed(DamFS_Handle *h, bool exact, uint32_t selector, BrowseCache &cache) {
    if (exact || selector != 0) {
        h->State = exact ? DAMFS_STATE_BROWSE_EQUAL : DAMFS_STATE_BROWSE_GREATER;
        return 0;
    }
    DamFS_Unlock(h);
    cache.stop();
    return DAMFS_ENOTFND;
}

// A key descriptor of form 0 holding the caller's bytes.
jorv_key_t keyOf(uint32_t generic, const void *key, uint16_t keyLen) {
    return jorv_key_t{generic, {JORV_FORM_WHOLE, const_cast<void *>(key), keyLen, keyLen, 0, nullptr}};
}

// A start at the first or the last record of the index.
uint32_t startAtEnd(DamFS_Handle *h, uint32_t lockMode, bool last) {
    MasterBlock *m = damfs::masterOf(h);
    BrowseCache cache{h};
    cache.start();
    if (const jorv_status_t st = damfs::timed(jorv_SelectKeyRange, h->Ofd, m->IndexName.get(),
                                              JORV_FROM_FIRST, nullptr, JORV_TO_LAST, nullptr, last ? 1 : 0);
        st != JORV_OK) {
        const uint32_t rc = damfs::mapped(h, st, __func__, __LINE__);
        damfs::logStatus(0x0640702Du, last ? 35 : 31, m, st);
        damfs::invalidate(h, st);
        cache.stop();
        return rc;
    }
    const uint32_t rc = DamFS_RecSelect(h, last ? JORV_PREVIOUS : JORV_NEXT, lockMode, 1, 0,
                                        DamFS_CurrentKey(h), nullptr, nullptr);
    if (rc != 0) {
        if (rc != DAMFS_WENDFILE && rc != DAMFS_ENOTFND)
            SupER_Log(SUPER_CSMT, last ? kova::msg::QMV025034E : kova::msg::QMV025033E, last ? 74 : 33,
                      m->FileServer.get(), m->BaseName.get(), m->IndexName.get());
        cache.stop();
        return rc;
    }
    // Positioned on the key asked for only when a record has the lowest or the highest key itself.
    const uint8_t edge = last ? 0xFF : 0x00;
    const uint8_t *key = DamFS_CurrentKey(h);
    bool atEdge = true;
    for (uint16_t i = 0; i < m->FileInfo.KeyLen; ++i)
        atEdge = atEdge && key[i] == edge;
    h->State = atEdge ? DAMFS_STATE_BROWSE_EQUAL
               : last ? DAMFS_STATE_BROWSE_LOWER
                      : DAMFS_STATE_BROWSE_GREATER;
    return 0;
}

} // namespace

uint32_t DamFS_SetBrowseByKey(DamFS_Handle *handle, uint16_t keyLen, const void *key, uint32_t lock,
                              uint32_t selector) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Handle %#x, KeyLen %hd, Key %p, Lock %s, Selector %d)", RegionWord(handle),
                int16_t(keyLen), key, damfs::lockText(lock), int(selector));
    if (const uint32_t rc = commonStart(handle, DAMFS_ACCESSORG_KSDS,
                                        "FileInfo->AccessOrg == DAMFS_ACCESSORG_KSDS", "File must be KSDS");
        rc != 0)
        INFTR_RETURN_RC(rc);
    const MasterBlock *m = damfs::masterOf(handle);
    // The key read would run past the caller's key to the file's length.
    if (keyLen > m->FileInfo.KeyLen) INFTR_RETURN_RC(DAMFS_EBADREQUEST);
    const jorv_key_t search = keyOf(JORV_KEY_PARTIAL, key, keyLen);
    BrowseCache cache{handle};
    cache.start();
    uint32_t length = 0;
    const uint32_t rc = DamFS_KeyRead(handle, &search, lock, 1, keyLen, DamFS_CurrentKey(handle), &length);
    switch (rc) {
    case DAMFS_FOUND:
    case DAMFS_FOUND_DUPLICATE:
        INFTR_RETURN_RC(landed(handle, true, selector, cache));
    case DAMFS_FOUND_AFTER:
    case DAMFS_FOUND_AFTER_DUPLICATE:
        INFTR_RETURN_RC(landed(handle, false, selector, cache));
    case DAMFS_WENDFILE:
        cache.stop();
        INFTR_RETURN_RC(DAMFS_ENOTFND);
    case DAMFS_ELENGERR:
        SUPER_ABEND_TASK("rc != DAMFS_ELENGERR", DAMFS_COMPONENT, 162, "Shouldn't get a LENGERR");
        INFTR_RETURN_RC(rc);
    default:
        DamFS_LogKeyMessage(0x06416079u, m->FileServer.get(), m->BaseName.get(), m->IndexName.get(), key,
                            keyLen, 0);
        cache.stop();
        INFTR_RETURN_RC(rc);
    }
}

uint32_t DamFS_SetBrowseGeneric(DamFS_Handle *handle, uint16_t keyLen, const void *key, uint32_t lock,
                                uint32_t selector) {
    INFTR_ENTRY(DAMFS_COMPONENT, "()");
    INFTR_RETURN_RC(DamFS_SetBrowseByKey(handle, keyLen, key, lock, selector));
}

uint32_t DamFS_SetBrowseByRRN(DamFS_Handle *handle, uint32_t selector, uint32_t lock, uint32_t rrn) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Handle %#x, Selector %d, Lock %s, RRN %d)", RegionWord(handle),
                int(selector), damfs::lockText(lock), int(rrn));
    if (const uint32_t rc = commonStart(handle, DAMFS_ACCESSORG_RRDS,
                                        "FileInfo->AccessOrg == DAMFS_ACCESSORG_RRDS", "File must be RRDS");
        rc != 0)
        INFTR_RETURN_RC(rc);
    const MasterBlock *m = damfs::masterOf(handle);
    if (!damfs::slotExists(m, rrn)) INFTR_RETURN_RC(DAMFS_EILLOGIC);
    BrowseCache cache{handle};
    cache.start();
    const uint32_t rc = DamFS_RRNRead(handle, rrn, lock, 1, 0, nullptr, nullptr);
    switch (rc) {
    case 0:
    case DAMFS_FOUND:
        INFTR_RETURN_RC(landed(handle, true, selector, cache));
    case DAMFS_FOUND_AFTER:
        INFTR_RETURN_RC(landed(handle, false, selector, cache));
    case DAMFS_WENDFILE:
    case DAMFS_ENOTFND:
        cache.stop();
        INFTR_RETURN_RC(rc);
    default:
        SupER_Log(SUPER_CSMT, kova::msg::QMV025031E, 25, m->FileServer.get(), m->BaseName.get(), rrn);
        cache.stop();
        INFTR_RETURN_RC(rc);
    }
}

uint32_t DamFS_SetBrowseByRBA(DamFS_Handle *handle, uint32_t lock, uint32_t rba) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Handle %p, Lock %s, RBA %d)", static_cast<void *>(handle),
                damfs::lockText(lock), int(rba));
    if (const uint32_t rc = commonStart(handle, DAMFS_ACCESSORG_ESDS,
                                        "FileInfo->AccessOrg == DAMFS_ACCESSORG_ESDS", "File must be ESDS");
        rc != 0)
        INFTR_RETURN_RC(rc);
    const MasterBlock *m = damfs::masterOf(handle);
    uint64_t esn = 0;
    if (const jorv_status_t st = damfs::timed(jorv_ConvertShortEsnToNormal, handle->Ofd, rba, &esn);
        st != JORV_OK) {
        damfs::failed(handle, st, __func__, __LINE__);
        INFTR_RETURN_RC(DAMFS_EILLOGIC);
    }
    BrowseCache cache{handle};
    cache.start();
    const uint32_t rc = DamFS_RBARead(handle, esn, lock, 1, 0, nullptr, nullptr);
    if (rc == 0) {
        if (std::memcmp(DamFS_CurrentKey(handle), &rba, 4) == 0) {
            handle->State = DAMFS_STATE_BROWSE_EQUAL;
            INFTR_RETURN_RC(0);
        }
        damfs::setReason(DAMFS_REASON_NO_RECORD_AT_RBA);
        cache.stop();
        INFTR_RETURN_RC(DAMFS_EILLOGIC);
    }
    if (rc == DAMFS_EIOERR || rc == DAMFS_EILLOGIC)
        SupER_Log(SUPER_CSMT, kova::msg::QMV025032E, 29, m->FileServer.get(), m->BaseName.get(), rba);
    cache.stop();
    INFTR_RETURN_RC(rc);
}

uint32_t DamFS_SetBrowseFirst(DamFS_Handle *handle, uint32_t lock) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Handle %#x, Lock %s)", RegionWord(handle), damfs::lockText(lock));
    if (const uint32_t rc = commonStart(handle, 0, nullptr, nullptr); rc != 0) INFTR_RETURN_RC(rc);
    INFTR_RETURN_RC(startAtEnd(handle, lock, false));
}

uint32_t DamFS_SetBrowseLast(DamFS_Handle *handle, uint32_t lock) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Handle %#x, Lock %s)", RegionWord(handle), damfs::lockText(lock));
    if (const uint32_t rc = commonStart(handle, 0, nullptr, nullptr); rc != 0) INFTR_RETURN_RC(rc);
    INFTR_RETURN_RC(startAtEnd(handle, lock, true));
}

uint32_t DamFS_SetEndOfRange(DamFS_Handle *handle, const void *low, const void *high, uint16_t keyLen) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Handle %p)", static_cast<void *>(handle));
    MasterBlock *m = damfs::masterOf(handle);
    // Bounds go to the server in its own key layout, as every other key does. A missing high key keeps its
    // descriptor's buffer null.
    const uint32_t generic = keyLen != m->FileInfo.KeyLen ? JORV_KEY_PARTIAL : JORV_KEY_COMPLETE;
    uint8_t lowArea[damfs::kKeyArea], highArea[damfs::kKeyArea];
    const jorv_key_t lowGiven = keyOf(generic, low, keyLen), highGiven = keyOf(generic, high, keyLen);
    const jorv_key_t lowDesc = damfs::serverKey(m, &lowGiven, lowArea);
    const jorv_key_t highDesc = high != nullptr ? damfs::serverKey(m, &highGiven, highArea) : highGiven;
    const jorv_status_t st = high != nullptr
                                 ? damfs::timed(jorv_SelectKeyRange, handle->Ofd, m->IndexName.get(), JORV_GE,
                                                &lowDesc, JORV_LE, &highDesc, 1)
                                 : damfs::timed(jorv_SelectKeyRange, handle->Ofd, m->IndexName.get(),
                                                JORV_FROM_FIRST, &lowDesc, JORV_TO_LAST, &highDesc, 1);
    if (st != JORV_OK) {
        const uint32_t rc = damfs::mapped(handle, st, __func__, __LINE__);
        damfs::logStatus(0x0640702Du, high != nullptr ? 199 : 198, m, st);
        damfs::invalidate(handle, st);
        INFTR_RETURN_RC(rc);
    }
    handle->State = DAMFS_STATE_BROWSE_PREV;
    INFTR_RETURN_RC(0);
}

uint32_t DamFS_EndBrowse(DamFS_Handle *handle) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Handle %p)", static_cast<void *>(handle));
    if (cacheSize() != 0) (void)damfs::timed(jorv_InitializeCache, handle->Ofd, 0, 0, 0x20);
    handle->State = DAMFS_STATE_FREE;
    INFTR_RETURN_RC(0);
}
