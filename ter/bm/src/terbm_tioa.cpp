// A terminal's input/output area: its buffer's growth, the writer every stream builder uses, the lookup with
// its ownership test, a task's initial input, and the storage callbacks of the stream parsers. The data is
// bounded at 65,280 bytes, the largest multiple of 256 that the 16-bit lengths hold: a longer write abends
// A62F and leaves the area as it was.
#include "ter/bm/src/terbm_int.h"
#include "ter/bm/src/terbm_trace.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <initializer_list>

namespace {
constexpr uint32_t LARGEST = 65280;
constexpr const char *NO_TIOA_STORAGE = "Could not allocate storage for Terminal Input/Output Area";
} // namespace

// Rounds length up to a multiple of 256 and gets or grows the buffer: 1 and 256 give 256, 257
// gives 512. The arithmetic is signed so that 0 also gives 256. A length above 65280 would round
// to 65536, so it keeps the initial error code and abends. A first buffer is zeroed; DataLength is
// left to the caller.
KOVA_EXPORT uint32_t TerBM_ReallocTIOA(TerBM_TIOA *tioa, uint16_t length) {
    const int32_t wanted = length;
    const uint32_t size = uint32_t(((wanted - 1) / 256 + 1) * 256);
    void *buffer = tioa->Data.get();
    uint32_t rc = STORE_EINVALIDREQ;
    if (size <= LARGEST) {
        if (buffer == nullptr) {
            rc = StoRE_TaskSharedAllocate(size, nullptr, &buffer, 0, TERBM_COMPONENT);
            if (rc == QMV_OK) std::memset(buffer, 0, size);
        } else {
            rc = StoRE_TaskShReallocate(&buffer, size);
        }
    }
    if (rc != QMV_OK || buffer == nullptr) return TerBM_StorageAbend(NO_TIOA_STORAGE);
    // The area is changed after success alone, so a failed call leaves its pointer and length as
    // they were.
    tioa->Data = buffer;
    tioa->AllocatedLength = uint16_t(size);
    return QMV_OK;
}

// Puts length bytes at the end of the data (TERBM_APPEND) or at its start, dropping what was
// there. A replacing write of length 0 empties the area but keeps its buffer, and source may then
// be null.
KOVA_EXPORT uint32_t TerBM_WriteTIOA(TerBM_TIOA *tioa, const void *source, uint16_t length, int32_t mode) {
    if (source == nullptr && length != 0) return TerBM_NullBuffer();
    const uint32_t at = mode == TERBM_APPEND ? tioa->DataLength : 0;
    // The sum is 32-bit so that it cannot wrap: 65000 + 1000 is seen as 66000 and refused, where
    // 16 bits would hold 464.
    const uint32_t total = at + length;
    if (total > LARGEST) return TerBM_StorageAbend(NO_TIOA_STORAGE);
    if (length != 0 && total > tioa->AllocatedLength) {
        const uint32_t rc = TerBM_ReallocTIOA(tioa, uint16_t(total));
        if (rc != QMV_OK) return rc;
    }
    // memmove allows source to overlap the target, as when the bytes already lie in this buffer.
    // That holds while the buffer need not grow, since growing may move it.
    if (length != 0) std::memmove(static_cast<uint8_t *>(tioa->Data.get()) + at, source, length);
    tioa->DataLength = uint16_t(total);
    return QMV_OK;
}

// Callers see success or QMV_ABEND; a different code from the writer is treated as an internal
// error and abends the task.
uint32_t TerBM_Append(TerBM_TIOA *tioa, const void *bytes, uint16_t length) {
    const uint32_t rc = TerBM_WriteTIOA(tioa, bytes, length, TERBM_APPEND);
    if (rc != QMV_OK && rc != QMV_ABEND)
        SUPER_ABEND_TASK("(rc == QMV_OK || rc == QMV_ABEND)", TERBM_COMPONENT, 6204,
                         "Unexpected ReturnCode %ld from TerBM_WriteTIOA", long(rc));
    return rc;
}

// The order is three bytes long: SBA and the two address characters that TerBM_StoreAddress puts
// behind it.
uint32_t TerBM_AppendSBA(TerBM_TIOA *tioa, uint16_t position) {
    uint8_t order[3] = {TERBM_SBA, 0, 0};
    TerBM_StoreAddress(position, order + 1);
    return TerBM_Append(tioa, order, 3);
}

