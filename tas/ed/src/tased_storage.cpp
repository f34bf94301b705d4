// The working-storage window and screen: 256 bytes of the program's storage (or the command's argument
// area) as hexadecimal and characters, the user's changes stored into the bytes shown, and the screen's
// scrolling and areas. Addresses are native; the screen shows their low 32 bits, and a typed address is
// taken within the 4 GiB of the display address.
#include "tas/ed/tased_screens.h"

#include "base/procwords.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "sup/os/supos_area.h"
#include "tas/ed/src/tased_build_int.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/tased_value.h"
#include "tas/ed/tased_window.h"
#include "tas/ed/src/tased_ids.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "ter/bm/terbm_stream.h"
#include "msg/msgids.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace tased;

using namespace tased_ids;

namespace {

enum : uint32_t {
    SHOWN = 256,
};
enum Mode : int32_t { PROGRAM = 0, ARGUMENTS = 1, NONE = 2, ARGUMENTS_ONLY = 3 };

TerBM_Map *win(uint32_t handle) {
    return TasED_Handle<TerBM_Map>(handle);
}
uintptr_t addr(const void *p) {
    return reinterpret_cast<uintptr_t>(p);
}
uint8_t *bytePtr(uintptr_t a) {
    return reinterpret_cast<uint8_t *>(a);
}
std::string hex8(uintptr_t a) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", unsigned(uint32_t(a)));
    return text;
}

// The writable part of the loaded module that holds entry (its load's recorded start): after its
// read-only-after-relocation pages.
struct Segment {
    uintptr_t entry, base = 0, length = 0;
};
int findSegment(dl_phdr_info *info, size_t, void *data) {
    auto *seg = static_cast<Segment *>(data);
    bool holds = false;
    uintptr_t start = 0, end = 0, relroEnd = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        const uintptr_t from = info->dlpi_addr + ph.p_vaddr, to = from + ph.p_memsz;
        if (ph.p_type == PT_LOAD && seg->entry >= from && seg->entry < to) holds = true;
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) && start == 0) start = from, end = to;
        if (ph.p_type == PT_GNU_RELRO) relroEnd = to & ~uintptr_t(sysconf(_SC_PAGESIZE) - 1);
    }
    if (!holds || start == 0) return 0;
    if (relroEnd > start && relroEnd < end) start = relroEnd;
    seg->base = start;
    seg->length = end - start;
    return 1;
}

// The current program's own storage: the writable data of its module (its load records the mapping that
// holds its code), else what its load recorded.
void programStorage(const TCA_Task *task, uintptr_t &base, uint32_t &length) {
    base = 0, length = 0;
    const TasPR_ProgramLevel *level = task->TasPR.LevelCount != 0 ? task->TasPR.CurrentLevel.get() : nullptr;
    if (level == nullptr) return;
    Segment seg;
    seg.entry = addr(level->LangData[0].get());
    if (seg.entry != 0 && dl_iterate_phdr(findSegment, &seg) != 0 && seg.length != 0) {
        base = seg.base;
        length = uint32_t(std::min<uintptr_t>(seg.length, UINT32_MAX));
        return;
    }
    base = addr(level->LangData[0].get());
    length = uint32_t(addr(level->LangData[1].get()));
}

} // namespace

