// The window toolkit: window sets, windows and window fields in the records of a map set, in storage of the
// creator's allocator. A set keeps its allocator pair as two tokens of a process table in its reserved
// words; the sets a task made are listed for it, so that DISPLAY WINDOW accepts only windows of its own.
#include "ter/bm/src/terbm_int.h"
#include "ter/bm/terbm_window.h"

#include "base/procwords.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mbstr.h"
#include "tas/ta/tasta_tca.h"

#include <cinttypes>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Allocator pairs by token (index + 1); a process has a handful.
struct Allocators {
    std::mutex lock;
    std::vector<std::pair<TerBM_AllocFunc, TerBM_FreeFunc>> pairs;
};
Allocators &allocators() {
    static Allocators a;
    return a;
}
uint32_t tokenOf(TerBM_AllocFunc alloc, TerBM_FreeFunc release) {
    Allocators &a = allocators();
    std::lock_guard<std::mutex> hold(a.lock);
    for (size_t i = 0; i < a.pairs.size(); ++i)
        if (a.pairs[i].first == alloc && a.pairs[i].second == release) return uint32_t(i + 1);
    a.pairs.emplace_back(alloc, release);
    return uint32_t(a.pairs.size());
}
std::pair<TerBM_AllocFunc, TerBM_FreeFunc> pairOf(uint32_t token) {
    Allocators &a = allocators();
    std::lock_guard<std::mutex> hold(a.lock);
    return token >= 1 && token <= a.pairs.size()
               ? a.pairs[token - 1]
               : std::pair<TerBM_AllocFunc, TerBM_FreeFunc>{nullptr, nullptr};
}

// The live sets of each task, by its control area and task number.
struct LiveSet {
    const void *tca;
    int32_t task;
    TerBM_MapSet *set;
};
struct LiveSets {
    std::mutex lock;
    std::vector<LiveSet> sets;
};
LiveSets &live() {
    static LiveSets l;
    return l;
}
void remember(TerBM_MapSet *set) {
    TCA *tca = TasTA_TheTCA;
    LiveSets &l = live();
    const int32_t task = tca != nullptr ? tca->TaskNumber : 0;
    std::lock_guard<std::mutex> hold(l.lock);
    // Sets an earlier task of this control area left went with that task's storage.
    std::erase_if(l.sets, [&](const LiveSet &s) { return s.tca == tca && s.task != task; });
    l.sets.push_back({tca, task, set});
}
void forget(const TerBM_MapSet *set) {
    LiveSets &l = live();
    std::lock_guard<std::mutex> hold(l.lock);
    for (size_t i = 0; i < l.sets.size(); ++i)
        if (l.sets[i].set == set) {
            l.sets.erase(l.sets.begin() + long(i));
            return;
        }
}

TerBM_FreeFunc setFree(const TerBM_MapSet *set) {
    return pairOf(set->Reserved[1]).second;
}

uint32_t placeData(TerBM_Field *f, const uint8_t *data, uint16_t length) {
    const uint32_t rc = TerBM_Justify(data, length, uint16_t(2 * f->Length), f->Length, &f->Just, 0,
                                      f->Attribute & 0x3F, f->ExtDefault[3], f->InitialData);
    if (rc != QMV_OK && rc != TERBM_WDATA_TRUNCATED) {
        SupER_FormatDiag("Unexpected return code %" PRIx32 " from TerBM_Just", rc);
        SUPER_ABEND_TASK("((ReturnCode == QMV_OK) || (ReturnCode == TERBM_WDATA_TRUNCATED))", TERBM_COMPONENT,
                         6300, SUPER_DIAG_FORMATTED);
    }
    return rc;
}

} // namespace

bool TerBM_IsTaskWindow(const void *window) {
    TCA *tca = TasTA_TheTCA;
    if (window == nullptr || tca == nullptr) return false;
    LiveSets &l = live();
    std::lock_guard<std::mutex> hold(l.lock);
    for (const LiveSet &s : l.sets) {
        if (s.tca != tca || s.task != tca->TaskNumber) continue;
        uint32_t n = 0;
        for (const TerBM_Map *w = s.set->FirstMap; w != nullptr && n++ < 0x10000; w = w->NextMap)
            if (w == window) return true;
    }
    return false;
}