// A null facility means the current task's principal facility. The result is null when there is no
// task, no facility or no entry, so callers must test it unless a lookup has succeeded before.
RegTE_IEntry *TerBM_FacilityEntry(void *facility) {
    auto *use = static_cast<RegDC_UseControl_t *>(facility);
    if (use == nullptr) {
        TCA *tca = TasTA_TheTCA;
        if (tca == nullptr) return nullptr;
        use = static_cast<RegDC_UseControl_t *>(tca->Task.PrinFacility.get());
    }
    if (use == nullptr) return nullptr;
    return reinterpret_cast<RegTE_IEntry *>(use->IEntry.get());
}

// Finds the area of the facility's terminal. Success can still give a null area, when the entry
// has none, so callers test the pointer as well as the code. On an error *tioa is not written. For
// the two server process types, an area whose Owner is not the running task counts as not
// attached; other process types skip that test.
KOVA_EXPORT uint32_t TerBM_GetTIOA(void *facility, TerBM_TIOA **tioa) {
    if (tioa == nullptr)
        SUPER_ABEND_TASK("(TIOA != NULL)", TERBM_COMPONENT, 6205, "TIOA pointer pointer NULL");
    RegTE_IEntry *entry = TerBM_FacilityEntry(facility);
    if (entry == nullptr) return TERBM_ENOT_ATTACHED; // no principal facility
    auto *area = static_cast<TerBM_TIOA *>(entry->TIOA.get());
    TCA *tca = TasTA_TheTCA;
    if (tca != nullptr && area != nullptr &&
        (tca->ProcessType == SUPPR_PROCESSTYPE_APPSERV || tca->ProcessType == SUPPR_PROCESSTYPE_RECSERV) &&
        __atomic_load_n(&area->Owner, __ATOMIC_ACQUIRE) != uint32_t(tca->TaskNumber)) {
        struct {
            int32_t Task;
            char TermId[8];
        } held{tca->TaskNumber, {}};
        // The key may fill all 8 bytes without a terminator, hence strnlen; a shorter one stays
        // padded with zeros.
        std::memcpy(held.TermId, entry->Key, strnlen(entry->Key, sizeof held.TermId));
        INFTR_EVENT(TERBM_COMPONENT, TERBM_EVENT_HELD, sizeof held, &held);
        return TERBM_ENOT_ATTACHED;
    }
    *tioa = area;
    return QMV_OK;
}

// Stores a task's initial input. For a local, non-client terminal TerBM_GetAID first takes the AID
// and cursor address off a private copy, and the text that remains replaces the area's data. Input
// of other terminals, and empty input, is stored unparsed.
KOVA_EXPORT uint32_t TerBM_Write(void *use, const void *data, uint16_t length) {
    TerBM_TIOA *tioa = nullptr;
    uint32_t rc = TerBM_GetTIOA(use, &tioa);
    if (rc != QMV_OK) return rc;
    RegTE_IEntry *entry = TerBM_FacilityEntry(use);
    TCA *tca = TasTA_TheTCA;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    uint16_t left = length;
    const bool remote = entry->RemoteSysId[0] != '\0'; // another region's terminal: its input as it came
    if (entry->IsClientTerminal == 0 && !remote && length != 0) {
        if (bytes == nullptr) return TerBM_NullBuffer();
        // The terminal's upper-case setting comes first; the transaction's counts when the
        // terminal's is 0.
        uint32_t upper = entry->UCTranFlag;
        auto *tran = static_cast<RegTR_IEntry *>(tca->Task.TranDef.get());
        if (upper == 0 && tran != nullptr) upper = tran->UCTranFlag;
        // The parse works on a copy: upper-casing changes text in place, and data is the caller's.
        void *copy = nullptr;
        if (TerBM_Alloc(length, &copy) != QMV_OK) return QMV_ABEND;
        std::memcpy(copy, bytes, length);
        uint8_t *p = static_cast<uint8_t *>(copy);
        rc = TerBM_GetAID(&p, &left, entry->NumColumns, int32_t(upper), &tca->Task);
        // Parsed, p is 3 bytes into the stream's block (the copy, or the upper-cased block that replaced it).
        uint8_t *owned = rc == QMV_OK ? p - 3 : p;
        if (rc == TERBM_WSHORT_READ) {
            // '_' is the AID of the Clear key: the screen is now blank, so the stored image of its
            // fields no longer applies.
            if (tca->Task.EIBPtr->EIBAID == '_' && entry->ScreenImage) {
                StoRE_TaskSHFree(entry->ScreenImage.get());
                entry->ScreenImage = nullptr;
            }
            // A short read carries no text, so the write below empties the area.
            left = 0;
            rc = QMV_OK;
        } else if (rc != QMV_OK) {
            TerBM_Free(copy);
            // Input whose text cannot be translated is dropped; an abend (no storage for the parse) stands.
            return rc == QMV_ABEND ? rc : QMV_OK;
        }
        if (tioa == nullptr) SUPER_ABEND_TASK("(TIOA != NULL)", TERBM_COMPONENT, 6206, "TIOA pointer NULL");
        rc = TerBM_WriteTIOA(tioa, p, left, TERBM_REPLACE);
        TerBM_Free(owned);
        return rc;
    }
    if (tioa == nullptr) SUPER_ABEND_TASK("(TIOA != NULL)", TERBM_COMPONENT, 6206, "TIOA pointer NULL");
    return TerBM_WriteTIOA(tioa, bytes, length, TERBM_REPLACE);
}