KOVA_EXPORT uint32_t TasED_RefreshWSWindow(int32_t mode, uintptr_t address, uint32_t length, TCA_Task *task) {
    TasED_TCA *s = TasED_SessionFor(task, "TasED_RefreshWSWindow");
    TerBM_Map *w = win(s->WSWindow[0]);
    if (mode == NONE) {
        const TerBM_WindowOp erase[] = {{TERBM_OPERATION_ERASE, w}, {TERBM_OPERATION_END, nullptr}};
        if (const uint32_t rc = TasED_Display(s, erase, 2); rc != QMV_OK) {
            if (rc == TERBM_ETRANSLATE) s->Flags |= TASED_FLAG_TERMINAL_LOST;
            SupER_Log(SUPER_CSMT, kova::msg::QMV019006E, 21, s->DisplayTermId, TasTA_MyTCA()->TaskNumber);
            return TASED_EREFRESH;
        }
        const AttrBlock a(PI0);
        if (writeField(w, s->WSWindow[2], a.Bytes, hex8(address)) != QMV_OK) return TasED_RefreshFailed(8);
        TasED_Handle<TerBM_Field>(s->WSWindow[1])->Modified = 1;
        return QMV_OK;
    }
    const AttrBlock uc0(UC0), p(P), p0(P0), u0(U0);
    if (writeField(w, s->WSWindow[2], uc0.Bytes, hex8(address)) != QMV_OK) return TasED_RefreshFailed(8);
    const uint32_t title = mode == PROGRAM          ? TEXT_PROGRAM
                           : mode == ARGUMENTS_ONLY ? TEXT_WORKING
                                                    : TEXT_ARGUMENTS;
    if (writeField(w, s->WSWindow[3], p.Bytes, TasED_Text(s, title)) != QMV_OK)
        return TasED_RefreshFailed(10);

    const uintptr_t rowBase = address & ~uintptr_t(15);
    const uint32_t lead = uint32_t(address - rowBase);
    const uint32_t n = std::min<uint32_t>(length, SHOWN);
    const uint32_t tail = SHOWN - n > lead ? SHOWN - n - lead : 0;
    uint32_t count = SHOWN - lead - tail;
    // Bytes that cannot be read are not shown.
    if (count != 0 && !SupOS_AreaUsable(bytePtr(address), count, 0)) count = 0;
    std::string hex(2 * lead, ' '), chars(lead, '.');
    if (count != 0) {
        char out[161];
        for (uint32_t at = 0; at < count; at += 64) {
            const uint16_t piece = uint16_t(std::min<uint32_t>(64, count - at));
            out[0] = '\0';
            TasED_TranslateValue(s, bytePtr(address + at), piece, 2 * piece,
                                 TASED_FTYPE_TEXT | TASED_FTYPE_HEX, out);
            hex += out;
            out[0] = '\0';
            TasED_TranslateValue(s, bytePtr(address + at), piece, piece, TASED_FTYPE_TEXT, out);
            chars += out;
        }
    }
    hex.resize(2 * SHOWN, ' ');
    chars.resize(SHOWN, '.');
    for (uint32_t r = 0; r < 16; ++r) {
        const uintptr_t first = rowBase + 16 * r;
        const uint32_t *cells = s->WSRows[r];
        char offset[5];
        std::snprintf(offset, sizeof offset, "%04X",
                      unsigned(address > first ? 0 : uint16_t(first - address)));
        if (writeField(w, cells[0], p0.Bytes, hex8(first)) != QMV_OK) return TasED_RefreshFailed(11);
        if (writeField(w, cells[1], p0.Bytes, offset) != QMV_OK) return TasED_RefreshFailed(12);
        bool open = false;
        for (uint32_t g = 0; g < 4; ++g) {
            const std::string group = hex.substr(32 * r + 8 * g, 8);
            const bool shown = group.compare(0, 4, "    ") != 0;
            open = open || shown;
            if (writeField(w, cells[2 + g], shown ? u0.Bytes : p0.Bytes, group) != QMV_OK)
                return TasED_RefreshFailed(13);
        }
        if (writeField(w, cells[6], open ? u0.Bytes : p0.Bytes, chars.substr(16 * r, 16)) != QMV_OK)
            return TasED_RefreshFailed(14);
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasED_ReadWSWindow(TCA_Task *task, uintptr_t *address, uint32_t length,
                                        uint32_t *changed) {
    TasED_TCA *s = TasED_SessionFor(task, "TasED_ReadWSWindow");
    TerBM_Map *w = win(s->WSWindow[0]);
    *changed = 0;
    const uintptr_t from = *address, to = from + length;
    // One byte of the area from the typed text: changed in a copy, stored only where it may be written.
    auto store = [&](uintptr_t at, uint8_t type, const char *text) {
        uint8_t *p = bytePtr(at);
        if (!SupOS_AreaUsable(p, 1, 1)) {
            TasED_SetMessage(TEXT_OUTSIDE_AREA);
            return;
        }
        uint8_t copy = *p;
        TasED_UpdateFieldValue(task, &copy, type, 1, text);
        *p = copy;
    };
    uintptr_t rowStart = from & ~uintptr_t(15);
    for (uint32_t r = 0; r < 16; ++r, rowStart += 16) {
        const uint32_t *cells = s->WSRows[r];
        if (modified(cells[6])) {
            *changed = 1;
            std::string text;
            if (!readField(w, cells[6], 16, text)) return TasED_ReadFailed(s, 18);
            for (size_t i = 0; i < text.size(); ++i) {
                const uintptr_t at = rowStart + i;
                const char c[2] = {text[i], '\0'};
                if (at >= from && at < to)
                    store(at, TASED_FTYPE_TEXT, c);
                else if (text[i] != '.')
                    TasED_SetMessage(TEXT_OUTSIDE_AREA);
            }
        }
        for (uint32_t g = 0; g < 4; ++g) {
            if (!modified(cells[2 + g])) continue;
            *changed = 1;
            std::string text;
            if (!readField(w, cells[2 + g], 8, text)) return TasED_ReadFailed(s, 15);
            for (size_t b = 0; 2 * b < text.size() && b < 4; ++b) {
                const uintptr_t at = rowStart + 4 * g + b;
                const std::string two = text.substr(2 * b, 2);
                if (at >= from && at < to)
                    store(at, TASED_FTYPE_TEXT | TASED_FTYPE_HEX, two.c_str());
                else if (two.find_first_not_of(' ') != std::string::npos)
                    TasED_SetMessage(TEXT_OUTSIDE_AREA);
            }
        }
    }
    if (modified(s->WSWindow[2])) {
        *changed = 1;
        std::string text;
        if (!readField(w, s->WSWindow[2], 8, text)) return TasED_ReadFailed(s, 114);
        // An erased address field names no address: the display stays where it is.
        if (text.find_first_not_of(' ') != std::string::npos) {
            uint32_t low = uint32_t(*address);
            if (TasED_UpdateFieldValue(task, &low, TASED_FTYPE_POINTER, 4, text.c_str()) == QMV_OK)
                *address = (*address & ~uintptr_t(UINT32_MAX)) | low;
        }
    }
    return QMV_OK;
}

KOVA_EXPORT int32_t TasED_WS(TCA_Task *task) {
    TasED_TCA *s = TasED_SessionFor(task, __func__);
    const bool atCommand = s->Position == 1 || s->Position == 2;
    const PincaOptions *options = atCommand ? TasED_CurrentOptions() : nullptr;
    int32_t mode = NONE;
    uintptr_t base = 0, alternateBase = 0;
    uint32_t length = 0, alternateLength = 0;
    uint8_t legend = 5;
    uint32_t entry = 0;
    switch (s->StorageKind) {
    case 1:
        mode = PROGRAM;
        programStorage(task, base, length);
        legend = atCommand ? 6 : 8;
        break;
    case 2:
        mode = ARGUMENTS_ONLY;
        if (options != nullptr) base = options->CallerWord2, length = options->CallerWord1;
        break;
    case 3:
        mode = PROGRAM;
        programStorage(task, base, length);
        break;
    default:
        entry = TEXT_NO_STORAGE;
        break;
    }
    TasED_SetMessage(entry);
    uintptr_t display = base;
    bool full = true, storage = false;
    for (;;) {
        if (full && TasED_RefreshHeaderWindow(task) != QMV_OK) break;
        if ((full || storage) &&
            TasED_RefreshWSWindow(mode, display, length - uint32_t(display - base), task) != QMV_OK)
            break;
        full = storage = false;
        if (TasED_RefreshMessageWindow(task) != QMV_OK || TasED_RefreshPFWindow(legend, task) != QMV_OK)
            break;
        const auto ops = TasED_ScreenOps(
            s, {s->HeaderWindow[0], s->WSWindow[0], s->MessageWindow[0]},
            {s->HeaderWindow[0], s->WSWindow[0], s->MessageWindow[0], s->PFWindow[0]}, {s->WSWindow[0]});
        if (!TasED_Shown(s, ops.data(), uint32_t(ops.size()), 22)) return 0;
        TasED_SetMessage(0);
        const uint8_t key = TasED_Key();
        if (key == '_') {
            storage = true;
            continue;
        }
        uint32_t changed = 0;
        uintptr_t typed = display;
        if (TasED_ReadWSWindow(task, &typed, length - uint32_t(display - base), &changed) != QMV_OK) break;
        if (changed && typed != display && mode != NONE) {
            // Only an address of the area shown moves the display, never before the area's first byte.
            if (typed < (base & ~uintptr_t(15)) || typed >= base + length)
                TasED_SetMessage(TEXT_OUTSIDE);
            else
                display = std::max(typed & ~uintptr_t(15), base);
        }
        if (TasED_GetMessage(task) != 0) {
            storage = true;
            continue;
        }
        const bool empty = mode == NONE || display == 0;
        switch (key) {
        case '\'':
            if (!changed) return 1;
            storage = true;
            break;
        case '1':
        case 'A':
            TasED_Help(key == '1' ? "CEDF" : "CEDFB");
            storage = true;
            break;
        case '3':
        case 'C':
            s->Flags |= TASED_FLAG_END_SESSION;
            return 0;
        case '4':
        case 'D':
            return 3;
        case '5':
        case 'E':
            display = base;
            storage = true;
            break;
        case '7':
        case 'G':
        case ':':
        case '[': {
            const uintptr_t by = key == '7' || key == 'G' ? 128 : 256;
            if (!empty) display = display - base > by ? display - by : base;
            storage = true;
            break;
        }
        case '8':
        case 'H':
        case '#':
        case '.': {
            const uintptr_t by = key == '8' || key == 'H' ? 128 : 256;
            if (const uintptr_t next = (display & ~uintptr_t(15)) + by; !empty && next < base + length)
                display = next;
            storage = true;
            break;
        }
        case '9':
        case 'I':
            if (legend == 5 || legend == 8) {
                TasED_SetMessage(TEXT_INVALID_KEY);
            } else if (mode == PROGRAM) {
                mode = ARGUMENTS, legend = 7;
                alternateBase = base, alternateLength = length;
                base = options != nullptr ? options->CallerWord2 : 0;
                length = options != nullptr ? options->CallerWord1 : 0;
            } else {
                mode = PROGRAM, legend = 6;
                base = alternateBase, length = alternateLength;
            }
            display = base;
            storage = true;
            break;
        case '6':
        case 'F':
            if (TasED_UserDisplay(s))
                full = true;
            else
                storage = true;
            break;
        default:
            TasED_SetMessage(TEXT_INVALID_KEY);
            storage = true;
            break;
        }
    }
    s->Flags |= TASED_FLAG_END_SESSION;
    return 0;
}