KOVA_EXPORT uint32_t TerBM_CreateSet(const char *name, uint32_t usage, uint32_t alignment,
                                     TerBM_AllocFunc alloc, TerBM_FreeFunc release, TerBM_MapSet **set) {
    if (alloc == nullptr || release == nullptr)
        SUPER_ABEND_TASK("(AllocFunc != NULL && FreeFunc != NULL)", TERBM_COMPONENT, 6301,
                         "Alloc and Free functions must be provided");
    void *p = nullptr;
    if (const uint32_t rc = alloc(sizeof(TerBM_MapSet), &p); rc != QMV_OK) return rc;
    auto *h = static_cast<TerBM_MapSet *>(p);
    std::memset(static_cast<void *>(h), 0, sizeof *h);
    std::memcpy(h->Eyecatcher, "QMV62MAP", 8);
    h->Version = TERBM_MAP_VERSION;
    if (name != nullptr) std::memcpy(h->Name, name, strnlen(name, 7));
    h->Usage = usage;
    h->Alignment = alignment;
    h->Reserved[0] = h->Reserved[1] = tokenOf(alloc, release);
    h->BuildAddress = RegionWordChecked(h);
    remember(h);
    *set = h;
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerBM_DeleteSet(TerBM_MapSet *set, TerBM_FreeFunc release) {
    if (set == nullptr) SUPER_ABEND_TASK("(SetHandle != NULL)", TERBM_COMPONENT, 6302, "SetHandle is NULL");
    TerBM_FreeFunc freeFn = release != nullptr ? release : setFree(set);
    uint32_t result = QMV_OK;
    for (TerBM_Map *w = set->FirstMap; w != nullptr;) {
        TerBM_Map *next = w->NextMap;
        const uint32_t rc = TerBM_DeleteWindow(set, w, freeFn);
        if (rc == TERBM_EFAILED) {
            SupER_FormatDiag("Unexpected Return Code %" PRIx32 " from TerBM_DeleteWindow", rc);
            SUPER_ABEND_TASK("(rc != TERBM_EFAILED)", TERBM_COMPONENT, 6303, SUPER_DIAG_FORMATTED);
        } else if (rc != QMV_OK) {
            result = rc;
        }
        w = next;
    }
    forget(set);
    if (const uint32_t rc = freeFn(set); rc != QMV_OK) result = rc;
    return result;
}

KOVA_EXPORT uint32_t TerBM_CreateWindow(TerBM_MapSet *set, const char *mapName, const uint8_t *extAttOffsets,
                                        const TerBM_Control *control, TerBM_AllocFunc alloc,
                                        TerBM_FreeFunc release, uint16_t bufferLines, uint16_t width,
                                        uint16_t height, uint16_t displayWidth, uint16_t column,
                                        uint16_t line, uint32_t bottom, uint16_t fieldSlots,
                                        uint32_t verticalMarker, uint32_t horizontalMarker,
                                        TerBM_Map **window) {
    const bool named = mapName != nullptr && mapName[0] != 0;
    if (set == nullptr) SUPER_ABEND_TASK("(SetHandle != NULL)", TERBM_COMPONENT, 6304, "SetHandle is NULL");
    if (!named && (control != nullptr || extAttOffsets != nullptr))
        SUPER_ABEND_TASK("!(MapName empty && (Control || ExtAttOffsets))", TERBM_COMPONENT, 6305,
                         "Invalid combination of parameters");
    if (horizontalMarker != TERBM_MARKER_NEITHER || width > displayWidth)
        SUPER_ABEND_TASK("(HorizMarker == TERBM_MARKER_NEITHER && Width <= DisplayWidth)", TERBM_COMPONENT,
                         6306, "Horizontal scrolling not supported");
    if (bufferLines == 0 || bufferLines > 1024 || width == 0 || width > 512 || height == 0 ||
        displayWidth == 0 || fieldSlots > 2048 || column == 0 || line == 0)
        return TERBM_EBAD_PARAMETER;
    const auto defaults = pairOf(set->Reserved[0]);
    TerBM_AllocFunc allocFn = alloc != nullptr ? alloc : defaults.first;
    TerBM_FreeFunc freeFn = release != nullptr ? release : defaults.second;
    void *record = nullptr, *area = nullptr, *array = nullptr;
    const uint32_t areaSize = uint32_t(bufferLines) * 2 * width;
    uint32_t rc = allocFn(sizeof(TerBM_Map), &record);
    if (rc == QMV_OK) rc = allocFn(areaSize, &area);
    if (rc == QMV_OK && fieldSlots > 0) rc = allocFn(uint32_t(fieldSlots) * sizeof(TerBM_Field), &array);
    if (rc != QMV_OK) {
        if (area != nullptr) freeFn(area);
        if (record != nullptr) freeFn(record);
        return rc;
    }
    auto *w = static_cast<TerBM_Map *>(record);
    std::memset(static_cast<void *>(w), 0, sizeof *w);
    if (named) std::memcpy(w->Name, mapName, strnlen(mapName, 7));
    if (named && extAttOffsets != nullptr) {
        std::memcpy(&w->ExtCount, extAttOffsets, 2);
        std::memcpy(w->ExtOffset, extAttOffsets + 4, 6);
        if (w->ExtCount < 0 || w->ExtCount > 6) w->ExtCount = 0;
        w->ExtPresent = w->ExtCount;
    }
    if (named && control != nullptr) w->Control = *control;
    w->Alignment = set->Alignment;
    w->BufferLines = bufferLines;
    w->BufferColumns = width;
    w->Height = height;
    w->Width = displayWidth;
    w->Column = column;
    w->Line = line;
    w->Bottom = bottom;
    w->FieldSlots = fieldSlots;
    w->SymbolicLength = named ? uint16_t(TERBM_SYMBOLIC_PREFIX) : 0;
    w->VerticalMarker = verticalMarker;
    w->HorizontalMarker = TERBM_MARKER_NEITHER;
    w->HasInput = 1;
    std::memset(area, 0, areaSize);
    w->InitialData = static_cast<uint8_t *>(area);
    auto *slots = static_cast<TerBM_Field *>(array);
    for (uint16_t i = 0; i < fieldSlots; ++i) {
        std::memset(static_cast<void *>(&slots[i]), 0, sizeof slots[i]);
        slots[i].Length = TERBM_FREE_SLOT;
        if (i + 1 < fieldSlots) slots[i].Next = &slots[i + 1];
    }
    w->FieldArray = slots;
    w->FirstField = slots;
    for (RegionPtr<TerBM_Map> *at = &set->FirstMap;; at = &(*at)->NextMap)
        if (!*at) {
            *at = w;
            break;
        }
    *window = w;
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerBM_DeleteWindow(TerBM_MapSet *set, TerBM_Map *window, TerBM_FreeFunc release) {
    if (set == nullptr || window == nullptr)
        SUPER_ABEND_TASK("(SetHandle != NULL && WindowHandle != NULL)", TERBM_COMPONENT, 6307,
                         "NULL pointers passed supplied");
    RegionPtr<TerBM_Map> *at = &set->FirstMap;
    while (*at && at->get() != window)
        at = &(*at)->NextMap;
    if (!*at) return TERBM_EFAILED;
    *at = window->NextMap.get();
    TerBM_FreeFunc freeFn = release != nullptr ? release : setFree(set);
    uint32_t result = QMV_OK;
    if (window->FieldArray)
        if (const uint32_t rc = freeFn(window->FieldArray.get()); rc != QMV_OK) result = rc;
    if (window->InitialData)
        if (const uint32_t rc = freeFn(window->InitialData.get()); rc != QMV_OK) result = rc;
    if (const uint32_t rc = freeFn(window); rc != QMV_OK) result = rc;
    return result;
}

KOVA_EXPORT uint32_t TerBM_CreateField(TerBM_Map *window, uint16_t groupPosition, uint32_t named,
                                       const uint8_t *attributes, TerBM_Just just, uint16_t length,
                                       uint16_t dataLength, const uint8_t *data, uint16_t xpos, uint16_t ypos,
                                       uint32_t upperCase, uint8_t aid, TerBM_Field **field) {
    if (xpos == 0 || ypos == 0)
        SUPER_ABEND_TASK("(Xpos > 0 && Ypos > 0)", TERBM_COMPONENT, 6308,
                         "Xpos and Ypos must be greater than zero");
    if (dataLength > 2u * length || ypos > window->BufferLines || xpos > window->BufferColumns)
        return TERBM_EBAD_PARAMETER;
    // The field's twice-its-length bytes stay inside the window's area.
    const uint32_t areaSize = uint32_t(window->BufferLines) * 2 * window->BufferColumns;
    const uint32_t offset = 2 * ((uint32_t(ypos) - 1) * window->BufferColumns + xpos - 1);
    if (offset + 2u * length > areaSize || length >= TERBM_FREE_SLOT) return TERBM_EBAD_PARAMETER;
    const bool toolkit = window->Name[0] == 0;
    TerBM_Field *last = window->LastField;
    TerBM_Field *slot = last == nullptr ? window->FirstField.get() : last->Next.get();
    if (slot == nullptr || slot->Length != TERBM_FREE_SLOT) return TERBM_ENO_FIELD_SLOT;
    if (last == nullptr) {
        window->LastField = slot;
    } else if (!toolkit || (ypos > last->Line || (ypos == last->Line && xpos > last->Column))) {
        window->LastField = slot;
    } else {
        last->Next = slot->Next.get(); // out from behind the last field in use
        RegionPtr<TerBM_Field> *at = &window->FirstField;
        while (*at && !(ypos < (*at)->Line || (ypos == (*at)->Line && xpos < (*at)->Column)))
            at = &(*at)->Next;
        slot->Next = at->get();
        *at = slot;
    }
    slot->InitialData = window->InitialData.get() + offset;
    slot->Length = length;
    slot->Attribute = attributes != nullptr ? attributes[0] : 0;
    if (attributes != nullptr) std::memcpy(slot->ExtDefault, attributes + 1, 6);
    slot->Just = just;
    uint32_t rc = QMV_OK;
    if (toolkit) {
        slot->Named = 0;
        slot->GroupPosition = 0;
        slot->Changed = 1;
        slot->Modified = 0;
        rc = placeData(slot, data, dataLength);
    } else {
        std::memset(slot->InitialData.get(), 0, 2u * length);
        if (data != nullptr && dataLength > 0) {
            std::vector<char> text(size_t(dataLength) + 1, 0);
            std::memcpy(text.data(), data, dataLength);
            SupPR_MBCSstrncpy(reinterpret_cast<char *>(slot->InitialData.get()), text.data(), dataLength);
        }
        if (named) {
            if (groupPosition < 2) {
                slot->SymbolicOffset = window->SymbolicLength;
                uint32_t grow = uint32_t(window->ExtCount > 0 ? window->ExtCount : 0) + 3 + length;
                if (window->Alignment == 1) grow = (grow + 1) & ~1u;
                window->SymbolicLength = uint16_t(window->SymbolicLength + grow);
            } else {
                slot->SymbolicOffset = uint32_t(window->SymbolicLength) - 3;
                window->SymbolicLength = uint16_t(window->SymbolicLength + length);
            }
        }
        slot->Named = named;
        slot->GroupPosition = groupPosition;
        slot->Changed = 0;
        slot->Modified = 0;
    }
    slot->DataLength = dataLength;
    slot->Column = xpos;
    slot->Line = ypos;
    slot->AID = aid;
    slot->MixedCase = upperCase;
    slot->Selected = 0;
    slot->Just.Result = 0;
    *field = slot;
    return rc;
}

KOVA_EXPORT uint32_t TerBM_DeleteField(TerBM_Map *window, TerBM_Field *field) {
    RegionPtr<TerBM_Field> *at = &window->FirstField;
    TerBM_Field *before = nullptr;
    uint32_t n = 0;
    while (*at && at->get() != field && n++ <= window->FieldSlots) {
        before = *at;
        at = &(*at)->Next;
    }
    if (!*at || field->Length == TERBM_FREE_SLOT) return TERBM_EFAILED;
    std::memset(field->InitialData.get(), 0, 2u * field->Length);
    field->Length = TERBM_FREE_SLOT;
    TerBM_Field *last = window->LastField;
    if (last == field) {
        window->LastField = before;
    } else {
        *at = field->Next.get();
        field->Next = last->Next.get();
        last->Next = field;
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerBM_ScrollWindow(TerBM_Map *window, int32_t direction, uint16_t lines) {
    if (direction != TERBM_SCROLL_UP && direction != TERBM_SCROLL_DOWN)
        SUPER_ABEND_TASK("(Direction == UP || Direction == DOWN)", TERBM_COMPONENT, 6309,
                         "Horizontal scrolling not supported");
    uint32_t rc = QMV_OK;
    if (direction == TERBM_SCROLL_UP) {
        if (window->FirstLineShown >= lines) {
            window->FirstLineShown = uint16_t(window->FirstLineShown - lines);
        } else {
            window->FirstLineShown = 0;
            rc = TERBM_WSCROLL_LIMIT;
        }
    } else {
        // Without a field in use there is nothing below to scroll to.
        const TerBM_Field *last = window->LastField;
        const int32_t limit = last != nullptr ? int32_t(last->Line) - window->Height : 0;
        if (int32_t(window->FirstLineShown) >= limit) {
            rc = TERBM_WSCROLL_LIMIT;
        } else {
            const int32_t shown = int32_t(window->FirstLineShown) + lines;
            if (last != nullptr && shown >= int32_t(last->Line)) {
                window->FirstLineShown = uint16_t(limit);
                rc = TERBM_WSCROLL_LIMIT;
            } else {
                window->FirstLineShown = uint16_t(shown);
            }
        }
    }
    window->HasInput = 1;
    return rc;
}

KOVA_EXPORT int32_t TerBM_IsFieldInWindow(const TerBM_Map *window, const TerBM_Field *field) {
    uint32_t n = 0;
    for (const TerBM_Field *f = window->FirstField; f != nullptr && n++ <= window->FieldSlots; f = f->Next)
        if (f == field) return 1;
    return 0;
}

KOVA_EXPORT uint32_t TerBM_ReadField(TerBM_Map *window, TerBM_Field *field, uint8_t *attributes,
                                     uint16_t *length, uint8_t *buffer) {
    if (!TerBM_IsFieldInWindow(window, field))
        SUPER_ABEND_TASK("TerBM_IsFieldInWindow(WindowHandle, FieldHandle)", TERBM_COMPONENT, 6310,
                         "Field is not in window");
    if (field->Length == TERBM_FREE_SLOT || *length > 2u * field->Length) return TERBM_EBAD_PARAMETER;
    const uint32_t available = uint32_t(field->DataLength) + (field->Just.Result & 0xFFFF);
    const uint8_t *data = field->InitialData;
    buffer[0] = 0;
    uint32_t n = 0;
    if (available <= *length && available <= 2u * field->Length) {
        std::memcpy(buffer, data, available);
        n = available;
    } else {
        std::mbstate_t state{};
        uint32_t characters = 0;
        while (n < *length && data[n] != 0) {
            wchar_t wide = 0;
            const size_t k = std::mbrtowc(&wide, reinterpret_cast<const char *>(data + n),
                                          std::min<size_t>(5, 2u * field->Length - n), &state);
            if (k == 0 || k == size_t(-1) || k == size_t(-2) || n + k > *length) break;
            n += uint32_t(k);
            ++characters;
        }
        if (characters > field->Length) {
            *length = 0;
            return TERBM_WDATA_TRUNCATED;
        }
        std::memcpy(buffer, data, n);
    }
    buffer[n] = 0;
    *length = uint16_t(n);
    field->Modified = 0;
    if (attributes != nullptr) {
        attributes[0] = field->Attribute;
        std::memcpy(attributes + 1, field->ExtDefault, 6);
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerBM_WriteField(TerBM_Map *window, TerBM_Field *field, const uint8_t *attributes,
                                      uint16_t length, const uint8_t *data) {
    if (!TerBM_IsFieldInWindow(window, field))
        SUPER_ABEND_TASK("TerBM_IsFieldInWindow(WindowHandle, FieldHandle)", TERBM_COMPONENT, 6311,
                         "Field is not in window");
    if (field->Length == TERBM_FREE_SLOT) return TERBM_EBAD_PARAMETER;
    if (attributes != nullptr) {
        field->Attribute = attributes[0];
        std::memcpy(field->ExtDefault, attributes + 1, 6);
        field->Changed = 1;
    }
    if (length == 0) return QMV_OK;
    if (length > 2u * field->Length) return TERBM_EDATA_TOO_LONG;
    field->DataLength = length;
    const uint32_t rc = placeData(field, data, length);
    field->Changed = 1;
    return rc;
}