// Turns each failure into QMV_ABEND. If the allocator already reported an abend, no second one is
// raised. TerBM_Normalise hands this function and TerBM_Free to the stream parser as its storage
// callbacks.
KOVA_EXPORT uint32_t TerBM_Alloc(uint32_t size, void **block) {
    const uint32_t rc = StoTA_TaskPrivateAllocate(nullptr, size, 0, 0, block, 0, TERBM_COMPONENT);
    if (rc == QMV_OK) return QMV_OK;
    if (rc != QMV_ABEND) TerBM_StorageAbend("Unable to allocate internal storage");
    return QMV_ABEND;
}

KOVA_EXPORT uint32_t TerBM_Free(void *block) {
    if (block != nullptr) StoTA_Deallocate(block);
    return QMV_OK;
}

namespace {
void terminalEvent(uint32_t event, const char *termId) {
    char id[8] = {};
    if (termId != nullptr) std::memcpy(id, termId, strnlen(termId, sizeof id));
    INFTR_EVENT(TERBM_COMPONENT, event, sizeof id, id);
}
} // namespace

// Creates the area without a data buffer; the first write that carries bytes gets one. Lack of
// region storage is returned as a code, not raised as an abend.
KOVA_EXPORT uint32_t TerBM_Init(const char *termId, void *entry) {
    if (entry == nullptr) SUPER_ABEND_TASK("(IEntry != NULL)", TERBM_COMPONENT, 6207, "IEntry pointer NULL");
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(TerBM_TIOA), "QMV62TIO", TERBM_COMPONENT, &block) != QMV_OK)
        return TERBM_ENO_REGION_STORAGE;
    auto *tioa = static_cast<TerBM_TIOA *>(block);
    SupPR_MutexInit(&tioa->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TerBM_TIOA::MutexSignature);
    SupPR_CondInit(&tioa->Condition);
    // The area is hung on the entry last, so whoever finds it there finds its mutex and condition
    // initialised.
    static_cast<RegTE_IEntry *>(entry)->TIOA = tioa;
    terminalEvent(TERBM_EVENT_INSTALL, termId);
    return QMV_OK;
}

// Undoes TerBM_Init and frees what the terminal gathered since: buffers, map cache and screen
// image. The mutex is ended first and not taken, so no task may still be using the area.
KOVA_EXPORT uint32_t TerBM_Release(const char *termId, void *entry) {
    if (entry == nullptr) SUPER_ABEND_TASK("(IEntry != NULL)", TERBM_COMPONENT, 6208, "IEntry ptr NULL");
    auto *e = static_cast<RegTE_IEntry *>(entry);
    auto *tioa = static_cast<TerBM_TIOA *>(e->TIOA.get());
    if (tioa == nullptr) SUPER_ABEND_TASK("(TIOA != NULL)", TERBM_COMPONENT, 6209, "TIOA ptr NULL");
    SupPR_MutexTerminate(&tioa->Mutex);
    SupPR_CondTerminate(&tioa->Condition);
    // UserSaved picks the save area whose buffer is freed, the same choice that TerBM_PurgeTIOA
    // makes.
    const TerBM_SaveArea &inactive = tioa->UserSaved ? tioa->SavedUser : tioa->SavedDiagnostic;
    for (void *buffer :
         {tioa->Data.get(), inactive.Data.get(), tioa->UserScreen.get(), tioa->ReceiveCopy.get()})
        if (buffer != nullptr) StoRE_TaskSHFree(buffer);
    StoRE_RegionDeallocate(tioa, 0);
    e->TIOA = nullptr;
    if (auto *cache = static_cast<RegionAddr *>(e->MapCache.get())) {
        // The cache block holds the address of the copy, so the copy has to go first.
        if (void *copy = cache->get()) StoRE_TaskSHFree(copy);
        StoRE_RegionDeallocate(cache, 0);
        e->MapCache = nullptr;
    }
    if (void *image = e->ScreenImage.get()) StoRE_TaskSHFree(image);
    e->ScreenImage = nullptr;
    terminalEvent(TERBM_EVENT_RELEASE, termId);
    return QMV_OK;
}

// Hands out the area's own buffer, not a copy: the caller must be done with it before the next
// write. Pending output is normalised and then marked as taken. In another state the data is shown
// only at InputMsgLevel -1 and stays in the area; otherwise the result is success with a null
// pointer and length 0.
KOVA_EXPORT uint32_t TerBM_GetPendingData(void *facility, void **data, uint16_t *length) {
    TerBM_TIOA *tioa = nullptr;
    const uint32_t rc = TerBM_GetTIOA(facility, &tioa);
    if (rc != QMV_OK) return rc;
    *data = nullptr;
    *length = 0;
    if (tioa == nullptr) return QMV_OK;
    if (tioa->State != TERBM_STATE_OUTPUT) {
        const TCA *tca = TasTA_TheTCA;
        if (tca != nullptr && tca->Task.TasPR.InputMsgLevel == -1) {
            *data = tioa->Data.get();
            *length = tioa->DataLength;
        }
        return QMV_OK;
    }
    if (const uint32_t normalised = TerBM_Normalise(TerBM_FacilityEntry(facility), tioa);
        normalised != QMV_OK)
        return normalised;
    *data = tioa->Data.get();
    *length = tioa->DataLength;
    // Taking the output resets the length alone; the bytes stay in the buffer for the caller.
    tioa->DataLength = 0;
    return QMV_OK;
}

// Rewrites the area's stream through TerBM_ParseTIOA when the terminal has ProgramSymbols set;
// otherwise, or without data, it changes nothing. If no storage can be had for a screen image, the
// parse still runs, with a null image.
uint32_t TerBM_Normalise(RegTE_IEntry *entry, TerBM_TIOA *tioa) {
    if (tioa->DataLength != 0 && entry->ProgramSymbols) {
        // Every field order gets an address of its own, and the screen image learns the field starts.
        if (!entry->ScreenImage) {
            void *image = nullptr;
            if (StoRE_TaskSharedAllocate(TERBM_SCREEN_IMAGE, nullptr, &image, 0, TERBM_COMPONENT) == QMV_OK) {
                std::memset(image, 0, TERBM_SCREEN_IMAGE);
                entry->ScreenImage = image;
            }
        }
        void *copy = nullptr;
        if (TerBM_Alloc(tioa->DataLength, &copy) != QMV_OK) return QMV_ABEND;
        std::memcpy(copy, tioa->Data.get(), tioa->DataLength);
        uint8_t *p = static_cast<uint8_t *>(copy);
        uint16_t n = tioa->DataLength;
        // The parse gets p and n by address and may leave another block in p, so p is what is
        // written back and freed, not copy.
        TerBM_ParseTIOA(&p, &n, static_cast<uint8_t *>(entry->ScreenImage.get()), TerBM_Alloc, TerBM_Free, 1);
        const uint32_t written = TerBM_WriteTIOA(tioa, p, n, TERBM_REPLACE);
        TerBM_Free(p);
        if (written != QMV_OK) return written;
    }
    return QMV_OK;
}

// Returns a copy in task-private storage, so later writes to the area do not touch it. No area, no
// data or a state other than the one asked for gives TERBM_WNO_DATA and leaves *data unset.
KOVA_EXPORT uint32_t TerBM_Read(void *facility, void **data, uint16_t *length, uint32_t state) {
    TerBM_TIOA *tioa = nullptr;
    const uint32_t rc = TerBM_GetTIOA(facility, &tioa);
    if (rc != QMV_OK) return rc;
    *length = 0;
    if (tioa == nullptr || tioa->DataLength == 0 || tioa->State != state) return TERBM_WNO_DATA;
    if (StoTA_TaskPrivateAllocate(nullptr, tioa->DataLength, 1, 0, data, 0, TERBM_COMPONENT) != QMV_OK)
        return TerBM_StorageAbend("Unable to allocate internal storage");
    std::memcpy(*data, tioa->Data.get(), tioa->DataLength);
    *length = tioa->DataLength;
    // Output is consumed by reading it; data in another state can be read again.
    if (state == TERBM_STATE_OUTPUT) tioa->DataLength = 0;
    return QMV_OK;
}
